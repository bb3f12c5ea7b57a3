/*
 * Gathers what is known about one finished candidate into a single record. The database is
 * checkpointed first, then an observability report is built from it, the manifest, the health
 * report and the telemetry snapshot. That report supplies the resource figures when it exists;
 * otherwise they come from counts queried directly from the database and from the clock.
 * Candidates on a shared sequence take the same path, with their manifest annotated first and
 * their features and matches marked as reused.
 */
#include "app/reconstruction/runner/candidate_record.h"

#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/resource_budget.h"

namespace ot {

ReconstructionTelemetrySnapshot telemetrySnapshotOf(const ReconstructionRunContext& context, Timestamp startedAt) {
  if (context.telemetry) return context.telemetry->snapshot();
  ReconstructionTelemetrySnapshot snapshot;
  snapshot.startedAt = startedAt;
  return snapshot;
}

ReconstructionCandidateExecution assembleCandidateExecution(const ReconstructionRunContext& context,
                                                            const std::filesystem::path& workspace,
                                                            const std::filesystem::path& sparseOutput,
                                                            const std::optional<ReconstructionHealthReport>& healthReport,
                                                            const ReconstructionInputManifest& annotatedManifest,
                                                            const std::filesystem::path& database, Timestamp startedAt,
                                                            bool reused) {
  const auto snapshot = telemetrySnapshotOf(context, startedAt);
  checkpointAndVerifyDatabase(database);
  auto report = makeCandidateObservabilityReport(database, annotatedManifest, healthReport, snapshot);

  // These stay empty when the database can't be opened, so an unknown count isn't mistaken for
  // zero.
  std::optional<std::int64_t> size, matched, verified;
  if (auto connection = openReconstructionDatabase(database)) {
    size = fileSizeBytes(database);
    // A pair can have a row in the table and still hold no matches; `rows > 0` leaves such pairs
    // out of both counts.
    matched = queryInt64(*connection, "SELECT COUNT(*) FROM matches WHERE rows > 0");
    verified = queryInt64(*connection, "SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0 AND config > 0");
  }

  ReconstructionResourceEvaluation evaluation;
  evaluation.reusedFeatures = reused;
  evaluation.reusedMatches = reused;
  const auto currentThermal = currentReconstructionThermalState(context.hostInfo());
  if (report) {
    const auto& r = report->resources;
    evaluation.totalWallTimeSeconds = r.totalWallTimeSeconds;
    evaluation.stageWallTimeSeconds = r.stageWallTimeSeconds;
    evaluation.peakMemoryBytes = r.peakMemoryBytes;
    // The report's own size wins; the size measured above only fills a gap.
    evaluation.databaseSizeBytes = r.finalDatabaseSizeBytes ? r.finalDatabaseSizeBytes : size;
    evaluation.plannedPairCount = report->plannedPairCount;
    evaluation.matchedPairCount = report->matchedPairCount;
    evaluation.verifiedPairCount = report->verifiedPairCount;
    // A thermal value that the enum doesn't recognise, or none at all, falls back to the state
    // read just now.
    evaluation.thermalState = enumFromRawValue<ReconstructionThermalState>(r.maximumThermalState).value_or(currentThermal);
  } else {
    // The system clock can be set back during a run: a start that now lies 5 seconds ahead would
    // give -5, which becomes 0. Planned pairs, stage times and peak memory stay unset on this
    // branch.
    evaluation.totalWallTimeSeconds =
        std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now() - startedAt).count());
    evaluation.databaseSizeBytes = size;
    evaluation.matchedPairCount = matched;
    evaluation.verifiedPairCount = verified;
    evaluation.thermalState = currentThermal;
  }
  // The values are matched to the record's fields by position, so their order must follow its
  // declaration. `report` is moved from only here, after its resources were copied into
  // `evaluation`.
  return {workspace, database, sparseOutput, healthReport, annotatedManifest, evaluation, std::move(report), snapshot};
}

ReconstructionCandidateExecution makeSharedSequenceCandidateExecution(
    const ReconstructionRunContext& context, const std::filesystem::path& workspace,
    const std::filesystem::path& sparseOutput, const std::optional<ReconstructionHealthReport>& healthReport,
    const ReconstructionInputManifest& inputManifest, const std::filesystem::path& database, Timestamp startedAt) {
  return assembleCandidateExecution(context, workspace, sparseOutput, healthReport,
                                    annotateInputManifest(inputManifest, healthReport), database, startedAt, true);
}

}  // namespace ot
