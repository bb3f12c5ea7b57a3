/*
 * Checks how a rescue plan is divided into stages by pair kind and then into batches of limited
 * size, where memory and image count set the limit. The import batches and the stage plan are two
 * views of that same division, so one test compares both against the same numbers. The last test
 * writes a stage plan as JSON and fixes the file names that identify attempt, stage, batch and
 * checkpoint.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/adaptive/rescue_stage_plan.h"

namespace ot {
namespace {

namespace Planner = ReconstructionRescueStagePlanner;
using Kind = ReconstructionPairKind;
// The 64-bit type keeps products such as 64 * GiB, which is 2^36, from overflowing.
constexpr std::uint64_t GiB = 1ull << 30;

// Source names are numbered so that pairs from one call differ and a batch can be recognised by
// its first pair.
std::vector<ReconstructionImagePair> pairs(std::size_t count, Kind kind) {
  std::vector<ReconstructionImagePair> list;
  for (std::size_t i = 0; i < count; ++i)
    list.push_back({.sourceName = "a" + std::to_string(i) + ".jpg", .targetName = "b.jpg", .kind = kind, .score = 1});
  return list;
}

TEST(RescueStagePlanner, BatchLimitTable) {
  struct Case {
    std::uint64_t memory;
    std::int64_t images;
    std::int64_t limit;
  };
  // Memory has steps just above 10 GiB and just above 18 GiB: one more byte takes a small set from
  // the low tier to 2500. Within a tier the limit falls above 300 and above 700 images where the
  // rows show it, for example from 1800 to 1250 at 18 GiB.
  const std::vector<Case> cases{{8 * GiB, 300, 1200},  {10 * GiB, 301, 1000}, {10 * GiB, 701, 750},
                                {10 * GiB + 1, 300, 2500}, {16 * GiB, 500, 1800}, {18 * GiB, 700, 1800},
                                {18 * GiB, 701, 1250}, {18 * GiB + 1, 300, 4000}, {64 * GiB, 700, 2880},
                                {64 * GiB, 701, 2000}};
  for (const auto& c : cases)
    EXPECT_EQ(Planner::rescueBatchPairLimit(c.memory, c.images), c.limit) << c.memory << " " << c.images;
}

TEST(RescueStagePlanner, StagesByKindAndReason) {
  BoundedRescuePairPlan plan{.reason = "small-set-all-pairs"};
  auto add = [&](const std::vector<ReconstructionImagePair>& more) { plan.pairs.insert(plan.pairs.end(), more.begin(), more.end()); };
  // The kinds are added out of stage order on purpose, so the expected names prove that stages
  // follow their own order and not that of the plan.
  add(pairs(2, Kind::boundedExhaustive));
  add(pairs(1, Kind::weakRegionBridge));
  add(pairs(1, Kind::stride));
  add(pairs(1, Kind::healthBridge));
  add(pairs(1, Kind::expandedTemporal));
  add(pairs(1, Kind::temporal));

  auto stages = Planner::orderedRescueStageGroups(plan);
  std::vector<std::string> names;
  for (const auto& stage : stages) names.push_back(stage.name);
  // No visual loops were added, and a stage without pairs is left out of the list.
  EXPECT_EQ(names, (std::vector<std::string>{"weak-region-bridges", "expanded-local-window", "small-set-all-pairs",
                                             "local-support"}));
  EXPECT_EQ(stages[0].pairs[0].kind, Kind::weakRegionBridge);  // plan order kept
  EXPECT_EQ(Planner::rescuePairKindCounts(stages[0].pairs),
            (std::map<std::string, std::int64_t>{{"HEALTH_BRIDGE", 1}, {"WEAK_REGION_BRIDGE", 1}}));
  // Stride and temporal pairs share the last stage.
  EXPECT_EQ(stages[3].pairs.size(), 2u);

  // The exhaustive stage takes its name from the plan's reason; its place and its pairs stay the
  // same.
  plan.reason = "no-usable-first-model";
  EXPECT_EQ(Planner::orderedRescueStageGroups(plan)[2].name, "bounded-fill");
  EXPECT_TRUE(Planner::groupRescuePairsIntoStages(plan).contains("bounded-fill"));

  // Without retrieval pairs the later stages move up one index.
  const auto batches = Planner::makeRescueImportBatches(plan, 10, 8 * GiB);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[1].stageIndex, 2);
  EXPECT_EQ(batches[1].stageName, "expanded-local-window");
}

TEST(RescueStagePlanner, BatchesAndStagePlanDescribeTheSameSlices) {
  BoundedRescuePairPlan plan{.reason = "bounded-local-exhaustive", .pairs = pairs(4000, Kind::expandedTemporal)};
  auto weak = pairs(1800, Kind::weakRegionBridge);
  // Placed in front, the weak pairs fill plan positions 0 to 1799 and the temporal pairs start at
  // 1800.
  plan.pairs.insert(plan.pairs.begin(), weak.begin(), weak.end());

  // The limit for 500 images and 16 GiB is 1800. The 1800 bridges fill one batch, and 4000
  // temporal pairs split into 1800, 1800 and 400, four batches in all.
  const auto batches = Planner::makeRescueImportBatches(plan, 500, 16 * GiB);
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].stageName, "weak-region-bridges");
  EXPECT_EQ(batches[0].batchCount, 1);  // exactly one limit of pairs
  EXPECT_EQ(batches[0].pairs.size(), 1800u);
  // Batch numbers start at 1 within their stage. The single bridge batch takes list position 0, so
  // here list position and batch number agree.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(batches[i].stageIndex, 2);
    EXPECT_EQ(batches[i].batchIndex, i);
    EXPECT_EQ(batches[i].batchCount, 3);
  }
  EXPECT_EQ(batches[3].pairs.size(), 400u);
  // The second temporal batch starts after the 1800 bridges and the 1800 pairs of the first
  // temporal batch.
  EXPECT_EQ(batches[2].pairs.front(), plan.pairs[1800 + 1800]);

  const auto stagePlan = Planner::makeRescueStagePlan(2, plan, 500, 16 * GiB);
  EXPECT_EQ(stagePlan.maxPairsPerBatch, 1800);
  EXPECT_EQ(stagePlan.totalPairCount, 5800);
  ASSERT_EQ(stagePlan.stages.size(), 2u);
  // Pair indices start at 0 in each stage and the end index is included, so 1800 pairs run from 0
  // to 1799.
  EXPECT_EQ(stagePlan.stages[0].batches[0].endPairIndex, 1799);
  const auto& stage = stagePlan.stages[1];
  EXPECT_EQ(stage.index, 2);
  EXPECT_EQ(stage.pairCount, 4000);
  ASSERT_EQ(stage.batches.size(), 3u);
  EXPECT_EQ(stage.batches[1].startPairIndex, 1800);
  EXPECT_EQ(stage.batches[1].endPairIndex, 3599);
  EXPECT_EQ(stage.batches[2].startPairIndex, 3600);
  EXPECT_EQ(stage.batches[2].pairCount, 400);
  EXPECT_EQ(stage.batches[2].pairKinds, (std::map<std::string, std::int64_t>{{"EXPANDED_TEMPORAL", 400}}));

  // A plan without pairs gives no batches and no stages, rather than one empty batch.
  EXPECT_TRUE(Planner::makeRescueImportBatches({}, 10, GiB).empty());
  EXPECT_TRUE(Planner::makeRescueStagePlan(1, {}, 10, GiB).stages.empty());
}

TEST(RescueStagePlanner, FileAndListNames) {
  const auto folder = std::filesystem::temp_directory_path() / ("ot-rescue-stage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const BoundedRescuePairPlan plan{.reason = "small-set-all-pairs", .pairs = pairs(3, Kind::boundedExhaustive)};
  // The attempt number given here, 2, becomes part of the file name read back on the next line.
  Planner::writeRescueStagePlan(Planner::makeRescueStagePlan(2, plan, 3, GiB), folder);
  const auto json = parseJson(readFile(folder / "rescue-stage-plan-2.json"));
  EXPECT_EQ(json["attemptIndex"], 2);
  EXPECT_EQ(json["stages"][0]["name"], "small-set-all-pairs");
  EXPECT_EQ(json["stages"][0]["batches"][0]["pairKinds"]["BOUNDED_EXHAUSTIVE"], 3);
  std::filesystem::remove_all(folder);

  // The arguments are attempt, stage and batch, in that order, and the name repeats them in the
  // same order.
  EXPECT_EQ(Planner::rescueBatchMatchListName(1, 2, 3), "matches-rescue-1-stage-2-batch-3.txt");
  EXPECT_EQ(Planner::rescueBatchMatchListName(2, 1, 1), "matches-rescue-2-stage-1-batch-1.txt");
  EXPECT_EQ(rescueCheckpointMatchListName(2, 3), "matches-rescue-2-checkpoint-3.txt");
}

}  // namespace
}  // namespace ot
