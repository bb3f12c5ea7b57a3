/*
 * Pins the exact command lines and limits with which the reconstruction tools are started. Thread
 * counts come from a fake host with chosen processors and memory, so the expected strings do not
 * depend on the machine running the tests. Most argument lists are compared whole, in order;
 * others only by length or by one position. Camera sharing is checked both as a decision and as
 * the argument it leads to. The remaining tests cover duration estimates, the pair budget with and
 * without a telemetry recorder, and the text form of pairs and file names.
 */
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"

#include <gtest/gtest.h>

#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"

namespace ot {
namespace {

using Arguments = std::vector<std::string>;
using Mode = ReconstructionMatchingMode;
// The 64-bit type matters: 32 * kGiB is 2^35, which a 32-bit integer cannot hold.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ToolArguments, WorkerCounts) {
  struct Case {
    int processors;
    std::uint64_t memory;
    std::string extraction;
  };
  // Half the processors, unless memory allows fewer: 12 processors give 6 threads with 16 GiB but
  // 5 with 12 GiB, and 10 processors drop from 5 to 4 with 8 GiB. An unknown count of 0 still
  // gives one thread.
  const std::vector<Case> cases = {{10, 32 * kGiB, "5"}, {10, 8 * kGiB, "4"}, {4, 32 * kGiB, "2"},
                                   {12, 16 * kGiB, "6"}, {12, 12 * kGiB, "5"}, {0, 32 * kGiB, "1"}};
  for (const auto& c : cases)
    EXPECT_EQ(featureExtractionThreadCount(testing::FakeHost(c.processors, c.memory)), c.extraction) << c.processors;

  // Matchers and mappers: half of a small machine, all but two processors of a larger one.
  const std::vector<std::pair<int, std::int64_t>> workers = {{0, 1}, {1, 1}, {2, 1}, {4, 2}, {7, 3}, {8, 6}, {16, 14}};
  // The step from 3 workers at 7 processors to 6 at 8 fixes where the rule changes: 7 / 2 rounds
  // down to 3, while 8 - 2 is 6. Hosts with 0 or 1 processors still get one worker.
  for (const auto& [processors, expected] : workers)
    EXPECT_EQ(toolWorkerThreadCount(testing::FakeHost(processors)), expected) << processors;
}

// A plan whose one group holds images of the given stored sizes (absent: unreadable).
ReconstructionCameraGroupPlan planOfSizes(bool singleCamera,
                                          const std::vector<std::optional<std::pair<int, int>>>& sizes) {
  ReconstructionCameraGroupPlan plan;
  plan.featureExtractorSingleCamera = singleCamera;
  // The group exists even when no sizes are given, so the "no images" case tests an empty group,
  // not a plan without groups.
  plan.groups.resize(1);
  for (const auto& size : sizes) {
    ReconstructionCameraGroupImage image;
    // An absent size leaves width and height unset, which must count as differing from any known
    // size.
    if (size) {
      image.width = size->first;
      image.height = size->second;
    }
    plan.groups[0].images.push_back(image);
  }
  plan.groupCount = 1;
  return plan;
}

TEST(ToolArguments, OneCameraOnlyForImagesOfOneStoredSize) {
  using Size = std::optional<std::pair<int, int>>;
  struct Case {
    std::string what;
    bool planAsks;
    std::vector<Size> sizes;
    bool shared;
  };
  // Sharing needs both the plan's request and equal width and height. 160x120 beside 120x160 is
  // refused although the pixel counts match, and an empty group has nothing that disagrees, so the
  // request stands.
  const std::vector<Case> cases = {
      {"one size", true, {{{160, 120}}, {{160, 120}}}, true},
      {"no images", true, {}, true},
      {"portrait among landscape", true, {{{160, 120}}, {{120, 160}}}, false},
      {"two video resolutions", true, {{{640, 480}}, {{576, 432}}, {{640, 480}}}, false},
      {"an unreadable size", true, {{{160, 120}}, std::nullopt}, false},
      {"per-image plan", false, {{{160, 120}}, {{160, 120}}}, false},
  };
  const testing::FakeHost host(10, 32 * kGiB);
  for (const auto& c : cases) {
    const auto plan = planOfSizes(c.planAsks, c.sizes);
    EXPECT_EQ(featureExtractorUsesSingleCamera(plan), c.shared) << c.what;
    // Position 6 is the value after --ImageReader.single_camera; the first table in
    // CommandLineTables shows the order.
    EXPECT_EQ(featureExtractorArguments("/d", "/i", plan, {}, host)[6], c.shared ? "1" : "0") << c.what;
    // Only a declined request is told in the log.
    EXPECT_EQ(singleCameraDeclinedNote(plan).has_value(), c.planAsks && !c.shared) << c.what;
  }
}

TEST(ToolArguments, CommandLineTables) {
  const testing::FakeHost host(10, 32 * kGiB);  // 8 workers
  ReconstructionRunOptions options;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  EXPECT_EQ(featureExtractorArguments("/w/database.db", "/w/images", planOfSizes(true, {}), options, host),
            (Arguments{"feature_extractor", "--database_path", "/w/database.db", "--image_path", "/w/images",
                       "--ImageReader.single_camera", "1", "--FeatureExtraction.num_threads", "5",
                       "--FeatureExtraction.use_gpu", "0", "--FeatureExtraction.max_image_size", "1200",
                       "--SiftExtraction.max_num_features", "1024"}));
  options.featureComputeMode = ReconstructionFeatureComputeMode::gpu;
  // Position 10 is the value of --FeatureExtraction.use_gpu.
  EXPECT_EQ(featureExtractorArguments("/d", "/i", planOfSizes(false, {}), options, host)[10], "1");

  // The overlap of 10 leaves no trace here, since matching all pairs has no use for it.
  EXPECT_EQ(matcherArguments("/d", false, 10, Mode::allPairs, host),
            (Arguments{"exhaustive_matcher", "--database_path", "/d", "--FeatureMatching.num_threads", "8",
                       "--FeatureMatching.use_gpu", "0"}));
  // An overlap of 0 is raised to 1, and the true flag adds the guided matching pair.
  const auto sequence = matcherArguments("/d", true, 0, Mode::sequence, host);
  EXPECT_EQ(sequence, (Arguments{"sequential_matcher", "--database_path", "/d", "--FeatureMatching.num_threads", "8",
                                 "--FeatureMatching.use_gpu", "0", "--FeatureMatching.guided_matching", "1",
                                 "--SequentialMatching.overlap", "1", "--SequentialMatching.quadratic_overlap", "1",
                                 "--SequentialMatching.loop_detection", "0"}));
  // Without the guided pair the overlap value sits at position 8; with it, it would move to 10.
  EXPECT_EQ(matcherArguments("/d", false, 25, Mode::sequence, host)[8], "25");
  EXPECT_EQ(matcherArguments("/d", false, 25, Mode::adaptiveSparse, host).front(), "matches_importer");

  EXPECT_EQ(viewGraphCalibratorArguments("/d").size(), 11u);

  // The compute mode is still gpu from above, yet the mapper tables below expect their GPU options
  // to be 0.
  options.mapperMode = ReconstructionMapperMode::incremental;
  EXPECT_EQ(mapperArguments("/d", "/i", "/o", "/l", options, true, host),
            (Arguments{"mapper", "--database_path", "/d", "--image_path", "/i", "--output_path", "/o",
                       "--Mapper.num_threads", "8", "--Mapper.min_num_matches", "20", "--Mapper.ba_use_gpu", "0",
                       "--Mapper.image_list_path", "/l"}));
  options.mapperMode = ReconstructionMapperMode::global;
  // Six entries fewer than the 19 of the next call: two for the absent image list, four that
  // depend on the flag.
  EXPECT_EQ(mapperArguments("/d", "/i", "/o", std::nullopt, options, false, host).size(), 13u);
  EXPECT_EQ(mapperArguments("/d", "/i", "/o", "/l", options, true, host),
            (Arguments{"global_mapper", "--database_path", "/d", "--image_path", "/i", "--output_path", "/o",
                       "--GlobalMapper.num_threads", "8", "--GlobalMapper.gp_use_gpu", "0",
                       "--GlobalMapper.ba_ceres_use_gpu", "0", "--GlobalMapper.min_num_matches", "20",
                       "--GlobalMapper.track_min_num_views_per_track", "3", "--GlobalMapper.image_list_path", "/l"}));
  EXPECT_EQ(pairImportArguments("/d", "/m", host).size(), 21u);
}

// Without the flag the results run from 30, also for zero and negative counts, up to 180; with it,
// these inputs give 120 and 240.
TEST(ToolArguments, CalibratorEstimates) {
  EXPECT_EQ(calibratorDurationEstimate(0, 1000, false), 100);
  EXPECT_EQ(calibratorDurationEstimate(0, 5000, false), 180);
  EXPECT_EQ(calibratorDurationEstimate(0, 0, false), 30);
  EXPECT_EQ(calibratorDurationEstimate(300, 100, true), 120);
  EXPECT_EQ(calibratorDurationEstimate(10, 4000, true), 240);
  EXPECT_EQ(calibratorDurationEstimate(-5, -5, false), 30);
}

// With a recorder the budget applies to the sum of all plans noted so far; with a budget alone, to
// each plan by itself.
TEST(ToolArguments, PlannedPairsAgainstTheBudget) {
  ReconstructionResourceBudget budget;
  budget.maximumPlannedPairCount = 700;
  const auto plan = [](int count) {
    ReconstructionPairPlan p;
    // Names are distinct within one plan but repeat between plans: the pairs of plan(300) all
    // occur again in plan(500).
    for (int i = 0; i < count; ++i)
      p.pairs.push_back({std::to_string(i), "x", ReconstructionPairKind::temporal, 1});
    p.pairCount = count;
    return p;
  };
  ReconstructionRunContext withRecorder{std::make_shared<ReconstructionRunTelemetryRecorder>(),
                                        std::make_shared<ReconstructionResourceBudgetController>(budget)};
  notePlannedPairs(withRecorder, plan(300));
  // 500 fits the limit of 700, but 300 + 500 = 800 does not.
  EXPECT_THROW(notePlannedPairs(withRecorder, plan(500)), ReconstructionResourceBudgetViolation);
  // The pairs are recorded before the violation is thrown, and repeated ones count twice.
  EXPECT_EQ(withRecorder.telemetry->snapshot().plannedPairs.size(), 800u);

  ReconstructionRunContext budgetOnly{nullptr, std::make_shared<ReconstructionResourceBudgetController>(budget)};
  notePlannedPairs(budgetOnly, plan(300));
  notePlannedPairs(budgetOnly, plan(500));
  // The highest single plan is kept, not the sum of 800.
  EXPECT_EQ(budgetOnly.budget->highestPlannedPairCount(), 500);
  // A context with neither recorder nor budget accepts a plan of any size.
  notePlannedPairs({}, plan(5000));
}

TEST(ToolArguments, PairKeysAndNames) {
  // The two names are put in order within a pair, so either direction gives the same key; a pair
  // of a name with itself is kept.
  EXPECT_EQ(canonicalPairKeys({{"IMG_0012.jpg", "IMG_0003.jpg", "TEMPORAL"}, {"a", "a", "STRIDE"}}),
            (Arguments{"pair=IMG_0003.jpg|IMG_0012.jpg|TEMPORAL", "pair=a|a|STRIDE"}));
  EXPECT_TRUE(canonicalPairKeys({}).empty());
  EXPECT_EQ(fileNames({"/w/images/00001-a.jpg", "/w/images/00002-b.jpg"}),
            (Arguments{"00001-a.jpg", "00002-b.jpg"}));
}

}  // namespace
}  // namespace ot
