/*
 * Estimates which way is up from the right vectors of the cameras. Usable cameras give a unit up
 * and a unit right vector, and the axis sought is the direction least present in the scatter of
 * the rights. Rounds of inverse iteration find it, each followed by new weights that reduce the
 * pull of cameras far from the common plane. The mean up vector supplies the starting point and
 * the sign. The axis is reported only when the rights spread widely enough and fit the plane
 * closely enough.
 */
#include "app/reconstruction/sparse-model/scene_alignment.h"

#include <algorithm>
#include <cmath>

namespace ot {
namespace {

using V = std::array<double, 3>;
using M = std::array<V, 3>;

constexpr double kEpsilon = 0.000001;
constexpr double kSin10 = 0.17364817;
constexpr double kSin2 = 0.034899496;

double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const V& v) { return std::sqrt(dot(v, v)); }
V cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool finite(const V& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
V widen(const Float3& f) { return {f.x, f.y, f.z}; }

// None for a component that is not finite, for a length that overflows to infinity, and for a
// length of 1e-6 or less.
std::optional<V> normalized(const V& v) {
  const double l = length(v);
  if (!finite(v) || !std::isfinite(l) || l <= kEpsilon) return std::nullopt;
  return V{v[0] / l, v[1] / l, v[2] / l};
}

V multiply(const M& m, const V& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

std::optional<M> inverse(const M& m) {
  const M adjugate = {{
      {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
      {m[1][2] * m[2][0] - m[1][0] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
      {m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]},
  }};
  const double determinant = m[0][0] * adjugate[0][0] + m[0][1] * adjugate[1][0] + m[0][2] * adjugate[2][0];
  if (!std::isfinite(determinant) || determinant == 0) return std::nullopt;
  M result{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) result[r][c] = adjugate[r][c] / determinant;
  return result;
}

M weightedScatter(const std::vector<V>& rights, const std::vector<double>& weights) {
  M s{};
  double total = 0;
  for (std::size_t i = 0; i < rights.size(); ++i) {
    total += weights[i];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) s[r][c] += weights[i] * rights[i][r] * rights[i][c];
  }
  // The floor keeps the division defined when the weights sum to nothing.
  const double scale = std::max(total, kEpsilon);
  for (auto& row : s)
    for (auto& x : row) x /= scale;
  return s;
}

}  // namespace

GaussianSplatSceneAlignment estimateSceneAlignment(const std::vector<GaussianSplatAlignmentCamera>& cameras) {
  std::vector<V> rights, ups;
  for (const auto& camera : cameras) {
    const auto up = widen(camera.up), right = widen(camera.right);
    if (!finite(up) || !finite(right)) continue;
    const auto u = normalized(up), r = normalized(right);
    if (!u || !r) continue;
    ups.push_back(*u);
    rights.push_back(*r);
  }
  const std::size_t n = rights.size();
  if (n < 6) return GaussianSplatSceneAlignment::unknownAlignment();

  V upSum{};
  for (const auto& u : ups)
    for (int k = 0; k < 3; ++k) upSum[k] += u[k];
  // Up vectors that cancel out, such as three up and three down, leave no direction to start from
  // or to take the sign from.
  const auto meanUp = normalized(upSum);
  if (!meanUp) return GaussianSplatSceneAlignment::unknownAlignment();

  std::vector<double> weights(n, 1.0);
  V v = *meanUp;
  std::vector<double> residuals(n);
  for (int round = 0; round < 4; ++round) {
    auto shifted = weightedScatter(rights, weights);
    // Rights lying exactly in one plane give a singular scatter. Adding the same small amount to
    // the whole diagonal makes it invertible and leaves its eigenvectors as they were.
    for (int k = 0; k < 3; ++k) shifted[k][k] += 0.00001;
    const auto a = inverse(shifted);
    if (!a) return GaussianSplatSceneAlignment::unknownAlignment();
    // Each multiplication by the inverse enlarges most the part of v along the smallest
    // eigenvalue. With eigenvalues 0.5, 0.5 and 0, the shifted inverse scales that part by about
    // 100000 and the others by about 2.
    for (int step = 0; step < 12; ++step) {
      const auto next = normalized(multiply(*a, v));
      if (!next) return GaussianSplatSceneAlignment::unknownAlignment();
      v = *next;
    }
    if (dot(*meanUp, v) < 0) v = {-v[0], -v[1], -v[2]};
    for (std::size_t i = 0; i < n; ++i) residuals[i] = std::abs(dot(v, rights[i]));
    auto sorted = residuals;
    std::ranges::sort(sorted);
    // The cutoff follows the median residual but never drops below the sine of 2 degrees. A median
    // of 0.01 gives 0.025, raised to about 0.0349; a residual of 0.349 then weighs about 0.1.
    const double tau = std::max(2.5 * sorted[n / 2], kSin2);
    for (std::size_t i = 0; i < n; ++i)
      weights[i] = residuals[i] <= tau ? 1.0 : tau / std::max(residuals[i], kEpsilon);
  }

  const auto s = weightedScatter(rights, weights);
  double lambda = 0;
  // Picks an axis that is not nearly parallel to v, so the cross product keeps a usable length.
  const V helper = std::abs(v[0]) < 0.8 ? V{1, 0, 0} : V{0, 0, 1};
  if (const auto t1 = normalized(cross(v, helper))) {
    if (const auto t2 = normalized(cross(v, *t1))) {
      const double a = dot(*t1, multiply(s, *t1)), c = dot(*t2, multiply(s, *t2)), b = dot(*t1, multiply(s, *t2));
      // The smaller eigenvalue of the scatter within the plane across v. It nears 0 when all
      // rights are parallel, where any axis across them would fit. With a = 0.9, c = 0.1 and b = 0
      // it is 0.1.
      lambda = std::max(0.0, (a + c - std::sqrt(std::max(0.0, (a - c) * (a - c) + 4 * b * b))) / 2);
    }
  }

  std::size_t inliers = 0;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::abs(dot(v, rights[i]));
    if (d <= kSin10) ++inliers;
    squares += d * d;
  }
  const double fraction = static_cast<double>(inliers) / static_cast<double>(n);
  const double rms = std::sqrt(squares / static_cast<double>(n));
  // Written as a negated conjunction so that a NaN in any of the three figures also ends in the
  // unknown alignment.
  if (!(lambda >= 0.0289 && fraction >= 0.55 && rms <= kSin10)) return GaussianSplatSceneAlignment::unknownAlignment();

  // With lambda 0.09, fraction 0.9 and rms at half of kSin10 this is 0.125 + 0.495 + 0.1 = 0.72.
  const double confidence =
      std::min(1.0, 0.25 * std::min(lambda / 0.18, 1.0) + 0.55 * fraction + 0.2 * std::max(0.0, 1 - rms / kSin10));
  GaussianSplatSceneAlignment result;
  result.upAxis = Float3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  result.source = GaussianSplatSceneAlignment::Source::cameraVertical;
  result.confidence = static_cast<float>(confidence);
  return result;
}

}  // namespace ot
