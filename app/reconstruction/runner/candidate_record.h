#pragma once
// The per-candidate record that the candidate evaluation and the decision read: the annotated
// input manifest, the telemetry snapshot, the observability report and the resource evaluation.

#include <filesystem>
#include <optional>

#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/run_context.h"

namespace ot {

// The run's recorder as a snapshot, or an empty one starting at `startedAt` without a recorder.
ReconstructionTelemetrySnapshot telemetrySnapshotOf(const ReconstructionRunContext& context, Timestamp startedAt);

// Checkpoints the database, builds the observability report and fills the resource evaluation
// from it (or from the database when there is none). `reused` marks features and matches that
// were computed once for several candidates. Never throws.
ReconstructionCandidateExecution assembleCandidateExecution(const ReconstructionRunContext& context,
                                                            const std::filesystem::path& workspace,
                                                            const std::filesystem::path& sparseOutput,
                                                            const std::optional<ReconstructionHealthReport>& healthReport,
                                                            const ReconstructionInputManifest& annotatedManifest,
                                                            const std::filesystem::path& database, Timestamp startedAt,
                                                            bool reused);

// The record of a shared-sequence candidate (features and matches reused); writes nothing.
ReconstructionCandidateExecution makeSharedSequenceCandidateExecution(
    const ReconstructionRunContext& context, const std::filesystem::path& workspace,
    const std::filesystem::path& sparseOutput, const std::optional<ReconstructionHealthReport>& healthReport,
    const ReconstructionInputManifest& inputManifest, const std::filesystem::path& database, Timestamp startedAt);

}  // namespace ot
