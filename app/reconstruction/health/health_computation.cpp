/*
 * Judges a sparse model and builds the health report. compute() orders the images by name,
 * measures their observations, builds a co-visibility graph from shared points, compares camera
 * poses, and then scores every image and derives reason codes, segments, warnings and the global
 * record. Later steps lean on earlier ones: the median observation count sets the edge limits, the
 * strong graph feeds components, bridges and pose checks, and the finished image records feed the
 * fragile connections and the global score. Lists and graph keys use image IDs, while positions in
 * the name order serve as dense indices. Nothing is shared between calls.
 */
#include "app/reconstruction/health/health_computation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

#include "app/common/natural_compare.h"
#include "app/common/number_format.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// One limit serves three places: bad segments, fragile connections and suspicious images. Changing
// it moves all three together. The comparison is strict, so a score of exactly 0.55 is not low.
constexpr double kLowHealth = 0.55;
// The suspicious and fragile lists are sorted worst first before they are cut, so the cut drops
// the mildest entries. Segments are cut in registered order instead.
constexpr std::size_t kMaxSuspicious = 100;
constexpr std::size_t kMaxFragile = 250;
constexpr std::size_t kMaxSegments = 25;
constexpr std::size_t kMaxImageWarnings = 20;
// Pairs grow with the square of the track: 128 images give 128 * 127 / 2 = 8,128 pairs, and longer
// tracks are left out of the edge count altogether.
constexpr std::size_t kMaxTrackImagesForEdges = 128;

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

bool contains(const ReasonCodes& codes, Code code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Image ID -> dense registered index. Tool IDs are small consecutive numbers, so a table beats
// hashing for the millions of track lookups; sparse IDs fall back to the hash map.
class ImageIndexLookup {
 public:
  // The table is used when no ID is negative and the largest is below 4 * size + 4096. With 10
  // images that limit is 4,136, so an ID of 4,135 still gets the table and 5,000 goes to the map.
  // The map is held by reference, so it must outlive the lookup and stay unchanged.
  explicit ImageIndexLookup(const std::unordered_map<std::int64_t, std::int64_t>& byID) : byID_(byID) {
    std::int64_t maxID = -1;
    bool nonNegative = true;
    for (const auto& [id, index] : byID) {
      maxID = std::max(maxID, id);
      nonNegative = nonNegative && id >= 0;
    }
    if (nonNegative && maxID < static_cast<std::int64_t>(4 * byID.size() + 4096)) {
      table_.assign(static_cast<std::size_t>(maxID + 1), -1);
      for (const auto& [id, index] : byID) table_[static_cast<std::size_t>(id)] = index;
      dense_ = true;
    }
  }
  // Gives -1 for an unknown ID in both modes. The range test comes before the table access because
  // a point's track may name images outside the registered set.
  std::int64_t find(std::int64_t id) const {
    if (dense_) return id >= 0 && id < static_cast<std::int64_t>(table_.size()) ? table_[static_cast<std::size_t>(id)] : -1;
    const auto it = byID_.find(id);
    return it == byID_.end() ? -1 : it->second;
  }

 private:
  const std::unordered_map<std::int64_t, std::int64_t>& byID_;
  std::vector<std::int64_t> table_;
  bool dense_ = false;
};

// Open-addressing counter keyed by a pair of dense indices packed into 64 bits. The edge map is
// the hot spot of the whole computation (up to 8,128 increments per point).
class PairCounter {
 public:
  // The capacity has to be a power of two, since mask_ is capacity - 1 and replaces a modulo.
  // Doubling in add() keeps it so.
  PairCounter() { resize(1 << 12); }
  // Linear probing: walk on from the hashed slot until the key or an empty slot turns up. The walk
  // ends because at least half of the slots are kept empty.
  void add(std::uint64_t key) {
    std::size_t slot = hash(key) & mask_;
    while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask_;
    if (keys_[slot] == key) {
      ++counts_[slot];
      return;
    }
    keys_[slot] = key;
    counts_[slot] = 1;
    // Grows once more than half of the slots are taken: a table of 4,096 doubles on its 2,049th
    // distinct key. Repeated keys return earlier and never cause growth.
    if (++size_ * 2 > keys_.size()) resize(keys_.size() * 2);
  }
  // Visits the pairs in slot order, which carries no meaning; a caller that needs a stable order
  // must sort what it collects.
  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) f(keys_[i], counts_[i]);
  }
  std::size_t size() const { return size_; }

 private:
  // All bits set can mark an empty slot because a real key holds two different indices in its
  // halves, the smaller one on top, so both halves cannot be 0xffffffff.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  // The first index of a pair sits in the upper 32 bits, which the mask would throw away. Shifting
  // and multiplying mixes them into the low bits, so pairs with the same second index spread over
  // the table.
  static std::size_t hash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
  // Swaps in empty arrays and places the old keys again, since a slot depends on the mask. The old
  // keys are distinct, so the probe looks just for an empty slot and size_ stays as it is.
  void resize(std::size_t capacity) {
    std::vector<std::uint64_t> oldKeys(capacity, kEmpty);
    std::vector<std::int64_t> oldCounts(capacity, 0);
    oldKeys.swap(keys_);
    oldCounts.swap(counts_);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] == kEmpty) continue;
      std::size_t slot = hash(oldKeys[i]) & mask_;
      while (keys_[slot] != kEmpty) slot = (slot + 1) & mask_;
      keys_[slot] = oldKeys[i];
      counts_[slot] = oldCounts[i];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::int64_t> counts_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Each jump is keyed by the earlier and the later image ID of the step. lowParallaxScore stays
// empty with fewer than two images or a scene scale of zero, which differs from a score of 0 for
// cameras that do not move.
struct PoseJumpResult {
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, ReconstructionPoseJump>> jumps;
  std::optional<double> lowParallaxScore;
};

// A score of 1 means full agreement with the neighbours and 0 means an excess of at least one
// whole tolerance.
struct PoseDiagnostic {
  double score = 1;
  bool isInconsistent = false;
};

// The scale is the 90th percentile of the distances from the centroid, so the farthest tenth of
// the points has little pull on it. Camera centres step in when there are no points or their
// spread is zero. A non-finite coordinate makes the centroid and so every distance on that axis
// non-finite; healthPercentile drops them all and returns 0, which also leads to the cameras.
double estimateSceneScale(const COLMAPHealthModel& model, const std::vector<const COLMAPHealthImage*>& images) {
  const auto spread = [](const auto& positions) {
    if (positions.empty()) return 0.0;
    std::array<double, 3> centroid{};
    for (const auto* p : positions)
      for (int k = 0; k < 3; ++k) centroid[k] += (*p)[k];
    for (auto& c : centroid) c /= static_cast<double>(positions.size());
    std::vector<double> distances;
    distances.reserve(positions.size());
    for (const auto* p : positions) distances.push_back(distance(*p, centroid));
    return healthPercentile(std::move(distances), 0.9);
  };
  if (!model.points.empty()) {
    std::vector<const std::array<double, 3>*> positions;
    positions.reserve(model.points.size());
    for (const auto& [id, point] : model.points) positions.push_back(&point.position);
    const double scale = spread(positions);
    if (scale > 0) return scale;
  }
  std::vector<const std::array<double, 3>*> centers;
  centers.reserve(images.size());
  for (const auto* image : images) centers.push_back(&image->center);
  return spread(centers);
}

// Compares each image with the next one, so `images` must be in registered order. A step counts as
// a jump when either its length or its turn is above the limit; the result keeps both limits along
// with the measured values.
PoseJumpResult detectPoseJumps(const std::vector<const COLMAPHealthImage*>& images, double sceneScale) {
  PoseJumpResult result;
  if (images.size() < 2) return result;
  std::vector<double> translations, rotations;
  for (std::size_t i = 0; i + 1 < images.size(); ++i) {
    translations.push_back(distance(images[i]->center, images[i + 1]->center));
    rotations.push_back(rotationAngleDegrees(images[i]->quaternion, images[i + 1]->quaternion));
  }
  // Zero steps are left out so that a run of images with the same pose does not pull the typical
  // step, and with it the limit, down to zero.
  const auto positiveMedian = [](const std::vector<double>& values) {
    std::vector<double> positive;
    for (const double v : values)
      if (v > 0) positive.push_back(v);
    return healthPercentile(std::move(positive), 0.5);
  };
  const double medT = positiveMedian(translations);
  const double medR = positiveMedian(rotations);
  // With a scene scale of 10 and a median step of 0.2 the limit is max(1.5, 0.8) = 1.5. The tiny
  // last term keeps it above zero when both are zero. Turns work alike: a median of 5 degrees
  // gives max(20, 45) = 45.
  const double translationThreshold = std::max({0.15 * sceneScale, 4 * medT, 0.000001});
  const double rotationThreshold = std::max(4 * medR, 45.0);
  for (std::size_t i = 0; i < translations.size(); ++i) {
    if (translations[i] > translationThreshold || rotations[i] > rotationThreshold)
      result.jumps.push_back({{images[i]->imageID, images[i + 1]->imageID},
                              {translations[i], rotations[i], translationThreshold, rotationThreshold}});
  }
  // Typical camera motion relative to the scene: a median step of 0.2 in a scene of 10 gives 0.02.
  // The callers treat less than 0.01 as low parallax.
  if (sceneScale > 0) result.lowParallaxScore = medT / sceneScale;
  return result;
}

// Asks whether an image lies farther from its neighbours than they lie from one another. Medians
// over both sets let a few odd neighbours pass without spoiling the verdict. An image missing from
// the result was not judged, and rawImageHealthScore then grants it the full pose share.
std::unordered_map<std::int64_t, PoseDiagnostic> localPoseConsistencyDiagnostics(
    const std::vector<const COLMAPHealthImage*>& images, const ImageAdjacency& strongNeighbors,
    const std::unordered_map<std::int64_t, std::int64_t>& registeredIndexByID, double sceneScale) {
  std::unordered_map<std::int64_t, PoseDiagnostic> diagnostics;
  const auto n = static_cast<std::int64_t>(images.size());
  // From four images on, the window of up to four images on either side gives at least three
  // neighbours, even at the ends of the order.
  if (n < 4) return diagnostics;
  std::vector<std::int64_t> neighbors;
  std::vector<double> d, a, pd, pa;
  for (std::int64_t k = 0; k < n; ++k) {
    const auto& image = *images[static_cast<std::size_t>(k)];
    neighbors.clear();
    for (std::int64_t j = std::max<std::int64_t>(0, k - 4); j <= std::min(k + 4, n - 1); ++j)
      if (j != k) neighbors.push_back(j);
    if (const auto it = strongNeighbors.find(image.imageID); it != strongNeighbors.end())
      for (const auto id : it->second)
        if (const auto idx = registeredIndexByID.find(id); idx != registeredIndexByID.end() && idx->second != k)
          neighbors.push_back(idx->second);
    // An image can be both close in the order and a strong neighbour. A duplicate would weigh
    // twice in the medians and add a pair of distance zero to `pd`.
    std::sort(neighbors.begin(), neighbors.end());
    neighbors.erase(std::unique(neighbors.begin(), neighbors.end()), neighbors.end());
    if (neighbors.size() < 3) continue;

    d.clear();
    a.clear();
    pd.clear();
    pa.clear();
    for (const auto j : neighbors) {
      const auto& other = *images[static_cast<std::size_t>(j)];
      d.push_back(distance(image.center, other.center));
      a.push_back(rotationAngleDegrees(image.quaternion, other.quaternion));
    }
    // Every pair of neighbours is measured once, so eight neighbours give 28 pairs. The work grows
    // with the square of the number of strong neighbours.
    for (std::size_t x = 0; x < neighbors.size(); ++x)
      for (std::size_t y = x + 1; y < neighbors.size(); ++y) {
        const auto& first = *images[static_cast<std::size_t>(neighbors[x])];
        const auto& second = *images[static_cast<std::size_t>(neighbors[y])];
        pd.push_back(distance(first.center, second.center));
        pa.push_back(rotationAngleDegrees(first.quaternion, second.quaternion));
      }
    const double mD = healthPercentile(d, 0.5);
    const double mA = healthPercentile(a, 0.5);
    const double mPD = healthPercentile(pd, 0.5);
    const double mPA = healthPercentile(pa, 0.5);
    // The tolerance follows the spread of the neighbours but has floors tied to the scene. With a
    // scene scale of 10 and mPD of 0.3 it is max(0.35, 2.75 * 0.3) = 0.825. The last floor also
    // keeps the divisions below away from zero.
    const double translationTolerance =
        std::max(std::max(0.035 * sceneScale, 2.75 * std::max({0.012 * sceneScale, mPD, 0.000001})), 0.000001);
    // Neighbours that agree within 3 degrees count as 3, and 2.75 * 3 = 8.25 is below the floor of
    // 12. A median of 6 degrees gives 16.5.
    const double rotationTolerance = std::max(2.75 * std::max(mPA, 3.0), 12.0);
    // The excess is measured in tolerances: an mD of 1.65 against a tolerance of 0.825 gives 1,
    // hence a score of 0. Anything within the tolerance gives 0 and leaves the score at 1.
    const double eT = std::max(mD - translationTolerance, 0.0) / translationTolerance;
    const double eR = std::max(mA - rotationTolerance, 0.0) / rotationTolerance;
    const double m = std::max(eT, eR);
    // Rotation weighs more in the flag: a rotation excess of 0.8 is enough alone, while a
    // translation excess of 0.8 needs a rotation excess above 0.55 beside it. Above 0.85
    // translation is enough too.
    diagnostics[image.imageID] = {clamp01(1 - m), m > 0.75 && (eR > 0.55 || eT > 0.85)};
  }
  return diagnostics;
}

}  // namespace

namespace {

// `values` all finite, in any order (they get reordered). Selection instead of a full sort: the
// model-wide statistics run over a million points.
double selectPercentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  if (values.size() == 1) return values.front();
  if (!(fraction > 0)) fraction = 0;  // NaN too
  fraction = std::min(fraction, 1.0);
  // Interpolates between the two nearest ranks. For 1, 2, 4, 8 and a fraction of 0.9 the position
  // is 2.7, so the result is 0.3 * 4 + 0.7 * 8 = 6.8.
  const double position = fraction * static_cast<double>(values.size() - 1);
  const auto lower = static_cast<std::size_t>(std::floor(position));
  const auto upper = static_cast<std::size_t>(std::ceil(position));
  const auto lowerIt = values.begin() + static_cast<std::ptrdiff_t>(lower);
  std::nth_element(values.begin(), lowerIt, values.end());
  const double low = *lowerIt;
  if (lower == upper) return low;
  // After nth_element everything behind lowerIt is at least as large, so the next rank is the
  // minimum of that part. It cannot be empty here, because upper is greater than lower and still a
  // valid index.
  const double high = *std::min_element(lowerIt + 1, values.end());
  const double weight = position - static_cast<double>(lower);
  return (1 - weight) * low + weight * high;
}

// Share of the 3 x 3 grid that the keypoints cover (see measureKeypointCoverage).
std::optional<double> coverageOfKeypoints(const std::vector<std::pair<double, double>>& keypoints,
                                          const COLMAPHealthCamera* camera) {
  // No keypoints means no measurement rather than a coverage of zero; reason codes for poor
  // coverage are then not given.
  if (keypoints.empty()) return std::nullopt;
  double minX, maxX, minY, maxY;
  // With a known camera size the grid spans the whole picture. Without one it spans the box around
  // the keypoints, which measures how evenly they fill their own box and not how much of the
  // picture they reach.
  if (camera && camera->width > 0 && camera->height > 0) {
    minX = 0, maxX = camera->width, minY = 0, maxY = camera->height;
  } else {
    minX = maxX = keypoints.front().first;
    minY = maxY = keypoints.front().second;
    for (const auto& [x, y] : keypoints) {
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // A box without width or height, as from a single keypoint or a straight horizontal row,
    // cannot be split into cells. The negated test also catches NaN bounds.
    if (!(minX < maxX && minY < maxY)) return std::nullopt;
  }
  // In a width of 300, x = 250 gives floor(2.5) = 2. The right edge gives 3 and is clamped to 2.
  // Limiting f to 1 before the cast keeps far or infinite values within the range of int.
  const auto cell = [](double value, double lo, double hi) {
    const double f = (value - lo) / std::max(hi - lo, 0.000001);
    // NaN keypoints fail the f >= 0 test and land in the first cell, like negative ones.
    const double scaled = f >= 0 ? std::floor(std::min(f, 1.0) * 3) : 0;
    return std::clamp(static_cast<int>(scaled), 0, 2);
  };
  std::array<std::int64_t, 9> counts{};
  for (const auto& [x, y] : keypoints) ++counts[static_cast<std::size_t>(cell(x, minX, maxX) + 3 * cell(y, minY, maxY))];
  const auto t = static_cast<std::int64_t>(keypoints.size());
  // The demand per cell grows with the keypoint count, so a few strays do not cover a cell in a
  // rich image: 400 keypoints need 5 per cell. Below 160 it is 2, which 160 / 80 continues without
  // a step.
  const std::int64_t needed = t >= 160 ? t / 80 : 2;
  const auto covered = std::count_if(counts.begin(), counts.end(), [&](std::int64_t c) { return c >= needed; });
  return static_cast<double>(covered) / 9.0;
}

}  // namespace

// Takes a copy because it filters and reorders. With no finite value left the result is 0, which a
// caller cannot tell from a real zero.
double healthPercentile(std::vector<double> values, double fraction) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  return selectPercentile(values, fraction);
}

// Returns nothing rather than 0 when no finite value exists, so a missing measurement stays
// different from a perfect error of zero.
std::optional<double> finiteMean(const std::vector<double>& values) {
  double sum = 0;
  std::size_t count = 0;
  for (const double v : values)
    if (std::isfinite(v)) {
      sum += v;
      ++count;
    }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Halves move outward: 2.5 becomes 3 and -2.5 becomes -3. The value must be finite and fit into 64
// bits, or the cast is undefined.
std::int64_t roundHalfAwayFromZero(double value) { return static_cast<std::int64_t>(std::round(value)); }

// q and -q describe the same rotation, so the absolute dot product is used and the angle stays
// between 0 and 180. Dividing by the norms makes unit length unnecessary. A zero quaternion has no
// direction and gives 0.
double rotationAngleDegrees(const std::array<double, 4>& q1, const std::array<double, 4>& q2) {
  double dot = 0, n1 = 0, n2 = 0;
  for (int i = 0; i < 4; ++i) {
    dot += q1[i] * q2[i];
    n1 += q1[i] * q1[i];
    n2 += q2[i] * q2[i];
  }
  const double norms = std::sqrt(n1) * std::sqrt(n2);
  if (n1 == 0 || n2 == 0) return 0;
  // Rounding can push the quotient just above 1, where acos would return NaN. A quotient that is
  // NaN already passes through min and becomes 0 below, which reports the largest angle, 180
  // degrees.
  double cosine = std::min(std::abs(dot) / norms, 1.0);
  if (std::isnan(cosine)) cosine = 0;
  return 2 * std::acos(cosine) * 180 / std::numbers::pi;
}

// Scales the two shared-track limits with the median observation count and clamps them. A median
// of 200 gives 36 and 16, a median of 50 ends at the lower bounds 20 and 8, and a median of 1,000
// at the upper bounds 80 and 35.
EdgeThresholds edgeThresholds(double m) {
  return {std::clamp<std::int64_t>(roundHalfAwayFromZero(0.18 * m), 20, 80),
          std::clamp<std::int64_t>(roundHalfAwayFromZero(0.08 * m), 8, 35)};
}

// Counts for each pair of registered images how many points both see. The work is done on dense
// indices so that a pair fits into one 64-bit key; the IDs come back when the edges are built.
std::vector<CoVisibilityEdge> coVisibilityEdges(const std::unordered_map<std::int64_t, std::int64_t>& registeredIndexByID,
                                                const std::unordered_map<std::int64_t, COLMAPHealthPoint>& points) {
  const ImageIndexLookup lookup(registeredIndexByID);
  // The reverse table from index to ID. The resize in the loop covers a map whose indices are not
  // gapless.
  std::vector<std::int64_t> idByIndex(registeredIndexByID.size() + 1, 0);
  for (const auto& [id, index] : registeredIndexByID) {
    if (static_cast<std::size_t>(index) >= idByIndex.size()) idByIndex.resize(static_cast<std::size_t>(index) + 1);
    idByIndex[static_cast<std::size_t>(index)] = id;
  }
  PairCounter counter;
  std::vector<std::uint32_t> seen;
  for (const auto& [pointID, point] : points) {
    seen.clear();
    for (const auto id : point.trackImageIDs) {
      // Track entries that name an unregistered image are dropped, so every edge end is a key of
      // registeredIndexByID.
      const auto index = lookup.find(id);
      if (index >= 0) seen.push_back(static_cast<std::uint32_t>(index));
    }
    if (seen.size() < 2) continue;
    std::sort(seen.begin(), seen.end());
    // A track can name an image more than once. Without this the pair would be counted repeatedly
    // for one point, and an image could even be paired with itself. Being sorted, the list also
    // yields a pair in one order, hence under one key.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // The length is tested again because removing duplicates may leave one image, and the upper
    // limit applies to distinct images. A point above it adds to no edge, so it does not help its
    // images' connectivity.
    if (seen.size() < 2 || seen.size() > kMaxTrackImagesForEdges) continue;
    for (std::size_t i = 0; i < seen.size(); ++i)
      for (std::size_t j = i + 1; j < seen.size(); ++j)
        counter.add((std::uint64_t{seen[i]} << 32) | seen[j]);
  }
  std::vector<CoVisibilityEdge> edges;
  edges.reserve(counter.size());
  counter.forEach([&](std::uint64_t key, std::int64_t count) {
    // Indices follow the name order and IDs need not, so the ends are ordered again to make `a`
    // the smaller ID.
    const auto first = idByIndex[static_cast<std::size_t>(key >> 32)];
    const auto second = idByIndex[static_cast<std::size_t>(key & 0xffffffffu)];
    edges.push_back({std::min(first, second), std::max(first, second), count});
  });
  // Both the points and the counter are walked in hash order. Sorting by the ID pair makes the
  // result independent of it.
  std::sort(edges.begin(), edges.end(),
            [](const auto& x, const auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  return edges;
}

// Keeps the edges with at least the given number of shared tracks and enters them at both ends.
// compute() calls it twice, with 1 for every link and with the strong limit for the robust graph.
ImageAdjacency coVisibilityAdjacency(const std::vector<CoVisibilityEdge>& edges, std::int64_t minimumSharedTracks,
                                     const std::vector<std::int64_t>& registeredImageIDs) {
  ImageAdjacency adjacency;
  adjacency.reserve(registeredImageIDs.size());
  // The bare subscript creates an empty entry, so an image without links is still present.
  // compute() relies on this when it reads both maps with at().
  for (const auto id : registeredImageIDs) adjacency[id];
  for (const auto& edge : edges) {
    if (edge.sharedTrackCount < minimumSharedTracks) continue;
    adjacency[edge.a].push_back(edge.b);
    adjacency[edge.b].push_back(edge.a);
  }
  for (auto& [id, neighbors] : adjacency) {
    std::sort(neighbors.begin(), neighbors.end());
    neighbors.erase(std::unique(neighbors.begin(), neighbors.end()), neighbors.end());
  }
  return adjacency;
}

// Depth-first search from each image not reached yet. An image without links forms a component of
// its own, and the components come in the order of their first registered image.
std::vector<std::vector<std::int64_t>> connectedComponents(const ImageAdjacency& adjacency,
                                                           const std::vector<std::int64_t>& registeredImageIDs) {
  std::vector<std::vector<std::int64_t>> components;
  std::unordered_set<std::int64_t> visited;
  visited.reserve(registeredImageIDs.size());
  std::vector<std::int64_t> stack;
  for (const auto start : registeredImageIDs) {
    if (!visited.insert(start).second) continue;
    std::vector<std::int64_t> component;
    stack.push_back(start);
    while (!stack.empty()) {
      const auto node = stack.back();
      stack.pop_back();
      component.push_back(node);
      if (const auto it = adjacency.find(node); it != adjacency.end())
        for (const auto next : it->second)
          if (visited.insert(next).second) stack.push_back(next);
    }
    components.push_back(std::move(component));
  }
  return components;
}

// Finds the images whose removal would split their component, in one depth-first pass. `low` is
// the earliest discovery number that a node's subtree reaches by a link other than the one to its
// parent. In the chain 1-2-3 image 3 reaches nothing before 2, so 2 is reported while the ends are
// not.
std::unordered_set<std::int64_t> articulationImageIDs(const ImageAdjacency& adjacency,
                                                      const std::vector<std::int64_t>& registeredImageIDs) {
  // One level of what would be a recursive call. Keeping the levels in a vector lets a chain of
  // many thousand images pass without exhausting the call stack.
  struct VisitFrame {
    std::int64_t node;
    const std::vector<std::int64_t>* neighbors;
    std::size_t nextNeighborIndex;
    std::int64_t childCount;
  };
  // A shared empty list for IDs without an entry, so that frames can hold a plain pointer. The
  // pointers lead into `adjacency`, which stays untouched during the search.
  static const std::vector<std::int64_t> kNone;
  const auto neighborsOf = [&](std::int64_t id) -> const std::vector<std::int64_t>* {
    const auto it = adjacency.find(id);
    return it == adjacency.end() ? &kNone : &it->second;
  };
  std::unordered_map<std::int64_t, std::int64_t> discovery, low, parent;
  discovery.reserve(registeredImageIDs.size());
  low.reserve(registeredImageIDs.size());
  parent.reserve(registeredImageIDs.size());
  std::unordered_set<std::int64_t> result;
  std::int64_t clock = 0;
  std::vector<VisitFrame> stack;
  for (const auto root : registeredImageIDs) {
    if (discovery.contains(root)) continue;
    discovery[root] = low[root] = clock++;
    stack.push_back({root, neighborsOf(root), 0, 0});
    while (!stack.empty()) {
      auto& frame = stack.back();
      const auto u = frame.node;
      if (frame.nextNeighborIndex < frame.neighbors->size()) {
        const auto v = (*frame.neighbors)[frame.nextNeighborIndex++];
        if (const auto found = discovery.find(v); found != discovery.end()) {
          const auto p = parent.find(u);
          // The link back to the parent is skipped, since counting it would make every child
          // appear to reach around its parent. The neighbour lists hold no duplicates, so it turns
          // up once.
          if (p == parent.end() || p->second != v) low[u] = std::min(low[u], found->second);
        } else {
          parent[v] = u;
          // Must happen before the push below, because growing the stack can move the frame. `u`
          // is a copy for the same reason.
          ++frame.childCount;
          discovery[v] = low[v] = clock++;
          stack.push_back({v, neighborsOf(v), 0, 0});  // invalidates `frame`
        }
        continue;
      }
      // Copied out before the frame is removed.
      const auto childCount = frame.childCount;
      stack.pop_back();
      if (const auto p = parent.find(u); p != parent.end()) {
        const auto pid = p->second;
        // The child is finished here, so its `low` is final and can be passed to the parent.
        low[pid] = std::min(low[pid], low[u]);
        // parent.contains(pid) means that pid is not a root. A root has the lowest number of its
        // component, so the comparison would hold for any child; it counts as a cut point when it
        // has two or more separate children, as tested below.
        if (parent.contains(pid) && low[u] >= discovery[pid]) result.insert(pid);
      } else if (childCount >= 2) {
        result.insert(u);
      }
    }
  }
  return result;
}

// Takes just the keypoints whose 3D point exists in the model, the same choice that compute()
// makes in its own loop. `camera` may be null, which selects the box around the keypoints.
std::optional<double> measureKeypointCoverage(const COLMAPHealthImage& image, const COLMAPHealthCamera* camera,
                                              const std::unordered_map<std::int64_t, COLMAPHealthPoint>& points) {
  std::vector<std::pair<double, double>> keypoints;
  for (const auto& observation : image.observations)
    if (observation.point3DID && points.contains(*observation.point3DID))
      keypoints.emplace_back(observation.x, observation.y);
  return coverageOfKeypoints(keypoints, camera);
}

// Full marks need 60 percent of the median count, at least 80, and half of the keypoints
// triangulated. With 120 of them, a ratio of 0.4 and a median of 300 the score is 0.7 * 0.667 +
// 0.3 * 0.8 = 0.707.
double featureSupportScore(std::int64_t triangulated, double ratio, double m) {
  return 0.7 * clamp01(static_cast<double>(triangulated) / std::max(0.6 * m, 80.0)) + 0.3 * clamp01(2 * ratio);
}

// Strong neighbours can earn the full score, three of them or one in a model of fewer than four
// images. Weak ones reach at most 0.55. In a model of 10, one strong and four neighbours in all
// give max(0.333, 0.55) = 0.55. A lone image has nothing to connect to and gets 1.
double connectivityScore(std::int64_t strongNeighbors, std::int64_t neighbors, std::int64_t n) {
  if (n < 2) return 1;
  const double strong = clamp01(static_cast<double>(strongNeighbors) / (n < 4 ? 1.0 : 3.0));
  const double any = 0.55 * clamp01(static_cast<double>(neighbors) / (n >= 5 ? 4.0 : static_cast<double>(n - 1)));
  return std::max(strong, any);
}

// A weighted sum whose parts add up to 1: features 0.22, coverage 0.17, connectivity 0.14, track
// length 0.14, reprojection error 0.2, pose 0.1 and jumps 0.03. A change to one weight needs a
// matching change elsewhere to keep that total.
double rawImageHealthScore(const ImageJudgementInputs& in) {
  const double f = featureSupportScore(in.triangulatedObservationCount, in.triangulationRatio,
                                       in.medianObservationsPerImage);
  const double g = connectivityScore(in.strongNeighborCount, in.neighborCount, in.registeredImageCount);
  const double t = in.meanTrackLength ? clamp01((*in.meanTrackLength - 1) / 3) : 0.0;
  // An error of 1 with a p90 of 2 gives 0.2 * (1 - 1 / 4) = 0.15. Without an error the share is
  // the neutral half, while missing coverage or track length earns nothing.
  const double r = in.meanReprojectionError
                       ? 0.2 * clamp01(1 - *in.meanReprojectionError / std::max(1.5 * in.p90ReprojectionError, 4.0))
                       : 0.1;
  const double c = in.spatialCoverage ? 0.17 * *in.spatialCoverage : 0.0;
  // An image without a pose verdict keeps the full share, so small models are not marked down for
  // a check that did not run.
  const double p = in.poseConsistencyScore ? 0.1 * *in.poseConsistencyScore : 0.1;
  const double j = in.hasPoseJump ? 0.0135 : 0.03;
  const double raw = 0.22 * f + c + 0.14 * g + 0.14 * t + r + p + j;
  // A bridge loses 12 percent of the whole score, because the strong graph falls apart without it.
  return in.isBridge ? raw * 0.88 : raw;
}

// Turns the same inputs as the score into codes. `raw` is that score before clamping. The order of
// the steps matters, since the registration test reads codes pushed before it.
ReasonCodes imageReasonCodes(const ImageJudgementInputs& in, double raw) {
  const auto n = in.registeredImageCount;
  const double m = in.medianObservationsPerImage;
  ReasonCodes codes;
  // With a median of 400 the image needs 100 triangulated observations; with a median of 100 the
  // floor of 50 applies.
  if (in.triangulatedObservationCount < std::max<std::int64_t>(50, roundHalfAwayFromZero(0.25 * m)) ||
      in.triangulationRatio < 0.2)
    codes.push_back(Code::lowFeatureSupport);
  // The error must be above all three limits. The fixed 2.0 spares precise models, where even the
  // worst tenth is good, and the relative ones spare models that are coarse throughout.
  if (in.meanReprojectionError &&
      *in.meanReprojectionError > std::max({2.0, in.p90ReprojectionError, 2.5 * in.medianPointReprojectionError}))
    codes.push_back(Code::highReprojectionError);
  if (in.spatialCoverage && *in.spatialCoverage < 0.35) codes.push_back(Code::poorSpatialCoverage);
  // From three images on, one neighbour is not enough, as a single link cannot be confirmed by a
  // second view.
  if (in.strongNeighborCount == 0 || (n == 2 && in.neighborCount == 0) || (n > 2 && in.neighborCount < 2))
    codes.push_back(Code::weakGraphConnectivity);
  if (in.isBridge) codes.push_back(Code::fragileBridge);
  if (in.poseInconsistent) codes.push_back(Code::localPoseInconsistency);
  if (in.hasPoseJump) codes.push_back(Code::poseJump);
  if (in.meanTrackLength && *in.meanTrackLength < 2.2) codes.push_back(Code::shortTracks);
  const bool registrationSuspect = contains(codes, Code::highReprojectionError) ||
                                   contains(codes, Code::weakGraphConnectivity) || contains(codes, Code::shortTracks);
  // A pose that disagrees with its neighbours is enough alone. Otherwise a low score must meet
  // another sign: below 0.42 with an error, connectivity or track code, or below 0.35 with a pose
  // jump.
  if (contains(codes, Code::localPoseInconsistency) || (raw < 0.42 && registrationSuspect) ||
      (raw < 0.35 && contains(codes, Code::poseJump)))
    codes.push_back(Code::possibleBadRegistration);
  const double f = featureSupportScore(in.triangulatedObservationCount, in.triangulationRatio, m);
  const double t = in.meanTrackLength ? clamp01((*in.meanTrackLength - 1) / 3) : 0.0;
  // The second case is an image with rich features and long tracks, a mean above 2.95, that is
  // still tied strongly to one image at most. Such support would normally bring more strong links.
  if ((in.hasPoseJump && in.isBridge) || (f > 0.65 && t > 0.65 && n > 5 && in.strongNeighborCount <= 1))
    codes.push_back(Code::possibleRepeatedStructure);
  return normalizedReasonCodes(std::move(codes));
}

// Sorting first brings equal codes together, which std::unique needs. The text order makes the
// list independent of the order in which the codes were found.
ReasonCodes normalizedReasonCodes(ReasonCodes codes) {
  std::sort(codes.begin(), codes.end(), reasonCodeTextLess);
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// `ratio` is the share of images in the largest strong component. A median track length of 0 means
// a model without points and gives no shortTracks code. One inconsistent image is enough for both
// pose codes.
ReasonCodes globalReasonCodes(std::int64_t poseJumpCount, std::int64_t inconsistentImages,
                              std::optional<double> lowParallaxScore, std::int64_t n, double ratio,
                              double medianTrackLength, double p95ReprojectionError) {
  ReasonCodes codes;
  if (ratio < 0.9) codes.push_back(Code::weakGraphConnectivity);
  if (medianTrackLength > 0 && medianTrackLength < 2.2) codes.push_back(Code::shortTracks);
  if (p95ReprojectionError > 5) codes.push_back(Code::highReprojectionError);
  if (poseJumpCount > 0) codes.push_back(Code::poseJump);
  if (inconsistentImages > 0) {
    codes.push_back(Code::localPoseInconsistency);
    codes.push_back(Code::possibleBadRegistration);
  }
  if (lowParallaxScore && *lowParallaxScore < 0.01 && n > 5) codes.push_back(Code::lowParallaxOrDegenerateGeometry);
  return normalizedReasonCodes(std::move(codes));
}

// Joins neighbouring weak images into segments in one pass, so `images` must be in registered
// order. Indices 3, 4 and 5 below the health limit become one segment of three; a healthy image
// between them would split it.
std::vector<ReconstructionBadSegment> findBadSegments(const std::vector<ReconstructionImageHealth>& images) {
  static constexpr std::array kWeakRun = {Code::localPoseInconsistency, Code::poseJump, Code::weakGraphConnectivity,
                                          Code::possibleBadRegistration};
  static constexpr std::array kSingle = {Code::poseJump, Code::possibleBadRegistration};
  const auto hasAny = [](const ReasonCodes& codes, const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](Code c) { return contains(codes, c); });
  };
  std::vector<ReconstructionBadSegment> segments;
  std::vector<const ReconstructionImageHealth*> run;
  const auto close = [&] {
    if (run.empty()) return;
    // A single weak image is often just a poor picture, so it becomes a segment of its own only
    // with a pose jump or a suspected bad registration.
    if (run.size() >= 2 || hasAny(run.front()->reasonCodes, kSingle)) {
      ReconstructionBadSegment segment;
      segment.startIndex = run.front()->registeredIndex;
      segment.endIndex = run.back()->registeredIndex;
      segment.startImageID = run.front()->imageID;
      segment.startImageName = run.front()->imageName;
      segment.endImageID = run.back()->imageID;
      segment.endImageName = run.back()->imageName;
      segment.imageCount = static_cast<std::int64_t>(run.size());
      std::vector<double> scores;
      ReasonCodes codes;
      for (const auto* image : run) {
        scores.push_back(image->healthScore);
        codes.insert(codes.end(), image->reasonCodes.begin(), image->reasonCodes.end());
      }
      segment.averageHealthScore = finiteMean(scores).value_or(0);
      segment.reasonCodes = normalizedReasonCodes(std::move(codes));
      segment.explanation = "Consecutive registered images have low health or fragile pose/graph signals.";
      segments.push_back(std::move(segment));
    }
    // Cleared for short runs as well; otherwise a dropped image would join the next run across
    // healthy ones.
    run.clear();
  };
  for (const auto& image : images) {
    if (image.healthScore < kLowHealth || hasAny(image.reasonCodes, kWeakRun))
      run.push_back(&image);
    else
      close();
  }
  // A run that reaches the last image meets no healthy image to end it, so it is closed here.
  close();
  if (segments.size() > kMaxSegments) segments.resize(kMaxSegments);
  return segments;
}

std::vector<ReconstructionHealthWarning> makeHealthWarnings(const ReconstructionGlobalHealth& global,
                                                            const std::vector<ReconstructionSuspiciousImage>& suspicious) {
  using Severity = ReconstructionHealthWarningSeverity;
  // The limits 0.9, 2.2, 0.01 and more than 5 images are the same as in globalReasonCodes. They
  // must change together, or a report would carry a code without its warning.
  std::vector<ReconstructionHealthWarning> warnings;
  if (global.largestStrongComponentRatio < 0.9)
    warnings.push_back({"weak-strong-component", Code::weakGraphConnectivity, Severity::warning,
                        "The strong view graph is split or weakly connected.", std::nullopt});
  if (global.poseJumpCount > 0)
    warnings.push_back({"pose-jumps", Code::poseJump, Severity::critical,
                        fmt::format("{} adjacent pose jump(s) were detected.", global.poseJumpCount), std::nullopt});
  // The global record holds no count of inconsistent images, so the code stands in for it.
  // global.reasonCodes must therefore be filled before this call.
  if (contains(global.reasonCodes, Code::localPoseInconsistency))
    warnings.push_back({"local-pose-inconsistency", Code::localPoseInconsistency, Severity::critical,
                        "One or more registered views disagree with nearby camera poses.", std::nullopt});
  if (global.medianTrackLength > 0 && global.medianTrackLength < 2.2)
    warnings.push_back({"short-tracks", Code::shortTracks, Severity::warning,
                        "Sparse points are mostly supported by short tracks.", std::nullopt});
  if (global.lowParallaxScore && *global.lowParallaxScore < 0.01 && global.registeredImageCount > 5)
    warnings.push_back({"low-parallax", Code::lowParallaxOrDegenerateGeometry, Severity::warning,
                        "Adjacent camera motion is very small relative to scene scale (" +
                            formatFixed(*global.lowParallaxScore, 4) + ").",
                        std::nullopt});
  // The limit counts entries looked at and not warnings made. As the list is sorted worst first,
  // the 20 lowest scores are considered and those without the registration code are passed over.
  for (std::size_t i = 0; i < suspicious.size() && i < kMaxImageWarnings; ++i) {
    const auto& image = suspicious[i];
    if (!contains(image.reasonCodes, Code::possibleBadRegistration)) continue;
    warnings.push_back({fmt::format("image-{}-possible-bad-registration", image.imageID), Code::possibleBadRegistration,
                        Severity::critical, image.imageName + " has multiple weak registration signals.",
                        image.imageID});
  }
  return warnings;
}

ReconstructionHealthReport ReconstructionHealthComputation::compute(Timestamp generatedAt) const {
  // Registered order: natural name order, ties by the smaller image ID. A repeated image ID is
  // judged once, by its first entry in the file.
  std::vector<const COLMAPHealthImage*> images;
  {
    std::unordered_set<std::int64_t> ids;
    ids.reserve(model.images.size());
    for (const auto& image : model.images)
      if (ids.insert(image.imageID).second) images.push_back(&image);
  }
  std::stable_sort(images.begin(), images.end(), [](const COLMAPHealthImage* x, const COLMAPHealthImage* y) {
    const int order = naturalCompare(x->imageName, y->imageName);
    if (order != 0) return order < 0;
    return x->imageID < y->imageID;
  });
  const auto n = static_cast<std::int64_t>(images.size());
  std::vector<std::int64_t> registeredIDs;
  std::unordered_map<std::int64_t, std::int64_t> indexByID;
  registeredIDs.reserve(images.size());
  indexByID.reserve(images.size());
  // From here on k is the image's registered index: `images`, `metrics` and `records` all use the
  // same position.
  for (std::int64_t k = 0; k < n; ++k) {
    registeredIDs.push_back(images[static_cast<std::size_t>(k)]->imageID);
    indexByID[registeredIDs.back()] = k;
  }

  // Observation metrics of every image and the model-wide statistics.
  struct Metrics {
    std::int64_t triangulated = 0;
    std::optional<double> meanError;
    std::optional<double> meanTrack;
    std::optional<double> coverage;
  };
  std::vector<Metrics> metrics(images.size());
  std::vector<double> triangulatedCounts;
  triangulatedCounts.reserve(images.size());
  {
    std::vector<double> errors, tracks;
    std::vector<std::pair<double, double>> keypoints;
    for (std::size_t k = 0; k < images.size(); ++k) {
      errors.clear();
      tracks.clear();
      keypoints.clear();
      for (const auto& observation : images[k]->observations) {
        // Observations without a point, or with a point missing from the model, do not count as
        // triangulated, though they still count in featureCount.
        if (!observation.point3DID) continue;
        const auto it = model.points.find(*observation.point3DID);
        if (it == model.points.end()) continue;
        errors.push_back(it->second.reprojectionError);
        tracks.push_back(static_cast<double>(it->second.trackImageIDs.size()));
        keypoints.emplace_back(observation.x, observation.y);
      }
      const auto camera = model.cameras.find(images[k]->cameraID);
      metrics[k].coverage = coverageOfKeypoints(keypoints, camera == model.cameras.end() ? nullptr : &camera->second);
      // The number of tracks and not of errors counts here, because finiteMean ignores errors that
      // are not finite while the observation itself stays valid.
      metrics[k].triangulated = static_cast<std::int64_t>(tracks.size());
      metrics[k].meanError = finiteMean(errors);
      if (!tracks.empty()) metrics[k].meanTrack = finiteMean(tracks);
      triangulatedCounts.push_back(static_cast<double>(tracks.size()));
    }
  }
  // Images without triangulated observations take part with 0, so many of them lower the median
  // and with it the limits built on it.
  const double m = healthPercentile(triangulatedCounts, 0.5);
  std::vector<double> pointErrors, pointTracks;
  pointErrors.reserve(model.points.size());
  pointTracks.reserve(model.points.size());
  double errorSum = 0;
  double trackSum = 0;
  for (const auto& [id, point] : model.points) {
    if (std::isfinite(point.reprojectionError)) {
      pointErrors.push_back(point.reprojectionError);
      errorSum += point.reprojectionError;
    }
    pointTracks.push_back(static_cast<double>(point.trackImageIDs.size()));
    trackSum += pointTracks.back();
  }
  // Both lists hold finite values only; selection reorders them, which nothing else minds.
  const double medianPointError = selectPercentile(pointErrors, 0.5);
  const double p90 = selectPercentile(pointErrors, 0.9);
  const double p95 = selectPercentile(pointErrors, 0.95);
  const double medianTrackLength = selectPercentile(pointTracks, 0.5);

  // Co-visibility graph.
  const auto edges = coVisibilityEdges(indexByID, model.points);
  const auto thresholds = edgeThresholds(m);
  const auto neighborMap = coVisibilityAdjacency(edges, 1, registeredIDs);
  // The strong graph is a subset of neighborMap, since its limit is at least 20 shared tracks.
  // Components, bridges and the pose check all use this one.
  const auto strongMap = coVisibilityAdjacency(edges, thresholds.strong, registeredIDs);
  const auto components = connectedComponents(strongMap, registeredIDs);
  const std::vector<std::int64_t>* largest = nullptr;
  std::int64_t largestMin = 0;
  for (const auto& component : components) {
    const auto minimum = *std::min_element(component.begin(), component.end());
    // On equal size the component with the smallest image ID wins, which makes the choice
    // independent of the order of the search. `largest` points into `components`, so that vector
    // must not change afterwards.
    if (!largest || component.size() > largest->size() ||
        (component.size() == largest->size() && minimum < largestMin)) {
      largest = &component;
      largestMin = minimum;
    }
  }
  const auto bridges = articulationImageIDs(strongMap, registeredIDs);

  // Pose continuity.
  const double sceneScale = estimateSceneScale(model, images);
  const auto poseJumps = detectPoseJumps(images, sceneScale);
  // The values point into poseJumps.jumps, which is constant and outlives the loop that copies
  // them into the records.
  std::unordered_map<std::int64_t, const ReconstructionPoseJump*> jumpFrom, jumpTo;  // by the later / earlier image
  for (const auto& [key, jump] : poseJumps.jumps) {
    jumpTo[key.first] = &jump;
    jumpFrom[key.second] = &jump;
  }
  const auto diagnostics = localPoseConsistencyDiagnostics(images, strongMap, indexByID, sceneScale);

  // Per-image records.
  std::vector<ReconstructionImageHealth> records;
  records.reserve(images.size());
  std::unordered_map<std::int64_t, std::size_t> recordByID;
  for (std::size_t k = 0; k < images.size(); ++k) {
    const auto& image = *images[k];
    ReconstructionImageHealth record;
    record.imageID = image.imageID;
    record.imageName = image.imageName;
    record.cameraID = image.cameraID;
    record.registeredIndex = static_cast<std::int64_t>(k);
    record.featureCount = static_cast<std::int64_t>(image.observations.size());
    record.triangulatedObservationCount = metrics[k].triangulated;
    record.triangulationRatio = record.featureCount == 0 ? 0.0
                                                         : static_cast<double>(record.triangulatedObservationCount) /
                                                               static_cast<double>(record.featureCount);
    record.meanReprojectionError = metrics[k].meanError;
    record.meanTrackLength = metrics[k].meanTrack;
    record.spatialCoverage = metrics[k].coverage;
    record.neighborCount = static_cast<std::int64_t>(neighborMap.at(image.imageID).size());
    record.strongNeighborCount = static_cast<std::int64_t>(strongMap.at(image.imageID).size());
    record.isBridge = bridges.contains(image.imageID);
    if (const auto it = jumpFrom.find(image.imageID); it != jumpFrom.end()) record.poseJumpFromPrevious = *it->second;
    if (const auto it = jumpTo.find(image.imageID); it != jumpTo.end()) record.poseJumpToNext = *it->second;
    const auto diagnostic = diagnostics.find(image.imageID);

    // The inputs gather what the score and the codes need, so both judge from the same numbers.
    ImageJudgementInputs inputs;
    inputs.registeredImageCount = n;
    inputs.medianObservationsPerImage = m;
    inputs.p90ReprojectionError = p90;
    inputs.medianPointReprojectionError = medianPointError;
    inputs.triangulatedObservationCount = record.triangulatedObservationCount;
    inputs.triangulationRatio = record.triangulationRatio;
    inputs.meanReprojectionError = record.meanReprojectionError;
    inputs.meanTrackLength = record.meanTrackLength;
    inputs.spatialCoverage = record.spatialCoverage;
    inputs.neighborCount = record.neighborCount;
    inputs.strongNeighborCount = record.strongNeighborCount;
    inputs.isBridge = record.isBridge;
    // A jump between two images marks both of them, since the step alone does not tell which pose
    // is off.
    inputs.hasPoseJump = record.poseJumpFromPrevious || record.poseJumpToNext;
    if (diagnostic != diagnostics.end()) {
      inputs.poseConsistencyScore = diagnostic->second.score;
      inputs.poseInconsistent = diagnostic->second.isInconsistent;
    }
    const double raw = rawImageHealthScore(inputs);
    record.healthScore = clamp01(raw);
    // Gets the unclamped score, the same value that healthScore is derived from.
    record.reasonCodes = imageReasonCodes(inputs, raw);
    recordByID[record.imageID] = records.size();
    records.push_back(std::move(record));
  }

  // Fragile connections.
  std::vector<ReconstructionGraphConnectionHealth> fragile;
  // Runs after all records are complete, as it reads the bridge flag, codes and score of both
  // ends.
  for (const auto& edge : edges) {
    const auto& first = records[recordByID.at(edge.a)];
    const auto& second = records[recordByID.at(edge.b)];
    ReasonCodes codes;
    if (edge.sharedTrackCount < thresholds.fragile) codes.push_back(Code::weakGraphConnectivity);
    if (first.isBridge || second.isBridge) codes.push_back(Code::fragileBridge);
    if (contains(first.reasonCodes, Code::poseJump) || contains(second.reasonCodes, Code::poseJump))
      codes.push_back(Code::poseJump);
    if (contains(first.reasonCodes, Code::localPoseInconsistency) ||
        contains(second.reasonCodes, Code::localPoseInconsistency))
      codes.push_back(Code::localPoseInconsistency);
    codes = normalizedReasonCodes(std::move(codes));
    // An edge can be fragile without a code of its own, just because one end has a low score; its
    // code list is then empty.
    const bool isFragile = !codes.empty() || first.healthScore < kLowHealth || second.healthScore < kLowHealth;
    if (!isFragile) continue;
    fragile.push_back({edge.a, first.imageName, edge.b, second.imageName, edge.sharedTrackCount, true, std::move(codes)});
  }
  // The global count is taken before the limit of 250.
  const auto fragileConnectionCount = static_cast<std::int64_t>(fragile.size());
  {
    // The text IDs are built once per edge instead of in every comparison. They break ties between
    // edges with the same shared-track count, so the weakest links come first in a fixed order.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(fragile.size());
    for (std::size_t i = 0; i < fragile.size(); ++i) order.emplace_back(fragile[i].id(), i);
    std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
      const auto cx = fragile[x.second].sharedTrackCount, cy = fragile[y.second].sharedTrackCount;
      return cx != cy ? cx < cy : x.first < y.first;
    });
    std::vector<ReconstructionGraphConnectionHealth> kept;
    kept.reserve(std::min(order.size(), kMaxFragile));
    // The indices in `order` are distinct, so no entry is moved from twice.
    for (std::size_t i = 0; i < order.size() && i < kMaxFragile; ++i) kept.push_back(std::move(fragile[order[i].second]));
    fragile = std::move(kept);
  }

  const auto inconsistentImages = std::count_if(records.begin(), records.end(), [](const auto& record) {
    return contains(record.reasonCodes, Code::localPoseInconsistency);
  });
  const double ratio = n == 0 ? 0.0 : static_cast<double>(largest ? largest->size() : 0) / static_cast<double>(n);
  const auto poseJumpCount = static_cast<std::int64_t>(poseJumps.jumps.size());

  // Suspicious images and the global record.
  std::vector<double> scores;
  scores.reserve(records.size());
  for (const auto& record : records) scores.push_back(record.healthScore);
  const double meanHealth = finiteMean(scores).value_or(0);
  std::vector<ReconstructionSuspiciousImage> suspicious;
  for (const auto& record : records)
    if (record.healthScore < kLowHealth || contains(record.reasonCodes, Code::possibleBadRegistration))
      suspicious.push_back({record.imageID, record.imageName, record.healthScore, record.reasonCodes});
  // Lowest score first, with equal scores left in registered order. Both the later cut and the
  // image warnings depend on this order.
  std::stable_sort(suspicious.begin(), suspicious.end(),
                   [](const auto& x, const auto& y) { return x.healthScore < y.healthScore; });

  ReconstructionGlobalHealth global;
  // The floors limit how far one bad signal can pull the result down. With a ratio of 0.8, a mean
  // of 0.7 and 2 jumps among 21 images it is 0.8 * 0.7 * (1 - 1.5 * 2 / 20) = 0.476. The inner max
  // avoids a division by zero for a single image.
  global.overallHealthScore =
      clamp01(std::max(ratio, 0.35) * meanHealth *
              std::max(1 - 1.5 * static_cast<double>(poseJumpCount) / static_cast<double>(std::max<std::int64_t>(n - 1, 1)),
                       0.65));
  global.registeredImageCount = n;
  global.sparsePointCount = static_cast<std::int64_t>(model.points.size());
  global.observationCount = 0;
  // Counts triangulated observations, not all keypoints, which keeps the average comparable with
  // the median `m`.
  for (const auto& record : records) global.observationCount += record.triangulatedObservationCount;
  global.averageObservationsPerImage = n == 0 ? 0.0 : static_cast<double>(global.observationCount) / static_cast<double>(n);
  global.medianObservationsPerImage = m;
  global.meanTrackLength = model.points.empty() ? 0.0 : trackSum / static_cast<double>(model.points.size());
  global.medianTrackLength = medianTrackLength;
  global.meanReprojectionError = pointErrors.empty() ? 0.0 : errorSum / static_cast<double>(pointErrors.size());
  global.p90ReprojectionError = p90;
  global.p95ReprojectionError = p95;
  global.strongGraphComponentCount = static_cast<std::int64_t>(components.size());
  global.largestStrongComponentImageCount = largest ? static_cast<std::int64_t>(largest->size()) : 0;
  global.largestStrongComponentRatio = ratio;
  std::vector<std::string> names;
  if (largest) {
    names.reserve(largest->size());
    for (const auto id : *largest) names.push_back(images[static_cast<std::size_t>(indexByID.at(id))]->imageName);
    std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return naturalLess(x, y); });
  }
  global.largestStrongComponentImageNames = std::move(names);
  global.fragileConnectionCount = fragileConnectionCount;
  global.bridgeImageCount = static_cast<std::int64_t>(bridges.size());
  global.poseJumpCount = poseJumpCount;
  global.lowParallaxScore = poseJumps.lowParallaxScore;
  // Has to be set before makeHealthWarnings, which reads the codes.
  global.reasonCodes = globalReasonCodes(poseJumpCount, inconsistentImages, poseJumps.lowParallaxScore, n, ratio,
                                         medianTrackLength, p95);

  ReconstructionHealthReport report;
  report.schemaVersion = 2;
  report.generatedAt = generatedAt;
  report.sourceModelPath = model.modelURL.string();
  // Warnings need `global`, and findBadSegments needs `records`, so both calls come before the
  // moves that empty them.
  report.warnings = makeHealthWarnings(global, suspicious);
  report.global = std::move(global);
  report.badSegments = findBadSegments(records);
  report.images = std::move(records);
  if (suspicious.size() > kMaxSuspicious) suspicious.resize(kMaxSuspicious);
  report.suspiciousImages = std::move(suspicious);
  report.fragileConnections = std::move(fragile);
  return report;
}

}  // namespace ot
