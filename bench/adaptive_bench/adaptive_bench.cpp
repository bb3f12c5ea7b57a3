// Speed of the pair planners: image descriptors of 500 12 MP JPEGs (goal: under 15 s),
// bag-of-words retrieval over 2,000 images of 256 descriptors (under 10 s), the adaptive plan
// with the lightweight retrieval over 2,000 described images (under 2 s), and the rescue plan
// with its stages and batches for 300 images (under 1 s).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/media/pictures/image_io.h"
#include "app/reconstruction/adaptive/bow_retrieval.h"
#include "app/reconstruction/adaptive/pair_planner.h"
#include "app/reconstruction/adaptive/rescue_pair_plan.h"
#include "app/reconstruction/adaptive/rescue_stage_plan.h"
#include "app/reconstruction/health/health_records.h"
#include "bench/common/textured_photos.h"

namespace {

namespace fs = std::filesystem;

// Four distinct 12 MP photos linked 125 times each: every file is decoded, at the descriptors'
// working size.
const std::vector<fs::path>& photoFolder() {
  // The static makes the folder once per process, so a repeated call returns the same 500 paths
  // without encoding or linking again.
  static const auto urls = ot::bench::texturedPhotoFolder("adaptive-bench", 4, 500);
  return urls;
}

void BM_DescriptorsOf500TwelveMegapixelPhotos(benchmark::State& state) {
  // Fetched ahead of the loop, so that writing the JPEGs stays out of the measured time.
  const auto urls = photoFolder();
  for (auto _ : state) benchmark::DoNotOptimize(ot::makeImageDescriptors(urls));
}
BENCHMARK(BM_DescriptorsOf500TwelveMegapixelPhotos)->Unit(benchmark::kSecond)->Iterations(1);

// The fixed seed makes every call start the same sequence, so runs are comparable and the 300
// images of the rescue benchmark equal the first 300 of the 2,000.
std::vector<ot::ReconstructionImageDescriptor> describedImages(std::int64_t n) {
  std::mt19937_64 rng(5);
  std::vector<ot::ReconstructionImageDescriptor> list;
  for (std::int64_t i = 0; i < n; ++i) {
    ot::CompactImageDescriptor d{.averageHash = rng()};
    double sum = 0;
    // emplace_back returns the new element, so the sum gathers the 16 raw values, each 0 to 99, as
    // they are appended.
    for (int k = 0; k < 16; ++k) sum += d.histogram.emplace_back(static_cast<double>(rng() % 100));
    // Dividing by the sum scales the bins to add up to 1: with a sum of 800, a raw 50 becomes
    // 0.0625.
    for (auto& bin : d.histogram) bin /= sum;
    list.push_back({.name = "frame_" + std::to_string(i) + ".jpg", .index = i, .descriptor = d});
  }
  return list;
}

void BM_AdaptivePlanOf2000DescribedImages(benchmark::State& state) {
  const auto descriptors = describedImages(2000);
  const ot::LightweightReconstructionRetrievalProvider provider;
  for (auto _ : state) benchmark::DoNotOptimize(ot::makeAdaptivePairPlan(descriptors, {}, provider));
}
BENCHMARK(BM_AdaptivePlanOf2000DescribedImages)->Unit(benchmark::kMillisecond);

void BM_BagOfWordsOver2000ImagesOf256Descriptors(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<ot::COLMAPDescriptorImage> images;
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    // IDs start at 1 while the names start at 0, so frame_0.jpg has ID 1.
    ot::COLMAPDescriptorImage image{.imageID = i + 1, .name = "frame_" + std::to_string(i) + ".jpg"};
    // 256 descriptors of 128 bytes lie end to end, 32,768 bytes an image.
    image.descriptors.resize(256 * 128);
    for (auto& byte : image.descriptors) byte = static_cast<std::uint8_t>(rng() % 64);
    // The name is copied before the move below, which may leave image.name empty.
    names.push_back(image.name);
    images.push_back(std::move(image));
  }
  const auto parameters = ot::BOWRetrievalParameters::forImageCount(2000);
  for (auto _ : state) benchmark::DoNotOptimize(ot::computeBOWRetrieval(names, images, parameters));
}
BENCHMARK(BM_BagOfWordsOver2000ImagesOf256Descriptors)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RescuePlanAndStagesOf300Images(benchmark::State& state) {
  const auto descriptors = describedImages(300);
  ot::ReconstructionHealthReport report;
  report.global.registeredImageCount = 280;
  // Marks 30 images, 0, 10 and so on to 290, by the names the descriptors carry.
  for (int i = 0; i < 300; i += 10) report.suspiciousImages.push_back({.imageName = descriptors[static_cast<std::size_t>(i)].name});
  // Every 13th image, 24 in all, gets a single observation; images 0, 130 and 260 are also among
  // the suspicious ones.
  for (int i = 0; i < 300; ++i)
    report.images.push_back({.imageName = descriptors[static_cast<std::size_t>(i)].name,
                             .triangulatedObservationCount = i % 13 == 0 ? 1 : 200, .healthScore = 0.5});
  const ot::LightweightReconstructionRetrievalProvider provider;
  for (auto _ : state) {
    // The plan is made anew in each iteration, so the time covers it together with the stages and
    // batches derived from it.
    const auto plan = ot::planBoundedRescuePairs(report, descriptors, {}, &provider);
    // The ull suffix keeps the shift in 64 bits, as 2^34 does not fit an int.
    benchmark::DoNotOptimize(ot::ReconstructionRescueStagePlanner::makeRescueStagePlan(1, plan, 300, 16ull << 30));
    benchmark::DoNotOptimize(ot::ReconstructionRescueStagePlanner::makeRescueImportBatches(plan, 300, 16ull << 30));
  }
}
BENCHMARK(BM_RescuePlanAndStagesOf300Images)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
