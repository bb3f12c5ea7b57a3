// The plumbing of ProjectWorkspaceProcessing (tasks, workers, posts back to the main thread), the
// shown project and its per-project records, stopping everything, clearing a project, and the
// queries the views read.
#include "app/processing/project_workspace_processing.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "app/common/logger.h"
#include "app/processing/workspace_processing_support.h"
#include "app/projects/project_store_error.h"

namespace ot {

using namespace workspace_processing;

namespace workspace_processing {

// Keeps one live copy of state for the shown project and a table of records per project id, so
// work started for a project keeps reporting into its record while another is on screen. Workers
// run off the main thread with a cancellation token, and post queues their results back. State
// changes pass through the update methods, which write the table and call notifyShown only when
// the shown copy really changed. Switching projects stores the live copies, drops what belonged to
// the project left, then loads and restores the next one. The queries combine these records with
// the store's processing activity to decide what may start.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return userFacingDescription(e);
  } catch (...) {
    return "An unknown error occurred.";
  }
}

// An exception_ptr can't be inspected directly, so it is rethrown and the matching handler gives
// the answer. The pointer must not be null, because rethrow_exception requires one that holds an
// exception.
bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The function-local static is built on first use, and C++ makes that initialization thread-safe,
// which matters because spawn also logs from worker threads.
const Logger& log() {
  static const Logger logger("processing", "workspace");
  return logger;
}

}  // namespace workspace_processing

// ---- Plumbing ------------------------------------------------------------------------------------

ProjectWorkspaceProcessing::ProjectWorkspaceProcessing(ProjectStore& store, Services services, QObject* parent)
    : QObject(parent),
      store_(store),
      services_(std::move(services)),
      mediaReload_(queuedOn(this)),
      mediaCheck_(queuedOn(this)),
      checkpointTick_(services_.makeTimer ? services_.makeTimer() : makeQtTickTimer()) {
  // Several queries read the store's activity, so its change is passed on as a change of the shown
  // state. The signal is forwarded directly, without notifyShown's media reload and checkpoint
  // poll.
  connect(&store_, &ProjectStore::processingActivityChanged, this, &ProjectWorkspaceProcessing::shownStateChanged);
}

ProjectWorkspaceProcessing::~ProjectWorkspaceProcessing() {
  // Every worker is cancelled before the first join, so they wind down side by side rather than
  // one after another. Joining in the destructor body also means the members a worker may use
  // still exist.
  for (Worker& worker : workers_) worker.cancellation->cancel();
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

ProjectWorkspaceProcessing::TaskHandle ProjectWorkspaceProcessing::newTask() {
  // The counter is raised before use, so the first id is 1 and the 0 of a default TaskHandle never
  // matches an issued run.
  return TaskHandle{++nextTaskID_, std::make_shared<CancellationSource>()};
}

void ProjectWorkspaceProcessing::spawn(const TaskHandle& task, std::function<void(const CancellationToken&)> body) {
  // Finished workers are collected only here, at the next start. The done flag is the thread's
  // last step, so this join hardly waits, while a worker still running is left alone.
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const CancellationToken token = task.cancellation->token();
  // The worker entry keeps its own reference to the cancellation source, so the destructor can
  // still cancel a run whose handle was already reset.
  workers_.push_back(Worker{std::jthread([body = std::move(body), token, done] {
                              try {
                                body(token);
                              } catch (const std::exception& e) {
                                // An exception leaving a thread function would end the program
                                // through std::terminate, so a standard one is logged here and the
                                // done flag below is still set.
                                log().fault(std::string("A processing worker ended with an error: ") + e.what());
                              }
                              // The release store pairs with the acquire load in the clean-up
                              // above: whoever sees true also sees everything the body wrote.
                              done->store(true, std::memory_order_release);
                            }),
                            done, task.cancellation});
}

void ProjectWorkspaceProcessing::post(std::function<void()> fn) {
  // The queued connection defers fn to a later turn of this object's event loop even when post is
  // called on the main thread, so fn never runs inside the caller.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

Timestamp ProjectWorkspaceProcessing::now() const {
  if (services_.clock) return services_.clock();
  return std::chrono::system_clock::now();
}

void ProjectWorkspaceProcessing::notifyShown() {
  emit shownStateChanged();
  if (!hasShown_) return;
  reloadMediaSnapshot();
  // The checkpoint poll follows the shown project's identity; a new identity restarts it.
  if (restoredProjectID_ != shown_.id) return;
  const std::string key = checkpointPollTaskID();
  // Notifications come often, for instance with each progress change. Without this test every one
  // would restart the timer. The key is stored before the refresh below, so a nested call under
  // the same identity also returns here.
  if (checkpointPollKey_ == key) return;
  checkpointPollKey_ = key;
  const OrvaleProject project = currentProject();
  // Idle projects are listed once more on the next turn; a running training every 2 seconds.
  const bool running = training_.trainingState.isRunning();
  checkpointTick_->start(running ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0),
                         [this] { checkpointPollTick(); });
  refreshTrainingCheckpoints(project, false);
}

// The signal goes out even when the same text is set twice, so a repeated failure raises the alert
// again. setShowingError, by contrast, signals only a real change.
void ProjectWorkspaceProcessing::setError(const std::string& message, std::string title) {
  errorMessage_ = message;
  errorTitle_ = std::move(title);
  isShowingError_ = true;
  emit errorChanged();
}

void ProjectWorkspaceProcessing::setShowingError(bool showing) {
  if (isShowingError_ == showing) return;
  isShowingError_ = showing;
  emit errorChanged();
}

// Both the table and the live copy are asked, because some methods edit the live copy alone and
// the two can differ for a while. Either one running is enough.
bool ProjectWorkspaceProcessing::isRunning(const Uuid& id, bool training) const {
  if (training) {
    const auto it = trainingByID_.find(id);
    if (it != trainingByID_.end() && it->second.trainingState.isRunning()) return true;
    return hasShown_ && id == shown_.id && training_.trainingState.isRunning();
  }
  const auto it = reconByID_.find(id);
  if (it != reconByID_.end() && it->second.processState.isRunning()) return true;
  return hasShown_ && id == shown_.id && recon_.processState.isRunning();
}

// ---- State records and switching -----------------------------------------------------------------

OrvaleProject ProjectWorkspaceProcessing::currentProject() const {
  // The store's record wins because shown_ is only the copy taken at the last showProject. The
  // fallback covers a project the store doesn't hold.
  if (const OrvaleProject* stored = store_.project(shown_.id)) return *stored;
  return shown_;
}

// The live copy takes precedence over the table for the shown project. An unknown id gives the
// initial state without adding an entry.
ReconstructionWorkspaceState ProjectWorkspaceProcessing::reconstructionState(const Uuid& id) const {
  if (hasShown_ && id == shown_.id) return recon_;
  const auto it = reconByID_.find(id);
  return it == reconByID_.end() ? ReconstructionWorkspaceState::initial() : it->second;
}

TrainingWorkspaceState ProjectWorkspaceProcessing::trainingState(const Uuid& id) const {
  if (hasShown_ && id == shown_.id) return training_;
  const auto it = trainingByID_.find(id);
  return it == trainingByID_.end() ? TrainingWorkspaceState::initial() : it->second;
}

void ProjectWorkspaceProcessing::updateReconstructionState(
    const Uuid& id, const std::function<void(ReconstructionWorkspaceState&)>& change) {
  ReconstructionWorkspaceState copy = reconstructionState(id);
  // The change works on a copy, so if it throws, neither the table nor the live state has been
  // touched.
  change(copy);
  reconByID_[id] = copy;
  if (hasShown_ && id == shown_.id && recon_ != copy) {
    recon_ = std::move(copy);
    notifyShown();
  }
}

// If project A trains while B is shown, a progress change for A alters only A's table entry and
// emits nothing. Showing A again loads that entry. For the shown project the live copy changes
// too, and equal values raise no signal.
void ProjectWorkspaceProcessing::updateTrainingState(const Uuid& id,
                                                     const std::function<void(TrainingWorkspaceState&)>& change) {
  TrainingWorkspaceState copy = trainingState(id);
  change(copy);
  trainingByID_[id] = copy;
  if (hasShown_ && id == shown_.id && training_ != copy) {
    training_ = std::move(copy);
    notifyShown();
  }
}

void ProjectWorkspaceProcessing::resetTrainingState() {
  // With no project shown, shown_.id is just a default value, and a reset would create a record
  // under it.
  if (!hasShown_) return;
  resetProjectTrainingState(shown_.id);
}

void ProjectWorkspaceProcessing::resetProjectReconstructionState(const Uuid& id) {
  // The initial state is assigned through the updater rather than erased from the table, so the
  // live copy follows and the views hear of it.
  updateReconstructionState(id, [](ReconstructionWorkspaceState& s) { s = ReconstructionWorkspaceState::initial(); });
}

void ProjectWorkspaceProcessing::resetProjectTrainingState(const Uuid& id) {
  updateTrainingState(id, [](TrainingWorkspaceState& s) { s = TrainingWorkspaceState::initial(); });
}

void ProjectWorkspaceProcessing::setSelectedStep(PipelineStep step, std::optional<Uuid> id) {
  const Uuid target = id.value_or(shown_.id);
  // The step is remembered for any project, shown or not. For one not shown this is the whole
  // effect until loadWorkflowState picks it up.
  selectedStepByProjectID_[target] = step;
  if (hasShown_ && target == shown_.id && selectedStep_ != step) {
    selectedStep_ = step;
    notifyShown();
  }
}

// No value means no step was ever recorded, which differs from a recorded media step:
// loadWorkflowState then uses the step derived from the project.
std::optional<PipelineStep> ProjectWorkspaceProcessing::rememberedStep(const Uuid& id) const {
  const auto it = selectedStepByProjectID_.find(id);
  if (it == selectedStepByProjectID_.end()) return std::nullopt;
  return it->second;
}

void ProjectWorkspaceProcessing::storeShownWorkflowState(const Uuid& id) {
  selectedStepByProjectID_[id] = selectedStep_;
  reconByID_[id] = recon_;
  trainingByID_[id] = training_;
}

void ProjectWorkspaceProcessing::showProject(const OrvaleProject& project) {
  // The same project again only brings a newer record. Its run state, selected step, prompt and
  // media selection stay as they are.
  if (hasShown_ && project.id == shown_.id) {
    shown_ = project;
    notifyShown();
    return;
  }
  if (hasShown_) {
    const Uuid old = shown_.id;
    isShowingSplatExportMenu_ = false;
    // The live copies may hold edits the table lacks, such as those of clearTrainingTask, so they
    // are saved while they still belong to the old id.
    storeShownWorkflowState(old);
    // Only a full auto waiting at its prompt ends here, since its question vanishes with the
    // switch; one busy with a run goes on. The test must come before the prompt is reset on the
    // next line.
    if (pendingTrainingPrompt_ && fullAutoProjectID_ == old) endFullAuto(old);
    pendingTrainingPrompt_.reset();
    pendingAdvisory_.reset();
    if (advisoryTask_) advisoryTask_->cancel();
    advisoryTask_.reset();
    restoredProjectID_.reset();
    isConfirmingTrainingRestart_ = false;
    // The media selection and a pending frame replacement belong to the project left.
    pendingFrameReplacement_.reset();
    if (selectedMediaItem_) {
      selectedMediaItem_.reset();
      emit selectionChanged();
    }
    // The fresh token forces a new listing, so going from A to B and back to A lists A's media
    // again even if its sources are unchanged.
    mediaRefreshToken_ = Uuid::random();
    emit pendingChanged();
    // So is the snapshot: the views of the project shown next never get the other project's
    // items, and start from nothing until its own are listed.
    if (mediaSnapshot_ != CaptureMediaSnapshot{}) {
      mediaSnapshot_ = {};
      emit mediaSnapshotChanged();
    }
    mediaCheck_.reset();
    // Usability is cleared together with the snapshot, otherwise the notice about the old
    // project's media would appear under the next one.
    mediaUsability_ = {};
    mediaUsabilityKey_.clear();
  }
  // The shown id must be in place before loading, because the updaters and hasTrainableContext
  // called from there compare against it.
  shown_ = project;
  hasShown_ = true;
  loadWorkflowState(project);
}

void ProjectWorkspaceProcessing::loadWorkflowState(const OrvaleProject& project) {
  const Uuid id = project.id;
  // Read before the restores, so a step set while they run can't displace the one the user last
  // had.
  const std::optional<PipelineStep> saved = rememberedStep(id);
  const auto recon = reconByID_.find(id);
  recon_ = recon == reconByID_.end() ? ReconstructionWorkspaceState::initial() : recon->second;
  const auto training = trainingByID_.find(id);
  training_ = training == trainingByID_.end() ? TrainingWorkspaceState::initial() : training->second;
  // The flag is cleared first so that it speaks for this project's restore alone, not for one of a
  // project shown earlier.
  restoreMarkedUnverified_ = false;
  // A project with an active run already has its newest state in the table, and a restore would
  // overwrite live progress with older results.
  if (activeReconstructionProjectID_ != id) restoreReconstructionState(project);
  // A restore that could not verify the decision has already said "Run reconstruction again
  // before training"; resetting the training state here would only hide that.
  if (activeTrainingProjectID_ != id && !restoreMarkedUnverified_) {
    // A training restore needs a context that can be trained from. Without one, leftover training
    // state is reset so the step doesn't show a result it has no input for.
    if (hasTrainableContext()) {
      restoreTrainingState(project);
    } else {
      resetTrainingState();
    }
  }
  // The remembered step wins. As value_or evaluates its argument first, initialPipelineStep runs
  // in either case.
  const PipelineStep step = saved.value_or(initialPipelineStep(project));
  selectedStep_ = step;
  selectedStepByProjectID_[id] = step;
  // Set only once everything is loaded, so the notification that follows is the one allowed to
  // start the checkpoint poll.
  restoredProjectID_ = id;
  notifyShown();
}

std::optional<port::TrainingContext> ProjectWorkspaceProcessing::trainingContext(const Uuid& id) const {
  const auto it = contextByID_.find(id);
  if (it == contextByID_.end()) return std::nullopt;
  return it->second;
}

std::optional<ReconstructionTrainingAuthorization> ProjectWorkspaceProcessing::trainingAuthorization(
    const Uuid& id) const {
  const auto it = authorizationByID_.find(id);
  if (it == authorizationByID_.end()) return std::nullopt;
  return it->second;
}

OrvaleProject ProjectWorkspaceProcessing::currentProjectOr(const OrvaleProject& project) const {
  if (const OrvaleProject* stored = store_.project(project.id)) return *stored;
  return project;
}

// ---- Stopping everything and clearing a project --------------------------------------------------

void ProjectWorkspaceProcessing::clearReconstructionTask() {
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  if (processTask_) processTask_->cancel();
  processTask_.reset();
  recon_.isStoppingProcess = false;
  recon_.processSubprocess.reset();
}

void ProjectWorkspaceProcessing::clearTrainingTask() {
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  if (trainingTask_) trainingTask_->cancel();
  // Training has two things to stop: the worker's token, cancelled above, and the run's control
  // object. Both are cancelled before their handles go.
  if (trainingControl_) {
    trainingControl_->cancel();
    trainingControl_.reset();
  }
  training_.trainingIsPaused = false;
  training_.trainingIsStopping = false;
  trainingTask_.reset();
}

void ProjectWorkspaceProcessing::resetPipelineAfterMediaChange() {
  const Uuid id = shown_.id;
  // Only the shown project's work is dropped; another project's run keeps going.
  if (fullAutoProjectID_ == id) {
    clearFullAutoState();
    if (fullAutoTask_) fullAutoTask_->cancel();
    fullAutoTask_.reset();
  }
  // A restart is tracked by its own project id, because while it is pending the active training id
  // need not name the project.
  if (restartTrainingTask_ && restartProjectID_ == id) {
    restartTrainingTask_->cancel();
    restartTrainingTask_.reset();
  }
  // The active ids are read here before resetProjectWorkflow clears them. With A shown and B
  // training, activeTrainingProjectID_ is B, so B's task is left alone.
  if (activeReconstructionProjectID_ == id) clearReconstructionTask();
  if (activeTrainingProjectID_ == id) clearTrainingTask();
  resetProjectWorkflow(id);
}

void ProjectWorkspaceProcessing::resetProjectWorkflow(const Uuid& id) {
  resetProjectReconstructionState(id);
  resetProjectTrainingState(id);
  // Without a context hasTrainableContext turns false, and the train step waits until a new
  // reconstruction or restore supplies one.
  contextByID_.erase(id);
  authorizationByID_.erase(id);
  if (pendingTrainingPrompt_) {
    pendingTrainingPrompt_.reset();
    emit pendingChanged();
  }
  if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
  if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
  store_.endProcessingActivity(id);
  setSelectedStep(PipelineStep::media, id);
  // The updaters signal only differences in their own state, and erasing the context or
  // authorization signals nothing, so one notification is sent regardless.
  notifyShown();
}

void ProjectWorkspaceProcessing::stopAllProcessing() {
  // Full auto waiting at its training prompt runs nothing whose stopped ending would give the
  // activity back: the prompt is full auto's, and full auto ends with it here.
  const bool waitingAtPrompt = pendingTrainingPrompt_ &&
                               pendingTrainingPrompt_->requestMode == RequestMode::automatic &&
                               fullAutoProjectID_ == shown_.id;
  // The media stage settles its own stopped ending (and gives back the activity) when its
  // cancelled task ends, so its handle stays until then.
  if (fullAutoTask_) fullAutoTask_->cancel();
  if (frameExtractionTask_) cancelFrameExtraction();
  // These ask the runs to stop and leave their handles in place, so each run can settle its own
  // ending. tearDownWorkspace instead drops the handles at once.
  if (recon_.processState.isRunning()) stopReconstruction();
  if (training_.trainingState.isRunning()) stopTraining();
  if (waitingAtPrompt) {
    pendingTrainingPrompt_.reset();
    emit pendingChanged();
    // Must come before clearFullAutoState, because the release acts only while full auto still
    // belongs to this project.
    releaseFullAuto(shown_.id);
  }
  clearFullAutoState();
  notifyShown();
}

void ProjectWorkspaceProcessing::tearDownWorkspace() {
  isShowingSplatExportMenu_ = false;
  // Remembered now because the signal is held back until all tasks and ids are cleared, so
  // listeners never read a half-dismantled workspace.
  const bool hadPrompt = pendingTrainingPrompt_.has_value();
  pendingTrainingPrompt_.reset();
  if (fullAutoTask_) fullAutoTask_->cancel();
  fullAutoTask_.reset();
  if (restartTrainingTask_) restartTrainingTask_->cancel();
  restartTrainingTask_.reset();
  clearReconstructionTask();
  clearTrainingTask();
  cancelFrameExtraction();
  if (advisoryTask_) advisoryTask_->cancel();
  advisoryTask_.reset();
  // Only this workspace processes, so a recorded activity is the work just dropped. Its run is
  // no longer held (and the workspace may be gone before a cancelled extraction ends), so
  // nothing else would give the application-wide lock back.
  if (const auto& activity = store_.processingActivity()) {
    store_.endProcessingActivity(activity->projectID);
  }
  activeReconstructionProjectID_.reset();
  activeTrainingProjectID_.reset();
  clearFullAutoState();
  if (hadPrompt) emit pendingChanged();
  // Emitted directly rather than through notifyShown, which would start a media reload and a
  // checkpoint poll for a workspace that is going away.
  emit shownStateChanged();
}

// ---- Queries -------------------------------------------------------------------------------------

bool ProjectWorkspaceProcessing::hasMediaPresent() const {
  // Extracted frames don't count as media of their own, so a project with nothing but its frames
  // source has none. Sources whose check found them unusable count as absent too.
  return !currentProject().sourcesExcludingExtractedFrames().empty() && mediaUsability_.usable;
}

bool ProjectWorkspaceProcessing::hasReconstructionOutput() const { return recon_.processOutputURL.has_value(); }

bool ProjectWorkspaceProcessing::hasTrainableContext() const {
  const auto it = contextByID_.find(shown_.id);
  // A context alone is not enough: one whose model can't be trained from structurally is treated
  // like none.
  return it != contextByID_.end() && it->second.isStructurallyTrainable;
}

bool ProjectWorkspaceProcessing::isTrainingEngineAvailable() const {
  return services_.engine && services_.engine->isTrainingEngineAvailable();
}

// isProcessing covers any project, so a run of B also blocks a start in A. A pending training
// restart blocks it as well, even before it has recorded an activity.
bool ProjectWorkspaceProcessing::canStartReconstruction() const {
  return hasMediaPresent() && services_.reconstruction->hasExecutableTool("colmap") &&
         !recon_.processState.isRunning() && !store_.isProcessing() && !restartTrainingTask_;
}

bool ProjectWorkspaceProcessing::canStartTraining() const {
  return hasTrainableContext() && isTrainingEngineAvailable() && !training_.trainingState.isRunning() &&
         !store_.isProcessing() && !restartTrainingTask_;
}

// Unlike the start checks, this looks at whose activity is recorded. With A shown and B training,
// A can't start a training but isn't busy, so moving between its steps stays possible.
bool ProjectWorkspaceProcessing::isProjectBusy() const {
  const auto& activity = store_.processingActivity();
  return (activity && activity->projectID == shown_.id) || recon_.processState.isRunning() ||
         training_.trainingState.isRunning() || restartTrainingTask_.has_value() ||
         (fullAutoTask_.has_value() && fullAutoProjectID_ == shown_.id);
}

bool ProjectWorkspaceProcessing::isTrainingPaused() const {
  return training_.trainingState.isRunning() && training_.trainingIsPaused && !training_.trainingIsStopping;
}

bool ProjectWorkspaceProcessing::canAdvanceToNextStep() const {
  // A paused training still counts as busy, but the user may move on and look at what it has
  // exported so far.
  if (isProjectBusy() && !isTrainingPaused()) return false;
  switch (selectedStep_) {
    case PipelineStep::media: return hasMediaPresent();
    case PipelineStep::reconstruct: return hasTrainableContext();
    case PipelineStep::train: return savedTrainingExportURL().has_value();
    case PipelineStep::preview: return false;
  }
  return false;
}

bool ProjectWorkspaceProcessing::canRunFullAuto() const {
  return hasMediaPresent() && services_.reconstruction->hasExecutableTool("colmap") && isTrainingEngineAvailable() &&
         !store_.isProcessing() && !isProjectBusy() && selectedStep_ == PipelineStep::media;
}

void ProjectWorkspaceProcessing::advanceToNextStep() {
  // Tested again here because views can invoke this directly, whatever state their button was in.
  if (!canAdvanceToNextStep()) return;
  switch (selectedStep_) {
    case PipelineStep::media: setSelectedStep(PipelineStep::reconstruct); break;
    case PipelineStep::reconstruct:
      setSelectedStep(PipelineStep::train);
      refreshTrainingCheckpoints(currentProject(), false);
      break;
    case PipelineStep::train: setSelectedStep(PipelineStep::preview); break;
    case PipelineStep::preview: break;
  }
}

void ProjectWorkspaceProcessing::selectStep(int index) {
  // The index comes from the views, so it is limited to the four steps before the cast. No
  // readiness is required: unlike advanceToNextStep, this can open a step that is still waiting.
  if (index < 0 || index > 3) return;
  const auto step = static_cast<PipelineStep>(index);
  if (step != PipelineStep::preview) isShowingSplatExportMenu_ = false;
  setSelectedStep(step);
  if (step == PipelineStep::train) refreshTrainingCheckpoints(currentProject(), false);
}

PipelineStepState ProjectWorkspaceProcessing::stepState(PipelineStep step) const {
  auto byState = [](const ProjectProcessState& state) {
    switch (state.kase) {
      case ProjectProcessState::Case::running: return PipelineStepState::running;
      case ProjectProcessState::Case::failed: return PipelineStepState::failed;
      case ProjectProcessState::Case::idle: return PipelineStepState::ready;
      case ProjectProcessState::Case::complete: return PipelineStepState::complete;
    }
    return PipelineStepState::ready;
  };
  // Missing media outrank everything else: the media step asks for input and the later ones wait,
  // even if older results exist.
  if (!hasMediaPresent()) return step == PipelineStep::media ? PipelineStepState::needsInput : PipelineStepState::waiting;
  switch (step) {
    case PipelineStep::media: return PipelineStepState::complete;
    case PipelineStep::reconstruct: {
      const auto kase = recon_.processState.kase;
      // Existing output makes an idle reconstruction complete, as after reopening a project.
      // Running and failed are not overridden, so a failed rerun shows as failed although the
      // earlier output is still there.
      if ((kase == ProjectProcessState::Case::idle || kase == ProjectProcessState::Case::complete) &&
          hasReconstructionOutput()) {
        return PipelineStepState::complete;
      }
      return byState(recon_.processState);
    }
    case PipelineStep::train:
      if (!hasTrainableContext()) return PipelineStepState::waiting;
      // Tested before byState because a paused training is still in the running case and would be
      // reported as running.
      if (training_.trainingState.isRunning() && training_.trainingIsPaused) return PipelineStepState::paused;
      return byState(training_.trainingState);
    case PipelineStep::preview:
      return savedTrainingExportURL() ? PipelineStepState::ready : PipelineStepState::waiting;
  }
  return PipelineStepState::waiting;
}

std::string ProjectWorkspaceProcessing::stageHint(PipelineStep step) const {
  switch (step) {
    case PipelineStep::media: return "";
    case PipelineStep::reconstruct:
      // Unusable media also make hasMediaPresent false, so the specific notice must come first or
      // the user would be told to add media that are already there.
      if (!mediaUsability_.notice.empty()) return mediaUsability_.notice;
      return hasMediaPresent() ? "Ready to reconstruct." : "Add media first.";
    case PipelineStep::train: return hasTrainableContext() ? "Ready to train." : "Finish reconstruction first.";
    case PipelineStep::preview: return "Finish training first.";
  }
  return "";
}

std::string ProjectWorkspaceProcessing::trainingActionTitle() const {
  if (const auto context = trainingContext(shown_.id)) {
    const auto outcome = context->outcome();
    if (outcome == ReconstructionOutcome::notRecommended || outcome == ReconstructionOutcome::unsafe) {
      return "Train Anyway";
    }
  }
  return "Start Training";
}

std::string ProjectWorkspaceProcessing::splatViewIdentity(const std::filesystem::path& exportURL) const {
  // The project id keeps equal paths of two projects apart, and the standardized path lets
  // different spellings of one file give the same identity.
  return shown_.id.toString() + ":" + standardizedPath(exportURL);
}

}  // namespace ot
