#include "app/ui/workspace/workspace_model.h"

#include "app/ui/workspace/progress_time_texts.h"

#include "app/processing/processing_state.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/ui/media/media_view_values.h"
#include "app/ui/training/training_metatypes.h"
#include "app/ui/workspace/workspace_rules.h"

namespace ot {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }
QString path(const std::optional<std::filesystem::path>& value) {
  return value ? QString::fromStdString(value->string()) : QString();
}
QDateTime date(const std::optional<Timestamp>& value) {
  if (!value) return {};
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(value->time_since_epoch()).count(), Qt::UTC);
}
QString caseName(const ProjectProcessState& state) {
  switch (state.kase) {
    case ProjectProcessState::Case::idle: return QStringLiteral("idle");
    case ProjectProcessState::Case::running: return QStringLiteral("running");
    case ProjectProcessState::Case::failed: return QStringLiteral("failed");
    case ProjectProcessState::Case::complete: return QStringLiteral("complete");
  }
  return QStringLiteral("idle");
}
QString itemKind(CapturePreviewItemKind kind) {
  return kind == CapturePreviewItemKind::video ? QStringLiteral("video") : QStringLiteral("image");
}

}  // namespace

// The workflow effects of the media confirmations, carried out by the processing object.
class ProjectWorkspaceModel::Effects final : public WorkspaceEffects {
 public:
  explicit Effects(ProjectWorkspaceModel& model) : model_(model) {}
  OrvaleProject currentProject() const override { return model_.currentProject(); }
  void resetPipelineAfterMediaChange() override {
    if (auto* p = model_.processing()) p->resetPipelineAfterMediaChange();
  }
  void removeExtractedFrames(const std::string& sourcePath) override {
    if (auto* p = model_.processing()) p->removeExtractedFrames(sourcePath);
  }
  std::optional<CapturePreviewItem> selectedMediaItem() const override {
    const auto* p = model_.processing();
    return p ? p->selectedMediaItem() : std::nullopt;
  }
  void setSelectedMediaItem(const std::optional<CapturePreviewItem>& item) override {
    if (auto* p = model_.processing()) p->setSelectedMediaItem(item);
  }
  void selectProject(const Uuid& id) override {
    if (auto* p = model_.processing()) p->requestProjectSelection(id);
  }
  void renewMediaRefreshToken() override {
    if (auto* p = model_.processing()) p->renewMediaRefreshToken();
  }
  void showError(const std::string& message) override {
    if (auto* p = model_.processing()) p->showError(message);
  }

 private:
  ProjectWorkspaceModel& model_;
};

ProjectWorkspaceModel::ProjectWorkspaceModel(ProjectStore& store, ProjectWorkspaceProcessing::Services services,
                                             QObject* account, QObject* parent)
    : QObject(parent),
      store_(store),
      services_(std::move(services)),
      account_(account),
      effects_(std::make_unique<Effects>(*this)),
      confirmations_(store, *effects_) {
  connect(&store_, &ProjectStore::projectsChanged, this, &ProjectWorkspaceModel::changed);
  connect(&store_, &ProjectStore::projectsChanged, this, &ProjectWorkspaceModel::sourcesChanged);
  connect(&store_, &ProjectStore::processingActivityChanged, this, &ProjectWorkspaceModel::changed);
}

ProjectWorkspaceModel::~ProjectWorkspaceModel() { tearDownWorkspace(); }

void ProjectWorkspaceModel::createProcessing() {
  processing_ = std::make_unique<ProjectWorkspaceProcessing>(store_, services_);
  processing_->trainingSettings() = trainingSettings_;
  auto* p = processing_.get();
  connect(p, &ProjectWorkspaceProcessing::shownStateChanged, this, &ProjectWorkspaceModel::changed);
  connect(p, &ProjectWorkspaceProcessing::errorChanged, this, &ProjectWorkspaceModel::changed);
  connect(p, &ProjectWorkspaceProcessing::frameExtractionChanged, this, &ProjectWorkspaceModel::changed);
  connect(p, &ProjectWorkspaceProcessing::pendingChanged, this, &ProjectWorkspaceModel::changed);
  connect(p, &ProjectWorkspaceProcessing::mediaSnapshotChanged, this, [this] {
    mediaSnapshotValue_.reset();
    emit mediaChanged();
  });
  connect(p, &ProjectWorkspaceProcessing::selectionChanged, this, &ProjectWorkspaceModel::mediaSelectionChanged);
  connect(p, &ProjectWorkspaceProcessing::selectionChanged, this, &ProjectWorkspaceModel::changed);
  connect(p, &ProjectWorkspaceProcessing::projectSelectionRequested, this,
          &ProjectWorkspaceModel::projectSelectionRequested);
}

void ProjectWorkspaceModel::setProject(const OrvaleProject& project) {
  const bool switches = hasProject_ && project.id != project_.id;
  project_ = project;
  hasProject_ = true;
  if (switches) {
    isShowingSplatExportMenu_ = false;
    // The question was about the other project's reconstruction.
    replacementCheck_.reset();
    replacementQuestion_.reset();
  }
  // The new id is not restored yet, so the view drops the old stage now, before the processing
  // object lets go of the old project's selection and snapshot: the stage about to go never
  // rebuilds its grid and inspector for them.
  if (switches && appeared_) emit changed();
  // Before the view appears the project is only remembered; the appearance restores it.
  if (appeared_ && processing_) processing_->showProject(currentProject());
  emit changed();
  emit sourcesChanged();
}

OrvaleProject ProjectWorkspaceModel::currentProject() const {
  if (const OrvaleProject* stored = store_.project(project_.id)) return *stored;
  return project_;
}

// ---- Lifecycle ----------------------------------------------------------------------------------------

void ProjectWorkspaceModel::restoreOnAppear() {
  if (appeared_ || !hasProject_) return;
  appeared_ = true;
  if (!processing_) createProcessing();
  mediaSnapshotValue_.reset();
  processing_->showProject(currentProject());
  emit changed();
  emit mediaChanged();
  emit mediaSelectionChanged();
}

void ProjectWorkspaceModel::tearDownWorkspace() {
  if (!appeared_) return;
  appeared_ = false;
  isShowingSplatExportMenu_ = false;
  // The work is cancelled and the state ends with the view: a later appearance starts from
  // fresh records and what the disk holds.
  if (processing_) {
    trainingSettings_ = processing_->trainingSettings();
    processing_->tearDownWorkspace();
    processing_.reset();
  }
  mediaSnapshotValue_.reset();
  confirmations_.dismissClearMedia();
  confirmations_.dismissMediaItemRemoval();
  confirmations_.dismissSourceRemoval();
  confirmations_.cancelMediaItemRemoval();
  confirmations_.cancelSourceRemoval();
  replacementCheck_.reset();
  replacementQuestion_.reset();
  emit changed();
  emit mediaChanged();
  emit mediaSelectionChanged();
}

// ---- Bar and menu -------------------------------------------------------------------------------------

void ProjectWorkspaceModel::selectWorkflowStep(int step) {
  if (!processing_ || step < 0 || step > 3) return;
  if (step != static_cast<int>(PipelineStep::preview)) closeSplatExportMenu();
  processing_->selectStep(step);
}

void ProjectWorkspaceModel::runPrimaryAction() {
  if (processing_) processing_->performPrimaryAction();
}

void ProjectWorkspaceModel::toggleSplatExportMenu() {
  isShowingSplatExportMenu_ = !isShowingSplatExportMenu_;
  emit changed();
}

void ProjectWorkspaceModel::closeSplatExportMenu() {
  if (!isShowingSplatExportMenu_) return;
  isShowingSplatExportMenu_ = false;
  emit changed();
}

void ProjectWorkspaceModel::requestSplatExport() {
  isShowingSplatExportMenu_ = false;
  splatExportRequestID_ = Uuid::random();
  emit changed();
}

void ProjectWorkspaceModel::requestSplatUpload() {
  isShowingSplatExportMenu_ = false;
  splatUploadRequestID_ = Uuid::random();
  emit changed();
}

// ---- Media stage --------------------------------------------------------------------------------------

void ProjectWorkspaceModel::addPhotos() {
  if (processing_) processing_->addPhotos();
}
void ProjectWorkspaceModel::addMediaFolder() {
  if (processing_) processing_->addMediaFolder();
}
void ProjectWorkspaceModel::addVideo() {
  if (processing_) processing_->addVideo();
}

std::optional<CapturePreviewItem> ProjectWorkspaceModel::mediaItem(const QString& itemId) const {
  if (!processing_) return std::nullopt;
  const std::string id = itemId.toStdString();
  for (const CapturePreviewItem& item : processing_->mediaSnapshot().items) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

void ProjectWorkspaceModel::selectMediaItem(const QString& itemId) {
  if (processing_) processing_->setSelectedMediaItem(mediaItem(itemId));
}

void ProjectWorkspaceModel::notePictureCheck(const QString& itemId, bool isPicture) {
  const std::string id = itemId.toStdString();
  const bool changedNow = isPicture ? notPictureIDs_.erase(id) > 0 : notPictureIDs_.insert(id).second;
  if (changedNow) emit pictureChecksChanged();
}

void ProjectWorkspaceModel::requestClearMedia() {
  confirmations_.requestClearMedia();
  emit changed();
}

std::optional<CapturePreviewItem> ProjectWorkspaceModel::mediaItem(const QVariant& value) const {
  if (value.metaType() == QMetaType::fromType<QString>()) return mediaItem(value.toString());
  return previewItemFromVariant(value);
}

void ProjectWorkspaceModel::requestRemoveMediaItem(const QVariant& value) {
  if (const auto item = mediaItem(value)) confirmations_.requestRemoveMediaItem(*item);
  emit changed();
}

void ProjectWorkspaceModel::requestRemoveSource(const QVariant& value) {
  std::optional<CaptureSource> given;
  if (value.metaType() == QMetaType::fromType<CaptureSource>()) given = value.value<CaptureSource>();
  const std::string wanted = given ? given->path : value.toString().toStdString();
  // The held value is the project's own record of that source.
  for (const CaptureSource& source : currentProject().sources) {
    if (source.path == wanted) confirmations_.requestRemoveSource(source);
  }
  emit changed();
}

void ProjectWorkspaceModel::extractFrames(const QVariant& value, const QString& preset,
                                          const QVariant& maxFrameCount) {
  const auto item = mediaItem(value);
  if (!processing_ || !item) return;
  VideoFrameExtractionPreset chosen = VideoFrameExtractionPreset::automatic;
  for (const VideoFrameExtractionPreset candidate : allVideoFrameExtractionPresets()) {
    if (QString::fromUtf8(rawValue(candidate).data()) == preset) chosen = candidate;
  }
  std::optional<std::int64_t> limit;
  if (maxFrameCount.isValid() && !maxFrameCount.isNull() && maxFrameCount.toLongLong() > 0) {
    limit = maxFrameCount.toLongLong();
  }
  processing_->extractFrames(*item, chosen, limit);
}

void ProjectWorkspaceModel::cancelSelectedFrameExtraction() {
  if (!processing_) return;
  if (isFullAutoExtractingFramesForSelection()) {
    processing_->cancelFullAutoFrameExtraction();
  } else {
    processing_->cancelFrameExtraction();
  }
}

std::optional<CapturePreviewItem> ProjectWorkspaceModel::selectedMediaItemInProject() const {
  if (!processing_ || !processing_->selectedMediaItem()) return std::nullopt;
  const CapturePreviewItem& item = *processing_->selectedMediaItem();
  for (const CaptureSource& source : currentProject().sources) {
    if (source.path == item.sourcePath) return item;
  }
  return std::nullopt;
}

bool ProjectWorkspaceModel::selectionMatchesExtraction() const {
  if (!processing_) return false;
  const auto selection = selectedMediaItemInProject();
  const auto& extracting = processing_->frameExtractionItemID();
  return (selection ? std::optional(selection->id) : std::nullopt) == extracting;
}

// ---- Confirmations ----------------------------------------------------------------------------------------

void ProjectWorkspaceModel::clearMedia() {
  confirmations_.clearMedia();
  emit changed();
}

void ProjectWorkspaceModel::removeHeldMediaItem() {
  if (const auto item = confirmations_.mediaItemToRemove()) confirmations_.removeMediaItem(*item);
  emit changed();
}

void ProjectWorkspaceModel::removeHeldSource() {
  if (const auto source = confirmations_.sourceToRemove()) confirmations_.removeCaptureSource(*source);
  emit changed();
}

void ProjectWorkspaceModel::cancelMediaItemRemoval() {
  confirmations_.cancelMediaItemRemoval();
  emit changed();
}

void ProjectWorkspaceModel::cancelSourceRemoval() {
  confirmations_.cancelSourceRemoval();
  emit changed();
}

void ProjectWorkspaceModel::replaceFrames() {
  if (processing_) processing_->confirmFrameReplacement();
}

void ProjectWorkspaceModel::cancelFrameReplacement() {
  if (processing_) processing_->cancelFrameReplacement();
}

void ProjectWorkspaceModel::resetTraining() {
  if (processing_) processing_->confirmTrainingReset();
}

void ProjectWorkspaceModel::dialogClosed(const QString& dialog) {
  if (dialog == QLatin1String("clearMedia")) confirmations_.dismissClearMedia();
  if (dialog == QLatin1String("mediaItemRemoval")) confirmations_.dismissMediaItemRemoval();
  if (dialog == QLatin1String("sourceRemoval")) confirmations_.dismissSourceRemoval();
  if (dialog == QLatin1String("trainingRestart") && processing_) processing_->dismissTrainingResetConfirmation();
  if (dialog == QLatin1String("reconstructionReplacement")) {
    replacementCheck_.reset();
    replacementQuestion_.reset();
  }
  emit changed();
}

void ProjectWorkspaceModel::dismissError() {
  if (processing_) processing_->setShowingError(false);
}

void ProjectWorkspaceModel::dismissLocalProcessingAdvisory() {
  if (processing_) processing_->cancelLocalProcessingAdvisory();
}

void ProjectWorkspaceModel::continueLocalProcessing() {
  if (processing_) processing_->continueLocalProcessingLocally();
}

void ProjectWorkspaceModel::openCloudProcessing() {
  if (processing_) processing_->useCloudForLocalProcessing();
}

// ---- Stage actions ---------------------------------------------------------------------------------------

void ProjectWorkspaceModel::startReconstruction() {
  if (!processing_) return;
  const auto& recon = processing_->reconstructionState();
  if (!recon.processOutputURL || recon.processState.isRunning() || !processing_->canStartReconstruction()) {
    processing_->requestLocalProcessing(LocalProcessingAction::reconstruction);
    return;
  }
  // The run would replace the project's reconstruction: a model imported from a dataset is said
  // to be one, as no run makes it again.
  const std::filesystem::path projectFolder = currentProject().url;
  replacementCheck_.restart(
      projectFolder.string(),
      [projectFolder](const CancellationToken&) {
        const std::optional<ImportedDatasetRecord> imported = readImportedDatasetRecord(projectFolder);
        return imported ? std::optional<std::int64_t>(imported->imageCount) : std::nullopt;
      },
      [this](std::optional<std::int64_t> importedImageCount) {
        replacementQuestion_ = replaceReconstructionDialog(importedImageCount);
        emit changed();
      });
}

void ProjectWorkspaceModel::replaceReconstruction() {
  // The dialog may have reported itself closed first: the answer stands without the question.
  if (replacementQuestion_) {
    replacementQuestion_.reset();
    emit changed();
  }
  if (processing_) processing_->requestLocalProcessing(LocalProcessingAction::reconstruction);
}

QString ProjectWorkspaceModel::reconstructionReplacementTitle() const {
  return replacementQuestion_ ? text(replacementQuestion_->title) : QString();
}

QString ProjectWorkspaceModel::reconstructionReplacementMessage() const {
  return replacementQuestion_ ? text(replacementQuestion_->message) : QString();
}
void ProjectWorkspaceModel::stopReconstruction() {
  if (processing_) processing_->stopReconstruction();
}
void ProjectWorkspaceModel::excludeReconstructionImage(const QString& imagePath) {
  if (processing_) processing_->excludeReconstructionImage(imagePath.toStdString());
}
void ProjectWorkspaceModel::startTraining() {
  if (processing_) processing_->requestLocalProcessing(LocalProcessingAction::training);
}
void ProjectWorkspaceModel::togglePause() {
  if (processing_) processing_->toggleTrainingPause();
}
void ProjectWorkspaceModel::stopTraining() {
  if (processing_) processing_->stopTraining();
}
void ProjectWorkspaceModel::requestTrainingRestart() {
  if (processing_) processing_->requestTrainingReset();
}
void ProjectWorkspaceModel::continueTraining(const QVariant& prompt) {
  if (processing_ && prompt.canConvert<ReconstructionTrainingPrompt>()) {
    processing_->confirmTrainingPrompt(prompt.value<ReconstructionTrainingPrompt>());
  }
}
void ProjectWorkspaceModel::reviewReconstruction(const QVariant& prompt) {
  if (processing_ && prompt.canConvert<ReconstructionTrainingPrompt>()) {
    processing_->reviewTrainingPrompt(prompt.value<ReconstructionTrainingPrompt>());
  }
}
void ProjectWorkspaceModel::setPreviewImageName(const QString& name) {
  if (processing_) {
    processing_->setPreviewImageName(name.isEmpty() ? std::nullopt : std::optional(name.toStdString()));
  }
}

// ---- Derived values -------------------------------------------------------------------------------------------

QString ProjectWorkspaceModel::projectId() const { return hasProject_ ? text(project_.id.toString()) : QString(); }
QString ProjectWorkspaceModel::projectName() const { return hasProject_ ? text(currentProject().name) : QString(); }
QString ProjectWorkspaceModel::projectPath() const {
  return hasProject_ ? text(currentProject().url.string()) : QString();
}
bool ProjectWorkspaceModel::hasMedia() const {
  return hasProject_ && !currentProject().sourcesExcludingExtractedFrames().empty();
}
QString ProjectWorkspaceModel::mediaNotice() const {
  return processing_ && hasProject_ ? text(processing_->mediaNotice()) : QString();
}
bool ProjectWorkspaceModel::isRestoredForCurrentProject() const {
  return processing_ && hasProject_ && processing_->restoredProjectID() == project_.id;
}
bool ProjectWorkspaceModel::isFullAutoActive() const {
  return processing_ && processing_->isFullAutoRunning() && processing_->fullAutoProjectID() == project_.id;
}
QString ProjectWorkspaceModel::workspaceTaskKey() const {
  return processing_ ? text(processing_->checkpointPollTaskID()) : QString();
}

QVariantList ProjectWorkspaceModel::stepStates() const {
  QVariantList states;
  for (PipelineStep step : allPipelineSteps) {
    states << (processing_ ? static_cast<int>(processing_->stepState(step)) : -1);
  }
  return states;
}

bool ProjectWorkspaceModel::isProcessing() const {
  return processing_ && isBarProcessing(processing_->isProjectBusy(), processing_->isTrainingPaused());
}

QVariantMap ProjectWorkspaceModel::primaryAction() const {
  if (!processing_) return {};
  const WorkflowPrimaryAction action =
      workflowPrimaryAction(isFullAutoActive(), processing_->fullAutoStage(), processing_->selectedStep(),
                            processing_->canAdvanceToNextStep(), processing_->canRunFullAuto());
  QVariantMap map{{QStringLiteral("title"), text(action.title)},
                  {QStringLiteral("systemImage"), text(action.systemImage)},
                  {QStringLiteral("isEnabled"), action.isEnabled},
                  {QStringLiteral("allowsDuringProcessing"), action.allowsDuringProcessing},
                  {QStringLiteral("help"), text(action.help)}};
  if (action.confirmation) {
    map.insert(QStringLiteral("confirmationTitle"), text(action.confirmation->title));
    map.insert(QStringLiteral("confirmationActionTitle"), text(action.confirmation->actionTitle));
    map.insert(QStringLiteral("confirmationMessage"), text(action.confirmation->message));
  }
  return map;
}

int ProjectWorkspaceModel::selectedStep() const {
  return processing_ ? static_cast<int>(processing_->selectedStep()) : 0;
}

bool ProjectWorkspaceModel::showsExportControl() const {
  return processing_ && processing_->selectedStep() == PipelineStep::preview &&
         processing_->savedTrainingExportURL().has_value();
}

bool ProjectWorkspaceModel::showsFullAutoStrip() const {
  return isFullAutoActive() && processing_->fullAutoStage().has_value();
}

QString ProjectWorkspaceModel::fullAutoStatusText() const {
  if (!showsFullAutoStrip()) return {};
  return text(ot::fullAutoStatusText(*processing_->fullAutoStage(), processing_->pendingTrainingPrompt().has_value()));
}

double ProjectWorkspaceModel::fullAutoOverallProgress() const {
  if (!processing_) return 0;
  return ot::fullAutoOverallProgress(isFullAutoActive(), processing_->fullAutoStage(),
                                     processing_->frameExtractionProgress(),
                                     processing_->reconstructionState().processProgress,
                                     processing_->trainingState().trainingProgress);
}

namespace {
StageRoute routeOf(const ProjectWorkspaceProcessing* p, bool hasMedia, const Uuid& id) {
  if (!p) return stageRoute(PipelineStep::media, hasMedia, false, false);
  return stageRoute(p->selectedStep(), hasMedia, p->trainingContext(id).has_value(),
                    p->savedTrainingExportURL().has_value());
}
QString contentName(StageContent content) {
  switch (content) {
    case StageContent::media: return QStringLiteral("media");
    case StageContent::processing: return QStringLiteral("processing");
    case StageContent::training: return QStringLiteral("training");
    case StageContent::splatView: return QStringLiteral("splatView");
    case StageContent::placeholder: return QStringLiteral("placeholder");
  }
  return QStringLiteral("media");
}
}  // namespace

QString ProjectWorkspaceModel::stageContent() const {
  return contentName(routeOf(processing_.get(), hasMedia(), project_.id).content);
}
QString ProjectWorkspaceModel::placeholderTitle() const {
  return text(routeOf(processing_.get(), hasMedia(), project_.id).title);
}
QString ProjectWorkspaceModel::placeholderDetail() const {
  return text(routeOf(processing_.get(), hasMedia(), project_.id).detail);
}

#define OT_RECON(expr) \
  (processing_ ? (processing_->reconstructionState().expr) : (ReconstructionWorkspaceState::initial().expr))
#define OT_TRAIN(expr) \
  (processing_ ? (processing_->trainingState().expr) : (TrainingWorkspaceState::initial().expr))

QString ProjectWorkspaceModel::processState() const { return caseName(OT_RECON(processState)); }
double ProjectWorkspaceModel::processProgress() const { return OT_RECON(processProgress); }
QString ProjectWorkspaceModel::processDetail() const { return text(OT_RECON(processDetail)); }
QString ProjectWorkspaceModel::processSubprocessTitle() const {
  const auto& subprocess = OT_RECON(processSubprocess);
  return subprocess ? text(subprocess->title) : QString();
}
QString ProjectWorkspaceModel::processSubprocessStage() const {
  const auto& subprocess = OT_RECON(processSubprocess);
  return subprocess ? QString::fromUtf8(rawValue(subprocess->stage).data()) : QString();
}
QString ProjectWorkspaceModel::processFailedStage() const {
  return QString::fromUtf8(rawValue(OT_RECON(processFailedStage)).data());
}
QString ProjectWorkspaceModel::processOutputPath() const { return path(OT_RECON(processOutputURL)); }
QDateTime ProjectWorkspaceModel::processStartedAt() const { return date(OT_RECON(processStartedAt)); }
QDateTime ProjectWorkspaceModel::processFinishedAt() const { return date(OT_RECON(processFinishedAt)); }
bool ProjectWorkspaceModel::isStoppingProcess() const { return OT_RECON(isStoppingProcess); }
bool ProjectWorkspaceModel::canExportCOLMAPDataset() const {
  return ot::canExportCOLMAPDataset(OT_RECON(processOutputURL).has_value(), OT_RECON(processState).isRunning(),
                                    store_.isProcessing());
}
bool ProjectWorkspaceModel::canStartReconstruction() const {
  return processing_ && processing_->canStartReconstruction();
}
QString ProjectWorkspaceModel::trainingState() const { return caseName(OT_TRAIN(trainingState)); }
QString ProjectWorkspaceModel::trainingStateIdentity() const {
  const ProjectProcessState state = OT_TRAIN(trainingState);
  if (state.kase != ProjectProcessState::Case::running && state.kase != ProjectProcessState::Case::failed) {
    return caseName(state);
  }
  return caseName(state) + QLatin1Char('-') + QString::fromUtf8(pipelineStepName(state.step).data());
}
double ProjectWorkspaceModel::trainingProgress() const { return OT_TRAIN(trainingProgress); }
QString ProjectWorkspaceModel::trainingDetail() const { return text(OT_TRAIN(trainingDetail)); }
qint64 ProjectWorkspaceModel::trainingStep() const { return OT_TRAIN(trainingStep); }
qint64 ProjectWorkspaceModel::trainingTotalSteps() const { return OT_TRAIN(trainingTotalSteps); }
QString ProjectWorkspaceModel::trainingTimeRemaining() const {
  if (!OT_TRAIN(trainingState).isRunning() || OT_TRAIN(trainingIsPaused) || OT_TRAIN(trainingIsStopping)) return {};
  std::vector<TrainingStepTime> samples;
  for (const TrainingTimingSample& sample : OT_TRAIN(trainingTimingSamples))
    samples.push_back({sample.step, std::chrono::duration<double>(sample.date.time_since_epoch()).count()});
  const auto remaining =
      trainingTimeRemainingText(OT_TRAIN(trainingStep), OT_TRAIN(trainingTotalSteps), trainingStepsPerSecond(samples));
  return remaining ? text(*remaining) : QString();
}
qint64 ProjectWorkspaceModel::trainingViewCount() const { return OT_TRAIN(trainingViewCount); }
qint64 ProjectWorkspaceModel::trainingSplatCount() const { return OT_TRAIN(trainingSplatCount); }
QDateTime ProjectWorkspaceModel::trainingStartedAt() const { return date(OT_TRAIN(trainingStartedAt)); }
QDateTime ProjectWorkspaceModel::trainingFinishedAt() const { return date(OT_TRAIN(trainingFinishedAt)); }
QString ProjectWorkspaceModel::trainingOutputPath() const { return path(OT_TRAIN(trainingOutputURL)); }
QString ProjectWorkspaceModel::latestCheckpointPath() const { return path(OT_TRAIN(latestGaussianSplatCheckpointURL)); }
bool ProjectWorkspaceModel::canStartTraining() const { return processing_ && processing_->canStartTraining(); }
QString ProjectWorkspaceModel::startTrainingTitle() const {
  return processing_ ? text(processing_->trainingActionTitle()) : QStringLiteral("Start Training");
}
bool ProjectWorkspaceModel::isTrainingPaused() const { return OT_TRAIN(trainingIsPaused); }
bool ProjectWorkspaceModel::isStoppingTraining() const { return OT_TRAIN(trainingIsStopping); }
bool ProjectWorkspaceModel::isRestartingTraining() const {
  return processing_ && processing_->hasRestartTrainingTask();
}
bool ProjectWorkspaceModel::hasPendingTrainingPrompt() const {
  return processing_ && processing_->pendingTrainingPrompt().has_value();
}
QVariant ProjectWorkspaceModel::pendingTrainingPrompt() const {
  if (!processing_ || !processing_->pendingTrainingPrompt()) return {};
  return QVariant::fromValue(*processing_->pendingTrainingPrompt());
}
void ProjectWorkspaceModel::setPendingTrainingPrompt(const QVariant& prompt) {
  // Only the workflow raises a prompt; the view can only let it go.
  if (processing_ && !prompt.canConvert<ReconstructionTrainingPrompt>()) processing_->dismissTrainingPrompt();
}
QVariant ProjectWorkspaceModel::trainingPreview() const {
  const TrainingPreviewPointer& preview = OT_TRAIN(trainingPreview);
  return preview ? QVariant::fromValue(preview) : QVariant();
}
QStringList ProjectWorkspaceModel::trainingCheckpoints() const {
  QStringList paths;
  for (const port::VrennaTrainingCheckpoint& checkpoint : OT_TRAIN(trainingCheckpoints)) {
    paths << QString::fromStdString(checkpoint.url.string());
  }
  return paths;
}
bool ProjectWorkspaceModel::trainingCanRecover() const { return OT_TRAIN(trainingCanRecover); }
#undef OT_RECON
#undef OT_TRAIN

void ProjectWorkspaceModel::editSettings(const std::function<void(TrainingSettingsChoice&)>& edit) {
  TrainingSettingsChoice& choice = processing_ ? processing_->trainingSettings() : trainingSettings_;
  const TrainingSettingsChoice before = choice;
  edit(choice);
  trainingSettings_ = choice;
  if (choice.quality != before.quality || choice.powerMode != before.powerMode ||
      choice.usesQualityBoost != before.usesQualityBoost || choice.usesAdvancedSettings != before.usesAdvancedSettings ||
      choice.advancedMaxSplatCount != before.advancedMaxSplatCount ||
      choice.advancedTrainingIterations != before.advancedTrainingIterations) {
    emit trainingSettingsChanged();
  }
}

QString ProjectWorkspaceModel::selectedTrainingQuality() const {
  return QString::fromUtf8(rawValue(settings().quality).data());
}
void ProjectWorkspaceModel::setSelectedTrainingQuality(const QString& quality) {
  // A text that names no preset changes nothing.
  if (const auto preset = trainingQualityPresetFromRaw(quality.toStdString())) {
    editSettings([&](TrainingSettingsChoice& c) { c.quality = *preset; });
  }
}
QString ProjectWorkspaceModel::selectedTrainingPowerMode() const {
  return QString::fromUtf8(rawValue(settings().powerMode).data());
}
void ProjectWorkspaceModel::setSelectedTrainingPowerMode(const QString& mode) {
  if (const auto power = vrennaTrainingPowerModeFromRaw(mode.toStdString())) {
    editSettings([&](TrainingSettingsChoice& c) { c.powerMode = *power; });
  }
}
void ProjectWorkspaceModel::setUsesQualityBoost(bool uses) {
  editSettings([&](TrainingSettingsChoice& c) { c.usesQualityBoost = uses; });
}
void ProjectWorkspaceModel::setUsesAdvancedTrainingSettings(bool uses) {
  editSettings([&](TrainingSettingsChoice& c) { c.usesAdvancedSettings = uses; });
}
void ProjectWorkspaceModel::setAdvancedMaxSplatCount(double count) {
  editSettings([&](TrainingSettingsChoice& c) { c.advancedMaxSplatCount = count; });
}
void ProjectWorkspaceModel::setAdvancedTrainingIterations(double iterations) {
  editSettings([&](TrainingSettingsChoice& c) { c.advancedTrainingIterations = iterations; });
}
void ProjectWorkspaceModel::setShowsTrainingAdvancedOptions(bool shows) {
  if (shows == showsTrainingAdvancedOptions_) return;
  showsTrainingAdvancedOptions_ = shows;
  emit trainingSettingsChanged();
}

QString ProjectWorkspaceModel::savedTrainingExportPath() const {
  return processing_ ? path(processing_->savedTrainingExportURL()) : QString();
}
QString ProjectWorkspaceModel::splatViewIdentity() const {
  if (!processing_) return {};
  const auto exported = processing_->savedTrainingExportURL();
  return exported ? text(processing_->splatViewIdentity(*exported)) : QString();
}

QVariantList ProjectWorkspaceModel::sources() const {
  QVariantList list;
  if (!hasProject_) return list;
  const OrvaleProject project = currentProject();
  for (const CaptureSource& source : project.sources) {
    list << QVariantMap{{QStringLiteral("kind"), QString::fromUtf8(captureSourceKindName(source.kind).data())},
                        {QStringLiteral("displayName"), text(source.displayName)},
                        {QStringLiteral("path"), text(source.path)},
                        {QStringLiteral("isExtractedFrames"), source.isExtractedFramesFolder(project.url)}};
  }
  return list;
}

QVariant ProjectWorkspaceModel::captureSources() const {
  return QVariant::fromValue(hasProject_ ? currentProject().sources : CaptureSourceList{});
}

QVariant ProjectWorkspaceModel::mediaSnapshot() const {
  // Every view that binds the snapshot reads it again on each change; the value is made once
  // per snapshot, and its copies share it.
  if (!mediaSnapshotValue_) {
    mediaSnapshotValue_ = QVariant::fromValue(processing_ ? processing_->mediaSnapshot() : CaptureMediaSnapshot{});
  }
  return *mediaSnapshotValue_;
}

QVariant ProjectWorkspaceModel::selectedMediaItem() const { return variantFromPreviewItem(selectedMediaItemInProject()); }

void ProjectWorkspaceModel::setSelectedMediaItem(const QVariant& item) {
  if (processing_) processing_->setSelectedMediaItem(previewItemFromVariant(item));
}

QVariant ProjectWorkspaceModel::frameExtractionProgressForSelection() const {
  if (!processing_ || !selectionMatchesExtraction() || !processing_->frameExtractionProgress()) return {};
  return QVariant::fromValue(*processing_->frameExtractionProgress());
}

QVariantList ProjectWorkspaceModel::mediaItems() const {
  QVariantList list;
  if (!processing_) return list;
  for (const CapturePreviewItem& item : processing_->mediaSnapshot().items) {
    list << QVariantMap{{QStringLiteral("id"), text(item.id)},
                        {QStringLiteral("displayName"), text(item.displayName)},
                        {QStringLiteral("kind"), itemKind(item.kind)},
                        {QStringLiteral("sourcePath"), text(item.sourcePath)},
                        {QStringLiteral("path"), text(item.url.string())},
                        {QStringLiteral("isFromFolder"), item.isFromFolder},
                        {QStringLiteral("isGeneratedFrame"), item.isGeneratedFrame}};
  }
  return list;
}

int ProjectWorkspaceModel::mediaTotalCount() const {
  return processing_ ? static_cast<int>(processing_->mediaSnapshot().totalItemCount) : 0;
}

QString ProjectWorkspaceModel::selectedMediaItemId() const {
  const auto item = selectedMediaItemInProject();
  return item ? text(item->id) : QString();
}

QString ProjectWorkspaceModel::mediaRefreshToken() const {
  return processing_ ? text(processing_->mediaRefreshToken().toString()) : QString();
}

bool ProjectWorkspaceModel::isExtractingFramesForSelection() const {
  if (!processing_ || !selectionMatchesExtraction()) return false;
  return processing_->hasFrameExtractionTask() || isFullAutoExtractingFramesForSelection();
}

bool ProjectWorkspaceModel::isFullAutoExtractingFramesForSelection() const {
  return processing_ && selectionMatchesExtraction() && processing_->hasFullAutoTask() &&
         processing_->fullAutoProjectID() == project_.id && processing_->fullAutoStage() == FullAutoStage::media;
}

QString ProjectWorkspaceModel::frameExtractionMessageForSelection() const {
  return processing_ && selectionMatchesExtraction() ? text(processing_->frameExtractionMessage()) : QString();
}

bool ProjectWorkspaceModel::isShowingError() const { return processing_ && processing_->isShowingError(); }
QString ProjectWorkspaceModel::errorMessage() const {
  return processing_ ? text(processing_->errorMessage()) : QString();
}
QString ProjectWorkspaceModel::errorTitle() const {
  return processing_ ? text(processing_->errorTitle()) : QString();
}
bool ProjectWorkspaceModel::hasPendingAdvisory() const {
  return processing_ && processing_->pendingLocalProcessingAdvisory().has_value();
}
QString ProjectWorkspaceModel::advisorySummary() const {
  return hasPendingAdvisory() ? text(processing_->pendingLocalProcessingAdvisory()->advisory.workloadSummary)
                              : QString();
}
bool ProjectWorkspaceModel::isConfirmingTrainingRestart() const {
  return processing_ && processing_->isConfirmingTrainingRestart();
}
bool ProjectWorkspaceModel::isConfirmingFrameReplacement() const {
  return processing_ && processing_->pendingFrameReplacement().has_value();
}

QString ProjectWorkspaceModel::replaceFramesMessage() const {
  std::optional<std::int64_t> count;
  if (processing_ && processing_->pendingFrameReplacement()) count = processing_->pendingFrameReplacement()->existingFrameCount;
  return text(replaceFramesDialog(count).message);
}
QString ProjectWorkspaceModel::removeMediaMessage() const {
  const auto& item = confirmations_.mediaItemToRemove();
  return text(removeMediaDialog(item ? std::optional(item->displayName) : std::nullopt).message);
}
QString ProjectWorkspaceModel::removeSourceMessage() const {
  const auto& source = confirmations_.sourceToRemove();
  return text(removeSourceDialog(source ? std::optional(source->displayName) : std::nullopt).message);
}

}  // namespace ot
