// ProjectWorkspaceProcessing: reconstruction runs, from their start to their ending, and the
// training context a finished run leaves.
#include "app/processing/project_workspace_processing.h"

#include <utility>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/processing/event_batch.h"
#include "app/processing/workspace_processing_support.h"
#include "app/projects/project_store_error.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

using namespace workspace_processing;

// ---- Reconstruction ------------------------------------------------------------------------------

ReconstructionRunOptions ProjectWorkspaceProcessing::workspaceRunOptions() {
  // Nothing here reads this object's state, and it should stay that way: the launch calls this
  // from inside the spawned task, not on the main thread. Each run started from this class gets
  // these same options, whether it was started by hand or by full auto.
  ReconstructionRunOptions options;
  options.featureSettings = {1200, 1024};
  options.mapperMode = ReconstructionMapperMode::global;
  options.viewGraphCalibrationEnabled = true;
  options.adaptiveRepairEnabled = true;
  options.adaptiveRescueEnabled = true;
  options.acceptancePolicy = ReconstructionAcceptancePolicy::disabled;
  options.cameraGroupingMode = ReconstructionCameraGroupingMode::automatic;
  options.featureComputeMode = ReconstructionFeatureComputeMode::gpu;
  options.guidedMatchingEnabled = false;
  options.sequenceOverlap = 10;
  options.pairGraphAblationMode = ReconstructionPairGraphAblationMode::none;
  options.workCacheEnabled = true;
  options.resourceBudgetEnabled = false;
  return options;
}

// Checks that a run can start, claims the processing activity, then hands over to
// launchReconstructionRun. A given project takes precedence over the current one. The early
// returns for no sources, an already running project and a refused claim leave the full auto
// fields as they were.
void ProjectWorkspaceProcessing::startReconstruction(bool fromFullAuto, std::optional<OrvaleProject> given) {
  const OrvaleProject project = given ? *given : currentProject();
  if (project.sourcesExcludingExtractedFrames().empty()) return;
  if (isRunning(project.id, false)) return;
  if (!services_.reconstruction->hasExecutableTool("colmap")) {
    updateReconstructionState(project.id, transition::markReconstructionToolsMissing);
    setSelectedStep(PipelineStep::reconstruct, project.id);
    // Another project's full auto is not this start's to end.
    if (fromFullAuto || fullAutoProjectID_ == project.id || !fullAutoProjectID_) clearFullAutoState();
    // Only a full auto start arrives with an activity already held, so only it has one to give
    // back. A manual start has claimed nothing at this point.
    if (fromFullAuto) store_.endProcessingActivity(project.id);
    notifyShown();
    return;
  }
  // Full auto switches the activity it already holds, while a manual start has to begin a new one.
  // The fields below are written only after the claim succeeds, so a refused start cannot
  // overwrite the state of the work that holds it.
  const bool claimed = fromFullAuto ? store_.switchProcessingActivity(Kind::reconstructing, project.id)
                                    : store_.beginProcessingActivity(Kind::reconstructing, project.id);
  if (!claimed) return;
  isFullAutoRunning_ = fromFullAuto;
  fullAutoProjectID_ = fromFullAuto ? std::optional<Uuid>(project.id) : std::nullopt;
  fullAutoStage_ = fromFullAuto ? std::optional<FullAutoStage>(FullAutoStage::reconstruct) : std::nullopt;
  activeReconstructionProjectID_ = project.id;
  setSelectedStep(PipelineStep::reconstruct, project.id);
  launchReconstructionRun(project, fromFullAuto);
}

// Expects the activity to be claimed already. It drops what the last run left for training,
// installs a new task as the current one and spawns the work. Exactly one of
// finishReconstructionRun and endReconstructionRunWithError is then posted for the run's ending.
void ProjectWorkspaceProcessing::launchReconstructionRun(const OrvaleProject& project, bool fromFullAuto) {
  const port::TelemetryBegin telemetry = services_.telemetry->beginOperation("reconstruction_started");
  if (processTask_) processTask_->cancel();
  // The stored context and authorization belong to the previous result. Erasing them before the
  // run starts keeps training from picking them up while their replacement is being computed.
  contextByID_.erase(project.id);
  authorizationByID_.erase(project.id);
  if (pendingTrainingPrompt_) {
    pendingTrainingPrompt_.reset();
    emit pendingChanged();
  }
  resetProjectTrainingState(project.id);
  // The new handle is stored before the spawn, because posted events and endings compare their run
  // id with processTask_ and are dropped when it does not match.
  const TaskHandle task = newTask();
  processTask_ = task;
  activeReconstructionProjectID_ = project.id;
  setSelectedStep(PipelineStep::reconstruct, project.id);
  const Timestamp started = now();
  updateReconstructionState(project.id, [&](ReconstructionWorkspaceState& s) {
    transition::markReconstructionStarting(s, started);
  });
  const std::uint64_t runId = task.id;
  // The project is captured by value, since the task outlives this call and the caller's
  // reference.
  spawn(task, [this, runId, project, fromFullAuto, telemetry](const CancellationToken& token) {
    const Uuid id = project.id;
    // The tool's mapper prints hundreds of lines a second, each an event, and every change of
    // the shown state re-evaluates the views: the main thread takes all the events that came
    // since its last turn at once, in order, and announces them as one change. The runner never
    // waits for the main thread.
    auto pending = std::make_shared<EventBatch<ReconstructionEvent>>();
    // If 300 events arrive before the main thread takes its turn, the first posts that turn and
    // the other 299 only join the batch. The turn then applies all 300 inside one state update.
    auto onEvent = [this, runId, id, pending](const ReconstructionEvent& event) {
      if (!pending->add(event)) return;  // a turn that takes it is already posted
      post([this, runId, id, pending] {
        const std::vector<ReconstructionEvent> events = pending->take();
        if (!holds(processTask_, runId)) return;  // a superseded run's late events
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          for (const ReconstructionEvent& one : events) applyReconstructionEvent(s, one);
        });
      });
    };
    try {
      ReconstructionResult result = services_.reconstruction->runReconstruction(
          project, ReconstructionMatchingMode::automatic, workspaceRunOptions(), onEvent, token);
      post([this, runId, project, fromFullAuto, telemetry, result = std::move(result)] {
        finishReconstructionRun(runId, project, fromFullAuto, telemetry, result);
      });
    } catch (const CancellationError&) {
      // An empty failure marks a cancelled run. This handler comes before the general one so that
      // a cancellation is not reported as a failure with a message.
      post([this, runId, id, telemetry] { endReconstructionRunWithError(runId, id, telemetry, std::nullopt); });
    } catch (const std::exception& e) {
      // The message is built here, because the exception is gone by the time the posted call runs.
      post([this, runId, id, telemetry, message = userFacingDescription(e)] {
        endReconstructionRunWithError(runId, id, telemetry, message);
      });
    }
  });
}

void ProjectWorkspaceProcessing::finishReconstructionRun(std::uint64_t runId, const OrvaleProject& project,
                                                         bool fromFullAuto, const port::TelemetryBegin& telemetry,
                                                         const ReconstructionResult& result) {
  // Telemetry is closed before the check below, so a superseded run still ends the operation it
  // began.
  services_.telemetry->endOperation("reconstruction_completed", telemetry,
                                    {{"outcome", std::string(rawValue(result.outcome))}});
  if (!holds(processTask_, runId)) return;
  const Uuid id = project.id;
  // The context is reloaded before the state shows the run as finished and before full auto asks
  // for training, so both find the new run's context in place.
  reloadTrainingContext(project, result.manualTrainingDatasetURL);
  const Timestamp finished = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    applyReconstructionFinished(s, result, finished);
  });
  activeReconstructionProjectID_.reset();
  // The finished run lets go of its handle before training is requested, so it no longer counts as
  // the current task.
  processTask_.reset();
  if (fromFullAuto && isTrainingEngineAvailable()) {
    // On this path the processing activity is not ended here: full auto goes on holding it into
    // training. Only the other branch releases it.
    fullAutoStage_ = FullAutoStage::train;
    requestTraining(true, currentProjectOr(project));
  } else {
    if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
    store_.endProcessingActivity(id);
  }
  notifyShown();
}

// Settles a run that threw. A failure text means it failed, and no text means it was cancelled.
void ProjectWorkspaceProcessing::endReconstructionRunWithError(std::uint64_t runId, const Uuid& id,
                                                               const port::TelemetryBegin& telemetry,
                                                               std::optional<std::string> failure) {
  services_.telemetry->endOperation("reconstruction_failed", telemetry, kFailureStage);
  if (!holds(processTask_, runId)) return;  // replaced or cleared: its state is no longer this run's
  const Timestamp ended = now();
  if (failure) {
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
      transition::markReconstructionFailed(s, *failure, ended);
    });
  } else {
    // Read before the update, as this flag is what separates a stop asked for through
    // stopReconstruction from any other cancellation.
    const bool stopRequested = reconstructionState(id).isStoppingProcess;
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
      transition::markReconstructionCancelled(s, stopRequested, ended);
    });
  }
  if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
  processTask_.reset();
  if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
  store_.endProcessingActivity(id);
  notifyShown();
}

// Rebuilds the project's training context from the decision report on disk. Afterwards
// contextByID_ holds either the newly resolved context or no entry, never the earlier one.
void ProjectWorkspaceProcessing::reloadTrainingContext(const OrvaleProject& project,
                                                       const std::optional<std::filesystem::path>& manualDataset) {
  const std::filesystem::path file = ReconstructionDecisionArtifactStore::decisionReportURL(project.url);
  std::optional<ReconstructionDecisionReport> report;
  std::error_code error;
  // With the error code overload, a failed check does not throw and counts as a missing file. The
  // authorization is then still asked, with an empty report. A report that exists but cannot be
  // read or parsed instead erases the context and returns.
  if (std::filesystem::exists(file, error)) {
    try {
      report = ReconstructionDecisionReport::fromJson(parseJson(readFile(file, 64u << 20), "decision report"));
    } catch (const std::exception& e) {
      log().error(std::string("The decision report could not be read: ") + e.what());
      contextByID_.erase(project.id);
      return;
    }
  }
  std::optional<port::TrainingContext> context = services_.authorization->resolve(report, project.url);
  if (context && manualDataset) {
    // The relative path is appended part by part, so "a/b" gives the project folder, then a, then
    // b. The run's own dataset path replaces the resolved one only when both standardize to the
    // same location. A different dataset leaves the context unchanged.
    std::filesystem::path candidate = project.url;
    for (const auto& part : std::filesystem::path(context->datasetRelativePath)) candidate /= part;
    if (standardizedPath(candidate) == standardizedPath(*manualDataset)) context->datasetURL = *manualDataset;
  }
  if (context) {
    contextByID_[project.id] = std::move(*context);
  } else {
    contextByID_.erase(project.id);
  }
}

// ---- Stopping a reconstruction -------------------------------------------------------------------

void ProjectWorkspaceProcessing::stopReconstruction() {
  // Acts on the shown project's state, and does nothing unless its process is running.
  if (!recon_.processState.isRunning()) return;
  clearFullAutoState();
  // A repeated stop request does not mark the state or cancel the task a second time.
  if (recon_.isStoppingProcess) {
    notifyShown();
    return;
  }
  // The stopping mark is set before the cancel, because the run's ending reads it to record that
  // the stop was requested.
  updateReconstructionState(shown_.id, transition::markReconstructionStopping);
  // The handle stays: the run settles its own stopped ending once the tool is gone.
  if (processTask_) processTask_->cancel();
  notifyShown();
}

}  // namespace ot
