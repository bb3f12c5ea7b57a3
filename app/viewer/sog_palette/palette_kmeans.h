// The k-means behind a SOG file's SH palette: every splat's SH coefficients (one row of `dims`
// floats) are grouped into `clusters` centroids by random distinct starting rows, a fixed number
// of rounds of nearest-centroid assignment and averaging, and an emptied cluster restarted at a
// random row. The nearest-centroid search is a matrix product over BLAS, blocks of rows on OpenMP
// threads; the conversion script's palettes of up to 65,536 entries for a million splats take
// minutes that way instead of hours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ot {

// The clustering's random source (splitmix64): the starting rows and the rows that restart an
// emptied cluster, the same for the same seed on every machine.
class PaletteRandom {
 public:
  explicit PaletteRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, n).
  std::size_t below(std::size_t n);

 private:
  std::uint64_t state_;
};

// m distinct rows below n (Floyd's method), in the order they were drawn.
std::vector<std::size_t> distinctRandomRows(std::size_t n, std::size_t m, PaletteRandom& random);

struct PaletteKMeansOptions {
  std::size_t clusters = 0;
  int rounds = 10;
  std::uint64_t seed = 0;
  // Called after each round with the rounds done so far.
  std::function<void(int)> onRound;
};

struct PaletteKMeansResult {
  std::vector<float> centroids;  // clusters rows of dims
  std::vector<std::uint32_t> labels;  // one per row of the points
};

// Rows of `points` (count rows of dims) clustered as described above. Needs 1 <= clusters <= count and
// at least one round.
PaletteKMeansResult clusterPalette(std::span<const float> points, std::size_t dims, const PaletteKMeansOptions& options);

// Each row's nearest centroid (squared Euclidean distance; the lowest index among equals).
void assignNearestCentroids(std::span<const float> points, std::span<const float> centroids, std::size_t dims,
                            std::span<std::uint32_t> labels);

// The mean over rows of the squared distance to the row's centroid.
double paletteMeanSquaredError(std::span<const float> points, std::span<const float> centroids, std::size_t dims,
                               std::span<const std::uint32_t> labels);

}  // namespace ot
