/*
 * Draws a splat cloud on the CPU, following the steps of a GPU splat pipeline. projectSplat turns
 * each splat into a screen ellipse with colour, opacity and sort key, or marks it as culled.
 * SplatReferenceRenderer::render sorts the visible ones, blends them into a float buffer in
 * parallel bands of rows and converts that to 8-bit pixels. Projected values pass between the two
 * stages as half floats, so their rounding is part of the result.
 */
#include "app/viewer/reference_renderer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/viewer/viewer_math.h"

namespace ot {

namespace {
Float3 rgb(const Half4& h) { return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2])}; }
float safe(float c) { return std::isfinite(c) ? std::clamp(c, 0.0f, 1.0f) : 0.0f; }
}  // namespace

// Sums the spherical harmonics up to `degree` for the unit direction v. The caller must make sure
// that `rest` holds 3, 8 or 15 entries from `base` on for degrees 1, 2 and 3. A dc of 0 gives mid
// grey, and a dc of 1 about 0.78. Clamping waits until the end, so that negative terms can offset
// positive ones.
Float3 evaluateSHColor(Float3 dc, const std::vector<Half4>& rest, std::size_t base, std::uint32_t degree, Float3 v) {
  Float3 c = Float3{0.5f, 0.5f, 0.5f} + 0.2820948f * dc;
  const float x = v.x, y = v.y, z = v.z;
  auto r = [&](std::size_t k) { return rgb(rest[base + k]); };
  if (degree >= 1) c += r(0) * (-0.4886025f * y) + r(1) * (0.4886025f * z) + r(2) * (-0.4886025f * x);
  if (degree >= 2) {
    const float z2 = z * z, fc1 = x * x - y * y, fs1 = 2 * x * y;
    c += r(3) * (0.54627424f * fs1) + r(4) * (-1.0925485f * y * z) + r(5) * (0.9461747f * z2 - 0.31539157f) +
         r(6) * (-1.0925485f * x * z) + r(7) * (0.54627424f * fc1);
    if (degree >= 3) {
      const float f0c = -2.285229f * z2 + 0.4570458f, f1b = 1.4453057f * z;
      // Built from the degree 2 terms: fc2 is x^3 - 3xy^2 and fs2 is 3x^2y - y^3.
      const float fc2 = x * fc1 - y * fs1, fs2 = x * fs1 + y * fc1;
      c += r(8) * (-0.5900436f * fs2) + r(9) * (f1b * fs1) + r(10) * (f0c * y) + r(11) * (z * (1.8658817f * z2 - 1.119529f)) +
           r(12) * (f0c * x) + r(13) * (f1b * fc1) + r(14) * (-0.5900436f * fc2);
    }
  }
  return {safe(c.x), safe(c.y), safe(c.z)};
}

namespace {
// First-order change of the projected position when the view-space centre c moves by a, i.e. the
// derivative of the perspective division. With a scale of 1000, c = (0, 0, -2) and a = (0.1, 0, 0)
// the result is 50 pixels in x. The lower limits avoid dividing by zero near the camera plane.
Float3 projectViewAxis(Float3 a, Float3 c, const Uniforms& u) {
  const float d = std::max(-c.z, 0.00001f);
  const float e = 1 / std::max(c.z * c.z, 0.00001f);
  return {u.projectionScale[0] * (a.x / d + c.x * a.z * e), u.projectionScale[1] * (a.y / d + c.y * a.z * e), 0};
}
}  // namespace

SplatProjection projectSplat(const GaussianSplatGPU& splat, const std::vector<Half4>& rest, std::uint32_t id,
                             const Uniforms& u, const SortUniforms& su) {
  SplatProjection out;
  const Float3 local{splat.position[0], splat.position[1], splat.position[2]};
  const Float3 world = transformPoint(u.modelMatrix, local);
  const Float3 eye{su.cameraPositionAndNearPlane.x, su.cameraPositionAndNearPlane.y, su.cameraPositionAndNearPlane.z};
  const float depth = dot(world - eye, {su.forward.x, su.forward.y, su.forward.z});
  const Float4 centerClip = su.viewProjectionMatrix * Float4{world.x, world.y, world.z, 1};
  const Float4 centerView = u.viewMatrix * Float4{world.x, world.y, world.z, 1};
  const float viewDepth = -centerView.z;
  // The test of w also protects the division below. The padding keeps splats whose centre lies
  // slightly outside the screen but whose ellipse may reach into it.
  bool visible = depth > su.cameraPositionAndNearPlane.w && depth < su.cullPadding.z && centerClip.w > 0.00001f &&
                 viewDepth > u.nearPlane && viewDepth < u.farPlane;
  float ndcX = 0, ndcY = 0;
  if (visible) {
    ndcX = centerClip.x / centerClip.w;
    ndcY = centerClip.y / centerClip.w;
    visible = std::fabs(ndcX) <= 1 + su.cullPadding.x && std::fabs(ndcY) <= 1 + su.cullPadding.y;
  }
  float axisX = 1, axisY = 0, radius0 = 0, radius1 = 0;
  Float3 colour;
  float alpha = 0;
  if (visible) {
    const Float4 q{halfToFloat(splat.rotation[0]), halfToFloat(splat.rotation[1]), halfToFloat(splat.rotation[2]),
                   halfToFloat(splat.rotation[3])};
    const Float3 scale{halfToFloat(splat.scale[0]), halfToFloat(splat.scale[1]), halfToFloat(splat.scale[2])};
    const Float3 c{centerView.x, centerView.y, centerView.z};
    Float3 o[3];
    for (int k = 0; k < 3; ++k) {
      Float3 axis;
      axis[k] = scale[k];
      const Float3 a = transformDirection(u.viewMatrix, transformDirection(u.modelMatrix, rotateByQuaternion(q, axis)));
      o[k] = projectViewAxis(a, c, u);
    }
    // The three projected axes give the 2 x 2 screen covariance as a sum of outer products: rawA
    // is xx, b is xy and rawC is yy. The unblurred values are kept for the opacity correction.
    const float rawA = o[0].x * o[0].x + o[1].x * o[1].x + o[2].x * o[2].x;
    const float b = o[0].x * o[0].y + o[1].x * o[1].y + o[2].x * o[2].y;
    const float rawC = o[0].y * o[0].y + o[1].y * o[1].y + o[2].y * o[2].y;
    const float a = rawA + u.blurAmount, cc = rawC + u.blurAmount;
    const float m = (a + cc) / 2, h = (a - cc) / 2;
    const float s = std::sqrt(std::max(h * h + b * b, 0.0f));
    // The eigenvalues of the blurred covariance, the variances along the ellipse's axes. For a =
    // cc = 5 and b = 3, m is 5 and s is 3, which gives 8 and 2 with the major axis along (0.71,
    // 0.71).
    const float lambda0 = std::max(m + s, 0.01f), lambda1 = std::max(m - s, 0.01f);
    if (std::fabs(b) > 0.00001f) {
      const float l = std::sqrt(b * b + (lambda0 - a) * (lambda0 - a));
      axisX = b / l;
      axisY = (lambda0 - a) / l;
    } else {
      // Without an xy term the axes already line up with the screen, and the formula above could
      // divide by zero.
      axisX = a >= cc ? 1.0f : 0.0f;
      axisY = a >= cc ? 0.0f : 1.0f;
    }
    // The radius is the square root of 8 lambda, which makes the exp(-4 r^2) used in drawing a
    // Gaussian of variance lambda. At a radiusScale of 1, variances of 8 and 2 give radii of 8 and
    // 4 pixels, within the limits.
    radius0 = std::clamp(2 * std::sqrt(2 * lambda0) * u.radiusScale, 0.5f, u.maxPixelRadius);
    radius1 = std::clamp(2 * std::sqrt(2 * lambda1) * u.radiusScale, 0.5f, u.maxPixelRadius);
    const float M = std::max(radius0, radius1);
    // The screen is 2 units wide in NDC, so M pixels are 2 M / viewport. The larger radius serves
    // for both directions, whatever way the ellipse is turned.
    if (std::fabs(ndcX) - 2 * M / u.viewport[0] > 1 || std::fabs(ndcY) - 2 * M / u.viewport[1] > 1) visible = false;
    if (visible) {
      const float detRaw = std::max(rawA * rawC - b * b, 0.0f);
      const float detBlurred = std::max(a * cc - b * b, 0.000001f);
      // Blurring enlarges the ellipse, so opacity falls by the ratio of the areas. Variances of 1
      // x 1 blurred to 2 x 2 give sqrt(1 / 4) = 0.5.
      alpha = std::clamp(halfToFloat(splat.color[3]) * u.opacityScale * std::sqrt(detRaw / detBlurred), 0.0f, 0.999f);
      visible = alpha > u.alphaClip;
    }
    if (visible) {
      const Float3 localEye{u.localCameraPosition.x, u.localCameraPosition.y, u.localCameraPosition.z};
      // Taken in the splats' own space, before the model matrix, so that the colours turn with the
      // scene.
      const Float3 v = local - localEye;
      const float vl = length(v);
      const Float3 dir = vl > 0.00001f ? v / vl : Float3{0, 0, 1};
      const std::uint32_t degree = u.shRestCoefficientStride == 0 ? 0 : u.shDegree;
      colour = evaluateSHColor(rgb(splat.color), rest, std::size_t(id) * u.shRestCoefficientStride, degree, dir);
    }
  }
  if (!visible) {
    // Culled splats keep the major axis (1, 0) and zero radii, colour and alpha.
    axisX = 1;
    axisY = 0;
    radius0 = radius1 = 0;
    colour = {};
    alpha = 0;
  }
  out.projected.centerClip = centerClip;
  out.projected.ellipse = {floatToHalf(axisX), floatToHalf(axisY), floatToHalf(radius0), floatToHalf(radius1)};
  out.projected.color = visible ? std::array<std::uint16_t, 4>{floatToHalf(colour.x), floatToHalf(colour.y),
                                                               floatToHalf(colour.z), floatToHalf(alpha)}
                                : std::array<std::uint16_t, 4>{};
  // Inverting the depth key makes an ascending sort run from far to near. Culled splats get the
  // largest key and sort to the end.
  out.entry = {visible ? ~orderedFloatKey(depth) : 0xFFFFFFFFu, id};
  out.visible = visible;
  return out;
}

RgbaImage SplatReferenceRenderer::render(const GaussianSplatCloud& cloud, const Uniforms& uniforms, Float3 forward,
                                         int width, int height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  const SortSizing sizing = sortSizing(cloud.splatCount);
  const SortUniforms su = makeSortUniforms(uniforms, 0, forward, cloud.splatCount, sizing);
  std::vector<SplatProjection> projections(cloud.splats.size());
  for (std::size_t i = 0; i < cloud.splats.size(); ++i)
    projections[i] = projectSplat(cloud.splats[i], cloud.shRestCoefficients, std::uint32_t(i), uniforms, su);
  std::vector<SortEntry> order;
  for (const auto& p : projections)
    if (p.visible) order.push_back(p.entry);
  // Blending depends on the order; a stable sort leaves splats with equal keys in cloud order, so
  // the picture is repeatable.
  std::stable_sort(order.begin(), order.end(), [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });

  std::vector<float> accum(std::size_t(width) * std::size_t(height) * 4, 0.0f);
  const float vw = uniforms.viewport[0], vh = uniforms.viewport[1];
  // Each band walks the whole sorted list but writes only its own rows. That keeps the order right
  // for every pixel and lets the threads share the buffer without locks.
  auto band = [&](int rowBegin, int rowEnd) {
    for (const SortEntry& entry : order) {
      const ProjectedSplat& p = projections[entry.index].projected;
      const float cx = (p.centerClip.x / p.centerClip.w + 1) * 0.5f * vw;
      const float cy = (p.centerClip.y / p.centerClip.w + 1) * 0.5f * vh;
      const float ax = halfToFloat(p.ellipse[0]), ay = halfToFloat(p.ellipse[1]);
      const float r0 = halfToFloat(p.ellipse[2]), r1 = halfToFloat(p.ellipse[3]);
      // Pixel = centre + (ax, ay) u r0 + (-ay, ax) v r1: invert the 2 x 2 map for (u, v).
      const float m00 = ax * r0, m10 = ay * r0, m01 = -ay * r1, m11 = ax * r1;
      const float det = m00 * m11 - m01 * m10;
      if (det == 0) continue;
      // Half the size of the box around the turned rectangle that encloses the ellipse; the r2
      // test below rejects the corners.
      const float extentX = std::fabs(m00) + std::fabs(m01), extentY = std::fabs(m10) + std::fabs(m11);
      const int x0 = std::max(0, int(std::floor(cx - extentX))), x1 = std::min(width - 1, int(std::ceil(cx + extentX)));
      // GL rows count from the bottom; image rows from the top.
      const int gy0 = std::max(0, int(std::floor(cy - extentY))), gy1 = std::min(height - 1, int(std::ceil(cy + extentY)));
      const float cr = halfToFloat(p.color[0]), cg = halfToFloat(p.color[1]), cb = halfToFloat(p.color[2]);
      const float ca = halfToFloat(p.color[3]);
      for (int gy = gy0; gy <= gy1; ++gy) {
        const int row = height - 1 - gy;
        if (row < rowBegin || row >= rowEnd) continue;
        for (int x = x0; x <= x1; ++x) {
          const float dx = float(x) + 0.5f - cx, dy = float(gy) + 0.5f - cy;
          const float uu = (m11 * dx - m01 * dy) / det, vv = (-m10 * dx + m00 * dy) / det;
          const float r2 = uu * uu + vv * vv;
          if (r2 > 1) continue;
          // Subtracting exp(-4) and rescaling makes the falloff exactly reach 0 at the rim and 1
          // at the centre, to float precision, so there is no visible edge.
          const float falloff = (std::exp(-4 * r2) - 0.0183156389f) * 1.01865736f;
          const float alpha = ca * falloff;
          if (alpha < 1.0f / 255.0f) continue;
          float* px = &accum[(std::size_t(row) * std::size_t(width) + std::size_t(x)) * 4];
          const float keep = 1 - alpha;
          // Each splat is laid over what is already there, which is why the far ones must come
          // first.
          px[0] = cr * alpha + px[0] * keep;
          px[1] = cg * alpha + px[1] * keep;
          px[2] = cb * alpha + px[2] * keep;
          px[3] = alpha + px[3] * keep;
        }
      }
    }
  };
  const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 16);
  // Rounded up so that no row is left over: 10 rows on 4 threads give bands of 3, 3, 3 and 1. With
  // fewer rows than threads the later bands are empty and get no worker.
  const int rowsPerBand = (height + threads - 1) / threads;
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    const int begin = t * rowsPerBand, end = std::min(height, begin + rowsPerBand);
    if (begin < end) workers.emplace_back(band, begin, end);
  }
  // Destroying a jthread joins it, so every band is finished before the buffer is read.
  workers.clear();
  for (std::size_t i = 0; i < accum.size(); ++i) {
    // The clear colour is opaque black: alpha ends at 1 whatever the splats.
    const float v = (i % 4 == 3) ? 1.0f : accum[i];
    image.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  }
  return image;
}

}  // namespace ot
