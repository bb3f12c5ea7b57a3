// ProjectWorkspaceProcessing: the training request, its authorization and prompt, training runs
// and their options, and pausing, stopping and resetting a training.
#include "app/processing/project_workspace_processing.h"

#include <algorithm>
#include <utility>

#include "app/platform/settings.h"
#include "app/processing/workspace_processing_support.h"
#include "app/projects/project_store_error.h"
#include "app/reconstruction/judgement/training_authorization.h"

namespace ot {

using namespace workspace_processing;

// ---- Training request and authorization ----------------------------------------------------------

bool ProjectWorkspaceProcessing::confirmsPartialReconstructions() const {
  // Unless a valid stored value says otherwise the answer is true: without a defaults store, or
  // with the key never set, partial reconstructions still ask for confirmation.
  if (!services_.defaults) return true;
  const QVariant value = services_.defaults->value(confirmPartialReconstructionsKey);
  return value.isValid() ? value.toBool() : true;
}

// An entry in trainingByID_ decides alone, even when it says false. The state in training_ is
// consulted only when there is no entry and the id is that of the shown project; an unknown
// project that is not shown cannot recover.
bool ProjectWorkspaceProcessing::trainingCanRecoverFor(const Uuid& id) const {
  const auto it = trainingByID_.find(id);
  if (it != trainingByID_.end()) return it->second.trainingCanRecover;
  return hasShown_ && id == shown_.id && training_.trainingCanRecover;
}

// Kind and mode trade places between this signature and makeTrainingAuthorization, so take care
// when changing either call. The partial reconstruction setting is read at the moment of minting.
ReconstructionTrainingAuthorization ProjectWorkspaceProcessing::mintAuthorization(const port::TrainingContext& context,
                                                                                AuthorizationKind kind,
                                                                                RequestMode mode,
                                                                                bool confirmed) const {
  return makeTrainingAuthorization(context, mode, kind, confirmed, confirmsPartialReconstructions());
}

// Decides how a request goes on: a saved authorization that still holds restarts a recoverable
// training directly, and otherwise the gate leads to a start, a prompt or a refusal. Without a
// given project the current one is used. A project that is already running is left as it is, with
// full auto untouched.
void ProjectWorkspaceProcessing::requestTraining(bool isAutomatic, std::optional<OrvaleProject> given) {
  const OrvaleProject project = given ? *given : currentProject();
  const RequestMode mode = isAutomatic ? RequestMode::automatic : RequestMode::manual;
  if (isRunning(project.id, true)) return;
  // The context is loaded on demand, and the lookup below runs again because the reload may still
  // leave none. In that case there is nothing to train on and full auto ends for this project.
  if (!contextByID_.contains(project.id)) reloadTrainingContext(project, std::nullopt);
  const auto found = contextByID_.find(project.id);
  if (found == contextByID_.end()) {
    endFullAuto(project.id);
    return;
  }
  // Taken by value, so the request keeps one context throughout, whatever the calls below do to
  // contextByID_.
  const port::TrainingContext context = found->second;
  if (trainingCanRecoverFor(project.id)) {
    const auto status = services_.engine->readTrainingStatus(project.url);
    if (status && status->reconstructionTrainingAuthorization) {
      const auto& saved = *status->reconstructionTrainingAuthorization;
      // The saved authorization is checked against today's context and this request's mode, not
      // just for being present. If it no longer holds, the state is moved on and control falls
      // through to the gate, as it also does when no status or authorization was saved.
      if (services_.authorization->isValid(saved, context, mode)) {
        startTraining(project, context, saved, isAutomatic);
        return;
      }
      updateTrainingState(project.id, transition::markReadyToTrainLatest);
    }
  }
  const port::TrainingGate gate =
      services_.authorization->trainingGate(context, mode, confirmsPartialReconstructions());
  switch (gate.gateCase) {
    case port::TrainingGate::Case::authorized:
      // No one has answered a prompt on this path, hence confirmed is false. A gate that names no
      // kind is treated as manualNormal.
      startTraining(project, context,
                    mintAuthorization(context, gate.kind.value_or(AuthorizationKind::manualNormal), mode, false),
                    isAutomatic);
      break;
    case port::TrainingGate::Case::confirmationRequired:
    case port::TrainingGate::Case::overrideRequired:
      openTrainingPrompt(project, context, mode);
      break;
    case port::TrainingGate::Case::automaticUnavailable:
      endFullAuto(project.id);
      break;
    case port::TrainingGate::Case::unavailable:
      // Only this case marks the dataset unusable on the project; automaticUnavailable ends full
      // auto and leaves the training state alone.
      updateTrainingState(project.id, transition::markTrainingDatasetUnusable);
      endFullAuto(project.id);
      break;
  }
}

void ProjectWorkspaceProcessing::openTrainingPrompt(const OrvaleProject& project, const port::TrainingContext& context,
                                                    RequestMode mode) {
  // There is one pending prompt and it belongs to the shown project, because confirming it starts
  // currentProject(). A request for another project therefore cannot ask and ends its full auto
  // instead.
  if (project.id != shown_.id) {
    endFullAuto(project.id);
    return;
  }
  const bool automatic = mode == RequestMode::automatic;
  if (automatic) {
    // An automatic request stays in full auto while it waits for the answer, with the stage set to
    // train. dismissTrainingPrompt relies on this when it releases full auto.
    isFullAutoRunning_ = true;
    fullAutoProjectID_ = project.id;
    fullAutoStage_ = FullAutoStage::train;
  } else if (fullAutoProjectID_ == project.id || !fullAutoProjectID_) {
    // A manual request drops full auto only if it belongs to this project or to none; a full auto
    // held by a different project stays.
    clearFullAutoState();
  }
  setSelectedStep(PipelineStep::train, project.id);
  pendingTrainingPrompt_ = port::TrainingPrompt::make(context, mode);
  emit pendingChanged();
  notifyShown();
}

// Only an answer with the pending prompt's id counts, so a late answer to a replaced or closed
// prompt does nothing. The run uses the context the prompt was made with, not a newer one from
// contextByID_, and startTraining validates the new authorization against that same context.
void ProjectWorkspaceProcessing::confirmTrainingPrompt(const port::TrainingPrompt& answered) {
  if (!pendingTrainingPrompt_ || pendingTrainingPrompt_->id != answered.id) return;
  // The answer may be the pending prompt itself (the workspace answers with the one it holds),
  // which the reset below destroys: the run starts from a copy.
  const port::TrainingPrompt prompt = answered;
  pendingTrainingPrompt_.reset();
  emit pendingChanged();
  const bool automatic = prompt.requestMode == RequestMode::automatic;
  startTraining(currentProject(), prompt.context,
                makeConfirmedTrainingAuthorization(prompt.context, prompt.requestMode, confirmsPartialReconstructions()),
                automatic);
}

// Reviewing closes the prompt without starting anything and calls endFullAuto for either request
// mode, whereas dismissing touches full auto only for an automatic prompt.
void ProjectWorkspaceProcessing::reviewTrainingPrompt(const port::TrainingPrompt& prompt) {
  if (!pendingTrainingPrompt_ || pendingTrainingPrompt_->id != prompt.id) return;
  pendingTrainingPrompt_.reset();
  emit pendingChanged();
  endFullAuto(shown_.id);
}

void ProjectWorkspaceProcessing::dismissTrainingPrompt() {
  if (!pendingTrainingPrompt_) return;
  // The mode has to be read before the reset destroys the prompt.
  const bool automatic = pendingTrainingPrompt_->requestMode == RequestMode::automatic;
  pendingTrainingPrompt_.reset();
  emit pendingChanged();
  // Full auto waits at its own prompt holding the application-wide activity, and nothing of it
  // runs that would give the activity back: closing its prompt ends it. The train step stays,
  // where "Start Training" asks again.
  if (automatic) {
    releaseFullAuto(shown_.id);
    notifyShown();
  }
}

// ---- Training run --------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::startTraining(const OrvaleProject& project, const port::TrainingContext& context,
                                               const ReconstructionTrainingAuthorization& authorization,
                                               bool isAutomatic) {
  // The checks run first and return without claiming anything; then the processing activity is
  // claimed, the authorization recorded, and the run launched. From the claim onwards, each
  // failure path must give the activity back, or the project would keep it with no run behind it.
  const Uuid id = project.id;
  const auto entry = trainingByID_.find(id);
  const bool entryRunning = entry != trainingByID_.end() && entry->second.trainingState.isRunning();
  if (!context.isStructurallyTrainable) return;
  const RequestMode mode = isAutomatic ? RequestMode::automatic : RequestMode::manual;
  // Callers pass authorizations from three origins: saved, minted or confirmed by prompt. All are
  // validated again here, against the mode of this start. A project whose own entry is running is
  // refused too, and the next check does the same for the shown state.
  if (!services_.authorization->isValid(authorization, context, mode) || entryRunning) return;
  if (hasShown_ && id == shown_.id && training_.trainingState.isRunning()) return;
  if (!isTrainingEngineAvailable()) {
    updateTrainingState(id, transition::markTrainingEngineMissing);
    setSelectedStep(PipelineStep::train, id);
    if (isAutomatic || fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
    // An automatic start arrives already holding the activity, so it must be ended here. A manual
    // start has not claimed one yet at this point.
    if (isAutomatic) store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  // Full auto moves the activity it holds over to training, while a manual start needs a new one.
  // A refused claim returns before any flag is changed.
  const bool claimed = isAutomatic ? store_.switchProcessingActivity(Kind::training, id)
                                   : store_.beginProcessingActivity(Kind::training, id);
  if (!claimed) return;
  isFullAutoRunning_ = isAutomatic;
  fullAutoProjectID_ = isAutomatic ? std::optional<Uuid>(id) : std::nullopt;
  fullAutoStage_ = isAutomatic ? std::optional<FullAutoStage>(FullAutoStage::train) : std::nullopt;
  activeTrainingProjectID_ = id;
  setSelectedStep(PipelineStep::train, id);
  // A legacy context is trained without writing its authorization to the project; the
  // authorization is still kept in memory below.
  if (!context.isLegacy) {
    try {
      services_.authorization->appendTrainingAuthorization(authorization, project.url);
    } catch (const std::exception& e) {
      // The run cannot start without its recorded authorization: give back what the start
      // claimed and say why on the project's training state.
      const std::string message = userFacingDescription(e);
      const Timestamp failed = now();
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingFailed(s, message, failed); });
      releaseFailedTrainingStart(id);
      return;
    }
  }
  // Stored only after the append has succeeded, so a failed record does not replace the entry held
  // for this project.
  authorizationByID_[id] = authorization;
  runTraining(project, isAutomatic);
}

// Undoes what startTraining claimed before runTraining was reached. The activity is ended for
// manual and automatic starts alike, since both hold it by then; the caller has already written
// the failure to the training state.
void ProjectWorkspaceProcessing::releaseFailedTrainingStart(const Uuid& id) {
  if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
  if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
  store_.endProcessingActivity(id);
  notifyShown();
}

// Binds the engine, fixes the options, publishes the started state and then runs the job on a
// worker. Events and the ending come back through post, tagged with the run's id, so that a run
// which has been replaced cannot change the state of its successor.
void ProjectWorkspaceProcessing::runTraining(const OrvaleProject& project, bool isAutomatic) {
  const Uuid id = project.id;
  const port::TelemetryBegin telemetry = services_.telemetry->beginOperation("training_started");
  if (trainingTask_) trainingTask_->cancel();
  std::shared_ptr<port::TrainingControl> control;
  try {
    // The engine is bound before the old control is let go and before a new task is made. A load
    // failure therefore ends here, with the activity, the active project and full auto given back.
    control = services_.engine->bindTrainingEngine();
  } catch (const std::exception& e) {
    services_.telemetry->endOperation("training_failed", telemetry, kTrainingFailureStage);
    const std::string message = userFacingDescription(e);
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingEngineLoadFailed(s, message); });
    if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
    setSelectedStep(PipelineStep::train, id);
    clearFullAutoState();
    store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  // Read once, before the state is updated for the start, so the options, the shown state and the
  // engine job agree on whether this is a resume.
  const bool resume = trainingCanRecoverFor(id);
  const port::VrennaTrainingOptions options = makeTrainingOptions(project, resume);
  releaseTrainingControl();
  trainingControl_ = control;
  const TaskHandle task = newTask();
  // The task must be stored before the worker is spawned, because posted events and endTrainingRun
  // compare their run id with trainingTask_ and ignore a run that is not held there.
  trainingTask_ = task;
  refreshTrainingCheckpoints(project, true);
  activeTrainingProjectID_ = id;
  setSelectedStep(PipelineStep::train, id);
  const Timestamp started = now();
  updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingStart(s, options, resume, started); });
  const std::uint64_t runId = task.id;
  // Project, options and control are captured by value: the worker outlives this call and the
  // references passed to it.
  spawn(task, [this, runId, project, control, resume, options, telemetry, isAutomatic](const CancellationToken& token) {
    auto onEvent = [this, runId, project](const port::VrennaTrainingEvent& event) {
      post([this, runId, project, event] {
        if (!holds(trainingTask_, runId)) return;  // a superseded run's late event
        bool saved = false;
        const Timestamp at = now();
        updateTrainingState(project.id, [&](TrainingWorkspaceState& s) { saved = applyTrainingEvent(s, event, at); });
        // The checkpoint list is read again only when applyTrainingEvent reports a save, not for
        // each event.
        if (saved) refreshTrainingCheckpoints(currentProjectOr(project), true);
      });
    };
    std::optional<port::VrennaTrainingResult> result;
    std::exception_ptr error;
    try {
      result = services_.engine->runTrainingJob(project, control, resume, options, onEvent, token);
    } catch (...) {
      // Any exception is carried to the posted ending, where endTrainingRun sorts it by type; none
      // escapes from the job on the worker.
      error = std::current_exception();
    }
    post([this, runId, project, isAutomatic, telemetry, result, error] {
      endTrainingRun(runId, project, isAutomatic, telemetry, result, error);
    });
  });
  notifyShown();
}

void ProjectWorkspaceProcessing::releaseTrainingControl() {
  if (!trainingControl_) return;
  // The last reference closes the engine library, and the library's teardown (its compute
  // device and the buffers it keeps between trainings) holds its thread for a good part of a
  // second: it is let go on a worker, never on the main thread.
  spawn(newTask(), [control = std::exchange(trainingControl_, nullptr)](const CancellationToken&) mutable {
    // Dropped inside the body, because otherwise this reference would live as long as the closure,
    // and end on whichever thread destroys that.
    control.reset();
  });
}

// The common tail of every outcome in endTrainingRun. Clearing trainingTask_ also makes later
// posts from the run fail their holds check.
void ProjectWorkspaceProcessing::releaseTrainingRun(const Uuid& id) {
  releaseTrainingControl();
  if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
  trainingTask_.reset();
  if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
  // A reset cancels the run and waits for it while using the same activity. As long as
  // restartTrainingTask_ is set the activity is left in place, and the reset's own ending gives it
  // back.
  if (!restartTrainingTask_) store_.endProcessingActivity(id);
}

void ProjectWorkspaceProcessing::endTrainingRun(std::uint64_t runId, const OrvaleProject& given, bool isAutomatic,
                                                const port::TelemetryBegin& telemetry,
                                                std::optional<port::VrennaTrainingResult> result,
                                                std::exception_ptr error) {
  enum class Outcome { completed, taskCancelled, stopped, failed } outcome = Outcome::completed;
  std::string message;
  if (error) {
    try {
      // Rethrowing is how the stored exception gets its type back. The order of the handlers
      // matters: cancellation of the task and a runner error of kind cancelled are told apart from
      // real failures before the general handlers see them.
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      outcome = Outcome::taskCancelled;
    } catch (const port::VrennaTrainingRunnerError& e) {
      outcome = e.kind() == VrennaTrainingRunnerErrorCase::cancelled ? Outcome::stopped : Outcome::failed;
      message = userFacingDescription(e);
    } catch (const std::exception& e) {
      outcome = Outcome::failed;
      message = userFacingDescription(e);
    } catch (...) {
      outcome = Outcome::failed;
      message = "Training stopped before finishing.";
    }
  }
  // Telemetry is closed before the check for a superseded run, so an operation that was begun is
  // also ended when the run has been replaced. Stopped and cancelled runs are counted under
  // training_failed.
  if (outcome == Outcome::completed) {
    services_.telemetry->endOperation("training_completed", telemetry, {});
  } else {
    services_.telemetry->endOperation("training_failed", telemetry, kTrainingFailureStage);
  }
  if (!holds(trainingTask_, runId)) return;  // replaced or cleared: nothing else is this run's
  const OrvaleProject project = currentProjectOr(given);
  const Uuid id = project.id;
  const bool shown = hasShown_ && id == shown_.id;
  const Timestamp ended = now();
  switch (outcome) {
    case Outcome::completed:
      if (shown) refreshTrainingCheckpoints(project, true);
      // The result is present here, because the outcome stays completed only when runTrainingJob
      // returned without throwing.
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingCompleted(s, result->outputURL, ended); });
      releaseTrainingRun(id);
      // Only full auto moves on to the preview, and only for the project on screen with a saved
      // export to show; after a manual run the user stays where they are.
      if (isAutomatic && shown && savedTrainingExportURL()) setSelectedStep(PipelineStep::preview, id);
      break;
    case Outcome::taskCancelled:
      // A cancelled task writes no outcome to the training state and only gives back what the run
      // held.
      releaseTrainingRun(id);
      break;
    case Outcome::stopped: {
      if (shown) refreshTrainingCheckpoints(project, true);
      std::optional<std::filesystem::path> latest;
      // The checkpoint to report is sought in order: the project's own entry, then the shown state
      // or, for a project not on screen, the first export listed in its folder. If none has one,
      // the stop is applied with no checkpoint.
      if (const auto it = trainingByID_.find(id); it != trainingByID_.end()) {
        latest = it->second.latestGaussianSplatCheckpointURL;
      }
      if (!latest) {
        if (shown) {
          latest = training_.latestGaussianSplatCheckpointURL;
        } else {
          const auto list = services_.engine->listTrainingExports(trainingExportsURL(project.url));
          if (!list.empty()) latest = list.front().url;
        }
      }
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingStopped(s, latest, ended); });
      releaseTrainingRun(id);
      break;
    }
    case Outcome::failed:
      if (shown) refreshTrainingCheckpoints(project, true);
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingFailed(s, message, ended); });
      releaseTrainingRun(id);
      break;
  }
  notifyShown();
}

// Media is held for the shown project only, so any other id yields 0. Items of other kinds are
// skipped: five items of which three are images count as 3.
std::int64_t ProjectWorkspaceProcessing::mediaImageCount(const Uuid& id) const {
  if (!hasShown_ || id != shown_.id) return 0;
  return std::ranges::count_if(mediaSnapshot_.items,
                               [](const CapturePreviewItem& item) { return item.kind == CapturePreviewItemKind::image; });
}

TrainingRunSettings ProjectWorkspaceProcessing::resolvedTrainingRunSettings(const Uuid& id) const {
  return resolveTrainingRunSettings(trainingSettings_, mediaImageCount(id));
}

port::VrennaTrainingOptions ProjectWorkspaceProcessing::makeTrainingOptions(const OrvaleProject& project,
                                                                             bool resume) const {
  // Options take the authorization held in memory first and fall back to the one saved with the
  // training status only on a resume, when that status is read.
  std::optional<ReconstructionTrainingAuthorization> authorization = trainingAuthorization(project.id);
  std::optional<port::VrennaTrainingStatus> status;
  if (resume) status = services_.engine->readTrainingStatus(project.url);
  if (!authorization && status) authorization = status->reconstructionTrainingAuthorization;
  const std::optional<port::TrainingContext> context = trainingContext(project.id);

  port::VrennaTrainingOptions options;
  // The dataset follows the context while the authorization still matches it. If it does not
  // match, or there is no context, the folder is derived from the authorization itself; with a
  // context alone, its dataset is used. With neither, no override is set.
  if (authorization && context &&
      services_.authorization->isValid(*authorization, *context, authorization->requestMode)) {
    options.datasetURLOverride = context->datasetURL;
  } else if (authorization) {
    options.datasetURLOverride = services_.authorization->datasetURL(*authorization, project.url);
  } else if (context) {
    options.datasetURLOverride = context->datasetURL;
  }
  const TrainingRunSettings settings = resolvedTrainingRunSettings(project.id);
  std::int64_t steps = settings.trainingIterations;
  // A resumed run must have steps left beyond its checkpoint. With 8,000 steps set and a
  // checkpoint at 7,000, the total becomes 9,000; with 30,000 set it stays 30,000. The extension
  // is capped at kMaximumTrainingIterations, but a higher setting is not lowered.
  if (resume && status && status->checkpointStep >= 1) {
    steps = std::max(steps, std::min<std::int64_t>(status->checkpointStep + 2'000, kMaximumTrainingIterations));
  }
  const bool boost = settings.usesQualityBoost;
  options.powerMode = settings.powerMode;
  // The quality boost is one switch for four options: both photometric ISP flags, structure-aware
  // refinement and the dense population strategy.
  options.photometricISPEnabled = boost;
  options.photometricISPLocalGridEnabled = boost;
  options.structureAwareRefineEnabled = boost;
  options.refinementStrategy = boost ? port::VrennaTrainingRefinementStrategy::densePopulation
                                     : port::VrennaTrainingRefinementStrategy::standard;
  // Dense initialization belongs to a fresh start; a resume continues from what was already
  // trained.
  options.denseInitializationEnabled = !resume;
  options.photometricISPEvery = 1;
  options.totalTrainSteps = steps;
  options.maxSplats = settings.maxSplatCount;
  options.authorization = authorization;
  return options;
}

// ---- Pause, stop and reset -----------------------------------------------------------------------

void ProjectWorkspaceProcessing::toggleTrainingPause() {
  if (!training_.trainingState.isRunning() || training_.trainingIsStopping || !trainingControl_) return;
  const bool paused = !training_.trainingIsPaused;
  // On resuming, the power mode setting returns to the one the run was started with, so a change
  // made during the pause does not linger in the settings.
  if (!paused && training_.activeTrainingPowerMode) trainingSettings_.powerMode = *training_.activeTrainingPowerMode;
  trainingControl_->setPaused(paused);
  store_.setTrainingPaused(paused, shown_.id);
  updateTrainingState(shown_.id, [&](TrainingWorkspaceState& s) { transition::markTrainingPaused(s, paused); });
}

void ProjectWorkspaceProcessing::stopTraining() {
  if (!training_.trainingState.isRunning() || training_.trainingIsStopping || !trainingControl_) return;
  // Stopping also withdraws a reset that is still waiting for this run, so that the stop is not
  // followed by the removal of the outputs.
  if (restartTrainingTask_) {
    restartTrainingTask_->cancel();
    restartTrainingTask_.reset();
  }
  clearFullAutoState();
  // The paused mark is cleared in the store as well, since a paused run can be stopped directly.
  store_.setTrainingPaused(false, shown_.id);
  updateTrainingState(shown_.id, transition::markTrainingStopping);
  // The engine ends the run and reports it stopped; the run settles that outcome itself.
  trainingControl_->cancel();
  notifyShown();
}

void ProjectWorkspaceProcessing::setPreviewImageName(const std::optional<std::string>& name) {
  // The name goes straight to the bound control and is not kept here; with no control it has no
  // effect.
  if (trainingControl_) trainingControl_->setPreviewImageName(name);
}

void ProjectWorkspaceProcessing::requestTrainingReset() {
  if (recon_.processState.kase != ProjectProcessState::Case::complete || !isTrainingEngineAvailable()) return;
  const auto& activity = store_.processingActivity();
  // Another project's activity blocks the question. The shown project's own does not, so a reset
  // can be asked for while its training runs.
  if (activity && activity->projectID != shown_.id) return;
  if (!restartTrainingTask_) isConfirmingTrainingRestart_ = true;
  notifyShown();
}

void ProjectWorkspaceProcessing::dismissTrainingResetConfirmation() {
  if (!isConfirmingTrainingRestart_) return;
  isConfirmingTrainingRestart_ = false;
  notifyShown();
}

void ProjectWorkspaceProcessing::confirmTrainingReset() {
  // The question closes whatever follows. The conditions are then checked again, because they may
  // have changed while it was open.
  isConfirmingTrainingRestart_ = false;
  if (recon_.processState.kase != ProjectProcessState::Case::complete || !isTrainingEngineAvailable() ||
      restartTrainingTask_) {
    return;
  }
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  const auto& activity = store_.processingActivity();
  bool claimed = false;
  // Three cases: with no activity a new one is begun, the shown project's own is switched to
  // training, and another project's leaves claimed false, so the reset is given up.
  if (!activity) {
    claimed = store_.beginProcessingActivity(Kind::training, shown_.id);
  } else if (activity->projectID == shown_.id) {
    claimed = store_.switchProcessingActivity(Kind::training, shown_.id);
  }
  if (!claimed) return;
  // Set before runResetTraining, which dereferences it, and before the old run can end, so that
  // releaseTrainingRun sees it and keeps the activity.
  restartTrainingTask_ = newTask();
  restartProjectID_ = shown_.id;
  runResetTraining(currentProject(), trainingTask_);
}

void ProjectWorkspaceProcessing::runResetTraining(const OrvaleProject& project, std::optional<TaskHandle> previous) {
  const Uuid id = project.id;
  updateTrainingState(id, transition::markTrainingResetting);
  // The control tells the engine to stop and the task cancels its token. trainingTask_ stays set,
  // so the old run's ending is still accepted and settles that run.
  if (trainingControl_) trainingControl_->cancel();
  if (trainingTask_) trainingTask_->cancel();
  const TaskHandle task = *restartTrainingTask_;
  const std::uint64_t runId = task.id;
  // The previous run's worker is found by its cancellation source; waiting for it to finish
  // happens on the reset's own worker, never on the main thread.
  std::shared_ptr<std::atomic<bool>> previousDone;
  if (previous) {
    for (const Worker& worker : workers_) {
      if (worker.cancellation == previous->cancellation) previousDone = worker.done;
    }
  }
  spawn(task, [this, runId, project, previousDone](const CancellationToken& token) {
    // The outputs must not be removed while the old worker may still write them. With no previous
    // worker the loop is passed at once; otherwise it checks every 10 ms and also leaves when the
    // reset itself is cancelled.
    while (previousDone && !previousDone->load(std::memory_order_acquire) && !token.isCancelled()) {
      token.sleepFor(std::chrono::milliseconds(10));
    }
    // Runs after every way out of the worker. A failure is written to the training state, a
    // completed removal forgets the authorization and the training state, and a cancelled reset
    // does neither. The activity is ended in all three cases.
    auto ending = [this, runId, id = project.id](std::optional<std::string> failure, bool removed, bool cancelled) {
      if (holds(restartTrainingTask_, runId)) restartTrainingTask_.reset();
      if (failure) {
        const Timestamp at = now();
        updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingResetFailed(s, *failure, at); });
        setSelectedStep(PipelineStep::train, id);
      } else if (removed && !cancelled) {
        authorizationByID_.erase(id);
        resetProjectTrainingState(id);
        setSelectedStep(PipelineStep::train, id);
      }
      store_.endProcessingActivity(id);
      notifyShown();
    };
    if (token.isCancelled()) {
      post([ending] { ending(std::nullopt, false, true); });
      return;
    }
    try {
      services_.engine->removeTrainingOutputs(project);
    } catch (const std::exception& e) {
      post([ending, message = userFacingDescription(e)] { ending(message, false, false); });
      return;
    }
    const bool cancelled = token.isCancelled();
    post([ending, cancelled] { ending(std::nullopt, true, cancelled); });
  });
}

}  // namespace ot
