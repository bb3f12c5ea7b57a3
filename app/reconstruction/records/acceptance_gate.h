#pragma once
// The acceptance gate: whether a solved attempt's sparse model is good enough to keep without
// comment, judged from its health report and the number of staged input images. An empty list
// of reasons means the attempt passes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/weak_support.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_options.h"

namespace ot {

std::vector<std::string> evaluateAcceptanceGate(const std::optional<ReconstructionHealthReport>& report,
                                                std::int64_t inputCount);

// Reports a failed gate as an "Acceptance gate" event ("warn") and then throws
// ReconstructionRunnerError::acceptanceGateFailed ("fail"); does nothing when "disabled".
void applyAcceptanceGate(const std::optional<ReconstructionHealthReport>& report, std::int64_t inputCount,
                         ReconstructionAcceptancePolicy policy, const ReconstructionEventHandler& onEvent);

}  // namespace ot
