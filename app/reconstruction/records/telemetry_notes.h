#pragma once
// Notes that steps without an external command make in the run telemetry: a stage observation
// (for example restoring features from the work cache) and the image pairs a matcher implies,
// checked against the run's resource budget.

#include <cstdint>
#include <string>
#include <vector>

#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

// Does nothing without a recorder in the context. Never fails.
void recordStageObservation(const ReconstructionRunContext& context, const std::string& command,
                            const std::string& detail, ReconstructionProcessStage stage, Timestamp startedAt,
                            bool succeeded);

// Records the planned pairs of the matching mode and returns their number. Throws the budget's
// pairCount violation after the pairs have been recorded.
std::int64_t notePlannedPairsForMatcher(const ReconstructionRunContext& context,
                                        const std::vector<std::string>& imageNames, ReconstructionMatchingMode mode,
                                        std::int64_t sequenceOverlap);

}  // namespace ot
