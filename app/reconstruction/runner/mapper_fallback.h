#pragma once
// A global solve that fails the acceptance gate gets one retry with the incremental mapper on the
// same matches, in a folder of its own; a retry that passes the gate takes the global model's
// place, in one swap that never leaves the sparse output without a model.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/common/cancellation.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"
#include "app/reconstruction/records/run_context.h"

namespace ot {

// The report of the adopted fallback model, or `healthReport` unchanged. Throws only the
// failure to create the fallback folder, cancellation and budget violations.
std::optional<ReconstructionHealthReport> runIncrementalMapperFallback(
    const ReconstructionRunContext& context, const std::filesystem::path& tool, const std::filesystem::path& workspace,
    const std::filesystem::path& database, const StagedReconstructionImages& stagedImages,
    const std::filesystem::path& sparseOutput, const std::optional<ReconstructionHealthReport>& healthReport,
    std::int64_t inputImageCount, const std::optional<std::filesystem::path>& imageList,
    const ReconstructionEventHandler& onEvent, const CancellationToken& cancellation = {});

// min(max(2.25 n + 42, 55), 3600) seconds, as for the global mapper.
double mapperDurationEstimate(std::int64_t imageCount);

}  // namespace ot
