/*
 * Builds the context a reconstruction run carries and writes finished stages and planned matcher
 * pairs into it. The recorder is created for every context made here, the budget only on request,
 * and the note functions check for each before using it.
 */
#include "app/reconstruction/records/telemetry_notes.h"

#include <algorithm>

#include "app/reconstruction/health/pair_graph_analysis.h"

namespace ot {

// The context keeps the address of `host`, not a copy, so the host must outlive the context.
ReconstructionRunContext makeReconstructionRunContext(bool resourceBudgetEnabled, std::int64_t imageCount,
                                                      const HostInfo& host) {
  ReconstructionRunContext context{.telemetry = std::make_shared<ReconstructionRunTelemetryRecorder>(), .host = &host};
  if (resourceBudgetEnabled)
    context.budget = std::make_shared<ReconstructionResourceBudgetController>(
        ReconstructionResourceBudget::make(imageCount, host.physicalMemoryBytes()));
  return context;
}

void recordStageObservation(const ReconstructionRunContext& context, const std::string& command,
                            const std::string& detail, ReconstructionProcessStage stage, Timestamp startedAt,
                            bool succeeded) {
  if (!context.telemetry) return;
  const auto now = std::chrono::system_clock::now();
  // The stage is already over when this runs, so a single reading serves as both the start and the
  // end state below.
  const std::string thermal(rawValue(currentReconstructionThermalState(context.hostInfo())));
  // The system clock can be set back while a stage runs; the lower bound of 0 keeps such a stage
  // from getting a negative duration.
  context.telemetry->recordStage({.command = command,
                                  .detail = detail,
                                  .stage = std::string(rawValue(stage)),
                                  .startedAt = startedAt,
                                  .durationSeconds = std::max(std::chrono::duration<double>(now - startedAt).count(), 0.0),
                                  .thermalStateAtStart = thermal,
                                  .thermalStateAtEnd = thermal,
                                  .succeeded = succeeded});
}

std::int64_t notePlannedPairsForMatcher(const ReconstructionRunContext& context,
                                        const std::vector<std::string>& imageNames, ReconstructionMatchingMode mode,
                                        std::int64_t sequenceOverlap) {
  auto evidence = plannedPairsForMatcher(imageNames, rawValue(mode), sequenceOverlap);
  // The count has to be taken before the evidence is moved into the recorder.
  const auto count = static_cast<std::int64_t>(evidence.size());
  if (context.telemetry) context.telemetry->recordPlannedPairs(std::move(evidence));
  if (context.budget) context.budget->recordPlannedPairCount(count);
  return count;
}

}  // namespace ot
