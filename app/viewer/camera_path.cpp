/*
 * Builds a smooth camera tour from capture poses and plays it back. buildCameraPath filters the
 * poses, picks and orders anchors, smooths them together with a matching line of look-at points,
 * and samples both lines at the same count. It also stores a running playback distance, which
 * cameraPose searches to turn an elapsed time into a position, a target and an up vector.
 * cameraPose therefore needs a finished path with at least two samples. The playback session at
 * the end is separate and remembers project folders by a normalized path.
 */
#include "app/viewer/camera_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ot {

namespace camera_path_detail {
namespace {

// Returns f when v is too short or not finite, which avoids dividing by zero. f comes back as
// given, so pass a unit vector where the result must have length 1.
Float3 norm(Float3 v, Float3 f) {
  const float len = length(v);
  return (std::isfinite(len) && len > 1e-6f) ? v / len : f;
}
// Truncates toward zero, while roundAway takes the nearest integer: whole(2.9) is 2 and
// roundAway(2.5) is 3.
int whole(double x) { return static_cast<int>(std::trunc(x)); }
int roundAway(double x) { return static_cast<int>(std::round(x)); }
int clampInt(int x, int a, int b) { return std::min(std::max(x, a), b); }
// The weight is 1 at j = 0 and is not normalized, so callers divide by the sum of the weights they
// used.
float gaussian(float j, float sigma) { return std::exp(-0.5f * (j / sigma) * (j / sigma)); }
// Leaves height out: anchors are compared as seen along the up axis.
float planar(const GaussianSplatCameraPath::BasisPoint& a, const GaussianSplatCameraPath::BasisPoint& b) {
  const float dp = a.primary - b.primary, ds = a.secondary - b.secondary;
  return std::sqrt(dp * dp + ds * ds);
}

}  // namespace

// Removes the share 1 - keep of the part along u, then restores unit length; u must be a unit
// vector. With 0.8 level, 0.6 along u and keep 0.2, the upward part drops to 0.12, and the result
// is about 0.99 level and 0.15 up.
Float3 flattenPitch(Float3 d, Float3 u, float keep) {
  const Float3 h = norm(d, {0, 0, -1});
  const float m = dot(h, u);
  return norm(h - (1 - keep) * m * u, h);
}

std::vector<float> smoothValues(const std::vector<float>& values, int radius) {
  if (radius < 1) return values;
  // The spread grows with the radius but stays at 1 or more: radius 4 gives 2.6, radius 1 gives 1.
  const float sigma = std::max(0.65f * float(radius), 1.0f);
  const int n = static_cast<int>(values.size());
  std::vector<float> out(values.size());
  for (int i = 0; i < n; ++i) {
    float sum = 0, weights = 0;
    for (int j = -radius; j <= radius; ++j) {
      // Neighbours past the ends are skipped, and dividing by the weights actually used keeps the
      // end values from being pulled toward zero.
      if (i + j < 0 || i + j >= n) continue;
      const float w = gaussian(float(j), sigma);
      sum += w * values[static_cast<std::size_t>(i + j)];
      weights += w;
    }
    out[static_cast<std::size_t>(i)] = weights > 1e-6f ? sum / weights : values[static_cast<std::size_t>(i)];
  }
  return out;
}

std::vector<Float3> smoothDirections(const std::vector<Float3>& directions, int radius) {
  std::vector<Float3> out(directions.size());
  const int n = static_cast<int>(directions.size());
  // Without a radius nothing is averaged, but the directions are still brought to unit length.
  if (radius < 1) {
    for (int i = 0; i < n; ++i) out[std::size_t(i)] = norm(directions[std::size_t(i)], {0, 0, -1});
    return out;
  }
  const float sigma = std::max(0.7f * float(radius), 1.0f);
  for (int i = 0; i < n; ++i) {
    const Float3 c = norm(directions[std::size_t(i)], {0, 0, -1});
    Float3 sum;
    float weights = 0;
    for (int j = -radius; j <= radius; ++j) {
      if (i + j < 0 || i + j >= n) continue;
      Float3 v = norm(directions[std::size_t(i + j)], c);
      // A neighbour pointing away from the centre direction is flipped, so opposed vectors do not
      // cancel out. The result follows the centre's side.
      if (dot(c, v) < 0) v = -v;
      const float w = gaussian(float(j), sigma);
      sum += w * v;
      weights += w;
    }
    out[std::size_t(i)] = norm(sum / std::max(weights, 1e-6f), c);
  }
  return out;
}

// Measures how sharply the line bends at each point, comparing the way in from radius points
// before with the way out to radius points after. Straight on gives 0, a right angle gives 0.5 and
// a full reversal gives 1.
std::vector<float> turnAmounts(const std::vector<Float3>& points, int radius) {
  const int n = static_cast<int>(points.size());
  std::vector<float> out(points.size(), 0.0f);
  for (int i = 0; i < n; ++i) {
    const int a = std::max(i - radius, 0), b = std::min(i + radius, n - 1);
    // The first and last points have one side only, so they keep 0.
    if (i == a || i == b) continue;
    const Float3 d1 = points[std::size_t(i)] - points[std::size_t(a)];
    const Float3 d2 = points[std::size_t(b)] - points[std::size_t(i)];
    const float l1 = length(d1), l2 = length(d2);
    // Coinciding points have no direction and also keep 0.
    if (!(std::isfinite(l1) && l1 > 1e-6f) || !(std::isfinite(l2) && l2 > 1e-6f)) continue;
    const float c = dot(d1 / l1, d2 / l2);
    out[std::size_t(i)] = c <= -1 ? 1.0f : (1 - std::min(c, 1.0f)) / 2;
  }
  return out;
}

// Smooths a line while its two end points stay fixed. The weights a, b and c pull toward the
// original point, the middle of the direct neighbours and the middle of the second neighbours.
// amounts needs an entry for each point.
std::vector<Float3> relaxPolyline(const std::vector<Float3>& points, int iterations, const std::vector<float>& amounts,
                                  float a, float b, float c) {
  const std::size_t n = points.size();
  if (n < 3 || iterations <= 0) return points;
  std::vector<Float3> q = points, next = points;
  for (int it = 0; it < iterations; ++it) {
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const float t = amounts[i];
      const Float3 mid1 = (q[i - 1] + q[i + 1]) / 2.0f;
      // Near the ends a second neighbour is absent on one side, so the direct middle stands in for
      // it.
      const Float3 mid2 = (i >= 2 && i + 3 <= n) ? (q[i - 2] + q[i + 2]) / 2.0f : mid1;
      // Sharper turns hold on to the original point more and feel the wide pull less, which keeps
      // corners from being cut. With a 0.74, c 0.08 and t 0.5, the weights are 0.83 and 0.062.
      const float wA = a + 0.18f * t, wN = b, wW = c * (1 - 0.45f * t);
      // The anchor term uses the original point and not the last result, so repeated passes do not
      // let the line drift away freely.
      next[i] = (wN * mid1 + wA * points[i] + wW * mid2) / (wN + wA + wW);
    }
    // Copied after the full pass, so each point is computed from the previous pass and the result
    // does not depend on the loop direction.
    q = next;
  }
  return q;
}

namespace {

// Joins the points with cubic curves that pass through each of them. directions needs an entry for
// each point and bends the tangents slightly.
std::vector<Float3> bezierPolyline(const std::vector<Float3>& p, const std::vector<Float3>& directions, float tension,
                                   float step) {
  const std::size_t n = p.size();
  if (n < 2) return p;
  std::vector<Float3> tangents(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Uses the chord from the previous to the next point; at the ends, the single segment there.
    const Float3 f = norm(p[std::min(i + 1, n - 1)] - p[i == 0 ? 0 : i - 1], {0, 0, -1});
    Float3 g = directions[i];
    // The given direction may point against the travel; flipping it keeps the tangent going
    // forward.
    if (dot(f, g) < 0) g = -g;
    tangents[i] = norm(0.78f * f + 0.22f * g, f);
  }
  tangents = smoothDirections(tangents, n < 20 ? 1 : 2);
  const auto amounts = turnAmounts(p, 1);
  std::vector<Float3> out;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Float3 c = p[i], e = p[i + 1];
    const float L = std::max(length(e - c), 1e-4f);
    // An end segment has no neighbour on one side, so its own length is used instead.
    const float Lprev = i == 0 ? L : std::max(length(c - p[i - 1]), 1e-4f);
    const float Lnext = i + 2 >= n ? L : std::max(length(p[i + 2] - e), 1e-4f);
    // The handle shrinks at turns and beside short segments, which limits overshoot. For equal
    // segments of length 1 and tension 0.18, a straight point gives 0.18; a full reversal gives
    // 0.0756, which is raised to the lower limit 0.1.
    const float h1 = std::clamp(tension * std::min(L, Lprev) * (1 - 0.58f * amounts[i]), 0.1f * L, 0.46f * L);
    const float h2 = std::clamp(tension * std::min(L, Lnext) * (1 - 0.58f * amounts[i + 1]), 0.1f * L, 0.46f * L);
    const Float3 A = c + tangents[i] * h1, B = e - tangents[i + 1] * h2;
    // The three control legs are at least as long as the curve itself, so they give an upper
    // estimate for the number of steps.
    const float curve = length(A - c) + length(B - A) + length(e - B);
    const int k = std::clamp(static_cast<int>(std::ceil(curve / std::max(step, 1e-4f))), 4, 24);
    // Later segments start at 1, because their point at 0 is already stored as the end of the
    // previous one.
    for (int m = i == 0 ? 0 : 1; m <= k; ++m) {
      const float t = float(m) / float(k), s = 1 - t;
      out.push_back(s * s * s * c + 3 * s * s * t * A + 3 * s * t * t * B + t * t * t * e);
    }
  }
  return out;
}

}  // namespace

// Places count points at equal distances along the line, both ends included. p must not be empty
// and count must be at least 2, since the spacing divides by count - 1.
std::vector<Float3> resampleByLength(const std::vector<Float3>& p, std::size_t count) {
  const std::size_t n = p.size();
  std::vector<float> c(n, 0.0f);
  for (std::size_t i = 1; i < n; ++i) c[i] = c[i - 1] + length(p[i] - p[i - 1]);
  const float total = c[n - 1];
  // When all the points coincide there is no length to divide, so the first is repeated.
  if (total <= 1e-6f) return std::vector<Float3>(count, p[0]);
  std::vector<Float3> out(count);
  for (std::size_t j = 0; j < count; ++j) {
    const float s = total * float(j) / float(count - 1);
    // Finds the segment that holds distance s. With running lengths 0, 1, 3 and s = 2, it gives k
    // = 2 and t = 0.5.
    std::size_t k = static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), s) - c.begin());
    // The lower bound makes k - 1 valid for s = 0; the upper one covers an s that rounding puts
    // past the last length.
    k = std::clamp<std::size_t>(k, 1, n - 1);
    const float t = std::clamp((s - c[k - 1]) / std::max(c[k] - c[k - 1], 1e-6f), 0.0f, 1.0f);
    out[j] = p[k - 1] + t * (p[k] - p[k - 1]);
  }
  return out;
}

// Takes the widest level separation between two positions as the main axis and completes it to
// three perpendicular axes around u.
Basis principalBasis(const std::vector<Float3>& positions, Float3 u) {
  std::vector<Float3> taken;
  const std::size_t n = positions.size();
  // Larger sets are thinned to 256 evenly spread entries, first and last included, so the pair
  // loop below stays at 32640 pairs or fewer.
  if (n > 256) {
    for (int i = 0; i < 256; ++i)
      taken.push_back(positions[static_cast<std::size_t>(std::round(double(i) / 255.0 * double(n - 1)))]);
  } else {
    taken = positions;
  }
  Float3 best{1, 0, 0};
  float bestLength = 0;
  for (std::size_t i = 0; i < taken.size(); ++i)
    for (std::size_t j = i + 1; j < taken.size(); ++j) {
      const Float3 d = taken[j] - taken[i];
      // The part along u is removed first, so a tall but narrow capture does not choose its main
      // axis by height.
      const Float3 h = d - u * dot(d, u);
      const float l2 = dot(h, h);
      if (l2 > bestLength) {
        bestLength = l2;
        best = h;
      }
    }
  const Float3 e0 = norm(best, {1, 0, 0});
  const Float3 secondary = norm(cross(u, e0), {0, 0, 1});
  // Computed again from the other two axes, so it is perpendicular to both even where a fallback
  // was used.
  const Float3 primary = norm(cross(secondary, u), e0);
  return {primary, secondary, u};
}

// Picks well-spread points and returns their indices in visiting order, without repeats. The order
// is an open tour: its ends are not joined.
std::vector<std::size_t> orderAnchors(const std::vector<GaussianSplatCameraPath::BasisPoint>& points) {
  const std::size_t n = points.size();
  std::vector<std::size_t> order;
  if (n < 3) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  // The number of anchors grows with the square root of the input, is at least 8 where there are
  // enough points, and ends at 28. For 25 points it is 16; for 100 the formula gives 32, which is
  // cut to 28.
  std::size_t d = static_cast<std::size_t>(std::round(3.2 * std::sqrt(double(n))));
  d = std::min<std::size_t>(std::min<std::size_t>(std::max<std::size_t>(d, 8), n), 28);
  std::vector<std::size_t> anchors;
  // One point can be extreme in several ways, so repeats are dropped here.
  auto add = [&](std::size_t i) {
    if (std::find(anchors.begin(), anchors.end(), i) == anchors.end()) anchors.push_back(i);
  };
  auto extreme = [&](auto value, bool largest) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
      if (largest ? value(points[i]) > value(points[best]) : value(points[i]) < value(points[best])) best = i;
    return best;
  };
  auto primary = [](const auto& p) { return p.primary; };
  auto secondary = [](const auto& p) { return p.secondary; };
  auto radius = [](const auto& p) { return std::sqrt(p.primary * p.primary + p.secondary * p.secondary); };
  add(extreme(primary, false));
  add(extreme(primary, true));
  add(extreme(secondary, false));
  add(extreme(secondary, true));
  add(extreme(radius, true));
  // Adds the point whose nearest anchor is farthest away, so new anchors fill the largest gaps
  // first.
  while (anchors.size() < d) {
    std::optional<std::size_t> best;
    float bestDistance = -1;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::find(anchors.begin(), anchors.end(), i) != anchors.end()) continue;
      float nearest = std::numeric_limits<float>::infinity();
      for (std::size_t a : anchors) nearest = std::min(nearest, planar(points[i], points[a]));
      if (!best || nearest > bestDistance) {
        best = i;
        bestDistance = nearest;
      }
    }
    if (!best) break;
    anchors.push_back(*best);
  }
  // The two anchors farthest apart start the tour.
  std::size_t ia = 0, ib = 1;
  // There are at least three points here and d is no smaller than 3, so two anchors exist.
  float far = planar(points[anchors[0]], points[anchors[1]]);
  for (std::size_t i = 0; i < anchors.size(); ++i)
    for (std::size_t j = i + 1; j < anchors.size(); ++j) {
      const float dd = planar(points[anchors[i]], points[anchors[j]]);
      if (dd > far) {
        far = dd;
        ia = i;
        ib = j;
      }
    }
  std::vector<std::size_t> tour = {anchors[ia], anchors[ib]};
  std::vector<std::size_t> remaining;
  for (std::size_t i = 0; i < anchors.size(); ++i)
    if (i != ia && i != ib) remaining.push_back(anchors[i]);
  auto dist = [&](std::size_t a, std::size_t b) { return planar(points[a], points[b]); };
  while (!remaining.empty()) {
    std::size_t bestCandidate = 0, bestSlot = 1;
    float bestCost = std::numeric_limits<float>::infinity();
    // Tries each remaining anchor in each gap of the tour and inserts the one with the smallest
    // detour. Gaps start at 1 and stop before the end, so the two starting anchors remain the
    // ends.
    for (std::size_t ci = 0; ci < remaining.size(); ++ci)
      for (std::size_t k = 1; k < tour.size(); ++k) {
        const std::size_t c = remaining[ci];
        // The added length: legs of 6 and 7 in place of a direct leg of 10 cost 3.
        const float cost = dist(tour[k - 1], c) + dist(c, tour[k]) - dist(tour[k - 1], tour[k]);
        if (cost < bestCost) {
          bestCost = cost;
          bestCandidate = ci;
          bestSlot = k;
        }
      }
    tour.insert(tour.begin() + static_cast<std::ptrdiff_t>(bestSlot), remaining[bestCandidate]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(bestCandidate));
  }
  if (tour.size() >= 4) {
    // Untangles crossings by reversing a stretch whenever that shortens the tour. The ends do not
    // move, and the pass limit bounds the work.
    for (int pass = 0; pass < 5; ++pass) {
      bool improved = false;
      for (std::size_t i = 1; i + 3 <= tour.size(); ++i)
        for (std::size_t j = i + 1; j + 2 <= tour.size(); ++j) {
          const std::size_t a = tour[i - 1], b = tour[i], c = tour[j], e = tour[j + 1];
          // Reversing b to c replaces the legs a-b and c-e with a-c and b-e. The small margin
          // stops rounding differences from counting as an improvement.
          if (dist(a, c) + dist(b, e) + 1e-5f < dist(a, b) + dist(c, e)) {
            std::reverse(tour.begin() + static_cast<std::ptrdiff_t>(i), tour.begin() + static_cast<std::ptrdiff_t>(j + 1));
            improved = true;
          }
        }
      if (!improved) break;
    }
  }
  return tour;
}

}  // namespace camera_path_detail

using namespace camera_path_detail;

namespace {
// Sums segment lengths scaled by a weight. Playback covers this sum at an even rate, so a heavier
// segment takes longer and the camera moves slower there. It needs at least two points.
std::vector<float> measurePlaybackDistances(const std::vector<Float3>& p, const std::vector<float>& amounts) {
  const std::size_t n = p.size();
  std::vector<float> d(n, 0.0f);
  for (std::size_t i = 1; i < n; ++i) {
    const float v = (float(i) - 0.5f) / float(n - 1);
    const float f = std::clamp(std::min(v, 1 - v) / 0.18f, 0.0f, 1.0f);
    // Rises smoothly from 0 to 1 over the first 18 percent of the segments and falls the same way
    // at the end.
    const float ease = f * f * f * (f * (6 * f - 15) + 10);
    // A straight segment in the middle weighs 1. The weight nears 1.42 at the ends, and turning
    // adds up to 0.75.
    const float weight = 0.42f * (1 - ease) + 1 + 0.75f * (amounts[i - 1] + amounts[i]) / 2;
    d[i] = d[i - 1] + weight * length(p[i] - p[i - 1]);
  }
  return d;
}
}  // namespace

std::optional<GaussianSplatCameraPath> buildCameraPath(const std::vector<GaussianSplatCameraPathInputPose>& poses,
                                                       Float3 upHint, float R) {
  // A pose with a non-finite position or forward, or with an unusable forward or up length, is
  // skipped; pos and fwd grow together so their indices match.
  std::vector<Float3> pos, fwd;
  for (const auto& pose : poses) {
    const float fl = length(pose.forward), ul = length(pose.up);
    if (!isFinite(pose.position) || !isFinite(pose.forward)) continue;
    if (!(std::isfinite(fl) && fl > 1e-6f) || !(std::isfinite(ul) && ul > 1e-6f)) continue;
    pos.push_back(pose.position);
    fwd.push_back(pose.forward / fl);
  }
  if (pos.size() < 2) return std::nullopt;
  const float hintLength = length(upHint);
  if (!std::isfinite(hintLength) || hintLength <= 1e-6f) return std::nullopt;
  const Float3 u = upHint / hintLength;
  Float3 lo = pos[0], hi = pos[0], mean;
  for (const Float3& p : pos) {
    lo = componentMin(lo, p);
    hi = componentMax(hi, p);
    mean += p;
  }
  mean = mean / float(pos.size());
  const float M = length(hi - lo);
  // M, the diagonal of the bounding box, scales most later distances, so a set with almost no
  // extent is refused.
  if (!std::isfinite(M) || M <= 1e-4f) return std::nullopt;
  const Float3 C = (lo + hi) / 2.0f;
  // The pivot lies 60 percent of the way from the box centre to the mean position, so a dense
  // cluster draws it without fully deciding it.
  const Float3 P = C + 0.6f * (mean - C);
  const Basis basis = principalBasis(pos, u);
  const Float3 e1 = basis.primary, e2 = basis.secondary;
  std::vector<GaussianSplatCameraPath::BasisPoint> bp;
  for (const Float3& x : pos) bp.push_back({dot(e1, x - P), dot(e2, x - P), dot(u, x - P)});
  const auto order = orderAnchors(bp);
  const int N = static_cast<int>(order.size());
  if (N < 2) return std::nullopt;

  // Averages the capture directions, nearer captures counting more, after turning each to the side
  // of reference. The result falls back to reference when they cancel out.
  auto weightedCaptureForward = [&](Float3 point, Float3 reference, float sigma) {
    Float3 sum;
    float weights = 0;
    for (std::size_t k = 0; k < pos.size(); ++k) {
      const float d = length(point - pos[k]) / std::max(sigma, 1e-4f);
      const float w = std::exp(-0.5f * d * d);
      Float3 f = fwd[k];
      if (dot(reference, f) < 0) f = -f;
      sum += w * f;
      weights += w;
    }
    return norm(sum / std::max(weights, 1e-6f), reference);
  };

  std::vector<Float3> G;
  std::vector<float> H;
  for (std::size_t k : order) {
    // Level position and height are split here, so each can be smoothed with its own strength and
    // joined again in K0.
    G.push_back(P + e1 * bp[k].primary + e2 * bp[k].secondary);
    H.push_back(bp[k].height);
  }
  // Smoothing radii follow the anchor count within fixed limits: 20 anchors give 4 here.
  const int ra = clampInt(whole(0.22 * N), 1, 5);
  const auto S1 = smoothValues(H, ra);
  std::vector<float> H1(H.size());
  // Puts 18 percent of the removed detail back, so height changes are softened and not lost.
  for (std::size_t k = 0; k < H.size(); ++k) H1[k] = S1[k] + 0.18f * (H[k] - S1[k]);
  const int rb = std::min(std::max(whole(0.14 * N), 1), 3);
  const auto H2 = smoothValues(H1, rb);
  const auto TG = turnAmounts(G, std::min(std::max(whole(0.16 * N), 1), 4));
  const auto G1 = relaxPolyline(G, clampInt(roundAway(3.4 * N), 16, 48), TG, 0.74f, 0.18f, 0.08f);
  std::vector<Float3> K0;
  for (std::size_t k = 0; k < G1.size(); ++k)
    K0.push_back(P + e1 * dot(e1, G1[k] - P) + e2 * dot(e2, G1[k] - P) + u * H2[k]);
  const auto K = relaxPolyline(K0, clampInt(roundAway(2.8 * N), 12, 40), TG, 0.82f, 0.14f, 0.04f);

  const float sigma = std::max(0.16f * M, 0.06f);
  std::vector<Float3> tau;
  const int tr = std::min(std::max(whole(0.14 * N), 1), 4);
  for (std::size_t k = 0; k < K.size(); ++k) {
    const std::size_t hiI = std::min(k + std::size_t(tr), K.size() - 1);
    const std::size_t loI = k >= std::size_t(tr) ? k - std::size_t(tr) : 0;
    tau.push_back(norm(K[hiI] - K[loI], {0, 0, -1}));
  }
  const int rc = std::min(std::max(whole(0.18 * N), 1), 3);
  const auto tau1 = smoothDirections(tau, rc);
  std::vector<Float3> L;
  for (std::size_t k = 0; k < K.size(); ++k) {
    const Float3 toPivot = norm(P - K[k], tau1[k]);
    const Float3 consensus = weightedCaptureForward(K[k], toPivot, sigma);
    // The travel direction dominates and keeps most of its pitch; the capture and pivot directions
    // contribute less and are nearly levelled.
    L.push_back(norm(0.72f * flattenPitch(tau1[k], u, 0.92f) + 0.16f * flattenPitch(consensus, u, 0.26f) +
                         0.12f * flattenPitch(toPivot, u, 0.18f),
                     tau1[k]));
  }
  const auto L1 = smoothDirections(L, rc);
  const float minLook = std::max({0.14f * M, 0.15f * R, 0.05f});
  // At least twice minLook, so the clamps on look distance have a valid range.
  const float maxLook = std::max(0.58f * M, 2 * minLook);
  std::vector<Float3> A;
  for (std::size_t k = 0; k < K.size(); ++k) {
    const Float3 v = P - K[k];
    const Float3 d0 = norm(v, {0, 0, -1});
    const Float3 w = weightedCaptureForward(K[k], d0, sigma);
    const Float3 d1 = norm(0.18f * w + 0.82f * d0, d0);
    const Float3 d2 = flattenPitch(d1, u, 0.2f);
    A.push_back(K[k] + d2 * std::clamp(0.68f * length(v), minLook, maxLook));
  }
  std::vector<Float3> groundA;
  std::vector<float> heightsA;
  // The look-at points get the same split into level line and height as the camera anchors. TG can
  // be used again because both lists share the anchor order.
  for (const Float3& a : A) {
    groundA.push_back(P + e1 * dot(e1, a - P) + e2 * dot(e2, a - P));
    heightsA.push_back(dot(u, a - P));
  }
  const auto groundA1 = relaxPolyline(groundA, clampInt(roundAway(2.8 * N), 14, 42), TG, 0.76f, 0.16f, 0.08f);
  const int rd = clampInt(whole(0.2 * N), 1, 5);
  const auto S2 = smoothValues(heightsA, rd);
  std::vector<float> heights1(heightsA.size());
  for (std::size_t k = 0; k < heightsA.size(); ++k) heights1[k] = S2[k] + 0.18f * (heightsA[k] - S2[k]);
  const auto heights2 = smoothValues(heights1, rb);
  std::vector<Float3> A1, D;
  for (std::size_t k = 0; k < A.size(); ++k) {
    A1.push_back(P + e1 * dot(e1, groundA1[k] - P) + e2 * dot(e2, groundA1[k] - P) + u * heights2[k]);
    D.push_back(flattenPitch(norm(A1[k] - K[k], L1[k]), u, 0.2f));
  }
  const auto D1 = smoothDirections(D, rc);
  const auto X = bezierPolyline(K, L1, 0.18f, std::max(0.014f * M, 0.006f));
  const auto Y = bezierPolyline(A1, D1, 0.15f, std::max(0.016f * M, 0.007f));
  if (X.size() < 2 || Y.size() < 2) return std::nullopt;
  float lengthX = 0;
  for (std::size_t i = 1; i < X.size(); ++i) lengthX += length(X[i] - X[i - 1]);
  // The sample count follows the curve length and the anchor count within 480 to 2400. With 10
  // anchors and a short curve, 400 is raised to 480.
  const int S = clampInt(std::max(40 * N, roundAway(lengthX / std::max(0.0036f * M, 0.002f))), 480, 2400);

  GaussianSplatCameraPath path;
  path.anchorCount = order.size();
  path.positions = resampleByLength(X, std::size_t(S));
  // Both curves are sampled at the same count, so index j pairs a camera position with its look-at
  // point below.
  const auto Y1 = resampleByLength(Y, std::size_t(S));
  const int re = clampInt(whole(0.01 * S), 3, 16);
  const auto T = turnAmounts(path.positions, re);
  std::vector<Float3> dir;
  for (int j = 0; j < S; ++j) {
    const Float3 p = path.positions[std::size_t(j)];
    const Float3 toPivot = flattenPitch(norm(P - p, {0, 0, -1}), u, 0.18f);
    const Float3 toTarget = norm(Y1[std::size_t(j)] - p, toPivot);
    dir.push_back(flattenPitch(norm(0.3f * toPivot + 0.7f * toTarget, toPivot), u, 0.18f));
  }
  const auto dir1 = smoothDirections(dir, clampInt(whole(0.012 * S), 3, 12));
  std::vector<float> look;
  for (int j = 0; j < S; ++j)
    look.push_back(std::clamp(length(Y1[std::size_t(j)] - path.positions[std::size_t(j)]), minLook, maxLook));
  const auto look1 = smoothValues(look, std::min(re, 14));
  for (int j = 0; j < S; ++j) {
    const auto jj = std::size_t(j);
    // The target is placed again along the smoothed direction. The distance factor runs from 1.04
    // on straight parts to 0.96 at a full reversal, then the limits apply once more.
    path.targets.push_back(path.positions[jj] +
                           dir1[jj] * std::clamp(look1[jj] * (0.96f + 0.08f * (1 - T[jj])), minLook, maxLook));
  }
  path.playbackDistances = measurePlaybackDistances(path.positions, T);
  path.totalPlaybackDistance = path.playbackDistances.back();
  if (path.totalPlaybackDistance <= 1e-4f) return std::nullopt;
  // The length is divided by a speed tied to the scene size: M = 2 gives 0.18, so a distance of 9
  // lasts 50. The limits hold the result between 18 and 75.
  path.duration = std::clamp(double(path.totalPlaybackDistance) / double(std::max(0.09f * M, 0.025f)), 18.0, 75.0);
  path.horizonUp = u;
  return path;
}

GaussianSplatCameraPose GaussianSplatCameraPath::cameraPose(double elapsed) const {
  const double D = duration;
  // The path plays forward, then backward, with a period of twice the duration. With duration 20,
  // an elapsed time of 30 gives (40 - 30) / 20 = 0.5 on the way back.
  const double m = std::fmod(elapsed, 2 * D);
  const float progress = static_cast<float>(m <= D ? m / D : (2 * D - m) / D);
  const float s = progress * totalPlaybackDistance;
  std::size_t k = static_cast<std::size_t>(
      std::lower_bound(playbackDistances.begin(), playbackDistances.end(), s) - playbackDistances.begin());
  // Keeps k - 1 and k inside the arrays at both ends, which requires two or more samples.
  k = std::clamp<std::size_t>(k, 1, positions.size() - 1);
  const float t = std::clamp((s - playbackDistances[k - 1]) / std::max(playbackDistances[k] - playbackDistances[k - 1], 1e-6f),
                             0.0f, 1.0f);
  GaussianSplatCameraPose pose;
  pose.position = positions[k - 1] + t * (positions[k] - positions[k - 1]);
  pose.target = targets[k - 1] + t * (targets[k] - targets[k - 1]);
  const Float3 forward = norm(pose.target - pose.position, {0, 0, -1});
  // Removes the part of the horizon's up along the view, so the camera stays level without
  // rolling. Looking straight along that axis leaves nothing, and horizonUp itself is returned.
  pose.up = norm(horizonUp - forward * dot(horizonUp, forward), horizonUp);
  return pose;
}

SplatAutoPlaybackSession& SplatAutoPlaybackSession::shared() {
  static SplatAutoPlaybackSession session;  // created once, on first use
  return session;
}

// Normalizes the text of the path without reading the disk, then drops trailing slashes, so
// "/a/b/" and "/a/b" share a key. The root "/" is kept, and symbolic links are not resolved.
std::string SplatAutoPlaybackSession::key(const std::filesystem::path& projectFolder) {
  std::string text = projectFolder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool SplatAutoPlaybackSession::insertTrained(const std::filesystem::path& projectFolder) {
  // True the first time a folder is added and false for repeats, so one call both tests and
  // records.
  return trainedProjectPaths_.insert(key(projectFolder)).second;
}

bool SplatAutoPlaybackSession::insertInspected(const std::filesystem::path& projectFolder) {
  // Uses its own set, so a folder recorded as trained still counts as new here.
  return inspectedProjectPaths_.insert(key(projectFolder)).second;
}

}  // namespace ot
