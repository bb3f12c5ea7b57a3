#include "app/processing/project_workspace_processing.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/platform/host_info.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/reviewed_images.h"
#include "app/projects/project_store_error.h"
#include "app/reconstruction/judgement/training_authorization.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {

namespace {

using Kind = ProjectStore::ProcessingActivity::Kind;
using RequestMode = ReconstructionTrainingRequestMode;
using AuthorizationKind = ReconstructionTrainingAuthorizationKind;

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return userFacingDescription(e);
  } catch (...) {
    return "An unknown error occurred.";
  }
}

bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

const Logger& log() {
  static const Logger logger("processing", "workspace");
  return logger;
}

const port::TelemetryProperties kFailureStage{{"failure_stage", "reconstruction"}};
const port::TelemetryProperties kTrainingFailureStage{{"failure_stage", "training"}};

}  // namespace

ProjectWorkspaceProcessing::ProjectWorkspaceProcessing(ProjectStore& store, Services services, QObject* parent)
    : QObject(parent),
      store_(store),
      services_(std::move(services)),
      mediaReload_(queuedOn(this)) {
  connect(&store_, &ProjectStore::processingActivityChanged, this, &ProjectWorkspaceProcessing::shownStateChanged);
  checkpointTick_.setSingleShot(true);
  connect(&checkpointTick_, &QTimer::timeout, this, [this] {
    pollTrainingCheckpoints();
    // Same identity and still training: tick again.
    if (training_.trainingState.isRunning() && checkpointPollKey_ == checkpointPollTaskID()) {
      checkpointTick_.start(std::chrono::seconds(2));
    }
  });
}

ProjectWorkspaceProcessing::~ProjectWorkspaceProcessing() {
  for (Worker& worker : workers_) worker.cancellation->cancel();
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

// ---- Plumbing ---------------------------------------------------------------------------------

ProjectWorkspaceProcessing::TaskHandle ProjectWorkspaceProcessing::newTask() {
  return TaskHandle{++nextTaskID_, std::make_shared<CancellationSource>()};
}

void ProjectWorkspaceProcessing::spawn(const TaskHandle& task, std::function<void(const CancellationToken&)> body) {
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const CancellationToken token = task.cancellation->token();
  workers_.push_back(Worker{std::jthread([body = std::move(body), token, done] {
                              try {
                                body(token);
                              } catch (const std::exception& e) {
                                log().fault(std::string("A processing worker ended with an error: ") + e.what());
                              }
                              done->store(true, std::memory_order_release);
                            }),
                            done, task.cancellation});
}

void ProjectWorkspaceProcessing::post(std::function<void()> fn) {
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
  if (checkpointPollKey_ == key) return;
  checkpointPollKey_ = key;
  const OrvaleProject project = currentProject();
  // Idle projects are listed once, on the next turn; a running training every 2 seconds.
  const bool running = training_.trainingState.isRunning();
  checkpointTick_.start(running ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0));
  refreshTrainingCheckpoints(project, false);
}

VideoFrameExtractionProgressHandler ProjectWorkspaceProcessing::extractionProgress(
    std::optional<TaskHandle> ProjectWorkspaceProcessing::*task, std::uint64_t runId) {
  return [this, task, runId](const VideoFrameExtractionProgress& progress) {
    post([this, task, runId, progress] {
      if (!holds(this->*task, runId)) return;  // a report of an extraction that is no longer shown
      setFrameExtraction(frameExtractionItemID_,
                         std::to_string(progress.completedFrames) + " of " + std::to_string(progress.totalFrames) +
                             " " + progress.detail,
                         progress);
    });
  };
}

void ProjectWorkspaceProcessing::setError(const std::string& message) {
  errorMessage_ = message;
  isShowingError_ = true;
  emit errorChanged();
}

void ProjectWorkspaceProcessing::setShowingError(bool showing) {
  if (isShowingError_ == showing) return;
  isShowingError_ = showing;
  emit errorChanged();
}

void ProjectWorkspaceProcessing::setFrameExtraction(std::optional<std::string> itemID, std::string message,
                                                    std::optional<VideoFrameExtractionProgress> progress) {
  if (frameExtractionItemID_ == itemID && frameExtractionMessage_ == message && frameExtractionProgress_ == progress)
    return;
  frameExtractionItemID_ = std::move(itemID);
  frameExtractionMessage_ = std::move(message);
  frameExtractionProgress_ = std::move(progress);
  emit frameExtractionChanged();
}

void ProjectWorkspaceProcessing::clearFullAutoState() {
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  fullAutoProjectID_.reset();
}

bool ProjectWorkspaceProcessing::confirmsPartialReconstructions() const {
  if (!services_.defaults) return true;
  const QVariant value = services_.defaults->value(confirmPartialReconstructionsKey);
  return value.isValid() ? value.toBool() : true;
}

bool ProjectWorkspaceProcessing::advisoryShown() const {
  return services_.defaults && services_.defaults->value(localProcessingAdvisoryVersionKey).toInt() >= 1;
}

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

// ---- State records and switching ----------------------------------------------------------------

OrvaleProject ProjectWorkspaceProcessing::currentProject() const {
  if (const OrvaleProject* stored = store_.project(shown_.id)) return *stored;
  return shown_;
}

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
  change(copy);
  reconByID_[id] = copy;
  if (hasShown_ && id == shown_.id && recon_ != copy) {
    recon_ = std::move(copy);
    notifyShown();
  }
}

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
  if (!hasShown_) return;
  resetProjectTrainingState(shown_.id);
}

void ProjectWorkspaceProcessing::resetProjectReconstructionState(const Uuid& id) {
  updateReconstructionState(id, [](ReconstructionWorkspaceState& s) { s = ReconstructionWorkspaceState::initial(); });
}

void ProjectWorkspaceProcessing::resetProjectTrainingState(const Uuid& id) {
  updateTrainingState(id, [](TrainingWorkspaceState& s) { s = TrainingWorkspaceState::initial(); });
}

void ProjectWorkspaceProcessing::setSelectedStep(PipelineStep step, std::optional<Uuid> id) {
  const Uuid target = id.value_or(shown_.id);
  selectedStepByProjectID_[target] = step;
  if (hasShown_ && target == shown_.id && selectedStep_ != step) {
    selectedStep_ = step;
    notifyShown();
  }
}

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
  if (hasShown_ && project.id == shown_.id) {
    shown_ = project;
    notifyShown();
    return;
  }
  if (hasShown_) {
    const Uuid old = shown_.id;
    isShowingSplatExportMenu_ = false;
    storeShownWorkflowState(old);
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
    mediaRefreshToken_ = Uuid::random();
    emit pendingChanged();
    // So is the snapshot: the views of the project shown next never get the other project's
    // items, and start from nothing until its own are listed.
    if (mediaSnapshot_ != CaptureMediaSnapshot{}) {
      mediaSnapshot_ = {};
      emit mediaSnapshotChanged();
    }
  }
  shown_ = project;
  hasShown_ = true;
  loadWorkflowState(project);
}

void ProjectWorkspaceProcessing::loadWorkflowState(const OrvaleProject& project) {
  const Uuid id = project.id;
  const std::optional<PipelineStep> saved = rememberedStep(id);
  const auto recon = reconByID_.find(id);
  recon_ = recon == reconByID_.end() ? ReconstructionWorkspaceState::initial() : recon->second;
  const auto training = trainingByID_.find(id);
  training_ = training == trainingByID_.end() ? TrainingWorkspaceState::initial() : training->second;
  restoreMarkedUnverified_ = false;
  if (activeReconstructionProjectID_ != id) restoreReconstructionState(project);
  // A restore that could not verify the decision has already said "Run reconstruction again
  // before training"; resetting the training state here would only hide that.
  if (activeTrainingProjectID_ != id && !restoreMarkedUnverified_) {
    if (hasTrainableContext()) {
      restoreTrainingState(project);
    } else {
      resetTrainingState();
    }
  }
  const PipelineStep step = saved.value_or(initialPipelineStep(project));
  selectedStep_ = step;
  selectedStepByProjectID_[id] = step;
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

// ---- Local processing and the advisory ------------------------------------------------------------

void ProjectWorkspaceProcessing::performPrimaryAction() {
  if (isFullAutoRunning_ && fullAutoProjectID_ == shown_.id) {
    stopAllProcessing();
  } else if (selectedStep_ != PipelineStep::media) {
    advanceToNextStep();
  } else {
    requestLocalProcessing(LocalProcessingAction::fullAuto);
  }
}

void ProjectWorkspaceProcessing::runLocalProcessingAction(LocalProcessingAction action,
                                                          std::optional<OrvaleProject> project) {
  switch (action) {
    case LocalProcessingAction::fullAuto: startFullAuto(); break;
    case LocalProcessingAction::reconstruction: startReconstruction(false, std::move(project)); break;
    case LocalProcessingAction::training: requestTraining(false, std::move(project)); break;
  }
}

void ProjectWorkspaceProcessing::requestLocalProcessing(LocalProcessingAction action) {
  if (advisoryShown()) {
    runLocalProcessingAction(action, std::nullopt);
    return;
  }
  const OrvaleProject project = currentProject();
  const std::vector<CapturePreviewItem> items = mediaSnapshot_.items;
  const std::int64_t views = training_.trainingViewCount;
  if (advisoryTask_) advisoryTask_->cancel();
  const TaskHandle task = newTask();
  advisoryTask_ = task;
  spawn(task, [this, task, project, items, views, action](const CancellationToken& token) {
    const LocalProcessingWorkload workload = estimateLocalProcessingWorkload(project, items, views, token);
    post([this, task, project, workload, action, token] {
      if (token.isCancelled() || !holds(advisoryTask_, task.id)) return;
      if (shown_.id != project.id) return;
      advisoryTask_.reset();
      auto advisory = makeLocalProcessingAdvisory(workload.estimatedImageCount, workload.videoCount,
                                                  workload.physicalMemoryBytes, workload.totalVideoDurationSeconds);
      if (advisory) {
        if (services_.defaults) services_.defaults->setValue(localProcessingAdvisoryVersionKey, 1);
        pendingAdvisory_ = PendingLocalProcessingAdvisory{Uuid::random(), action, std::move(*advisory)};
        emit pendingChanged();
        return;
      }
      runLocalProcessingAction(action, action == LocalProcessingAction::fullAuto
                                           ? std::nullopt
                                           : std::optional<OrvaleProject>(project));
    });
  });
}

LocalProcessingWorkload ProjectWorkspaceProcessing::estimateLocalProcessingWorkload(
    const OrvaleProject& project, const std::vector<CapturePreviewItem>& items, std::int64_t trainingViewCount,
    const CancellationToken& token) const {
  LocalProcessingWorkload workload;
  std::int64_t imageItems = 0;
  std::int64_t ownImages = 0;
  for (const CapturePreviewItem& item : items) {
    if (item.kind != CapturePreviewItemKind::image) continue;
    ++imageItems;
    if (!item.isGeneratedFrame) ++ownImages;
  }
  std::int64_t videoFrames = 0;
  for (const CaptureSource& source : project.sources) {
    if (source.kind != CaptureSourceKind::video) continue;
    ++workload.videoCount;
  }
  for (const CaptureSource& source : project.sources) {
    if (source.kind != CaptureSourceKind::video) continue;
    if (token.isCancelled()) break;
    double duration = 0;
    try {
      duration = services_.media->videoDurationSeconds(source.resolvedURL());
    } catch (const std::exception&) {
      continue;  // an unreadable video adds nothing
    }
    if (!std::isfinite(duration) || duration <= 0) continue;
    videoFrames += plannedVideoFrameCount(duration);
    workload.totalVideoDurationSeconds += duration;
  }
  workload.estimatedImageCount = std::max({imageItems, ownImages + videoFrames, trainingViewCount});
  workload.physicalMemoryBytes = services_.host ? services_.host->physicalMemoryBytes() : 0;
  return workload;
}

void ProjectWorkspaceProcessing::cancelLocalProcessingAdvisory() {
  if (!pendingAdvisory_) return;
  pendingAdvisory_.reset();
  emit pendingChanged();
}

void ProjectWorkspaceProcessing::continueLocalProcessingLocally() {
  if (!pendingAdvisory_) return;
  const LocalProcessingAction action = pendingAdvisory_->action;
  pendingAdvisory_.reset();
  emit pendingChanged();
  runLocalProcessingAction(action, std::nullopt);
}

void ProjectWorkspaceProcessing::useCloudForLocalProcessing() {
  if (!pendingAdvisory_) return;
  pendingAdvisory_.reset();
  emit pendingChanged();
  if (!services_.urlOpener || !services_.cloudBaseURL.isValid()) return;
  QUrl url = services_.cloudBaseURL;
  QString path = url.path();
  if (path.endsWith('/')) path.chop(1);
  url.setPath(path + "/splat-gen");
  url.setQuery("mode=create");
  services_.urlOpener->openUrl(url);
}

// ---- Full auto -------------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::endFullAuto(const Uuid& id) {
  // Only this project's full auto ends, and with it the activity its full auto holds; another
  // project's full auto and a plain run's activity stay as they are.
  const bool ownsFullAuto = fullAutoProjectID_ == id;
  if (ownsFullAuto) clearFullAutoState();
  setSelectedStep(PipelineStep::reconstruct, id);
  if (ownsFullAuto) store_.endProcessingActivity(id);
  notifyShown();
}

std::optional<CapturePreviewItem> ProjectWorkspaceProcessing::videoItemForSource(const CaptureSource& source) {
  if (source.kind != CaptureSourceKind::video) return std::nullopt;
  const std::filesystem::path url = source.resolvedURL();
  CapturePreviewItem item;
  item.id = source.path + "|" + url.string();
  item.sourcePath = source.path;
  item.url = url;
  item.accessURL = url;
  item.displayName = lastPathComponent(url);
  item.kind = CapturePreviewItemKind::video;
  return item;
}

std::optional<OrvaleProject> ProjectWorkspaceProcessing::removeFramesFolderSource(const OrvaleProject& project) {
  std::vector<CaptureSource> kept;
  bool removed = false;
  for (const CaptureSource& source : project.sources) {
    if (source.isExtractedFramesFolder(project.url)) {
      removed = true;
    } else {
      kept.push_back(source);
    }
  }
  if (!removed) return std::nullopt;
  return store_.saveSources(project.id, std::move(kept));
}

void ProjectWorkspaceProcessing::startFullAuto() {
  if (!canRunFullAuto()) return;
  const OrvaleProject project = currentProject();
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  if (fullAutoTask_) fullAutoTask_->cancel();
  isFullAutoRunning_ = true;
  fullAutoProjectID_ = project.id;
  if (recon_.processState.kase == ProjectProcessState::Case::complete) {
    fullAutoStage_ = FullAutoStage::train;
    requestTraining(true, project);
  } else {
    fullAutoStage_ = FullAutoStage::media;
    runFullAutoMediaStage(project);
  }
  notifyShown();
}

void ProjectWorkspaceProcessing::runFullAutoMediaStage(const OrvaleProject& project) {
  const TaskHandle task = newTask();
  fullAutoTask_ = task;
  std::vector<CapturePreviewItem> videos;
  for (const CaptureSource& source : project.sources) {
    if (auto item = videoItemForSource(source)) videos.push_back(std::move(*item));
  }
  const std::uint64_t id = task.id;
  spawn(task, [this, id, project, videos](const CancellationToken& token) {
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      for (const CapturePreviewItem& item : videos) {
        token.throwIfCancelled();
        const double duration = services_.media->videoDurationSeconds(item.url);
        if (!std::isfinite(duration) || duration <= 0) {
          throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo);
        }
        const std::int64_t count = services_.media->countExtractedFrames(item.url, project.url);
        if (count >= preparedVideoFrameThreshold(duration)) continue;
        const std::int64_t target =
            targetFrameCount(VideoFrameExtractionPreset::more, duration, videoFrameCap(duration));
        post([this, id, itemID = item.id] {
          if (holds(fullAutoTask_, id)) setFrameExtraction(itemID, "Extracting frames", std::nullopt);
        });
        services_.media->extractVideoKeyframes(
            item, project.url, VideoFrameExtractionPreset::more, target,
            extractionProgress(&ProjectWorkspaceProcessing::fullAutoTask_, id), token);
      }
    } catch (const CancellationError&) {
      cancelled = true;
    } catch (const std::exception& e) {
      if (token.isCancelled()) {
        cancelled = true;
      } else {
        failure = userFacingDescription(e);
      }
    }
    const bool hadVideos = !videos.empty();
    post([this, id, project, failure, cancelled, hadVideos, token] {
      if (!holds(fullAutoTask_, id)) return;
      if (cancelled || (token.isCancelled() && !failure)) {
        endFullAutoMediaStage(id, project.id, std::nullopt);
        return;
      }
      if (failure) {
        endFullAutoMediaStage(id, project.id, failure);
        return;
      }
      if (!hadVideos) {
        setFrameExtraction(std::nullopt, "", std::nullopt);
      } else {
        try {
          if (auto updated = removeFramesFolderSource(project); updated && shown_.id == project.id) {
            shown_ = *updated;
            emit projectSelectionRequested(QString::fromStdString(updated->id.toString()));
          }
        } catch (const std::exception& e) {
          endFullAutoMediaStage(id, project.id, userFacingDescription(e));
          return;
        }
        setFrameExtraction(std::nullopt, "Frames ready", std::nullopt);
        mediaRefreshToken_ = Uuid::random();
      }
      fullAutoTask_.reset();
      fullAutoStage_ = FullAutoStage::reconstruct;
      startReconstruction(true, currentProjectOr(project));
    });
  });
}

OrvaleProject ProjectWorkspaceProcessing::currentProjectOr(const OrvaleProject& project) const {
  if (const OrvaleProject* stored = store_.project(project.id)) return *stored;
  return project;
}

void ProjectWorkspaceProcessing::endFullAutoMediaStage(std::uint64_t runId, const Uuid& id,
                                                       std::optional<std::string> failure) {
  if (!holds(fullAutoTask_, runId)) return;
  setFrameExtraction(std::nullopt, failure ? "Could not prepare media" : "Full auto stopped", std::nullopt);
  fullAutoTask_.reset();
  clearFullAutoState();
  if (failure) setError(*failure);
  mediaRefreshToken_ = Uuid::random();
  store_.endProcessingActivity(id);
  notifyShown();
}

// ---- Reconstruction --------------------------------------------------------------------------------

ReconstructionRunOptions ProjectWorkspaceProcessing::workspaceRunOptions() {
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

void ProjectWorkspaceProcessing::startReconstruction(bool fromFullAuto, std::optional<OrvaleProject> given) {
  const OrvaleProject project = given ? *given : currentProject();
  if (project.sourcesExcludingExtractedFrames().empty()) return;
  if (isRunning(project.id, false)) return;
  if (!services_.reconstruction->hasExecutableTool("colmap")) {
    updateReconstructionState(project.id, transition::markReconstructionToolsMissing);
    setSelectedStep(PipelineStep::reconstruct, project.id);
    // Another project's full auto is not this start's to end.
    if (fromFullAuto || fullAutoProjectID_ == project.id || !fullAutoProjectID_) clearFullAutoState();
    if (fromFullAuto) store_.endProcessingActivity(project.id);
    notifyShown();
    return;
  }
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

void ProjectWorkspaceProcessing::launchReconstructionRun(const OrvaleProject& project, bool fromFullAuto) {
  const port::TelemetryBegin telemetry = services_.telemetry->beginOperation("reconstruction_started");
  if (processTask_) processTask_->cancel();
  contextByID_.erase(project.id);
  authorizationByID_.erase(project.id);
  if (pendingTrainingPrompt_) {
    pendingTrainingPrompt_.reset();
    emit pendingChanged();
  }
  resetProjectTrainingState(project.id);
  const TaskHandle task = newTask();
  processTask_ = task;
  activeReconstructionProjectID_ = project.id;
  setSelectedStep(PipelineStep::reconstruct, project.id);
  const Timestamp started = now();
  updateReconstructionState(project.id, [&](ReconstructionWorkspaceState& s) {
    transition::markReconstructionStarting(s, started);
  });
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, fromFullAuto, telemetry](const CancellationToken& token) {
    const Uuid id = project.id;
    auto onEvent = [this, runId, id](const ReconstructionEvent& event) {
      // Posted in order; the runner never waits for the main thread.
      post([this, runId, id, event] {
        if (!holds(processTask_, runId)) return;  // a superseded run's late event
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) { applyReconstructionEvent(s, event); });
      });
    };
    try {
      ReconstructionResult result = services_.reconstruction->runReconstruction(
          project, ReconstructionMatchingMode::automatic, workspaceRunOptions(), onEvent, token);
      post([this, runId, project, fromFullAuto, telemetry, result = std::move(result)] {
        finishReconstructionRun(runId, project, fromFullAuto, telemetry, result);
      });
    } catch (const CancellationError&) {
      post([this, runId, id, telemetry] { endReconstructionRunWithError(runId, id, telemetry, std::nullopt); });
    } catch (const std::exception& e) {
      post([this, runId, id, telemetry, message = std::string(e.what())] {
        endReconstructionRunWithError(runId, id, telemetry, message);
      });
    }
  });
}

void ProjectWorkspaceProcessing::finishReconstructionRun(std::uint64_t runId, const OrvaleProject& project,
                                                         bool fromFullAuto, const port::TelemetryBegin& telemetry,
                                                         const ReconstructionResult& result) {
  services_.telemetry->endOperation("reconstruction_completed", telemetry,
                                    {{"outcome", std::string(rawValue(result.outcome))}});
  if (!holds(processTask_, runId)) return;
  const Uuid id = project.id;
  reloadTrainingContext(project, result.manualTrainingDatasetURL);
  const Timestamp finished = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    applyReconstructionFinished(s, result, finished);
  });
  activeReconstructionProjectID_.reset();
  processTask_.reset();
  if (fromFullAuto && isTrainingEngineAvailable()) {
    fullAutoStage_ = FullAutoStage::train;
    requestTraining(true, currentProjectOr(project));
  } else {
    if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
    store_.endProcessingActivity(id);
  }
  notifyShown();
}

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

void ProjectWorkspaceProcessing::reloadTrainingContext(const OrvaleProject& project,
                                                       const std::optional<std::filesystem::path>& manualDataset) {
  const std::filesystem::path file = ReconstructionDecisionArtifactStore::decisionReportURL(project.url);
  std::optional<ReconstructionDecisionReport> report;
  std::error_code error;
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

// ---- Training request and authorization ---------------------------------------------------------

bool ProjectWorkspaceProcessing::trainingCanRecoverFor(const Uuid& id) const {
  const auto it = trainingByID_.find(id);
  if (it != trainingByID_.end()) return it->second.trainingCanRecover;
  return hasShown_ && id == shown_.id && training_.trainingCanRecover;
}

ReconstructionTrainingAuthorization ProjectWorkspaceProcessing::mintAuthorization(const port::TrainingContext& context,
                                                                                AuthorizationKind kind,
                                                                                RequestMode mode,
                                                                                bool confirmed) const {
  return makeTrainingAuthorization(context, mode, kind, confirmed, confirmsPartialReconstructions());
}

void ProjectWorkspaceProcessing::requestTraining(bool isAutomatic, std::optional<OrvaleProject> given) {
  const OrvaleProject project = given ? *given : currentProject();
  const RequestMode mode = isAutomatic ? RequestMode::automatic : RequestMode::manual;
  if (isRunning(project.id, true)) return;
  if (!contextByID_.contains(project.id)) reloadTrainingContext(project, std::nullopt);
  const auto found = contextByID_.find(project.id);
  if (found == contextByID_.end()) {
    endFullAuto(project.id);
    return;
  }
  const port::TrainingContext context = found->second;
  if (trainingCanRecoverFor(project.id)) {
    const auto status = services_.engine->readTrainingStatus(project.url);
    if (status && status->reconstructionTrainingAuthorization) {
      const auto& saved = *status->reconstructionTrainingAuthorization;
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
      updateTrainingState(project.id, transition::markTrainingDatasetUnusable);
      endFullAuto(project.id);
      break;
  }
}

void ProjectWorkspaceProcessing::openTrainingPrompt(const OrvaleProject& project, const port::TrainingContext& context,
                                                    RequestMode mode) {
  if (project.id != shown_.id) {
    endFullAuto(project.id);
    return;
  }
  const bool automatic = mode == RequestMode::automatic;
  if (automatic) {
    isFullAutoRunning_ = true;
    fullAutoProjectID_ = project.id;
    fullAutoStage_ = FullAutoStage::train;
  } else if (fullAutoProjectID_ == project.id || !fullAutoProjectID_) {
    clearFullAutoState();
  }
  setSelectedStep(PipelineStep::train, project.id);
  pendingTrainingPrompt_ = port::TrainingPrompt::make(context, mode);
  emit pendingChanged();
  notifyShown();
}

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

void ProjectWorkspaceProcessing::reviewTrainingPrompt(const port::TrainingPrompt& prompt) {
  if (!pendingTrainingPrompt_ || pendingTrainingPrompt_->id != prompt.id) return;
  pendingTrainingPrompt_.reset();
  emit pendingChanged();
  endFullAuto(shown_.id);
}

void ProjectWorkspaceProcessing::dismissTrainingPrompt() {
  if (!pendingTrainingPrompt_) return;
  pendingTrainingPrompt_.reset();
  emit pendingChanged();
}

// ---- Training run -------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::startTraining(const OrvaleProject& project, const port::TrainingContext& context,
                                               const ReconstructionTrainingAuthorization& authorization,
                                               bool isAutomatic) {
  const Uuid id = project.id;
  const auto entry = trainingByID_.find(id);
  const bool entryRunning = entry != trainingByID_.end() && entry->second.trainingState.isRunning();
  if (!context.isStructurallyTrainable) return;
  const RequestMode mode = isAutomatic ? RequestMode::automatic : RequestMode::manual;
  if (!services_.authorization->isValid(authorization, context, mode) || entryRunning) return;
  if (hasShown_ && id == shown_.id && training_.trainingState.isRunning()) return;
  if (!isTrainingEngineAvailable()) {
    updateTrainingState(id, transition::markTrainingEngineMissing);
    setSelectedStep(PipelineStep::train, id);
    if (isAutomatic || fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
    if (isAutomatic) store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  const bool claimed = isAutomatic ? store_.switchProcessingActivity(Kind::training, id)
                                   : store_.beginProcessingActivity(Kind::training, id);
  if (!claimed) return;
  isFullAutoRunning_ = isAutomatic;
  fullAutoProjectID_ = isAutomatic ? std::optional<Uuid>(id) : std::nullopt;
  fullAutoStage_ = isAutomatic ? std::optional<FullAutoStage>(FullAutoStage::train) : std::nullopt;
  activeTrainingProjectID_ = id;
  setSelectedStep(PipelineStep::train, id);
  if (!context.isLegacy) {
    try {
      services_.authorization->appendTrainingAuthorization(authorization, project.url);
    } catch (const std::exception& e) {
      // The run cannot start without its recorded authorization: give back what the start
      // claimed and say why on the project's training state.
      const std::string message = e.what();
      const Timestamp failed = now();
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingFailed(s, message, failed); });
      releaseFailedTrainingStart(id);
      return;
    }
  }
  authorizationByID_[id] = authorization;
  runTraining(project, isAutomatic);
}

void ProjectWorkspaceProcessing::releaseFailedTrainingStart(const Uuid& id) {
  if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
  if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
  store_.endProcessingActivity(id);
  notifyShown();
}

void ProjectWorkspaceProcessing::runTraining(const OrvaleProject& project, bool isAutomatic) {
  const Uuid id = project.id;
  const port::TelemetryBegin telemetry = services_.telemetry->beginOperation("training_started");
  if (trainingTask_) trainingTask_->cancel();
  std::shared_ptr<port::TrainingControl> control;
  try {
    control = services_.engine->bindTrainingEngine();
  } catch (const std::exception& e) {
    services_.telemetry->endOperation("training_failed", telemetry, kTrainingFailureStage);
    const std::string message = e.what();
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { transition::markTrainingEngineLoadFailed(s, message); });
    if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
    setSelectedStep(PipelineStep::train, id);
    clearFullAutoState();
    store_.endProcessingActivity(id);
    notifyShown();
    return;
  }
  const bool resume = trainingCanRecoverFor(id);
  const port::VrennaTrainingOptions options = makeTrainingOptions(project, resume);
  releaseTrainingControl();
  trainingControl_ = control;
  const TaskHandle task = newTask();
  trainingTask_ = task;
  refreshTrainingCheckpoints(project, true);
  activeTrainingProjectID_ = id;
  setSelectedStep(PipelineStep::train, id);
  const Timestamp started = now();
  updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingStart(s, options, resume, started); });
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, control, resume, options, telemetry, isAutomatic](const CancellationToken& token) {
    auto onEvent = [this, runId, project](const port::VrennaTrainingEvent& event) {
      post([this, runId, project, event] {
        if (!holds(trainingTask_, runId)) return;  // a superseded run's late event
        bool saved = false;
        const Timestamp at = now();
        updateTrainingState(project.id, [&](TrainingWorkspaceState& s) { saved = applyTrainingEvent(s, event, at); });
        if (saved) refreshTrainingCheckpoints(currentProjectOr(project), true);
      });
    };
    std::optional<port::VrennaTrainingResult> result;
    std::exception_ptr error;
    try {
      result = services_.engine->runTrainingJob(project, control, resume, options, onEvent, token);
    } catch (...) {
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
    control.reset();
  });
}

void ProjectWorkspaceProcessing::releaseTrainingRun(const Uuid& id) {
  releaseTrainingControl();
  if (activeTrainingProjectID_ == id) activeTrainingProjectID_.reset();
  trainingTask_.reset();
  if (fullAutoProjectID_ == id || !fullAutoProjectID_) clearFullAutoState();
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
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      outcome = Outcome::taskCancelled;
    } catch (const port::VrennaTrainingRunnerError& e) {
      outcome = e.kind() == VrennaTrainingRunnerErrorCase::cancelled ? Outcome::stopped : Outcome::failed;
      message = e.what();
    } catch (const std::exception& e) {
      outcome = Outcome::failed;
      message = e.what();
    } catch (...) {
      outcome = Outcome::failed;
      message = "Training stopped before finishing.";
    }
  }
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
      updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingCompleted(s, result->outputURL, ended); });
      releaseTrainingRun(id);
      if (isAutomatic && shown && savedTrainingExportURL()) setSelectedStep(PipelineStep::preview, id);
      break;
    case Outcome::taskCancelled:
      releaseTrainingRun(id);
      break;
    case Outcome::stopped: {
      if (shown) refreshTrainingCheckpoints(project, true);
      std::optional<std::filesystem::path> latest;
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
  std::optional<ReconstructionTrainingAuthorization> authorization = trainingAuthorization(project.id);
  std::optional<port::VrennaTrainingStatus> status;
  if (resume) status = services_.engine->readTrainingStatus(project.url);
  if (!authorization && status) authorization = status->reconstructionTrainingAuthorization;
  const std::optional<port::TrainingContext> context = trainingContext(project.id);

  port::VrennaTrainingOptions options;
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
  if (resume && status && status->checkpointStep >= 1) {
    steps = std::max(steps, std::min<std::int64_t>(status->checkpointStep + 2'000, kMaximumTrainingIterations));
  }
  const bool boost = settings.usesQualityBoost;
  options.powerMode = settings.powerMode;
  options.photometricISPEnabled = boost;
  options.photometricISPLocalGridEnabled = boost;
  options.structureAwareRefineEnabled = boost;
  options.refinementStrategy = boost ? port::VrennaTrainingRefinementStrategy::densePopulation
                                     : port::VrennaTrainingRefinementStrategy::standard;
  options.denseInitializationEnabled = !resume;
  options.photometricISPEvery = 1;
  options.totalTrainSteps = steps;
  options.maxSplats = settings.maxSplatCount;
  options.authorization = authorization;
  return options;
}

// ---- Stop, pause and reset -------------------------------------------------------------------------

void ProjectWorkspaceProcessing::stopReconstruction() {
  if (!recon_.processState.isRunning()) return;
  clearFullAutoState();
  if (recon_.isStoppingProcess) {
    notifyShown();
    return;
  }
  updateReconstructionState(shown_.id, transition::markReconstructionStopping);
  // The handle stays: the run settles its own stopped ending once the tool is gone.
  if (processTask_) processTask_->cancel();
  notifyShown();
}

void ProjectWorkspaceProcessing::toggleTrainingPause() {
  if (!training_.trainingState.isRunning() || training_.trainingIsStopping || !trainingControl_) return;
  const bool paused = !training_.trainingIsPaused;
  if (!paused && training_.activeTrainingPowerMode) trainingSettings_.powerMode = *training_.activeTrainingPowerMode;
  trainingControl_->setPaused(paused);
  store_.setTrainingPaused(paused, shown_.id);
  updateTrainingState(shown_.id, [&](TrainingWorkspaceState& s) { transition::markTrainingPaused(s, paused); });
}

void ProjectWorkspaceProcessing::stopTraining() {
  if (!training_.trainingState.isRunning() || training_.trainingIsStopping || !trainingControl_) return;
  if (restartTrainingTask_) {
    restartTrainingTask_->cancel();
    restartTrainingTask_.reset();
  }
  clearFullAutoState();
  store_.setTrainingPaused(false, shown_.id);
  updateTrainingState(shown_.id, transition::markTrainingStopping);
  // The engine ends the run and reports it stopped; the run settles that outcome itself.
  trainingControl_->cancel();
  notifyShown();
}

void ProjectWorkspaceProcessing::setPreviewImageName(const std::optional<std::string>& name) {
  if (trainingControl_) trainingControl_->setPreviewImageName(name);
}

void ProjectWorkspaceProcessing::requestTrainingReset() {
  if (recon_.processState.kase != ProjectProcessState::Case::complete || !isTrainingEngineAvailable()) return;
  const auto& activity = store_.processingActivity();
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
  isConfirmingTrainingRestart_ = false;
  if (recon_.processState.kase != ProjectProcessState::Case::complete || !isTrainingEngineAvailable() ||
      restartTrainingTask_) {
    return;
  }
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  const auto& activity = store_.processingActivity();
  bool claimed = false;
  if (!activity) {
    claimed = store_.beginProcessingActivity(Kind::training, shown_.id);
  } else if (activity->projectID == shown_.id) {
    claimed = store_.switchProcessingActivity(Kind::training, shown_.id);
  }
  if (!claimed) return;
  restartTrainingTask_ = newTask();
  restartProjectID_ = shown_.id;
  runResetTraining(currentProject(), trainingTask_);
}

void ProjectWorkspaceProcessing::runResetTraining(const OrvaleProject& project, std::optional<TaskHandle> previous) {
  const Uuid id = project.id;
  updateTrainingState(id, transition::markTrainingResetting);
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
    while (previousDone && !previousDone->load(std::memory_order_acquire) && !token.isCancelled()) {
      token.sleepFor(std::chrono::milliseconds(10));
    }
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
      post([ending, message = std::string(e.what())] { ending(message, false, false); });
      return;
    }
    const bool cancelled = token.isCancelled();
    post([ending, cancelled] { ending(std::nullopt, true, cancelled); });
  });
}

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
  if (restartTrainingTask_ && restartProjectID_ == id) {
    restartTrainingTask_->cancel();
    restartTrainingTask_.reset();
  }
  if (activeReconstructionProjectID_ == id) clearReconstructionTask();
  if (activeTrainingProjectID_ == id) clearTrainingTask();
  resetProjectWorkflow(id);
}

void ProjectWorkspaceProcessing::resetProjectWorkflow(const Uuid& id) {
  resetProjectReconstructionState(id);
  resetProjectTrainingState(id);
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
  notifyShown();
}

void ProjectWorkspaceProcessing::stopAllProcessing() {
  // The media stage settles its own stopped ending (and gives back the activity) when its
  // cancelled task ends, so its handle stays until then.
  if (fullAutoTask_) fullAutoTask_->cancel();
  if (frameExtractionTask_) cancelFrameExtraction();
  if (recon_.processState.isRunning()) stopReconstruction();
  if (training_.trainingState.isRunning()) stopTraining();
  clearFullAutoState();
  notifyShown();
}

void ProjectWorkspaceProcessing::tearDownWorkspace() {
  isShowingSplatExportMenu_ = false;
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
  emit shownStateChanged();
}

// ---- Saved exports and restore ------------------------------------------------------------------------

void ProjectWorkspaceProcessing::refreshTrainingCheckpoints(const OrvaleProject& project, bool prune) {
  const std::filesystem::path folder = trainingExportsURL(project.url);
  // Exports are deleted only while this project's own training run is active; every other
  // refresh only lists them.
  const bool mayPrune = prune && activeTrainingProjectID_ == project.id;
  std::vector<port::VrennaTrainingCheckpoint> list =
      mayPrune ? services_.engine->pruneTrainingExports(folder, 3) : services_.engine->listTrainingExports(folder);
  std::optional<std::filesystem::path> newest;
  if (!list.empty()) {
    newest = list.front().url;
  } else {
    const auto all = services_.engine->listTrainingExports(folder);
    if (!all.empty()) newest = all.front().url;
  }
  updateTrainingState(project.id, [&](TrainingWorkspaceState& s) {
    applyCheckpointList(s, std::move(list), newest, project.url);
  });
}

void ProjectWorkspaceProcessing::pollTrainingCheckpoints() {
  if (!hasShown_) return;
  refreshTrainingCheckpoints(currentProject(), true);
}

std::string ProjectWorkspaceProcessing::checkpointPollTaskID() const {
  std::string step;
  switch (selectedStep_) {
    case PipelineStep::media: step = "Media"; break;
    case PipelineStep::reconstruct: step = "Reconstruct"; break;
    case PipelineStep::train: step = "Train"; break;
    case PipelineStep::preview: step = "Inspect"; break;
  }
  return shown_.id.toString() + ":" + (restoredProjectID_ == shown_.id ? "restored" : "switching") + ":" + step +
         ":vrenna:" + (training_.trainingState.isRunning() ? "running" : "settled") + ":" +
         (training_.trainingIsPaused ? "paused" : "active");
}

std::optional<std::filesystem::path> ProjectWorkspaceProcessing::restoredSparseModelURL(
    const OrvaleProject& project) const {
  auto hasModel = [this](const std::filesystem::path& root) {
    try {
      const auto counts = services_.reconstruction->readSparseModelCounts(root);
      return counts && counts->first >= 1 && counts->second >= 1;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!services_.reconstruction->excludedTrainingImageNames(project.sources).empty()) {
    const std::filesystem::path filtered = trainingInputDatasetFolder(project.url) / "sparse";
    if (hasModel(filtered)) return filtered;
  }
  const std::filesystem::path promoted = finalSparseOutputURL(project);
  if (hasModel(promoted)) return promoted;
  return std::nullopt;
}

void ProjectWorkspaceProcessing::restoreReconstructionState(const OrvaleProject& project) {
  const Uuid id = project.id;
  const std::filesystem::path file = ReconstructionDecisionArtifactStore::decisionReportURL(project.url);
  std::optional<ReconstructionDecisionReport> report;
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    try {
      report = ReconstructionDecisionReport::fromJson(parseJson(readFile(file, 64u << 20), "decision report"));
    } catch (const std::exception&) {
      contextByID_.erase(id);
      restoreMarkedUnverified_ = true;
      updateReconstructionState(id, transition::markReconstructionDecisionUnverified);
      updateTrainingState(id, transition::markTrainingNeedsNewReconstruction);
      return;
    }
  }
  if (auto context = services_.authorization->resolve(report, project.url)) {
    contextByID_[id] = std::move(*context);
  } else {
    contextByID_.erase(id);
  }
  const std::optional<std::filesystem::path> model = restoredSparseModelURL(project);
  const std::optional<ReconstructionOutcome> outcome = report ? report->outcome : std::nullopt;
  if (outcome) {
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) { applyRestoredReconstruction(s, model, outcome); });
    const auto context = contextByID_.find(id);
    if (context != contextByID_.end() && context->second.isStructurallyTrainable) {
      restoreTrainingState(project);
    } else {
      resetProjectTrainingState(id);
    }
  } else if (model) {
    updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
      applyRestoredReconstruction(s, model, std::nullopt);
    });
    restoreTrainingState(project);
  } else {
    resetProjectReconstructionState(id);
    resetProjectTrainingState(id);
  }
}

void ProjectWorkspaceProcessing::restoreTrainingState(const OrvaleProject& project) {
  const Uuid id = project.id;
  refreshTrainingCheckpoints(project, true);  // lists only: no run of this project is active here
  std::optional<std::filesystem::path> latest;
  if (const auto it = trainingByID_.find(id); it != trainingByID_.end()) latest = it->second.latestGaussianSplatCheckpointURL;
  if (!latest && hasShown_ && id == shown_.id) latest = training_.latestGaussianSplatCheckpointURL;
  if (!latest) {
    resetProjectTrainingState(id);
    return;
  }
  const std::optional<port::VrennaTrainingStatus> status = services_.engine->readTrainingStatus(project.url);
  if (!status) {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyTrainingCompleteFromExport(s, *latest); });
    return;
  }
  if (status->reconstructionTrainingAuthorization) {
    authorizationByID_[id] = *status->reconstructionTrainingAuthorization;
  } else {
    authorizationByID_.erase(id);
  }
  if (status->state == port::VrennaTrainingStatus::State::complete) {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyRestoredTrainingComplete(s, *latest, *status); });
  } else {
    updateTrainingState(id, [&](TrainingWorkspaceState& s) { applyRestoredSavedExport(s, *latest, *status); });
  }
}

PipelineStep ProjectWorkspaceProcessing::initialPipelineStep(const OrvaleProject& project) const {
  if (project.sourcesExcludingExtractedFrames().empty()) return PipelineStep::media;
  if (activeReconstructionProjectID_ == project.id || recon_.processState.isRunning()) return PipelineStep::reconstruct;
  if (activeTrainingProjectID_ == project.id || training_.trainingState.isRunning()) return PipelineStep::train;
  if (savedTrainingExportURL()) return PipelineStep::preview;
  return hasTrainableContext() ? PipelineStep::train : PipelineStep::media;
}

std::optional<std::filesystem::path> ProjectWorkspaceProcessing::savedTrainingExportURL() const {
  return ot::savedTrainingExportURL(training_, shown_.url);
}

// ---- COLMAP dataset import ----------------------------------------------------------------------------

void ProjectWorkspaceProcessing::importCOLMAPDataset(const port::COLMAPDatasetSource& source) {
  if (recon_.processState.isRunning()) return;
  const OrvaleProject project = currentProject();
  const Uuid id = project.id;
  if (!store_.beginProcessingActivity(Kind::importing, id)) return;
  clearReconstructionTask();
  clearTrainingTask();
  resetProjectTrainingState(id);
  activeReconstructionProjectID_ = id;
  const TaskHandle task = newTask();
  processTask_ = task;
  setSelectedStep(PipelineStep::reconstruct, id);
  const Timestamp started = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    s.processState = ProjectProcessState::running(PipelineStep::reconstruct);
    s.processProgress = 0.04;
    s.processDetail = "Importing COLMAP dataset";
    s.processOutputURL = finalSparseOutputURL(project);
    s.processStartedAt = started;
    s.processFinishedAt.reset();
    s.isStoppingProcess = false;
    s.processSubprocess.reset();
  });
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, source](const CancellationToken& token) {
    auto progress = [this, runId, id = project.id](const std::string& text, double fraction) {
      post([this, runId, id, text, fraction] {
        if (!holds(processTask_, runId)) return;
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          transition::setReconstructionProgress(s, fraction, text);
        });
      });
    };
    std::optional<port::COLMAPDatasetImportResult> result;
    std::exception_ptr error;
    try {
      // The stop control cancels this token, which the transfer checks between its steps.
      result = services_.reconstruction->importDataset(source, project, progress, token);
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, project, result, error] { endImport(runId, project, result, error); });
  });
  notifyShown();
}

void ProjectWorkspaceProcessing::endImport(std::uint64_t runId, const OrvaleProject& project,
                                           std::optional<port::COLMAPDatasetImportResult> result,
                                           std::exception_ptr error) {
  if (!holds(processTask_, runId)) return;
  const Uuid id = project.id;
  auto release = [&] {
    if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
    processTask_.reset();
  };
  std::optional<OrvaleProject> saved;
  if (!error) {
    try {
      CaptureSource source = CaptureSource::make(CaptureSourceKind::imageFolder, "Imported COLMAP Images",
                                                 result->imagesURL.string());
      // The imported photos lie inside "Reconstruction", which the next reconstruction of this
      // project replaces wholesale; the project links a hard-link mirror of them instead.
      if (isInsideReconstructionFolder(source, project.url)) source = makeReviewedImagesSource(source, project.url);
      saved = store_.saveSources(id, {std::move(source)});
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    if (isCancellation(error)) {
      release();
      restoreReconstructionState(currentProjectOr(project));
      store_.endProcessingActivity(id);
    } else {
      const std::string message = describe(error);
      const Timestamp ended = now();
      updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
        transition::markCOLMAPImportFailed(s, message, ended);
      });
      release();
      setError(message);
      store_.endProcessingActivity(id);
    }
    notifyShown();
    return;
  }
  if (shown_.id == id) {
    shown_ = *saved;
    mediaRefreshToken_ = Uuid::random();
    emit projectSelectionRequested(QString::fromStdString(id.toString()));
  }
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
    s.processOutputURL = result->outputURL;
    s.processProgress = 0.96;
    s.processDetail = "Checking the scene";
    s.processSubprocess.reset();
  });
  // The health report is written on a worker; the import ends when it is done.
  const TaskHandle health = *processTask_;
  spawn(health, [this, runId, project = *saved](const CancellationToken&) {
    bool made = false;
    try {
      made = services_.reconstruction->computeProjectReconstructionHealth(project);
    } catch (const std::exception& e) {
      log().notice(std::string("No health report for the imported dataset: ") + e.what());
    }
    post([this, runId, id = project.id, made] {
      if (!holds(processTask_, runId)) return;
      const Timestamp ended = now();
      updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
        s.processState = ProjectProcessState::complete();
        s.processProgress = 1.0;
        s.processDetail = made ? "Imported dataset \u00b7 Ready to inspect" : "Imported dataset";
        s.processFinishedAt = ended;
        s.processSubprocess.reset();
      });
      resetProjectTrainingState(id);
      if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
      processTask_.reset();
      store_.endProcessingActivity(id);
      notifyShown();
    });
  });
}

// ---- Media -------------------------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::addPhotos() {
  if (store_.isProcessing() || !services_.panels) return;
  choosePhotoURLs(*services_.panels, [this](std::vector<std::filesystem::path> urls) {
    if (urls.empty()) return;
    std::vector<CaptureSource> sources;
    for (const auto& url : urls) {
      sources.push_back(CaptureSource::make(CaptureSourceKind::imageFile, lastPathComponent(url), url.string()));
    }
    addMediaSources(std::move(sources));
  });
}

void ProjectWorkspaceProcessing::addMediaFolder() {
  if (store_.isProcessing() || !services_.panels) return;
  chooseMediaFolderURL(*services_.panels, [this](std::optional<std::filesystem::path> url) {
    if (url) linkMediaFolder(*url);
  });
}

void ProjectWorkspaceProcessing::addVideo() {
  if (store_.isProcessing() || !services_.panels) return;
  chooseVideoURL(*services_.panels, [this](std::optional<std::filesystem::path> url) {
    if (!url) return;
    addMediaSources({CaptureSource::make(CaptureSourceKind::video, lastPathComponent(*url), url->string())});
  });
}

void ProjectWorkspaceProcessing::linkMediaFolder(const std::filesystem::path& folder) {
  if (store_.isProcessing()) return;
  bool isDataset = false;
  try {
    isDataset = services_.reconstruction->hasSparseModelCandidate(folder);
  } catch (const std::exception&) {
    isDataset = false;  // a failed probe links the folder as photos
  }
  if (isDataset) {
    importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, folder});
    return;
  }
  addMediaSources({CaptureSource::make(CaptureSourceKind::imageFolder, lastPathComponent(folder), folder.string())});
}

void ProjectWorkspaceProcessing::addMediaSources(std::vector<CaptureSource> sources) {
  if (store_.isProcessing() || sources.empty()) return;
  const OrvaleProject project = currentProject();
  OrvaleProject saved;
  try {
    std::set<std::string> known;
    for (const CaptureSource& source : project.sources) known.insert(source.path);
    for (const CaptureSource& source : sources) {
      if (source.kind != CaptureSourceKind::video || known.contains(source.path)) continue;
      removeScopedItemIfExists(framesRootPath(project.url) / videoFramesFolderName(source.path), project.url);
    }
    saved = store_.addSources(project.id, sources);
  } catch (const std::exception& e) {
    setError(userFacingDescription(e));
    return;
  }
  shown_ = saved;
  emit projectSelectionRequested(QString::fromStdString(saved.id.toString()));
  mediaRefreshToken_ = Uuid::random();
  resetPipelineAfterMediaChange();
  std::set<CaptureSourceKind> kinds;
  for (const CaptureSource& source : sources) kinds.insert(source.kind);
  const std::string kind = kinds.size() == 1 ? std::string(captureSourceKindName(*kinds.begin())) : "mixed";
  services_.telemetry->track("media_imported", std::nullopt, {{"media_kind", kind}});
}

void ProjectWorkspaceProcessing::extractFrames(const CapturePreviewItem& item, VideoFrameExtractionPreset preset,
                                               std::optional<std::int64_t> maxFrameCount) {
  if (item.kind != CapturePreviewItemKind::video) return;
  const OrvaleProject project = currentProject();
  const std::int64_t existing = services_.media->countExtractedFrames(item.url, project.url);
  if (existing > 0) {
    pendingFrameReplacement_ = PendingFrameExtraction{item, preset, maxFrameCount, existing};
    emit pendingChanged();
    return;
  }
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  setFrameExtraction(item.id, "Extracting frames", std::nullopt);
  runFrameExtraction(project, item, preset, maxFrameCount, false);
}

void ProjectWorkspaceProcessing::confirmFrameReplacement() {
  if (!pendingFrameReplacement_) return;
  const PendingFrameExtraction pending = *pendingFrameReplacement_;
  pendingFrameReplacement_.reset();
  emit pendingChanged();
  const OrvaleProject project = currentProject();
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  setFrameExtraction(pending.item.id, "Replacing frames", std::nullopt);
  runFrameExtraction(project, pending.item, pending.preset, pending.maxFrameCount, true);
}

void ProjectWorkspaceProcessing::cancelFrameReplacement() {
  if (!pendingFrameReplacement_) return;
  pendingFrameReplacement_.reset();
  emit pendingChanged();
}

void ProjectWorkspaceProcessing::runFrameExtraction(const OrvaleProject& project, const CapturePreviewItem& item,
                                                    VideoFrameExtractionPreset preset,
                                                    std::optional<std::int64_t> maxFrameCount, bool replacing) {
  const TaskHandle task = newTask();
  frameExtractionTask_ = task;
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, item, preset, maxFrameCount, replacing](const CancellationToken& token) {
    std::exception_ptr error;
    try {
      services_.media->extractVideoKeyframes(
          item, project.url, preset, maxFrameCount,
          extractionProgress(&ProjectWorkspaceProcessing::frameExtractionTask_, runId), token);
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, project, item, replacing, error] { endFrameExtraction(runId, project, item, replacing, error); });
  });
  notifyShown();
}

void ProjectWorkspaceProcessing::endFrameExtraction(std::uint64_t runId, const OrvaleProject& given,
                                                    const CapturePreviewItem& item, bool replacing,
                                                    std::exception_ptr error) {
  if (!holds(frameExtractionTask_, runId)) return;
  const OrvaleProject project = currentProjectOr(given);
  std::optional<OrvaleProject> saved;
  if (!error) {
    try {
      saved = removeFramesFolderSource(project);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (!error) {
    if (saved && saved->id == shown_.id) {
      shown_ = *saved;
      emit projectSelectionRequested(QString::fromStdString(saved->id.toString()));
    }
    setFrameExtraction(frameExtractionItemID_, replacing ? "Frames replaced" : "Frames added", std::nullopt);
    mediaRefreshToken_ = Uuid::random();
    resetProjectWorkflow(project.id);
  } else if (isCancellation(error)) {
    // The extraction swaps new frames in only when it completes, so a cancelled replacement
    // still has the old frames: only a cancelled first extraction leaves a folder to remove.
    if (!replacing) {
      try {
        removeScopedItemIfExists(videoFramesFolderPath(item.url, project.url), project.url);
      } catch (const std::exception&) {
      }
    }
    setFrameExtraction(frameExtractionItemID_, "Frame extraction cancelled", std::nullopt);
    mediaRefreshToken_ = Uuid::random();
  } else {
    setFrameExtraction(frameExtractionItemID_, "Could not extract frames", std::nullopt);
    setError(describe(error));
  }
  frameExtractionTask_.reset();
  store_.endProcessingActivity(project.id);
  notifyShown();
}

void ProjectWorkspaceProcessing::excludeReconstructionImage(const std::filesystem::path& imageURL) {
  if (store_.isProcessing()) return;
  const OrvaleProject project = currentProject();
  OrvaleProject saved;
  try {
    saved = store_.saveSources(project.id, sourcesExcludingImage(imageURL, project));
  } catch (const std::exception& e) {
    setError(userFacingDescription(e));
    return;
  }
  if (shown_.id == saved.id) shown_ = saved;
  emit projectSelectionRequested(QString::fromStdString(saved.id.toString()));
  mediaRefreshToken_ = Uuid::random();
  removeTrainingFolder(saved);
  updateReconstructionState(saved.id, transition::clearReconstructionTimes);
  resetProjectTrainingState(saved.id);
  setSelectedStep(PipelineStep::reconstruct, saved.id);
  startApplyingSkippedImage(saved);
}

void ProjectWorkspaceProcessing::removeTrainingFolder(const OrvaleProject& project) {
  const std::filesystem::path training = project.url / "Training";
  const std::filesystem::path exports = trainingExportsURL(project.url);
  std::error_code error;
  // Saved exports are the user's results: they go to the Trash, and stay in place when the
  // Trash cannot take them; the rest of the training outputs is rebuilt anyway.
  bool exportsKept = false;
  if (std::filesystem::exists(exports, error)) {
    exportsKept = !(services_.trash && services_.trash(exports));
    if (exportsKept) log().notice("The saved exports could not be moved to the Trash; they stay in the project.");
  }
  if (!exportsKept) {
    std::filesystem::remove_all(training, error);
  } else {
    // Everything but the exports and the folders that lead to them.
    for (std::filesystem::path folder = exports; folder != training; folder = folder.parent_path()) {
      for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), error)) {
        if (entry.path() != folder) std::filesystem::remove_all(entry.path(), error);
      }
    }
  }
  services_.reconstruction->removeTrainingInputDataset(project.url);
}

void ProjectWorkspaceProcessing::startApplyingSkippedImage(const OrvaleProject& project) {
  const Uuid id = project.id;
  if (!store_.beginProcessingActivity(Kind::reconstructing, id)) return;
  if (processTask_) processTask_->cancel();
  activeReconstructionProjectID_ = id;
  const Timestamp started = now();
  updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) { transition::markApplyingSkippedImage(s, started); });
  const TaskHandle task = newTask();
  processTask_ = task;
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project](const CancellationToken&) {
    // The rebuild is not cancelled with the task: it finishes and its result is dropped.
    std::optional<std::filesystem::path> sparse;
    std::exception_ptr error;
    try {
      sparse = services_.reconstruction->prepareTrainingInputDataset(
                   project, reconstructionOutputRootURL(project), trainingInputDatasetFolder(project.url)) /
               "sparse";
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, id = project.id, sparse, error] {
      const bool current = holds(processTask_, runId);
      if (current && !error) {
        const Timestamp ended = now();
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          s.processState = ProjectProcessState::complete();
          s.processProgress = 1.0;
          s.processDetail = "Image skipped for training";
          s.processOutputURL = sparse;
          s.processFinishedAt = ended;
          s.processSubprocess.reset();
        });
      } else if (current && !isCancellation(error)) {
        const std::string message = describe(error);
        const Timestamp ended = now();
        updateReconstructionState(id, [&](ReconstructionWorkspaceState& s) {
          transition::markSkippedImageFailed(s, message, ended);
        });
        setError(message);
      }
      if (!current) return;  // replaced or cleared: nothing else is this rebuild's
      if (activeReconstructionProjectID_ == id) activeReconstructionProjectID_.reset();
      processTask_.reset();
      store_.endProcessingActivity(id);
      notifyShown();
    });
  });
}

void ProjectWorkspaceProcessing::cancelFrameExtraction() {
  if (!frameExtractionTask_) return;
  frameExtractionTask_->cancel();
  setFrameExtraction(frameExtractionItemID_, "Cancelling frame extraction...", frameExtractionProgress_);
}

void ProjectWorkspaceProcessing::removeExtractedFrames(const std::string& sourcePath) {
  const OrvaleProject project = currentProject();
  for (const CaptureSource& source : project.sources) {
    if (source.path != sourcePath) continue;
    if (source.kind != CaptureSourceKind::video) return;
    removeScopedItemIfExists(videoFramesFolderPath(source.resolvedURL(), project.url), project.url);
    return;
  }
}

void ProjectWorkspaceProcessing::setSelectedMediaItem(const std::optional<CapturePreviewItem>& item) {
  if (selectedMediaItem_ == item) return;
  selectedMediaItem_ = item;
  emit selectionChanged();
}

void ProjectWorkspaceProcessing::renewMediaRefreshToken() {
  mediaRefreshToken_ = Uuid::random();
  reloadMediaSnapshot();
  emit shownStateChanged();
}

void ProjectWorkspaceProcessing::reloadMediaSnapshot() {
  if (!hasShown_) return;
  const OrvaleProject project = currentProject();
  std::string key = project.url.string() + "\n" + mediaRefreshToken_.toString();
  for (const CaptureSource& source : project.sources) {
    key += "\n" + source.path;
    for (const std::string& excluded : source.excludedPaths) key += "\t" + excluded;
  }
  mediaReload_.run(
      key,
      [media = services_.media, sources = project.sources, folder = project.url](const CancellationToken& token) {
        return media->makeSnapshot(sources, folder, token);
      },
      [this, folder = project.url](CaptureMediaSnapshot snapshot) {
        if (currentProject().url != folder || snapshot == mediaSnapshot_) return;
        mediaSnapshot_ = std::move(snapshot);
        emit mediaSnapshotChanged();
      });
}

// ---- Queries -------------------------------------------------------------------------------------------------

bool ProjectWorkspaceProcessing::hasMediaPresent() const {
  return !currentProject().sourcesExcludingExtractedFrames().empty();
}

bool ProjectWorkspaceProcessing::hasReconstructionOutput() const { return recon_.processOutputURL.has_value(); }

bool ProjectWorkspaceProcessing::hasTrainableContext() const {
  const auto it = contextByID_.find(shown_.id);
  return it != contextByID_.end() && it->second.isStructurallyTrainable;
}

bool ProjectWorkspaceProcessing::isTrainingEngineAvailable() const {
  return services_.engine && services_.engine->isTrainingEngineAvailable();
}

bool ProjectWorkspaceProcessing::canStartReconstruction() const {
  return hasMediaPresent() && services_.reconstruction->hasExecutableTool("colmap") &&
         !recon_.processState.isRunning() && !store_.isProcessing() && !restartTrainingTask_;
}

bool ProjectWorkspaceProcessing::canStartTraining() const {
  return hasTrainableContext() && isTrainingEngineAvailable() && !training_.trainingState.isRunning() &&
         !store_.isProcessing() && !restartTrainingTask_;
}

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
  if (!hasMediaPresent()) return step == PipelineStep::media ? PipelineStepState::needsInput : PipelineStepState::waiting;
  switch (step) {
    case PipelineStep::media: return PipelineStepState::complete;
    case PipelineStep::reconstruct: {
      const auto kase = recon_.processState.kase;
      if ((kase == ProjectProcessState::Case::idle || kase == ProjectProcessState::Case::complete) &&
          hasReconstructionOutput()) {
        return PipelineStepState::complete;
      }
      return byState(recon_.processState);
    }
    case PipelineStep::train:
      if (!hasTrainableContext()) return PipelineStepState::waiting;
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
    case PipelineStep::reconstruct: return hasMediaPresent() ? "Ready to reconstruct." : "Add media first.";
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
  return shown_.id.toString() + ":" + standardizedPath(exportURL);
}

}  // namespace ot
