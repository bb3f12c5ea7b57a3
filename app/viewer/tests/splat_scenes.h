/*
 * Makes splat clouds in memory, with float positions and half-float colours, scales and rotations.
 * The random scene takes its numbers from one generator in a fixed order, so a changed or added
 * draw alters the splats that follow it.
 */
#pragma once
// Seeded splat scenes for the viewer's GPU tests and benchmark: two thirds of the splats on a
// unit sphere, one third on a ground disc of radius 2, log-scales N(-5, 0.5), SH degree as asked.

#include <cmath>
#include <random>

#include "app/viewer/splat_cloud.h"
#include "app/viewer/viewer_math.h"

namespace ot::testing {

// One round splat: equal scales, stored as lengths and not logarithms, and the identity rotation
// with w last.
inline GaussianSplatGPU splatAt(Float3 p, float scale, Float3 dc, float opacity) {
  GaussianSplatGPU s;
  s.position = {p.x, p.y, p.z, 1};
  s.color = {floatToHalf(dc.x), floatToHalf(dc.y), floatToHalf(dc.z), floatToHalf(opacity)};
  s.scale = {floatToHalf(scale), floatToHalf(scale), floatToHalf(scale), 0};
  s.rotation = {0, 0, 0, floatToHalf(1)};
  return s;
}

inline GaussianSplatCloud seededScene(std::int64_t count, int degree, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0, 1);
  std::normal_distribution<float> logScale(-5, 0.5f);
  std::uniform_real_distribution<float> unit(0, 1);
  GaussianSplatCloud cloud;
  cloud.sourceURL = "/scenes/seeded.ply";
  cloud.shDegree = degree;
  // Coefficients beyond the constant term, (degree + 1) squared minus 1: degree 2 gives 8. Other
  // degrees get 15.
  cloud.shRestCoefficientStride = degree == 0 ? 0 : degree == 1 ? 3 : degree == 2 ? 8 : 15;
  cloud.splats.reserve(std::size_t(count));
  for (std::int64_t i = 0; i < count; ++i) {
    Float3 p;
    if (i % 3 != 2) {
      p = normalized({normal(rng), normal(rng), normal(rng)}, {0, 1, 0});
    } else {
      // The square root spreads points evenly over the area: a draw of 0.25 gives radius 1, and
      // that inner circle holds a quarter of the disc.
      const float r = 2 * std::sqrt(unit(rng)), a = 6.2831853f * unit(rng);
      p = {r * std::cos(a), -1, r * std::sin(a)};
    }
    GaussianSplatGPU s;
    s.position = {p.x, p.y, p.z, 1};
    s.color = {floatToHalf(normal(rng)), floatToHalf(normal(rng)), floatToHalf(normal(rng)),
               floatToHalf(0.2f + 0.8f * unit(rng))};
    for (int k = 0; k < 3; ++k) s.scale[std::size_t(k)] = floatToHalf(std::exp(logScale(rng)));
    // Four normal draws scaled to length 1 favour no direction of rotation.
    const Float4 q{normal(rng), normal(rng), normal(rng), normal(rng)};
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    s.rotation = {floatToHalf(q.x / l), floatToHalf(q.y / l), floatToHalf(q.z / l), floatToHalf(q.w / l)};
    cloud.splats.push_back(s);
    // Appended splat by splat, so those of splat i start at i times the stride.
    for (std::int64_t k = 0; k < cloud.shRestCoefficientStride; ++k)
      cloud.shRestCoefficients.push_back({floatToHalf(0.2f * normal(rng)), floatToHalf(0.2f * normal(rng)),
                                          floatToHalf(0.2f * normal(rng)), 0});
  }
  cloud.splatCount = count;
  cloud.bounds = {{-2, -1.1f, -2}, {2, 1.1f, 2}};
  return cloud;
}

}  // namespace ot::testing
