/*
 * Connects the reconstruction strategy to the functions that do the work. The strategy calls out
 * through a table of callables; the builder here fills that table, mostly with thin adapters that
 * split the run scope into its context and cancellation token and put the arguments in the order
 * the target expects. The shorter run entry at the end keeps one such table for the whole process
 * and passes it to the entry that takes services explicitly, which is also how a different table
 * can be put in its place.
 */
#include "app/reconstruction/strategy/default_services.h"

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "app/media/readers/video_reader.h"
#include "app/reconstruction/adaptive/adaptive_pipeline.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/evaluation/decision_policy.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/judgement/candidate_evaluation.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/runner/candidate_execution.h"
#include "app/reconstruction/runner/candidate_record.h"
#include "app/reconstruction/runner/mapper_fallback.h"
#include "app/reconstruction/runner/pair_graph_ablation_run.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/runner/staging.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {

namespace fs = std::filesystem;

// The adapters capture nothing, so the table holds no state of a run and can serve many runs. What
// belongs to one run arrives through the scope argument of each call.
ReconstructionStrategyServices makeReconstructionStrategyServices() {
  ReconstructionStrategyServices s;
  s.bundledToolURL = [](const std::string& name) { return bundledToolURL(name); };
  s.describeReconstructionInput = describeReconstructionInput;
  // The adapter returns nothing, so a caller learns of a failed command only through an exception.
  s.runToolCommand = [](const ReconstructionRunScope& scope, const ToolCommand& command,
                        const ReconstructionEventHandler& onEvent) {
    runToolCommand(scope.context, command, onEvent, scope.cancellation);
  };
  s.runViewGraphCalibrator = [](const ReconstructionRunScope& scope, const fs::path& tool, const fs::path& database,
                                std::int64_t imageCount, std::int64_t pairCountHint, bool longEstimate,
                                const std::string& title, const ReconstructionEventHandler& onEvent, double progressEnd,
                                double progressStart) {
    // The token comes last here, after the progress range, and that range is given with its end
    // before its start. Both are plain doubles, so a swap would compile unnoticed.
    runViewGraphCalibrator(scope.context, tool, database, imageCount, pairCountHint, longEstimate, title, onEvent,
                           progressEnd, progressStart, scope.cancellation);
  };
  s.featureExtractorArguments = [](const fs::path& database, const fs::path& images,
                                   const ReconstructionCameraGroupPlan& cameraPlan,
                                   const ReconstructionRunOptions& options) {
    return featureExtractorArguments(database, images, cameraPlan, options);
  };
  s.matcherArguments = [](const fs::path& database, bool guided, std::int64_t overlap,
                          ReconstructionMatchingMode mode) {
    return matcherArguments(database, guided, overlap, mode);
  };
  s.mapperArguments = [](const fs::path& database, const StagedReconstructionImages& staged, const fs::path& output,
                         const std::optional<fs::path>& imageList, const ReconstructionRunOptions& options,
                         bool extraGlobalArguments) {
    // The mapper needs just the staged folder, so the adapter takes that out of the staging
    // record.
    return mapperArguments(database, staged.directoryURL, output, imageList, options, extraGlobalArguments);
  };
  s.executeCandidate = [](const ReconstructionRunScope& scope, const fs::path& tool,
                          const ReconstructionWorkspace& workspace, const OrvaleProject& project,
                          ReconstructionMatchingMode mode, const ReconstructionRunOptions& options,
                          const ReconstructionEventHandler& onEvent) {
    // The adaptive sparse runner is supplied here, so the strategy does not need to know of it.
    // Manual runs and the candidate loop both come through this adapter.
    return executeCandidate(scope.context, tool, workspace, project, mode, options, onEvent, scope.cancellation,
                            standardAdaptiveSparseRunner());
  };
  s.stageInputImages = [](const ReconstructionRunScope& scope, const OrvaleProject& project, const fs::path& working,
                          const ReconstructionEventHandler& onEvent) {
    // Only the token is taken from the scope; staging gets neither the budget nor the telemetry of
    // the run.
    return stageInputImages(project, working, onEvent, scope.cancellation);
  };
  // Assigned without an adapter, which works as long as the function's parameters fit the
  // member's. A change to either signature shows up here at compile time.
  s.candidateDatabaseURL = candidateDatabaseURL;
  s.captureVerifiedObservationSnapshot = captureVerifiedObservationSnapshot;
  s.runPairGraphAblation = [](const ReconstructionRunScope& scope, ReconstructionPairGraphAblationMode mode,
                              const fs::path& tool, const fs::path& working, const fs::path& database,
                              const StagedReconstructionImages& staged,
                              const std::vector<ReconstructionPlannedPairEvidence>& planned,
                              const ReconstructionEventHandler& onEvent) {
    return runPairGraphAblation(scope.context, mode, tool, working, database, staged, planned, onEvent,
                                scope.cancellation);
  };
  s.readDatabaseSnapshot = [](const ReconstructionRunScope& scope, const fs::path& workspace, const fs::path& sparse,
                              const std::optional<ReconstructionHealthReport>& health,
                              const ReconstructionInputManifest& manifest, const fs::path& database,
                              Timestamp startedAt) {
    // Builds a candidate execution from the shared sequence run, taking its files, health,
    // manifest and start time together. It receives no cancellation token, so a cancellation is
    // not seen by way of this call's arguments.
    return makeSharedSequenceCandidateExecution(scope.context, workspace, sparse, health, manifest, database,
                                                startedAt);
  };
  s.runMapperFallback = [](const ReconstructionRunScope& scope, const fs::path& tool, const fs::path& working,
                           const fs::path& database, const StagedReconstructionImages& staged,
                           const fs::path& sparse, const std::optional<ReconstructionHealthReport>& health,
                           std::int64_t imageCount, const std::optional<fs::path>& imageList,
                           const ReconstructionEventHandler& onEvent) {
    // Unlike the mapper arguments, the fallback gets the whole staging record, together with the
    // sparse folder and health report of the attempt before it.
    return runIncrementalMapperFallback(scope.context, tool, working, database, staged, sparse, health, imageCount,
                                        imageList, onEvent, scope.cancellation);
  };
  s.autoLevel = [](const fs::path& model, const fs::path& images) {
    const auto result = autoLevelReconstruction(model, images, readAutoLevelMetadata);
    // Reduces the result to what the strategy needs: each status other than `applied` becomes
    // false, and the summary text is made in both cases.
    return ReconstructionAutoLevelOutcome{.applied = result.status == ReconstructionAutoLevelResult::Status::applied,
                                          .summary = autoLevelSummaryText(result)};
  };
  s.reportDenseFrameProgress = [](const VideoFrameExtractionProgress& progress,
                                  const ReconstructionEventHandler& onEvent) {
    reportDenseVideoFrameProgress(progress.completedFrames, progress.totalFrames, progress.detail, onEvent);
  };
  s.evaluateCandidateExecution = [](const std::string& id, const ReconstructionCandidateExecution& execution) {
    return evaluateCandidateExecution(id, execution);
  };
  s.makeFailedCandidateEvaluation = [](const ReconstructionAutomaticCandidate& candidate, const OrvaleProject& project,
                                       const std::string& text) {
    return makeFailedCandidateEvaluation(candidate, project, text);
  };
  s.decide = [](const ReconstructionCandidateEvaluation& evaluation) {
    // The policy is fixed here, so the candidate loop and the conclusion judge an evaluation by
    // the same rules.
    return ReconstructionCandidateSelector::decide(evaluation, kBuiltInDecisionPolicy);
  };
  s.select = [](const std::vector<ReconstructionCandidateDecision>& decisions,
                const std::optional<std::string>& protectedBaselineID) {
    // Selection works on finished decisions and takes no policy of its own. The baseline id is
    // empty when no protected baseline was tried.
    return ReconstructionCandidateSelector::select(decisions, protectedBaselineID);
  };
  // Publishing moves the working folder into the final place, so the working path must not be
  // relied on afterwards.
  s.publish = [](const fs::path& working, const fs::path& finalFolder) { replaceByMoving(working, finalFolder); };

  s.makeSharedCameraGroupPlan = [](const std::vector<ReconstructionCameraGroupInput>& inputs,
                                   const std::string& strategy, Timestamp now) {
    return makeSharedCameraGroupPlan(inputs, strategy, now);
  };
  s.makeAutomaticCameraGroupPlan = [](const std::vector<ReconstructionCameraGroupInput>& inputs, Timestamp now) {
    return makeAutomaticCameraGroupPlan(inputs, now);
  };
  s.writeCameraGroupPlan = writeCameraGroupPlan;
  s.resolveSparseModel = ReconstructionSparseModelResolver::resolve;
  s.readSparseModelCounts = [](const fs::path& output) { return readSparseModelCounts(output); };
  s.computeReconstructionHealth = computeReconstructionHealth;
  s.writeImageList = [](const std::vector<fs::path>& urls, const std::set<std::string>& excluded,
                        const fs::path& file) {
    // The strategy keeps excluded names in an ordered set while the writer takes an unordered one,
    // so the names are copied for each call.
    writeImageList(urls, std::unordered_set<std::string>(excluded.begin(), excluded.end()), file);
  };

  s.videoDurationSeconds = [](const fs::path& video) {
    // A video the readers refuse gives no frames; staging names it as left out with their reason.
    const auto probe = probeVideo(video);
    // NaN stands for an unknown duration. The dense frame step tests for a finite, positive value
    // and passes over such a video.
    return probe ? probe->durationSeconds : std::numeric_limits<double>::quiet_NaN();
  };
  s.countExtractedFrames = [](const fs::path& video, const fs::path& project) {
    return countExtractedFrames(video, project);
  };
  s.extractVideoKeyframes = [](const CapturePreviewItem& item, const fs::path& project,
                               VideoFrameExtractionPreset preset, std::int64_t maximum,
                               const VideoFrameExtractionProgressHandler& progress, const CancellationToken& token) {
    // Of the preview item only `url` is used, which the dense frame step sets to the path resolved
    // from the bookmark; the display fields have no effect on the extraction.
    extractVideoKeyframes(item.url, project, preset, maximum, progress, token);
  };
  return s;
}

ReconstructionResult runReconstruction(const OrvaleProject& project, const ReconstructionRunOptions& options,
                                       ReconstructionMatchingMode matchingMode,
                                       const ReconstructionEventHandler& onEvent,
                                       const CancellationToken& cancellation) {
  // Built on the first call and reused by later ones; the language guarantees that calls arriving
  // at the same time initialise it once. It is const, so no run can change the table for another.
  static const auto services = makeReconstructionStrategyServices();
  // The extra `services` argument selects the other overload, so this is no recursion. The host is
  // left to that function's default argument.
  return runReconstruction(project, options, matchingMode, onEvent, services, cancellation);
}

}  // namespace ot
