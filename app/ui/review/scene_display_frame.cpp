#include "app/ui/review/scene_display_frame.h"

#include <cmath>
#include <vector>

#include "app/reconstruction/sparse-model/scene_alignment.h"

namespace ot {
namespace {

bool finite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Float3 narrow(const Vector3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// The shortest turn that takes the unit vector `up` to +Y; half a turn about x when `up` is -Y.
Vector3 turnToY(const Vector3& up, const Vector3& p) {
  const double c = up[1];
  if (c < -1 + 1e-9) return {p[0], -p[1], -p[2]};
  const Vector3 k = cross(up, {0, 1, 0});
  const Vector3 kp = cross(k, p);
  const double along = dot(k, p) / (1 + c);
  return {p[0] * c + kp[0] + k[0] * along, p[1] * c + kp[1] + k[1] * along, p[2] * c + kp[2] + k[2] * along};
}

}  // namespace

SceneDisplayFrame::SceneDisplayFrame() : columns_{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}} {}

Vector3 SceneDisplayFrame::sceneUp(const SparseReconstruction& reconstruction) {
  std::vector<GaussianSplatAlignmentCamera> cameras;
  Vector3 upSum{0, 0, 0};
  for (const auto& camera : reconstruction.cameras) {
    if (!finite(camera.up) || !finite(camera.right)) continue;
    cameras.push_back({narrow(camera.up), narrow(camera.right)});
    for (int k = 0; k < 3; ++k) upSum[k] += camera.up[k];
  }
  const GaussianSplatSceneAlignment alignment = estimateSceneAlignment(cameras);
  if (alignment.upAxis) return {alignment.upAxis->x, alignment.upAxis->y, alignment.upAxis->z};
  // Too few cameras, or no common vertical: only the side of the y axis their up lies on. A
  // model the tool made and nobody levelled has its y axis along the first camera's image down.
  return {0, upSum[1] < 0 ? -1.0 : 1.0, 0};
}

SceneDisplayFrame SceneDisplayFrame::forReconstruction(const SparseReconstruction* reconstruction) {
  return reconstruction ? withUp(sceneUp(*reconstruction)) : SceneDisplayFrame();
}

SceneDisplayFrame SceneDisplayFrame::withUp(const Vector3& up) {
  const double n = std::sqrt(dot(up, up));
  const Vector3 unit = finite(up) && n > 1e-9 ? Vector3{up[0] / n, up[1] / n, up[2] / n} : Vector3{0, 1, 0};
  // The view projects along its forward with right to the right and up upward: a left-handed
  // frame on screen. A model (right-handed) is therefore mirrored once on its way in, or every
  // scene would show mirror-inverted; with up along -Y this is the plain negation of y.
  SceneDisplayFrame frame;
  for (int axis = 0; axis < 3; ++axis) {
    Vector3 e{0, 0, 0};
    e[axis] = 1;
    const Vector3 turned = turnToY(unit, e);
    frame.columns_[axis] = {turned[0], turned[1], -turned[2]};
  }
  return frame;
}

Vector3 SceneDisplayFrame::operator()(const Vector3& v) const {
  Vector3 out{0, 0, 0};
  for (int axis = 0; axis < 3; ++axis)
    for (int k = 0; k < 3; ++k) out[k] += v[axis] * columns_[axis][k];
  return out;
}

SceneDisplayFrame::GroundPosition SceneDisplayFrame::onGround(const Vector3& position) const {
  // Seen from straight above, the view's right is the display frame's x and its up the display
  // frame's z (the frame's one reflection makes the x, z plane read the right way round).
  const Vector3 displayed = (*this)(position);
  return {displayed[0], displayed[2]};
}

}  // namespace ot
