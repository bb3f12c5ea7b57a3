/*
 * Splits the pairs of a rescue plan into named stages by pair kind, and each stage into batches
 * whose size depends on memory and image count. Two results come from the same grouping and limit:
 * makeRescueImportBatches carries the pairs themselves, while makeRescueStagePlan records only
 * ranges and counts for the JSON file. Because they share orderedRescueStageGroups and
 * rescueBatchPairLimit, equal inputs give the same stage and batch numbers in both. Keep the two
 * in step when changing how either one splits.
 */
#include "app/reconstruction/adaptive/rescue_stage_plan.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "app/common/atomic_file.h"

namespace ot {

// The start and end indexes count from 0 within the stage, not within the whole plan, and the end
// is inclusive.
Json ReconstructionRescueBatch::toJson() const {
  return Json{{"index", index},
              {"startPairIndex", startPairIndex},
              {"endPairIndex", endPairIndex},
              {"pairCount", pairCount},
              {"pairKinds", pairKinds}};
}

Json ReconstructionRescueStage::toJson() const {
  return Json{{"index", index}, {"name", name}, {"pairCount", pairCount}, {"pairKinds", pairKinds},
              {"batches", jsonList(batches)}};
}

Json ReconstructionRescueStagePlan::toJson() const {
  return Json{{"schemaVersion", schemaVersion},
              {"generatedAt", formatIsoDate(generatedAt)},
              {"attemptIndex", attemptIndex},
              {"reason", reason},
              {"imageCount", imageCount},
              {"totalPairCount", totalPairCount},
              {"maxPairsPerBatch", maxPairsPerBatch},
              {"stages", jsonList(stages)}};
}

namespace ReconstructionRescueStagePlanner {
namespace {

// Stages come out in this order, with empty ones left out. Every name stageName can return must
// appear here, since orderedRescueStageGroups looks up only these and would drop the pairs of any
// other group.
constexpr std::array<const char*, 6> kStageOrder{"weak-region-bridges", "retrieval-loop-bridges",
                                                 "expanded-local-window", "small-set-all-pairs",
                                                 "bounded-fill",          "local-support"};

// The plan's reason matters for exhaustive pairs alone; the other kinds map to a fixed stage.
std::string stageName(ReconstructionPairKind kind, const std::string& reason) {
  switch (kind) {
    case ReconstructionPairKind::healthBridge:
    case ReconstructionPairKind::weakRegionBridge: return "weak-region-bridges";
    case ReconstructionPairKind::visualLoop: return "retrieval-loop-bridges";
    case ReconstructionPairKind::expandedTemporal: return "expanded-local-window";
    case ReconstructionPairKind::boundedExhaustive:
      return reason == "small-set-all-pairs" ? "small-set-all-pairs" : "bounded-fill";
    case ReconstructionPairKind::temporal:
    case ReconstructionPairKind::stride: return "local-support";
  }
  // Reached only by a value outside the listed kinds; such pairs still get a stage instead of
  // being lost.
  return "local-support";
}

std::int64_t count(const std::vector<ReconstructionImagePair>& pairs) { return static_cast<std::int64_t>(pairs.size()); }

}  // namespace

std::int64_t rescueBatchPairLimit(std::uint64_t physicalMemoryBytes, std::int64_t imageCount) {
  const double gibibytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
  // Columns stand for up to 300, up to 700 and more images; rows for up to 10, up to 18 and more
  // GiB of memory. A machine with 16 GiB and 500 images takes row 1, column 1, a limit of 1800.
  // More images lower the limit, more memory raises it.
  const int column = imageCount <= 300 ? 0 : imageCount <= 700 ? 1 : 2;
  static constexpr std::int64_t limits[3][3]{{1200, 1000, 750}, {2500, 1800, 1250}, {4000, 2880, 2000}};
  const int row = gibibytes <= 10 ? 0 : gibibytes <= 18 ? 1 : 2;
  return limits[row][column];
}

std::map<std::string, std::vector<ReconstructionImagePair>> groupRescuePairsIntoStages(
    const BoundedRescuePairPlan& plan) {
  std::map<std::string, std::vector<ReconstructionImagePair>> groups;
  // Pairs are appended in plan order, so each stage keeps the name order of the plan. The map
  // itself is sorted by stage name, which is not the order the stages run in the plan.
  for (const auto& pair : plan.pairs) groups[stageName(pair.kind, plan.reason)].push_back(pair);
  return groups;
}

std::vector<StageGroup> orderedRescueStageGroups(const BoundedRescuePairPlan& plan) {
  auto groups = groupRescuePairsIntoStages(plan);
  std::vector<StageGroup> ordered;
  for (const char* name : kStageOrder) {
    auto it = groups.find(name);
    // The pairs are moved out of the local map, which is not read again for that stage.
    if (it != groups.end() && !it->second.empty()) ordered.push_back({name, std::move(it->second)});
  }
  return ordered;
}

std::map<std::string, std::int64_t> rescuePairKindCounts(const std::vector<ReconstructionImagePair>& pairs) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& pair : pairs) ++counts[std::string(rawValue(pair.kind))];
  return counts;
}

std::vector<ReconstructionRescueImportBatch> splitStageIntoImportBatches(std::int64_t stagePosition,
                                                                         const std::string& stageName,
                                                                         const std::vector<ReconstructionImagePair>& pairs,
                                                                         std::int64_t limit) {
  // A limit of zero or less becomes 1, which keeps the division below valid.
  limit = std::max<std::int64_t>(limit, 1);
  const std::int64_t total = count(pairs);
  // Rounds up, so a remainder gets its own batch: 2500 pairs at a limit of 1000 make 3 batches of
  // 1000, 1000 and 500. An empty stage makes none.
  const std::int64_t batchCount = (total + limit - 1) / limit;
  std::vector<ReconstructionRescueImportBatch> batches;
  for (std::int64_t i = 0; i < batchCount; ++i) {
    const auto begin = pairs.begin() + i * limit;
    // The end is capped at the total, because the last batch would otherwise run past the vector.
    const auto end = pairs.begin() + std::min(total, (i + 1) * limit);
    // Positions come in from 0 and numbers go out from 1, for stages and batches alike. Each batch
    // holds its own copy of its pairs.
    batches.push_back({.stageIndex = stagePosition + 1,
                       .stageName = stageName,
                       .batchIndex = i + 1,
                       .batchCount = batchCount,
                       .pairs = {begin, end}});
  }
  return batches;
}

std::vector<ReconstructionRescueImportBatch> makeRescueImportBatches(const BoundedRescuePairPlan& plan,
                                                                     std::int64_t imageCount,
                                                                     std::uint64_t physicalMemoryBytes) {
  const auto limit = rescueBatchPairLimit(physicalMemoryBytes, imageCount);
  std::vector<ReconstructionRescueImportBatch> batches;
  const auto stages = orderedRescueStageGroups(plan);
  // The position counts only stages that have pairs, so stage numbers have no gaps and a given
  // stage name can have a different number in another plan.
  for (std::size_t s = 0; s < stages.size(); ++s) {
    auto stageBatches = splitStageIntoImportBatches(static_cast<std::int64_t>(s), stages[s].name, stages[s].pairs, limit);
    std::move(stageBatches.begin(), stageBatches.end(), std::back_inserter(batches));
  }
  return batches;
}

ReconstructionRescueStagePlan makeRescueStagePlan(std::int64_t attemptIndex, const BoundedRescuePairPlan& plan,
                                                  std::int64_t imageCount, std::uint64_t physicalMemoryBytes) {
  const auto limit = rescueBatchPairLimit(physicalMemoryBytes, imageCount);
  // The total is taken from the whole plan and equals the sum over the stages, since each pair
  // falls into exactly one of them.
  ReconstructionRescueStagePlan stagePlan{.generatedAt = std::chrono::system_clock::now(),
                                          .attemptIndex = attemptIndex,
                                          .reason = plan.reason,
                                          .imageCount = imageCount,
                                          .totalPairCount = count(plan.pairs),
                                          .maxPairsPerBatch = limit};
  for (const auto& group : orderedRescueStageGroups(plan)) {
    ReconstructionRescueStage stage{.index = static_cast<std::int64_t>(stagePlan.stages.size()) + 1,
                                    .name = group.name,
                                    .pairCount = count(group.pairs),
                                    .pairKinds = rescuePairKindCounts(group.pairs)};
    // The step is the table's limit, at least 750, so the loop always advances. A stage of 2500
    // pairs with limit 1000 gives the ranges 0 to 999, 1000 to 1999 and 2000 to 2499.
    for (std::int64_t start = 0; start < stage.pairCount; start += limit) {
      const std::int64_t end = std::min(stage.pairCount, start + limit);
      stage.batches.push_back({.index = static_cast<std::int64_t>(stage.batches.size()) + 1,
                               .startPairIndex = start,
                               .endPairIndex = end - 1,
                               .pairCount = end - start,
                               .pairKinds = rescuePairKindCounts({group.pairs.begin() + start, group.pairs.begin() + end})});
    }
    stagePlan.stages.push_back(std::move(stage));
  }
  return stagePlan;
}

// The file name depends only on the attempt, so writing a second plan for the same attempt into
// the same folder targets the same file.
void writeRescueStagePlan(const ReconstructionRescueStagePlan& plan, const std::filesystem::path& folder) {
  writeFileAtomically(folder / ("rescue-stage-plan-" + std::to_string(plan.attemptIndex) + ".json"),
                      encodeJson(plan.toJson()));
}

// The numbers are not padded, so a plain string sort puts batch 10 before batch 2; use the numbers
// when order matters.
std::string rescueBatchMatchListName(std::int64_t attempt, std::int64_t stage, std::int64_t batch) {
  return "matches-rescue-" + std::to_string(attempt) + "-stage-" + std::to_string(stage) + "-batch-" +
         std::to_string(batch) + ".txt";
}

}  // namespace ReconstructionRescueStagePlanner
}  // namespace ot
