/*
 * Runs the external tool's commands for one attempt and judges what they leave on disk. Each step
 * takes its paths, options and service callbacks from the attempt context, and the tool steps wrap
 * their arguments in a command with a progress range and an expected duration. State passes
 * between steps through files: import and calibration are pointed at the same database, the mapper
 * gets that database plus an attempt folder, and evaluation reads that folder. Pairs therefore
 * have to be imported before a solve can use them, and evaluation has to follow the solve.
 */
#include "app/reconstruction/adaptive/adaptive_solve_steps.h"

#include <algorithm>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {

// The callbacks are stored and called after this function returns, so they capture the run
// context, event handler and cancellation token by value; capturing the reference parameters could
// leave them dangling. The host is passed on as a raw pointer, so the object it points to must
// outlive the returned services.
AdaptiveSparseServices AdaptiveSparseServices::standard(const ReconstructionRunContext& context,
                                                        const ReconstructionEventHandler& onEvent,
                                                        const CancellationToken& cancellation) {
  AdaptiveSparseServices services;
  services.runTool = [context, onEvent, cancellation](const ToolCommand& command) {
    runToolCommand(context, command, onEvent, cancellation);
  };
  services.resolveModel = [](const std::filesystem::path& root) { return ReconstructionSparseModelResolver::resolve(root); };
  services.readModelCounts = [](const std::filesystem::path& root) { return readSparseModelCounts(root); };
  services.computeHealth = [](const std::filesystem::path& root) { return computeReconstructionHealth(root); };
  services.countVerifiedPairs = [](const std::filesystem::path& database) { return countVerifiedTwoViewGeometries(database); };
  services.notePlannedPairs = [context](const ReconstructionPairPlan& plan) { ot::notePlannedPairs(context, plan); };
  services.recordStage = [context](const ReconstructionStageObservation& observation) {
    // A run may have no telemetry; observations are then dropped here, so callers can record a
    // stage without checking first.
    if (context.telemetry) context.telemetry->recordStage(observation);
  };
  services.fileDigest = [](const std::filesystem::path& file) { return sha256HexOfFile(file); };
  services.captureSnapshot = [](const std::filesystem::path& database, const std::filesystem::path& workspace,
                                const ReconstructionObservationSnapshotConfiguration& configuration) {
    ReconstructionObservationSnapshotStore::captureSnapshot(database, workspace, configuration,
                                                            std::chrono::system_clock::now());
  };
  services.makeRetrievalProvider = makeBOWRetrievalProvider;
  services.describeImages = makeImageDescriptors;
  services.level = [](const std::filesystem::path& model, const std::filesystem::path& images) {
    const auto result = autoLevelReconstruction(model, images, readAutoLevelMetadata);
    return AdaptiveLevelingOutcome{.applied = result.status == ReconstructionAutoLevelResult::Status::applied,
                                   .summary = autoLevelSummaryText(result)};
  };
  services.thermalState = [context] { return thermalStateText(context.hostInfo()); };
  services.host = context.host;
  return services;
}

// 100 pairs give 18 + 16 = 34 seconds; 40 pairs give 24.4, which is raised to 25; from 9,263 pairs
// on the upper limit applies. A negative count is treated as zero and so also gives 25.
double adaptiveImportDurationEstimate(std::int64_t pairCount) {
  return std::clamp(18 + 0.16 * static_cast<double>(std::max<std::int64_t>(pairCount, 0)), 25.0, 1500.0);
}

// 5 images give 53.25, raised to 55; 100 images give 267; from 1,582 images on the result stays at
// 3600.
double adaptiveSolveDurationEstimate(std::int64_t imageCount) {
  return std::clamp(42 + 2.25 * static_cast<double>(imageCount), 55.0, 3600.0);
}

void importAdaptivePairs(const AdaptiveAttemptContext& context, const std::filesystem::path& matchList,
                         std::int64_t pairCount, bool guidedMatching, const std::string& title,
                         AdaptiveProgressRange range) {
  const auto& services = *context.services;
  // The baseline has to be read before the tool starts, because the database may already hold
  // pairs verified by an earlier import. With 300 before and 340 now, the counter below reports 40
  // of this import's pairs. A database that cannot be counted yet gives a baseline of 0.
  const auto before = services.countVerifiedPairs(context.database).value_or(0);
  // The command carries the counter callback with it, so the callback owns copies of the path and
  // the counting function instead of referring to the context.
  const auto database = context.database;
  const auto counter = services.countVerifiedPairs;
  services.runTool({.executableURL = context.tool,
                    .arguments = {"matches_importer", "--database_path", context.database.string(),
                                  "--match_list_path", matchList.string(), "--match_type", "pairs",
                                  "--FeatureMatching.num_threads",
                                  std::to_string(toolWorkerThreadCount(services.hostInfo())),
                                  "--FeatureMatching.use_gpu", "0", "--FeatureMatching.guided_matching",
                                  guidedMatching ? "1" : "0", "--SiftMatching.cpu_brute_force_matcher", "1",
                                  "--TwoViewGeometry.min_num_inliers", "20", "--TwoViewGeometry.min_inlier_ratio",
                                  "0.22", "--TwoViewGeometry.filter_stationary_matches", "1"},
                    .title = title,
                    .progressStart = range.start,
                    .totalUnitCount = pairCount,
                    .progressEnd = range.end,
                    .expectedDurationSeconds = adaptiveImportDurationEstimate(pairCount),
                    // Pairs verified since the import began.
                    .completedUnitCounter = [database, counter, before]() -> std::optional<std::int64_t> {
                      const auto now = counter(database);
                      // A failed reading is passed on as no value, which keeps it distinct from a
                      // true count of zero new pairs.
                      if (!now) return std::nullopt;
                      return std::max<std::int64_t>(*now - before, 0);
                    }});
}

void calibrateAdaptiveViewGraph(const AdaptiveAttemptContext& context, std::int64_t pairFigure, bool fullEstimate,
                                const std::string& title, AdaptiveProgressRange range) {
  const auto& services = *context.services;
  // This figure only feeds the duration estimate; the calibrator itself is given just the
  // database. Taking the larger value covers pairs verified by earlier imports: a caller's figure
  // of 200 with 350 verified pairs is estimated as 350. If the count is unavailable, 0 stands in
  // for it.
  const auto pairs = std::max(pairFigure, services.countVerifiedPairs(context.database).value_or(0));
  services.runTool({.executableURL = context.tool,
                    .arguments = viewGraphCalibratorArguments(context.database),
                    .title = title,
                    .progressStart = range.start,
                    .progressEnd = range.end,
                    .expectedDurationSeconds = calibratorDurationEstimate(context.imageCount(), pairs, fullEstimate)});
}

void solveAdaptiveAttempt(const AdaptiveAttemptContext& context, const std::filesystem::path& attemptFolder,
                          const std::optional<std::filesystem::path>& imageList, const std::string& title,
                          AdaptiveProgressRange range) {
  // The folder must exist before the mapper is started with it as output. An existing folder is
  // accepted and its contents are left in place.
  std::filesystem::create_directories(attemptFolder);
  const auto& services = *context.services;
  services.runTool({.executableURL = context.tool,
                    .arguments = mapperArguments(context.database, context.staged->directoryURL, attemptFolder,
                                                 imageList, *context.options, true, services.hostInfo()),
                    .title = title,
                    .progressStart = range.start,
                    .totalUnitCount = context.imageCount(),
                    .progressEnd = range.end,
                    .expectedDurationSeconds = adaptiveSolveDurationEstimate(context.imageCount())});
}

ReconstructionAttemptResult evaluateAdaptiveAttempt(const AdaptiveAttemptContext& context,
                                                    const std::filesystem::path& attemptFolder) {
  const auto& services = *context.services;
  // The returned path is ignored; resolving comes first for its effect on the folder, and the
  // counts read next decide whether the attempt holds a model.
  services.resolveModel(attemptFolder);
  std::optional<SparseModelCounts> counts;
  // An exception while reading and a missing result are handled alike: both leave the counts empty
  // and end in the emptySparseModel error below.
  try {
    counts = services.readModelCounts(attemptFolder);
  } catch (...) {
    counts.reset();
  }
  if (!counts || !counts->usable()) throw ReconstructionRunnerError::emptySparseModel();
  ReconstructionAttemptResult attempt{.outputURL = attemptFolder};
  // Unlike the counts, health is optional, so a failure here does not discard a model that has
  // already passed the usability check.
  try {
    attempt.healthReport = services.computeHealth(attemptFolder);
  } catch (...) {
    // The attempt stays a candidate without a report.
  }
  return attempt;
}

}  // namespace ot
