/*
 * Takes one matching mode from a project's photos to a finished candidate record. executeCandidate
 * stages the photos, plans the cameras and extracts features into a fresh database; adaptive mode
 * then goes to the runner it was given, while the other modes match, map, check and level here.
 * Both ways meet again to annotate the input manifest and assemble the result. The steps hand work
 * on through the database and the sparse folder, so their order matters. Progress events climb
 * from 0.13 towards 0.97 along the way.
 */
#include "app/reconstruction/runner/candidate_execution.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/telemetry_notes.h"
#include "app/reconstruction/runner/candidate_record.h"
#include "app/reconstruction/runner/mapper_fallback.h"
#include "app/reconstruction/runner/pair_graph_ablation_run.h"
#include "app/reconstruction/runner/staging.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// Keeps time estimates within limits. For features, 4 photos give 33 seconds, raised to 35; 100
// give 153, kept; 2000 give 2528, cut to 1800.
double clampEstimate(double x, double lo, double hi) {
  if (x <= lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Called only once staging has returned, hence the fixed success; if staging throws, no
// observation is made. Without telemetry it does nothing.
void recordStagingObservation(const ReconstructionRunContext& context, Timestamp startedAt) {
  if (!context.telemetry) return;
  ReconstructionStageObservation observation;
  observation.command = "stage_input_images";
  observation.detail = "Preparing photos";
  observation.stage = "photos";
  observation.startedAt = startedAt;
  // The system clock can be set back during staging, so a negative duration is cut to 0.
  observation.durationSeconds =
      std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now() - startedAt).count());
  // The host is sampled once, after staging, and that one reading serves as both start and end.
  observation.thermalStateAtStart = observation.thermalStateAtEnd = thermalStateText(context.hostInfo());
  observation.succeeded = true;
  context.telemetry->recordStage(std::move(observation));
}

}  // namespace

// Has the parameters executeCandidate passes to its adaptive runner and always throws. Handed in
// as that runner, it ends an adaptive candidate after feature extraction; the other modes don't
// call it.
ReconstructionAttemptResult adaptiveSparseUnavailable(const ReconstructionRunContext&, const fs::path&,
                                                      const ReconstructionWorkspace&, const fs::path&,
                                                      const StagedReconstructionImages&,
                                                      const ReconstructionCameraGroupPlan&, const fs::path&,
                                                      const ReconstructionRunOptions&, const ReconstructionEventHandler&,
                                                      const CancellationToken&) {
  throw std::runtime_error("Adaptive matching is not available in this build yet.");
}

// The working folder must belong to this candidate, as its old database is deleted and its sparse
// folder is filled. Outside adaptive mode it returns only if the mapper left a usable model; a
// tool, staging or cancellation error passes through to the caller.
ReconstructionCandidateExecution executeCandidate(const ReconstructionRunContext& context, const fs::path& tool,
                                                  const ReconstructionWorkspace& workspace, const OrvaleProject& project,
                                                  ReconstructionMatchingMode mode,
                                                  const ReconstructionRunOptions& options,
                                                  const ReconstructionEventHandler& onEvent,
                                                  const CancellationToken& cancellation,
                                                  const AdaptiveSparseRunner& runAdaptiveSparse) {
  // Refused before anything is staged, so a caller that forgot to resolve the mode leaves the
  // working folder untouched.
  if (mode == ReconstructionMatchingMode::automatic)
    throw std::invalid_argument("A candidate runs one resolved matching mode, never the automatic one.");
  const auto startedAt = std::chrono::system_clock::now();
  const auto& w = workspace.workingURL;
  const auto staged = stageInputImages(project, w, onEvent, cancellation);
  recordStagingObservation(context, startedAt);

  const auto database = w / "database.db";
  const auto sparse = w / "sparse";
  fs::create_directories(sparse);
  {
    std::error_code ignored;
    // Extraction must start from an empty database, or rows from an earlier attempt in this folder
    // would mix with the new ones. A file that isn't there is no error.
    fs::remove(database, ignored);
  }
  const auto n = static_cast<std::int64_t>(staged.images.size());
  const double count = static_cast<double>(n);

  // One time is shared by the plan and its progress entry, whose fraction is already 1.0 because
  // planning is over when the event goes out.
  const auto now = std::chrono::system_clock::now();
  const auto plan = options.cameraGroupingMode == ReconstructionCameraGroupingMode::sharedSingleCamera
                        ? makeSharedCameraGroupPlan(staged.cameraGroupInputs(), "shared-single-camera-for-sequence", now)
                        : makeAutomaticCameraGroupPlan(staged.cameraGroupInputs(), now);
  writeCameraGroupPlan(plan, w);
  const auto groups = std::to_string(plan.groupCount);
  const std::string plural = plan.groupCount == 1 ? "" : "s";
  onEvent({0.13, "Planning cameras",
           "Camera grouping: " + groups + " group" + plural + ", " + plan.featureExtractorStrategy + "; SIFT " +
               (options.featureComputeMode == ReconstructionFeatureComputeMode::cpu ? "cpu" : "gpu") +
               "; guided matching " + (options.guidedMatchingEnabled ? "on" : "off") + "; sequence overlap " +
               std::to_string(options.sequenceOverlap),
           ReconstructionSubprocessProgress{.id = "camera-planner",
                                            .stage = ReconstructionProcessStage::photos,
                                            .title = "Planning cameras",
                                            .detail = groups + " camera group" + plural,
                                            .fraction = 1.0,
                                            .startedAt = now,
                                            .updatedAt = now,
                                            .estimatedDurationSeconds = 3}});

  if (const auto note = singleCameraDeclinedNote(plan)) onEvent({0.13, "Planning cameras", *note, std::nullopt});

  runToolCommand(context,
                 {.executableURL = tool,
                  .arguments = featureExtractorArguments(database, staged.directoryURL, plan, options,
                                                         context.hostInfo()),
                  .title = "Finding image features",
                  .progressStart = 0.14,
                  .totalUnitCount = n,
                  .progressEnd = 0.34,
                  .expectedDurationSeconds = clampEstimate(1.25 * count + 28, 35, 1800)},
                 onEvent, cancellation);

  // Stays empty if health can't be computed; the gate, manifest and record below all accept that.
  std::optional<ReconstructionHealthReport> health;
  if (mode == ReconstructionMatchingMode::adaptiveSparse) {
    // The runner fills the sparse folder itself and only its health report is taken. The
    // acceptance gate and leveling further down belong to the other branch and don't run after it.
    health = runAdaptiveSparse(context, tool, workspace, database, staged, plan, sparse, options, onEvent, cancellation)
                 .healthReport;
  } else {
    std::vector<std::string> names;
    for (const auto& url : staged.imageURLs()) names.push_back(url.filename().string());
    // The planned pairs are noted before matching and kept for the snapshot that follows it.
    const auto planned = notePlannedPairsForMatcher(context, names, mode, options.sequenceOverlap);
    runToolCommand(context,
                   {.executableURL = tool,
                    .arguments = matcherArguments(database, options.guidedMatchingEnabled, options.sequenceOverlap,
                                                  mode, context.hostInfo()),
                    .title = "Matching views",
                    .progressStart = 0.34,
                    .progressEnd = 0.58,
                    .expectedDurationSeconds = clampEstimate(0.75 * count + 24, 30, 1200)},
                   onEvent, cancellation);
    // Belongs between matching and calibration: the matcher's results are in the database by now,
    // and the calibrator is handed that same file next.
    captureVerifiedObservationSnapshot(tool, database, w, mode, options, plan, planned);

    const double mapperExpected = clampEstimate(2.25 * count + 42, 55, 3600);
    // Without calibration the mapper's progress runs from 0.58 to 0.90. With it, the calibrator
    // takes 0.58 to 0.66 and the mapper starts there, so the bar neither jumps nor goes back.
    double mapperStart = 0.58;
    if (options.mapperMode == ReconstructionMapperMode::global && options.viewGraphCalibrationEnabled) {
      runViewGraphCalibrator(context, tool, database, n, 0, false, "Calibrating view graph", onEvent, 0.66, 0.58,
                             cancellation);
      mapperStart = 0.66;
    }
    runToolCommand(context,
                   {.executableURL = tool,
                    .arguments = mapperArguments(database, staged.directoryURL, sparse, std::nullopt, options, false,
                                                 context.hostInfo()),
                    .title = "Building scene",
                    .progressStart = mapperStart,
                    .totalUnitCount = n,
                    .progressEnd = 0.90,
                    .expectedDurationSeconds = mapperExpected},
                   onEvent, cancellation);

    // Resolved first because the counts, the health and the leveling all read from this folder
    // afterwards.
    ReconstructionSparseModelResolver::resolve(sparse);
    std::optional<SparseModelCounts> counts;
    try {
      counts = readSparseModelCounts(sparse);
    } catch (const std::exception&) {
    }
    // Unreadable counts and an unusable model end alike, as an empty sparse model, before any time
    // goes into health or leveling.
    if (!counts || !counts->usable()) throw ReconstructionRunnerError::emptySparseModel();
    try {
      health = computeReconstructionHealth(sparse);
    } catch (const std::exception&) {
    }
    // A second mapping is tried only when the global mapper was used, the policy is active and the
    // gate has something to object to. The health it returns replaces the old one.
    if (options.mapperMode == ReconstructionMapperMode::global &&
        options.acceptancePolicy != ReconstructionAcceptancePolicy::disabled &&
        !evaluateAcceptanceGate(health, n).empty())
      health = runIncrementalMapperFallback(context, tool, w, database, staged, sparse, health, n, std::nullopt,
                                            onEvent, cancellation);
    // Runs after the fallback, so the verdict is on the model that will be kept and not on the
    // first attempt.
    applyAcceptanceGate(health, n, options.acceptancePolicy, onEvent);

    onEvent({0.95, "Leveling scene", std::nullopt, std::nullopt});
    // Leveling is optional. If it throws, the reason goes out as an event and the candidate
    // continues with its health as already computed.
    try {
      const auto level = autoLevelReconstruction(sparse / "0", staged.directoryURL, readAutoLevelMetadata);
      onEvent({0.97, level.status == ReconstructionAutoLevelResult::Status::applied ? "Scene leveled" : "Checking scene level",
               autoLevelSummaryText(level), std::nullopt});
    } catch (const std::exception& error) {
      onEvent({0.97, "Checking scene level", std::string("Scene auto-level skipped: ") + error.what(), std::nullopt});
    }
  }

  // Needs the final health, since that decides each photo's registration status. Without a report,
  // staged photos that weren't excluded are marked omitted.
  const auto manifest = annotateInputManifest(staged.inputManifest, health);
  writeInputManifest(w, manifest);
  return assembleCandidateExecution(context, w, sparse, health, manifest, database, startedAt, false);
}

}  // namespace ot
