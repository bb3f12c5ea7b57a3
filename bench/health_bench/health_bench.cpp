// Health of a large sparse model: 5,000 registered images and 1,000,000 points (tracks of 3 to 6
// nearby images, about 900 observations per image). Goal: the whole report in under 2 s.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/health_computation.h"
#include "app/reconstruction/health/tests/colmap_model_files.h"

namespace {

// One seeded synthetic model, built on first use and shared, feeds two benchmarks. The first times
// compute() alone on an object constructed before the loop; the second writes the model to disk
// once, then times reading and judging it together. Images and points refer to each other: the
// image at index i has ID i + 1, each point's track lists such IDs, and those images hold an
// observation carrying the point's ID.
ot::COLMAPHealthModel largeModel(int imageCount, int pointCount) {
  ot::COLMAPHealthModel model;
  model.modelURL = "/bench/sparse/0";
  model.cameras[1] = {1, 1, 1920, 1080, {1500, 1500, 960, 540}};
  model.images.reserve(static_cast<std::size_t>(imageCount));
  for (int i = 0; i < imageCount; ++i) {
    // Neighbours sit about 0.04 apart on a circle of radius 20. 5,000 images sweep 10 radians,
    // over one and a half turns, so the slow rise in z keeps later turns off earlier positions.
    const double angle = i * 0.002;
    auto image = ot::testing::imageAt(i + 1, "frame_" + std::to_string(i + 1) + ".jpg",
                                      {20 * std::cos(angle), 20 * std::sin(angle), 0.001 * i});
    image.observations.reserve(1200);
    model.images.push_back(std::move(image));
  }
  std::mt19937_64 random(7);
  // Both bounds are inclusive: with 5,000 images the last start is 4994, and a track of 6 ends at
  // index 4999. Fewer than 6 images would make the range invalid.
  std::uniform_int_distribution<int> start(0, imageCount - 6), length(3, 6);
  std::uniform_real_distribution<double> unit(0, 1);
  model.points.reserve(static_cast<std::size_t>(pointCount));
  for (std::int64_t id = 1; id <= pointCount; ++id) {
    ot::COLMAPHealthPoint point;
    point.pointID = id;
    point.position = {40 * unit(random) - 20, 40 * unit(random) - 20, 10 * unit(random)};
    point.reprojectionError = 0.2 + unit(random);
    const int first = start(random), count = length(random);
    for (int k = 0; k < count; ++k) {
      const int image = first + k;
      point.trackImageIDs.push_back(image + 1);
      model.images[static_cast<std::size_t>(image)].observations.push_back({1920 * unit(random), 1080 * unit(random), id});
    }
    model.points.emplace(id, std::move(point));
  }
  return model;
}

const ot::COLMAPHealthModel& sharedModel() {
  static const auto model = largeModel(5000, 1000000);
  return model;
}

void BM_HealthComputation(benchmark::State& state) {
  const ot::ReconstructionHealthComputation computation(sharedModel());
  for (auto _ : state) {
    auto report = computation.compute();
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_HealthComputation)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the three files and judging the model, as the pipeline does for each candidate.
void BM_ReadAndComputeHealth(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("ot-health-bench-" + std::to_string(::getpid()));
  // The model goes into the subfolder "0" while the timed call gets its parent folder.
  ot::testing::writeColmapModel(folder / "0", sharedModel());
  for (auto _ : state) {
    auto report = ot::computeReconstructionHealth(folder);
    benchmark::DoNotOptimize(report);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadAndComputeHealth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
