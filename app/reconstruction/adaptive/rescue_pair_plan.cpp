#include "app/reconstruction/adaptive/rescue_pair_plan.h"

namespace ot {

std::string rescueCheckpointMatchListName(std::int64_t attempt, std::int64_t checkpoint) {
  return "matches-rescue-" + std::to_string(attempt) + "-checkpoint-" + std::to_string(checkpoint) + ".txt";
}

}  // namespace ot
