#pragma once
// The pairs of a bounded exhaustive rescue: every pair of a small set or a wide temporal window
// of a larger one, bridges around the weak images of the current model, minus the pairs earlier
// plans matched, up to a budget that grows with the image count; and the images the rescue
// leaves out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/adaptive/pair_planner.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {

struct BoundedRescuePairPlan {
  // "no-usable-first-model", "small-set-all-pairs" or "bounded-local-exhaustive".
  std::string reason;
  std::vector<std::string> excludedImageNames;
  std::vector<ReconstructionImagePair> pairs;  // in name order

  bool operator==(const BoundedRescuePairPlan&) const = default;
};

// n (n - 1) / 2 up to 120 images, else 36 n within 2500 .. 18000.
std::int64_t rescuePairBudget(std::int64_t imageCount);

// `report` is the model the rescue starts from (none after a failed first solve); `provider` the
// run's bag-of-words provider, or none for the lightweight one. Never fails.
BoundedRescuePairPlan planBoundedRescuePairs(const std::optional<ReconstructionHealthReport>& report,
                                             const std::vector<ReconstructionImageDescriptor>& descriptors,
                                             const std::vector<ReconstructionPairPlan>& previousPlans,
                                             const ReconstructionRetrievalProvider* provider);
BoundedRescuePairPlan planBoundedRescuePairs(const std::optional<ReconstructionHealthReport>& report,
                                             const std::vector<std::filesystem::path>& imageURLs,
                                             const std::vector<ReconstructionPairPlan>& previousPlans,
                                             const ReconstructionRetrievalProvider* provider);

// "matches-rescue-{attempt}-checkpoint-{checkpoint}.txt".
std::string rescueCheckpointMatchListName(std::int64_t attempt, std::int64_t checkpoint);

}  // namespace ot
