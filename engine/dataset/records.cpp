/*
 * Builds and divides sets of camera views, looks up images and masks, and turns camera matrices
 * into poses. Scenes are shared as const, so changing one means making a new copy while existing
 * holders keep theirs. The up axis comes from the positions of the training and evaluation cameras
 * through an eigenvalue solve, with the camera rotations voting on its sign. Quaternions are x, y,
 * z, w throughout.
 */
#include "engine/dataset/records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "engine/include/orvale_vrenna_masks.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;

std::string file_stem(std::string_view name) { return std::string(orvale_vrenna::fileStem(name)); }

std::string SceneView::eval_image_name() const {
  const std::string s = image.path.string();
  const auto slash = s.rfind('/');
  const std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") fatal("No file name for eval view.");
  return splat_files::utf8_lossy(last);
}

ScenePtr Scene::with_image_scale(ScenePtr scene, float scale) {
  auto out = std::make_shared<Scene>(*scene);
  for (auto& v : out->views) v.image.image_scale = scale;
  return out;
}

Dataset Dataset::from_views(std::vector<SceneView> train_views, std::vector<SceneView> eval_views) {
  Dataset d;
  d.train = std::make_shared<const Scene>(Scene{std::move(train_views)});
  // Without evaluation views eval stays unset instead of holding an empty scene; train is set even
  // when its list is empty.
  if (!eval_views.empty()) d.eval = std::make_shared<const Scene>(Scene{std::move(eval_views)});
  return d;
}

TrainEvalSplit split_train_eval(std::vector<SceneView> views, std::optional<std::uint64_t> every) {
  TrainEvalSplit out;
  for (std::size_t i = 0; i < views.size(); ++i) {
    // With an interval of 8, views 0, 8 and 16 go to evaluation; an interval of 1 sends all of
    // them there. Zero is tested before the remainder, which would otherwise divide by it.
    if (every && *every > 0 && i % *every == 0) out.eval.push_back(std::move(views[i]));
    else out.train.push_back(std::move(views[i]));
  }
  return out;
}

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

Vec3 rotate(const std::array<float, 4>& q, const Vec3& v) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
  const Vec3 u{x, y, z};
  auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const Vec3 uv = cross(u, v);
  const Vec3 uuv = cross(u, uv);
  return {v[0] + 2 * (w * uv[0] + uuv[0]), v[1] + 2 * (w * uv[1] + uuv[1]), v[2] + 2 * (w * uv[2] + uuv[2])};
}

// Solves (c - l I) v = 0 by fixing the third component of v at 1, eliminating the first column and
// substituting back. The unit result has a positive third component, so its sign means nothing and
// the caller must choose one.
Vec3 eigenvector(const Mat3& c, double l) {
  Mat3 m = c;
  for (int i = 0; i < 3; ++i) m[i][i] -= l;
  int pivot = 0;
  for (int i = 1; i < 3; ++i)
    if (std::abs(m[i][0]) > std::abs(m[pivot][0])) pivot = i;
  std::swap(m[0], m[pivot]);
  // Written as !(x <= limit), a NaN pivot still takes the division and shows in the result; x >
  // limit would hide it.
  if (!(std::abs(m[0][0]) <= 1e-10)) {
    for (int i = 1; i < 3; ++i) {
      const double f = m[i][0] / m[0][0];
      for (int j = 0; j < 3; ++j) m[i][j] -= f * m[0][j];
    }
  }
  const int row = std::abs(m[2][1]) > std::abs(m[1][1]) ? 2 : 1;
  double v1 = 0.0;
  if (!(std::abs(m[1][1]) <= 1e-10 && std::abs(m[2][1]) <= 1e-10)) v1 = -m[row][2] / m[row][1];
  double v0 = 0.0;
  if (!(std::abs(m[0][0]) <= 1e-10)) v0 = -(m[0][1] * v1 + m[0][2]) / m[0][0];
  const double len = std::sqrt(v0 * v0 + v1 * v1 + 1.0);
  return {v0 / len, v1 / len, 1.0 / len};
}

}  // namespace

std::array<float, 3> Dataset::estimate_up_axis() const {
  std::vector<const Camera*> cams;
  for (const auto& v : train->views) cams.push_back(&v.camera);
  if (eval)
    for (const auto& v : (*eval)->views) cams.push_back(&v.camera);
  const double n = static_cast<double>(cams.size());
  Vec3 mean{0, 0, 0};
  for (auto* c : cams)
    for (int k = 0; k < 3; ++k) mean[k] += c->position[k];
  for (auto& m : mean) m /= n;
  Mat3 C{};
  for (auto* c : cams) {
    Vec3 d{c->position[0] - mean[0], c->position[1] - mean[1], c->position[2] - mean[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) C[i][j] += d[i] * d[j];
  }
  // Eigenvalues of the symmetric matrix by the trigonometric solution of its characteristic cubic.
  const double tr = C[0][0] + C[1][1] + C[2][2];
  const double c1 = C[0][0] * C[1][1] + C[0][0] * C[2][2] + C[1][1] * C[2][2] - C[0][1] * C[1][0] -
                    C[0][2] * C[2][0] - C[1][2] * C[2][1];
  const double det = C[0][0] * (C[1][1] * C[2][2] - C[1][2] * C[2][1]) - C[0][1] * (C[1][0] * C[2][2] - C[1][2] * C[2][0]) +
                     C[0][2] * (C[1][0] * C[2][1] - C[1][1] * C[2][0]);
  // l^3 - tr l^2 + c1 l - det = 0; with l = t + tr/3: t^3 + p t + q = 0.
  const double p = c1 - tr * tr / 3.0;
  const double q = -2.0 * tr * tr * tr / 27.0 + tr * c1 / 3.0 - det;
  // Rounding can carry the value slightly past 1 or -1, where acos gives NaN.
  const double arg = std::clamp((3.0 * q / (2.0 * p)) * std::sqrt(-3.0 / p), -1.0, 1.0);
  const double angle = std::acos(arg);
  std::array<double, 3> ls;
  // For diag(1, 2, 3), tr is 6, c1 is 11 and det is 6, so p = -1, q = 0 and angle = pi/2. The
  // roots come out as 3, 1, 2, hence the sort.
  for (int k = 0; k < 3; ++k)
    ls[k] = 2.0 * std::sqrt(-p / 3.0) * std::cos((angle + 2.0 * std::numbers::pi * k) / 3.0) + tr / 3.0;
  std::sort(ls.begin(), ls.end(), std::greater<>());
  const Vec3 e0 = eigenvector(C, ls[0]), e1 = eigenvector(C, ls[1]);
  // The smallest eigenvalue belongs to the direction in which the camera positions spread least,
  // the normal of their best-fitting plane.
  Vec3 nrm = eigenvector(C, ls[2]);
  const double d = e0[0] * (e1[1] * nrm[2] - e1[2] * nrm[1]) - e1[0] * (e0[1] * nrm[2] - e0[2] * nrm[1]) +
                   nrm[0] * (e0[1] * e1[2] - e0[2] * e1[1]);
  if (d < 0)
    for (auto& x : nrm) x = -x;
  double dot = 0;
  for (auto* c : cams) {
    // Each camera votes with its own y axis in world space; a negative sum flips the normal to the
    // side those axes lean to.
    const Vec3 y = rotate(c->rotation, {0, 1, 0});
    dot += nrm[0] * y[0] + nrm[1] * y[1] + nrm[2] * y[2];
  }
  if (dot < 0)
    for (auto& x : nrm) x = -x;
  return {static_cast<float>(-nrm[0]), static_cast<float>(-nrm[1]), static_cast<float>(nrm[2])};
}

// Among several matches the least by path_less wins, so the answer does not depend on the order of
// the entries. Paths with a component named exactly "masks" are passed over, which keeps a mask
// from being returned as the image.
std::optional<fs::path> find_file_by_suffix(const VrennaVfs& vfs, std::string_view relative) {
  const std::string query = normalized_key_str(relative);
  std::optional<fs::path> best;
  for (const auto& e : vfs.entries()) {
    if (!e.key.ends_with(query)) continue;
    bool in_masks = false;
    for (const auto& part : e.path) in_masks = in_masks || part == "masks";
    if (in_masks) continue;
    if (!best || path_less(e.path, *best)) best = e.path;
  }
  return best;
}

std::optional<fs::path> find_mask_path(const VrennaVfs& vfs, const fs::path& image) {
  std::vector<std::string> image_parts;
  for (const auto& c : image)
    if (!c.empty()) image_parts.push_back(c.string());
  if (image_parts.empty() || image_parts.back() == "." || image_parts.back() == "..") fatal("File must have a name");
  // The rule the dataset import also checks its masks by.
  const std::string image_text = image.string();
  for (const auto& e : vfs.entries())
    if (orvale_vrenna::passesForMaskOf(e.path.string(), image_text)) return e.path;
  return std::nullopt;
}

// The signs pick a branch in which t, four times the square of one component of the quaternion, is
// at least 1 for a matrix without NaN, so the division by its root stays well conditioned. The
// identity takes the last branch: t = 4 and s = 0.25 give (0, 0, 0, 1).
std::array<float, 4> quat_from_matrix(const std::array<std::array<float, 3>, 3>& r) {
  const float r00 = r[0][0], r11 = r[1][1], r22 = r[2][2];
  float x, y, z, w, t;
  if (r22 <= 0) {
    if (r11 - r00 <= 0) {
      t = 1 - r22 - (r11 - r00);
      x = t;
      y = r[0][1] + r[1][0];
      z = r[2][0] + r[0][2];
      w = r[2][1] - r[1][2];
    } else {
      t = 1 - r22 + (r11 - r00);
      x = r[0][1] + r[1][0];
      y = t;
      z = r[1][2] + r[2][1];
      w = r[0][2] - r[2][0];
    }
  } else {
    if (r11 + r00 <= 0) {
      t = 1 + r22 - (r11 + r00);
      x = r[2][0] + r[0][2];
      y = r[1][2] + r[2][1];
      z = t;
      w = r[1][0] - r[0][1];
    } else {
      t = 1 + r22 + (r11 + r00);
      x = r[2][1] - r[1][2];
      y = r[0][2] - r[2][0];
      z = r[1][0] - r[0][1];
      w = t;
    }
  }
  const float s = 0.5f / std::sqrt(t);
  return {x * s, y * s, z * s, w * s};
}

// The identity matrix gives the half turn about x, (1, 0, 0, 0). The position is copied as it is,
// since the change of convention concerns the camera's own axes and not the world.
CameraPose camera_pose_from_gl_transform(const std::array<std::array<float, 4>, 4>& m) {
  // Columns 0..2 are the camera axes; y up, z backward become y down, z forward.
  std::array<std::array<float, 3>, 3> axes;  // axes[col][row]
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) axes[c][r] = c == 0 ? m[r][c] : -m[r][c];
  CameraPose pose;
  pose.position = {m[0][3], m[1][3], m[2][3]};
  const auto& a = axes;
  const float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[1][0] * (a[0][1] * a[2][2] - a[0][2] * a[2][1]) +
                    a[2][0] * (a[0][1] * a[1][2] - a[0][2] * a[1][1]);
  std::array<float, 3> scale;
  for (int c = 0; c < 3; ++c) scale[c] = std::sqrt(a[c][0] * a[c][0] + a[c][1] * a[c][1] + a[c][2] * a[c][2]);
  // A mirrored matrix has a negative determinant; moving that sign into the x scale leaves a
  // proper rotation after the division. NaN would compare false with 0, so it is tested first and
  // carried into the rotation.
  if (std::isnan(det)) scale[0] = std::nanf("");
  else if (det < 0) scale[0] = -scale[0];
  std::array<std::array<float, 3>, 3> r;  // rows
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r[row][c] = a[c][row] / scale[c];
  pose.rotation = quat_from_matrix(r);
  return pose;
}

}  // namespace vrenna::dataset
