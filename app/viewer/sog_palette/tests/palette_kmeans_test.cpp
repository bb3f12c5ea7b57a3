// The palette k-means against a plain reference: every distance summed in double precision, every
// row against every centroid, with the same random source for the starts and the restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "app/viewer/sog_palette/palette_kmeans.h"

namespace ot {
namespace {

// Finds the row's nearest centroid by summing each squared distance directly in double precision,
// where assignNearestCentroids compares |c|^2 - 2 p.c in float. The two can therefore agree only
// where the nearest centroid is clear of the others by more than rounding.
std::uint32_t referenceNearest(const float* row, const std::vector<float>& centroids, std::size_t dims) {
  double best = std::numeric_limits<double>::infinity();
  std::uint32_t bestIndex = 0;
  for (std::size_t c = 0; c * dims < centroids.size(); ++c) {
    double d = 0;
    for (std::size_t e = 0; e < dims; ++e) {
      const double t = double(row[e]) - double(centroids[c * dims + e]);
      d += t * t;
    }
    // The strict comparison keeps the lowest index among equal distances, the tie rule of
    // assignNearestCentroids.
    if (d < best) {
      best = d;
      bestIndex = std::uint32_t(c);
    }
  }
  return bestIndex;
}

// `restarts` counts the emptied clusters over all rounds, so that a test can prove its points
// exercise the restart at all.
struct ReferenceClustering {
  PaletteKMeansResult result;
  std::size_t restarts = 0;
};

// Has to draw from the random source in the order clusterPalette does: the starting rows first,
// then after each round's assignment one row per empty cluster, by ascending cluster index. One
// draw more or less would shift every later restart and the two clusterings would part.
ReferenceClustering referenceClustering(const std::vector<float>& points, std::size_t dims, std::size_t clusters, int rounds,
                                        std::uint64_t seed) {
  const std::size_t count = points.size() / dims;
  PaletteRandom random(seed);
  ReferenceClustering reference;
  // These names refer to the members of `reference.result`, so what is written to them is what the
  // function returns.
  auto& [centroids, labels] = reference.result;
  centroids.resize(clusters * dims);
  labels.assign(count, 0);
  const auto starts = distinctRandomRows(count, clusters, random);
  for (std::size_t c = 0; c < clusters; ++c) {
    for (std::size_t e = 0; e < dims; ++e) centroids[c * dims + e] = points[starts[c] * dims + e];
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < count; ++i) labels[i] = referenceNearest(points.data() + i * dims, centroids, dims);
    // Summed in row order in double precision as averageClusters does, so that the means differ by
    // no more than the final rounding to float.
    std::vector<double> sums(clusters * dims, 0.0);
    std::vector<std::size_t> sizes(clusters, 0);
    for (std::size_t i = 0; i < count; ++i) {
      ++sizes[labels[i]];
      for (std::size_t e = 0; e < dims; ++e) sums[labels[i] * dims + e] += points[i * dims + e];
    }
    for (std::size_t c = 0; c < clusters; ++c) {
      if (sizes[c] == 0) {
        ++reference.restarts;
        // Restarting inside the averaging loop is equivalent to averageClusters' separate pass:
        // the row is copied from `points`, which no average changes, and filled clusters draw
        // nothing.
        const std::size_t row = random.below(count);
        for (std::size_t e = 0; e < dims; ++e) centroids[c * dims + e] = points[row * dims + e];
      } else {
        for (std::size_t e = 0; e < dims; ++e) centroids[c * dims + e] = float(sums[c * dims + e] / double(sizes[c]));
      }
    }
  }
  return reference;
}

// `blobs` tight groups of rows, far apart, in `dims` dimensions, SH-like in size. With more blobs
// than clusters the borders between clusters run between blobs, never through one, so no row is
// nearly as close to two centroids as float and double sums could tell apart.
std::vector<float> blobPoints(std::size_t count, std::size_t dims, std::size_t blobs, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> centre(-0.3f, 0.3f);
  // The spread within a blob is 0.002 against centres drawn from -0.3 to 0.3, which is what keeps
  // the blobs apart.
  std::normal_distribution<float> noise(0.0f, 0.002f);
  std::vector<float> centres(blobs * dims);
  for (float& v : centres) v = centre(engine);
  std::vector<float> points(count * dims);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t blob = engine() % blobs;
    for (std::size_t e = 0; e < dims; ++e) points[i * dims + e] = centres[blob * dims + e] + noise(engine);
  }
  return points;
}

// Labels must match exactly, centroid values within 1e-5. The size checks come first because the
// loops index both results by the length of one.
void expectSameClustering(const PaletteKMeansResult& result, const PaletteKMeansResult& reference) {
  ASSERT_EQ(result.labels.size(), reference.labels.size());
  std::size_t differentLabels = 0;
  // Differences are counted rather than asserted one by one, so a clustering that went another way
  // gives one failure with its extent.
  for (std::size_t i = 0; i < result.labels.size(); ++i) differentLabels += result.labels[i] != reference.labels[i];
  EXPECT_EQ(differentLabels, 0u);
  ASSERT_EQ(result.centroids.size(), reference.centroids.size());
  for (std::size_t j = 0; j < result.centroids.size(); ++j) {
    ASSERT_NEAR(result.centroids[j], reference.centroids[j], 1e-5f) << "centroid value " << j;
  }
}

TEST(PaletteKMeansTest, NearestCentroidsAreTheBruteForceOnes) {
  // Sizes that leave partial blocks of rows and of centroids, and each SH degree's row width.
  struct Case {
    std::size_t count, dims, clusters;
  };
  // With blocks of 256 rows and 1024 centroids, 3000 rows are eleven full blocks and one of 184,
  // and 1500 centroids are 1024 and 476. 513 rows leave a block of a single row, and 7 centroids
  // are fewer than the sixteen lanes of keepNearest, so only its scalar tail runs.
  for (const Case& c : {Case{3000, 45, 1500}, Case{700, 24, 1100}, Case{513, 9, 7}, Case{1, 45, 1}}) {
    SCOPED_TRACE(testing::Message() << c.count << " rows of " << c.dims << ", " << c.clusters << " centroids");
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> points(c.count * c.dims), centroids(c.clusters * c.dims);
    for (float& v : points) v = value(engine);
    for (float& v : centroids) v = value(engine);
    // In the cases with 7 centroids and with 1, 99 is no valid index, so a label left unwritten
    // would show.
    std::vector<std::uint32_t> labels(c.count, 99);
    assignNearestCentroids(points, centroids, c.dims, labels);
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(labels[i], referenceNearest(points.data() + i * c.dims, centroids, c.dims)) << "row " << i;
    }
  }
}

TEST(PaletteKMeansTest, TiesGoToTheLowestCentroid) {
  const std::vector<float> points = {0, 0, 0, 1, 1, 1};
  // Centroids 1 and 2 are equal. For the row (1, 1, 1) the four scores |c|^2 - 2 p.c are 45, -3,
  // -3 and 0, so index 1 wins; for the zero row they are 75, 3, 3 and 0, so index 3 does.
  const std::vector<float> centroids = {5, 5, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0};
  std::vector<std::uint32_t> labels(2);
  assignNearestCentroids(points, centroids, 3, labels);
  EXPECT_EQ(labels, (std::vector<std::uint32_t>{3, 1}));
}

TEST(PaletteKMeansTest, TenRoundsAreTheReferenceClustering) {
  // 400 blobs for 64 clusters meets the condition blobPoints describes for comparing labels
  // exactly.
  const auto points = blobPoints(4000, 45, 400, 11);
  const auto reference = referenceClustering(points, 45, 64, 10, 2026);
  int roundsReported = 0;
  const auto result = clusterPalette(points, 45, {.clusters = 64, .rounds = 10, .seed = 2026,
                                                  .onRound = [&](int done) { EXPECT_EQ(done, ++roundsReported); }});
  EXPECT_EQ(roundsReported, 10);
  expectSameClustering(result, reference.result);
}

TEST(PaletteKMeansTest, AnEmptiedClusterRestartsAsTheReferenceDoes) {
  // Eight rows repeated sixteen times each, twelve clusters: at least four starts repeat another
  // start, lose every row to the lower index and restart at a random row.
  std::vector<float> points;
  for (int copy = 0; copy < 16; ++copy) {
    // The values are small multiples of a half, exact in float, so repeated starts tie exactly
    // instead of being separated by rounding.
    for (int row = 0; row < 8; ++row) points.insert(points.end(), {float(row), float(row % 3), 0.5f * float(row)});
  }
  const auto reference = referenceClustering(points, 3, 12, 3, 5);
  // Without a restart the comparison below would pass and prove nothing about restarts.
  ASSERT_GT(reference.restarts, 0u) << "the fixture must empty a cluster";
  expectSameClustering(clusterPalette(points, 3, {.clusters = 12, .rounds = 3, .seed = 5}), reference.result);
}

TEST(PaletteKMeansTest, TheSameSeedGivesTheSamePalette) {
  const auto points = blobPoints(2000, 24, 30, 3);
  // 2000 x 50 x 24 is 2.4 million, above kParallelWork, so the assignment may use several threads;
  // exact equality shows that their scheduling does not reach the result.
  const auto first = clusterPalette(points, 24, {.clusters = 50, .seed = 9});
  const auto second = clusterPalette(points, 24, {.clusters = 50, .seed = 9});
  EXPECT_EQ(first.labels, second.labels);
  EXPECT_EQ(first.centroids, second.centroids);
}

TEST(PaletteKMeansTest, StartingRowsAreDistinct) {
  PaletteRandom random(1);
  // With m equal to n every row has to be drawn, which forces the replacement of repeated draws.
  for (const auto& [n, m] : {std::pair<std::size_t, std::size_t>{10, 10}, {1000, 999}, {65536, 1024}}) {
    auto rows = distinctRandomRows(n, m, random);
    ASSERT_EQ(rows.size(), m);
    // Sorting puts repeats side by side and the largest row last.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
    EXPECT_LT(rows.back(), n);
  }
}

TEST(PaletteKMeansTest, RefusesImpossibleRequests) {
  const std::vector<float> points(30, 0.0f);
  // 30 floats leave a remainder of 2 in rows of 7; in rows of 3 they make 10 points, one too few
  // for 11 clusters.
  EXPECT_THROW(clusterPalette(points, 7, {.clusters = 1}), std::invalid_argument);
  EXPECT_THROW(clusterPalette(points, 3, {.clusters = 11}), std::invalid_argument);
  EXPECT_THROW(clusterPalette(points, 3, {.clusters = 0}), std::invalid_argument);
  EXPECT_THROW(clusterPalette(points, 3, {.clusters = 2, .rounds = 0}), std::invalid_argument);
}

TEST(PaletteKMeansTest, MeanSquaredErrorIsPerRow) {
  const std::vector<float> points = {0, 0, 3, 4};
  const std::vector<float> centroids = {0, 0};
  // The squared distances are 0 and 9 + 16 = 25, and 25 over two rows is 12.5; a mean over the
  // four floats would be 6.25.
  EXPECT_DOUBLE_EQ(paletteMeanSquaredError(points, centroids, 2, std::vector<std::uint32_t>{0, 0}), 12.5);
}

}  // namespace
}  // namespace ot
