#pragma once
// The pairs of a bounded exhaustive rescue: every pair of a small set or a wide temporal window
// of a larger one, bridges around the weak images of the current model, minus the pairs earlier
// plans matched, up to a budget that grows with the image count.

#include <cstdint>
#include <string>
#include <vector>

#include "app/reconstruction/adaptive/pair_plan.h"

namespace ot {

struct BoundedRescuePairPlan {
  // "no-usable-first-model", "small-set-all-pairs" or "bounded-local-exhaustive".
  std::string reason;
  std::vector<std::string> excludedImageNames;
  std::vector<ReconstructionImagePair> pairs;  // in name order

  bool operator==(const BoundedRescuePairPlan&) const = default;
};

// "matches-rescue-{attempt}-checkpoint-{checkpoint}.txt".
std::string rescueCheckpointMatchListName(std::int64_t attempt, std::int64_t checkpoint);

}  // namespace ot
