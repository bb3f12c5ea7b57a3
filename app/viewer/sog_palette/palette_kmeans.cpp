#include "app/viewer/sog_palette/palette_kmeans.h"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace ot {
namespace {

// A block of rows against a block of centroids: their products (256 x 1024 floats, 1 MiB) stay
// in a core's cache between the matrix product and the search for each row's minimum.
constexpr std::size_t kRowBlock = 256;
constexpr std::size_t kCentroidBlock = 1024;
// Below this many floats of work a loop runs on one thread: waking a team costs more, most of all
// on a machine whose cores are busy with other work.
constexpr std::size_t kParallelWork = std::size_t(1) << 20;

// For each of `rows` rows of `products` (-2 p.c for `columns` centroids from `firstCentroid`),
// keeps the centroid of least |c|^2 - 2 p.c when it beats `best` (the first of equals). The
// minimum is found over sixteen lanes, which the compiler keeps in one vector register, and its
// index looked up only when a row improves.
__attribute__((target_clones("avx512f", "avx2", "default"))) void keepNearest(
    const float* products, std::size_t rows, std::size_t columns, const float* norms, std::size_t firstCentroid,
    float* best, std::uint32_t* bestIndex) {
  constexpr std::size_t kLanes = 16;
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = products + r * columns;
    float lanes[kLanes];
    std::fill(std::begin(lanes), std::end(lanes), std::numeric_limits<float>::infinity());
    std::size_t c = 0;
    for (; c + kLanes <= columns; c += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        const float v = norms[c + j] + row[c + j];
        lanes[j] = v < lanes[j] ? v : lanes[j];
      }
    }
    float least = std::numeric_limits<float>::infinity();
    for (const float lane : lanes) least = lane < least ? lane : least;
    for (; c < columns; ++c) {
      const float v = norms[c] + row[c];
      least = v < least ? v : least;
    }
    if (!(least < best[r])) continue;
    for (c = 0; c < columns; ++c) {
      if (norms[c] + row[c] == least) break;
    }
    best[r] = least;
    bestIndex[r] = std::uint32_t(firstCentroid + c);
  }
}

// The centroids as the means of their rows (summed in row order in double precision); an empty
// cluster restarts at a random row.
void averageClusters(std::span<const float> points, std::size_t dims, std::span<const std::uint32_t> labels,
                     std::span<float> centroids, PaletteRandom& random) {
  const std::size_t count = labels.size();
  const std::size_t clusters = centroids.size() / dims;
  std::vector<std::size_t> starts(clusters + 1, 0);
  for (const std::uint32_t label : labels) ++starts[label + 1];
  for (std::size_t c = 0; c < clusters; ++c) starts[c + 1] += starts[c];
  std::vector<std::size_t> members(count);
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < count; ++i) members[next[labels[i]]++] = i;
  }
#pragma omp parallel if (count * dims > kParallelWork)
  {
    std::vector<double> sums(dims);
#pragma omp for schedule(dynamic, 64)
    for (std::size_t c = 0; c < clusters; ++c) {
      const std::size_t first = starts[c], end = starts[c + 1];
      if (first == end) continue;
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::size_t m = first; m < end; ++m) {
        const float* row = points.data() + members[m] * dims;
        for (std::size_t e = 0; e < dims; ++e) sums[e] += row[e];
      }
      for (std::size_t e = 0; e < dims; ++e) centroids[c * dims + e] = float(sums[e] / double(end - first));
    }
  }
  for (std::size_t c = 0; c < clusters; ++c) {
    if (starts[c] != starts[c + 1]) continue;
    const std::size_t row = random.below(count);
    std::copy_n(points.data() + row * dims, dims, centroids.data() + c * dims);
  }
}

}  // namespace

std::uint64_t PaletteRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::size_t PaletteRandom::below(std::size_t n) {
  return std::size_t((static_cast<unsigned __int128>(next()) * n) >> 64);
}

std::vector<std::size_t> distinctRandomRows(std::size_t n, std::size_t m, PaletteRandom& random) {
  std::vector<std::size_t> rows;
  rows.reserve(m);
  std::unordered_set<std::size_t> chosen;
  chosen.reserve(m);
  for (std::size_t j = n - m; j < n; ++j) {
    const std::size_t t = random.below(j + 1);
    const std::size_t row = chosen.contains(t) ? j : t;
    chosen.insert(row);
    rows.push_back(row);
  }
  return rows;
}

void assignNearestCentroids(std::span<const float> points, std::span<const float> centroids, std::size_t dims,
                            std::span<std::uint32_t> labels) {
  const std::size_t count = labels.size();
  const std::size_t clusters = centroids.size() / dims;
  std::vector<float> norms(clusters);
  for (std::size_t c = 0; c < clusters; ++c) {
    float sum = 0;
    for (std::size_t e = 0; e < dims; ++e) sum += centroids[c * dims + e] * centroids[c * dims + e];
    norms[c] = sum;
  }
  // OpenBLAS's own threads would multiply the team's: its pthreads build, which a system may
  // provide in place of the OpenMP one, is told to keep to the calling thread.
  static const bool oneBlasThread = [] {
    if (openblas_get_parallel() == OPENBLAS_THREAD) openblas_set_num_threads(1);
    return true;
  }();
  (void)oneBlasThread;
  const std::size_t blocks = (count + kRowBlock - 1) / kRowBlock;
  const int threads = int(std::min<std::size_t>(std::size_t(omp_get_max_threads()), blocks));
  // Each thread multiplies its own blocks: OpenBLAS's OpenMP build runs one thread per call
  // inside a parallel region, and blocks this small gain nothing from more.
#pragma omp parallel num_threads(threads) if (count * clusters * dims > kParallelWork)
  {
    std::vector<float> products(kRowBlock * kCentroidBlock);
    std::vector<float> best(kRowBlock);
    std::vector<std::uint32_t> bestIndex(kRowBlock);
#pragma omp for schedule(dynamic)
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t first = block * kRowBlock;
      const std::size_t rows = std::min(kRowBlock, count - first);
      std::fill(best.begin(), best.end(), std::numeric_limits<float>::infinity());
      std::fill(bestIndex.begin(), bestIndex.end(), 0u);
      for (std::size_t c0 = 0; c0 < clusters; c0 += kCentroidBlock) {
        const std::size_t columns = std::min(kCentroidBlock, clusters - c0);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(columns), int(dims), -2.0f,
                    points.data() + first * dims, int(dims), centroids.data() + c0 * dims, int(dims), 0.0f,
                    products.data(), int(columns));
        keepNearest(products.data(), rows, columns, norms.data() + c0, c0, best.data(), bestIndex.data());
      }
      std::copy_n(bestIndex.begin(), rows, labels.begin() + std::ptrdiff_t(first));
    }
  }
}

PaletteKMeansResult clusterPalette(std::span<const float> points, std::size_t dims, const PaletteKMeansOptions& options) {
  if (dims == 0 || points.size() % dims != 0) throw std::invalid_argument("The points are not whole rows.");
  const std::size_t count = points.size() / dims;
  const std::size_t clusters = options.clusters;
  if (clusters == 0 || clusters > count) throw std::invalid_argument("There must be between one cluster and one per row.");
  if (options.rounds < 1) throw std::invalid_argument("The clustering needs at least one round.");
  PaletteRandom random(options.seed);
  PaletteKMeansResult result;
  result.centroids.resize(clusters * dims);
  result.labels.assign(count, 0);
  const auto starts = distinctRandomRows(count, clusters, random);
  for (std::size_t c = 0; c < clusters; ++c) {
    std::copy_n(points.data() + starts[c] * dims, dims, result.centroids.data() + c * dims);
  }
  for (int round = 0; round < options.rounds; ++round) {
    assignNearestCentroids(points, result.centroids, dims, result.labels);
    averageClusters(points, dims, result.labels, result.centroids, random);
    if (options.onRound) options.onRound(round + 1);
  }
  return result;
}

double paletteMeanSquaredError(std::span<const float> points, std::span<const float> centroids, std::size_t dims,
                               std::span<const std::uint32_t> labels) {
  const std::size_t count = labels.size();
  if (count == 0) return 0.0;
  double total = 0.0;
#pragma omp parallel for reduction(+ : total) schedule(static) if (count * dims > kParallelWork)
  for (std::size_t i = 0; i < count; ++i) {
    const float* p = points.data() + i * dims;
    const float* c = centroids.data() + std::size_t(labels[i]) * dims;
    double sum = 0.0;
    for (std::size_t e = 0; e < dims; ++e) {
      const double d = double(p[e]) - double(c[e]);
      sum += d * d;
    }
    total += sum;
  }
  return total / double(count);
}

}  // namespace ot
