/*
 * Collects rescue pairs from a broad base set and, when there is a health report, from bridges
 * near weak images, then reduces them to a budget. The order matters: repeats are merged and
 * already matched pairs removed before the cut, so neither uses up budget. The last sort restores
 * name order once priority has done its work.
 */
#include "app/reconstruction/adaptive/rescue_pair_plan.h"

#include <algorithm>
#include <unordered_set>

#include "app/reconstruction/adaptive/repair_targeting.h"

namespace ot {

std::int64_t rescuePairBudget(std::int64_t n) {
  // All pairs fit the budget of a small set: 120 images allow 7140. The linear rule then starts
  // lower, at 4356 for 121 images, and reaches its cap of 18000 at 500.
  if (n <= 120) return n <= 0 ? 0 : n * (n - 1) / 2;
  return std::clamp<std::int64_t>(36 * n, 2500, 18000);
}

BoundedRescuePairPlan planBoundedRescuePairs(const std::optional<ReconstructionHealthReport>& report,
                                             const std::vector<ReconstructionImageDescriptor>& descriptors,
                                             const std::vector<ReconstructionPairPlan>& previousPlans,
                                             const ReconstructionRetrievalProvider* provider) {
  const auto n = static_cast<std::int64_t>(descriptors.size());
  std::unordered_set<std::string> matched;
  for (const auto& plan : previousPlans)
    for (const auto& pair : plan.pairs) matched.insert(unorderedPairKey(pair.sourceName, pair.targetName));

  // Above 120 images the window alone can pass the budget: 1000 images at window 24 give 23700
  // pairs against 18000, so the priority cut below decides what stays.
  auto pairs = n <= 120 ? allImagePairs(descriptors, ReconstructionPairKind::boundedExhaustive)
                        : temporalWindowPairs(descriptors, n <= 300 ? 32 : 24, ReconstructionPairKind::expandedTemporal);
  // Bridges and exclusions both come from the report, so without one the plan is just the base
  // pairs.
  if (report) {
    const auto repair = makeTargetedRepairPairs(descriptors, *report, n <= 240 ? 14 : 10);
    pairs.insert(pairs.end(), repair.begin(), repair.end());
    const auto weak = weakImageNames(report);
    const LightweightReconstructionRetrievalProvider lightweight;
    const auto& retrieval = provider ? *provider : static_cast<const ReconstructionRetrievalProvider&>(lightweight);
    for (auto candidate : retrieval.candidatePairs(descriptors, 3, n <= 240 ? 12 : 8)) {
      if (!weak.contains(candidate.sourceName) && !weak.contains(candidate.targetName)) continue;
      candidate.kind = ReconstructionPairKind::weakRegionBridge;
      pairs.push_back(std::move(candidate));
    }
  }
  auto merged = deduplicatePairs(pairs, true);
  std::erase_if(merged, [&](const auto& pair) { return matched.contains(unorderedPairKey(pair.sourceName, pair.targetName)); });
  std::sort(merged.begin(), merged.end(), precedesInPairPriority);  // a total order: keys are unique
  const auto budget = static_cast<std::size_t>(rescuePairBudget(n));
  // The cut keeps the front of the priority order, so it must follow that sort and precede the
  // sort by name.
  if (merged.size() > budget) merged.resize(budget);
  std::stable_sort(merged.begin(), merged.end(), precedesInNameOrder);

  BoundedRescuePairPlan plan{.pairs = std::move(merged)};
  if (!report) {
    // This reason applies at any set size. The stage planner reads the text, so the exhaustive
    // pairs of a small set without a report land in its bounded-fill stage instead of
    // small-set-all-pairs.
    plan.reason = "no-usable-first-model";
  } else {
    plan.excludedImageNames = poseCleanupExclusionCandidates(*report, n);
    plan.reason = n <= 120 ? "small-set-all-pairs" : "bounded-local-exhaustive";
  }
  return plan;
}

BoundedRescuePairPlan planBoundedRescuePairs(const std::optional<ReconstructionHealthReport>& report,
                                             const std::vector<std::filesystem::path>& imageURLs,
                                             const std::vector<ReconstructionPairPlan>& previousPlans,
                                             const ReconstructionRetrievalProvider* provider) {
  return planBoundedRescuePairs(report, makeImageDescriptors(imageURLs), previousPlans, provider);
}

std::string rescueCheckpointMatchListName(std::int64_t attempt, std::int64_t checkpoint) {
  return "matches-rescue-" + std::to_string(attempt) + "-checkpoint-" + std::to_string(checkpoint) + ".txt";
}

}  // namespace ot
