/*
 * Builds the viewer's line overlays as flat vertex lists in which each consecutive pair of
 * vertices is one separate segment. The ground grid takes its height as an optional, the form
 * estimateGroundHeight returns, and comes out empty without one. Grid spacing, axis length and
 * camera marker size all derive from half diagonals, so the overlays scale with the scene and stay
 * above a small minimum.
 */
#include "app/viewer/overlays.h"

#include <algorithm>
#include <cmath>

#include "app/common/natural_compare.h"
#include "app/viewer/viewer_math.h"

namespace ot {

namespace {
GaussianSplatCameraLineVertex vertex(Float3 p, Float3 rgb, float alpha) {
  return {{p.x, p.y, p.z, 1}, {rgb.x, rgb.y, rgb.z, alpha}};
}
void line(std::vector<GaussianSplatCameraLineVertex>& out, Float3 a, Float3 b, Float3 rgb, float alpha) {
  out.push_back(vertex(a, rgb, alpha));
  out.push_back(vertex(b, rgb, alpha));
}
}  // namespace

std::optional<float> estimateGroundHeight(const std::vector<GaussianSplatGPU>& splats, Float3 up) {
  if (splats.empty()) return std::nullopt;
  // Integer division thins only from 40,000 splats up: 39,999 are all read, 50,000 are read at
  // step 2, giving 25,000 heights to sort.
  const std::size_t step = splats.size() < 20000 ? 1 : splats.size() / 20000;
  std::vector<float> heights;
  heights.reserve(splats.size() / step + 1);
  for (std::size_t i = 0; i < splats.size(); i += step) {
    const auto& p = splats[i].position;
    heights.push_back(dot(up, {p[0], p[1], p[2]}));
  }
  std::sort(heights.begin(), heights.end());
  const std::size_t count = heights.size();
  // Takes a height 6% up the sorted list instead of the lowest, so a few stray splats below the
  // floor don't drag the ground down. With 20,000 heights this is index 1199.
  const auto index = std::min(count - 1, static_cast<std::size_t>(static_cast<double>(count - 1) * 0.06));
  return heights[index];
}

// Rounds about a ninth of h down to 1, 2 or 5 times a power of ten: h = 10 gives 1, 30 gives 2 and
// 60 gives 5. The lower bounds keep the logarithm's argument positive for a flat or empty scene.
float groundGridSpacing(float h) {
  const float w = h <= 0.001f ? 0.001f / 9 : std::max(h / 9, 0.0001f);
  const float p = std::pow(10.0f, std::floor(std::log10(w)));
  const float ratio = w / p;
  return ratio < 2 ? p : (ratio < 5 ? 2 * p : 5 * p);
}

std::vector<GaussianSplatCameraLineVertex> buildGroundGrid(std::optional<float> height, Float3 up,
                                                           const GaussianSplatBounds& sourceBounds) {
  std::vector<GaussianSplatCameraLineVertex> out;
  if (!height) return out;
  // The hint must not run nearly parallel to up, or the cross product below would vanish and leave
  // no usable grid direction.
  const Float3 hint = std::fabs(up.y) < 0.9f ? Float3{0, 1, 0} : Float3{1, 0, 0};
  const Float3 A = normalized(cross(hint, up), {1, 0, 0});
  const Float3 B = normalized(cross(up, A), {0, 0, 1});
  const float s = groundGridSpacing(sourceBounds.halfDiagonal());
  const float e = 10 * s;
  const Float3 centre = sourceBounds.center();
  // Slides the centre along up until its height equals the requested one. This holds only for a
  // unit-length up; the grid stays centred under or over the scene.
  const Float3 O = centre + up * (*height - dot(centre, up));
  const Float3 colour{0.42f, 0.76f, 1.0f};
  // Gives 21 lines in each direction, spaced s apart and reaching e to both sides; the middle pair
  // is drawn stronger.
  for (int k = -10; k <= 10; ++k) {
    const float alpha = k == 0 ? 0.42f : 0.18f;
    const float ks = float(k) * s;
    line(out, O + A * ks - B * e, O + A * ks + B * e, colour, alpha);
    line(out, O + B * ks - A * e, O + B * ks + A * e, colour, alpha);
  }
  return out;
}

std::vector<GaussianSplatCameraLineVertex> buildTransformAxes(float h) {
  const float L = 0.28f * h > 0.05f ? 0.28f * h : 0.05f;
  const Float3 red{1.0f, 0.24f, 0.22f}, green{0.22f, 0.92f, 0.38f}, blue{0.22f, 0.52f, 1.0f}, white{1, 1, 1};
  const Float3 o;
  std::vector<GaussianSplatCameraLineVertex> out;
  line(out, o, {L, 0, 0}, red, 1);
  line(out, o, {0, L, 0}, green, 1);
  line(out, o, {0, 0, L}, blue, 1);
  line(out, o, {-0.22f * L, 0, 0}, red, 0.52f);
  line(out, o, {0, -0.22f * L, 0}, green, 0.52f);
  line(out, o, {0, 0, -0.22f * L}, blue, 0.52f);
  const float a = 0.89f * L, b = 0.045f * L;
  // Each arrowhead is four strokes from the tip back to 0.89 of the axis length, spread to both
  // sides in the two other directions.
  for (const Float3 t : {Float3{a, b, 0}, Float3{a, -b, 0}, Float3{a, 0, b}, Float3{a, 0, -b}}) line(out, {L, 0, 0}, t, red, 1);
  for (const Float3 t : {Float3{b, a, 0}, Float3{-b, a, 0}, Float3{0, a, b}, Float3{0, a, -b}}) line(out, {0, L, 0}, t, green, 1);
  for (const Float3 t : {Float3{b, 0, a}, Float3{-b, 0, a}, Float3{0, b, a}, Float3{0, -b, a}}) line(out, {0, 0, L}, t, blue, 1);
  const float r = 0.035f * L;
  // The white marker at the origin is an octahedron of 12 edges: eight join the two x corners to
  // these four, and the next loop adds the four between y and z corners.
  const Float3 ends[4] = {{0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
  for (const Float3 from : {Float3{r, 0, 0}, Float3{-r, 0, 0}})
    for (const Float3 to : ends) line(out, from, to, white, 0.96f);
  for (const Float3 from : {Float3{0, r, 0}, Float3{0, -r, 0}})
    for (const Float3 to : {Float3{0, 0, r}, Float3{0, 0, -r}}) line(out, from, to, white, 0.96f);
  return out;
}

std::vector<GaussianSplatCameraLineVertex> buildCameraLines(const std::optional<GaussianSplatSceneContext>& context,
                                                            const GaussianSplatBounds& bounds) {
  std::vector<GaussianSplatCameraLineVertex> out;
  if (!context || context->cameras.empty()) return out;
  std::vector<const GaussianSplatRegisteredCamera*> cameras;
  for (const auto& c : context->cameras) cameras.push_back(&c);
  // The path joins neighbours in this list, so the order of image names decides its shape. Sorting
  // pointers leaves the context's cameras untouched, and stability keeps cameras with equal names
  // in their given order.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const auto* a, const auto* b) { return naturalLess(a->imageName, b->imageName); });
  const Float3 pathColour{0.2f, 0.58f, 1.0f}, white{1, 1, 1}, amber{1.0f, 0.82f, 0.3f};
  for (std::size_t i = 1; i < cameras.size(); ++i) line(out, cameras[i - 1]->position, cameras[i]->position, pathColour, 0.42f);
  const float h = bounds.halfDiagonal();
  const float s = 0.0018f * h > 0.001f ? 0.0018f * h : 0.001f;
  for (const auto* camera : cameras) {
    const Float3 P = camera->position;
    const Float3 f = normalized(camera->forward, {0, 0, 1});
    const Float3 u = perpendicularDirection(displayUp(*camera), f);
    const Float3 r = normalizedCross(u, f, normalized(camera->right, {0, 0, 0}));
    const Float3 C = P + f * s;
    // The corners run around the frame, top left first as seen along f with r to the right, so
    // joining neighbours below closes a rectangle 0.76 s wide and 0.52 s high, at distance s from
    // the camera.
    const Float3 K1 = C - 0.38f * s * r + 0.26f * s * u, K2 = C + 0.38f * s * r + 0.26f * s * u;
    const Float3 K3 = C + 0.38f * s * r - 0.26f * s * u, K4 = C - 0.38f * s * r - 0.26f * s * u;
    for (const Float3 K : {K1, K2, K3, K4}) line(out, P, K, white, 0.72f);
    line(out, P - 0.18f * s * r, P + 0.18f * s * r, amber, 0.88f);
    line(out, P - 0.18f * s * u, P + 0.18f * s * u, amber, 0.88f);
    line(out, K1, K2, white, 0.9f);
    line(out, K2, K3, white, 0.9f);
    line(out, K3, K4, white, 0.9f);
    line(out, K4, K1, white, 0.9f);
    // This tick along u shows which way up the image is, which the symmetric frame alone can't.
    line(out, P, P + 0.55f * s * u, white, 0.9f);
  }
  return out;
}

}  // namespace ot
