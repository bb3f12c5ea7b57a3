#pragma once
// Splits a rescue plan into named stages by pair kind (bridges around weak regions first, plain
// local support last) and every stage into import batches sized by the machine's memory and the
// image count, so the tool's match importer never takes the whole plan at once. The stage plan
// is stored as "rescue-stage-plan-{attempt}.json" beside the rescue's match lists.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/adaptive/rescue_pair_plan.h"

namespace ot {

struct ReconstructionRescueImportBatch {
  std::int64_t stageIndex = 0;  // 1-based among the non-empty stages
  std::string stageName;
  std::int64_t batchIndex = 0;  // 1-based within the stage
  std::int64_t batchCount = 0;
  std::vector<ReconstructionImagePair> pairs;

  bool operator==(const ReconstructionRescueImportBatch&) const = default;
};

struct ReconstructionRescueBatch {
  std::int64_t index = 0;
  std::int64_t startPairIndex = 0;
  std::int64_t endPairIndex = 0;  // inclusive
  std::int64_t pairCount = 0;
  std::map<std::string, std::int64_t> pairKinds;

  bool operator==(const ReconstructionRescueBatch&) const = default;
  Json toJson() const;
};

struct ReconstructionRescueStage {
  std::int64_t index = 0;
  std::string name;
  std::int64_t pairCount = 0;
  std::map<std::string, std::int64_t> pairKinds;
  std::vector<ReconstructionRescueBatch> batches;

  bool operator==(const ReconstructionRescueStage&) const = default;
  Json toJson() const;
};

struct ReconstructionRescueStagePlan {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::int64_t attemptIndex = 0;
  std::string reason;
  std::int64_t imageCount = 0;
  std::int64_t totalPairCount = 0;
  std::int64_t maxPairsPerBatch = 0;
  std::vector<ReconstructionRescueStage> stages;

  bool operator==(const ReconstructionRescueStagePlan&) const = default;
  Json toJson() const;
};

namespace ReconstructionRescueStagePlanner {

struct StageGroup {
  std::string name;
  std::vector<ReconstructionImagePair> pairs;

  bool operator==(const StageGroup&) const = default;
};

// 750 to 4000 pairs by physical memory (up to 10 GiB, up to 18 GiB, more) and image count (up to
// 300, up to 700, more).
std::int64_t rescueBatchPairLimit(std::uint64_t physicalMemoryBytes, std::int64_t imageCount);
std::map<std::string, std::vector<ReconstructionImagePair>> groupRescuePairsIntoStages(
    const BoundedRescuePairPlan& plan);
// The non-empty stages in stage order.
std::vector<StageGroup> orderedRescueStageGroups(const BoundedRescuePairPlan& plan);
// Pair-kind raw value -> count; kinds that do not occur are absent.
std::map<std::string, std::int64_t> rescuePairKindCounts(const std::vector<ReconstructionImagePair>& pairs);
std::vector<ReconstructionRescueImportBatch> splitStageIntoImportBatches(std::int64_t stagePosition,
                                                                         const std::string& stageName,
                                                                         const std::vector<ReconstructionImagePair>& pairs,
                                                                         std::int64_t limit);
std::vector<ReconstructionRescueImportBatch> makeRescueImportBatches(const BoundedRescuePairPlan& plan,
                                                                     std::int64_t imageCount,
                                                                     std::uint64_t physicalMemoryBytes);
ReconstructionRescueStagePlan makeRescueStagePlan(std::int64_t attemptIndex, const BoundedRescuePairPlan& plan,
                                                  std::int64_t imageCount, std::uint64_t physicalMemoryBytes);
// Writes "rescue-stage-plan-{attempt}.json" into `folder` atomically; throws.
void writeRescueStagePlan(const ReconstructionRescueStagePlan& plan, const std::filesystem::path& folder);
// "matches-rescue-{attempt}-stage-{stage}-batch-{batch}.txt".
std::string rescueBatchMatchListName(std::int64_t attempt, std::int64_t stage, std::int64_t batch);

}  // namespace ReconstructionRescueStagePlanner

}  // namespace ot
