#pragma once
// ProjectWorkspaceModel: everything behind the project workspace view. It owns the processing
// object (the per-project records and every workflow operation), derives what the body, the
// bar, the strip and the stages show from it, keeps the view-only state (the output menu, the
// export and upload request ids) and runs the media confirmations. The main window creates it
// and hands it the selected project; the view's appearance restores the project and its
// disappearance tears the work down.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/common/keyed_task.h"
#include "app/platform/settings.h"
#include "app/processing/project_workspace_processing.h"
#include "app/projects/project_store.h"
#include "app/ui/workspace/workspace_operations.h"
#include "app/ui/workspace/workspace_rules.h"

namespace ot {

class ProjectWorkspaceModel : public QObject {
  Q_OBJECT
  // The shown project.
  Q_PROPERTY(QString projectId READ projectId NOTIFY changed)
  Q_PROPERTY(QString projectName READ projectName NOTIFY changed)
  Q_PROPERTY(QString projectPath READ projectPath NOTIFY changed)
  Q_PROPERTY(bool hasMedia READ hasMedia NOTIFY changed)
  Q_PROPERTY(bool isRestoredForCurrentProject READ isRestoredForCurrentProject NOTIFY changed)
  Q_PROPERTY(bool isFullAutoActive READ isFullAutoActive NOTIFY changed)
  Q_PROPERTY(QString workspaceTaskKey READ workspaceTaskKey NOTIFY changed)
  // The bar.
  Q_PROPERTY(QVariantList stepStates READ stepStates NOTIFY changed)
  Q_PROPERTY(QVariantMap primaryAction READ primaryAction NOTIFY changed)
  Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
  Q_PROPERTY(int selectedStep READ selectedStep NOTIFY changed)
  Q_PROPERTY(bool showsExportControl READ showsExportControl NOTIFY changed)
  Q_PROPERTY(bool isShowingSplatExportMenu READ isShowingSplatExportMenu NOTIFY changed)
  // The strip.
  Q_PROPERTY(bool showsFullAutoStrip READ showsFullAutoStrip NOTIFY changed)
  Q_PROPERTY(QString fullAutoStatusText READ fullAutoStatusText NOTIFY changed)
  Q_PROPERTY(double fullAutoOverallProgress READ fullAutoOverallProgress NOTIFY changed)
  // The stage: "media", "processing", "training", "splatView" or "placeholder".
  Q_PROPERTY(QString stageContent READ stageContent NOTIFY changed)
  Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY changed)
  Q_PROPERTY(QString placeholderDetail READ placeholderDetail NOTIFY changed)
  // Reconstruct stage inputs. States read "idle", "running", "failed" or "complete".
  Q_PROPERTY(QString processState READ processState NOTIFY changed)
  Q_PROPERTY(double processProgress READ processProgress NOTIFY changed)
  Q_PROPERTY(QString processDetail READ processDetail NOTIFY changed)
  Q_PROPERTY(QString processSubprocessTitle READ processSubprocessTitle NOTIFY changed)
  // The running tool stage's case name ("photos", "matching", ...); empty without one.
  Q_PROPERTY(QString processSubprocessStage READ processSubprocessStage NOTIFY changed)
  // The stage a failed run had reached (see processState).
  Q_PROPERTY(QString processFailedStage READ processFailedStage NOTIFY changed)
  Q_PROPERTY(QString processOutputPath READ processOutputPath NOTIFY changed)
  Q_PROPERTY(QDateTime processStartedAt READ processStartedAt NOTIFY changed)
  Q_PROPERTY(QDateTime processFinishedAt READ processFinishedAt NOTIFY changed)
  Q_PROPERTY(bool isStoppingProcess READ isStoppingProcess NOTIFY changed)
  Q_PROPERTY(bool canExportCOLMAPDataset READ canExportCOLMAPDataset NOTIFY changed)
  Q_PROPERTY(bool canStartReconstruction READ canStartReconstruction NOTIFY changed)
  // What the project's media lack to be reconstructed from (a refused video, a folder of videos).
  Q_PROPERTY(QString mediaNotice READ mediaNotice NOTIFY changed)
  // Train stage inputs.
  Q_PROPERTY(QString trainingState READ trainingState NOTIFY changed)
  // The state with its step as the training view names it: "idle", "running-train", "complete".
  Q_PROPERTY(QString trainingStateIdentity READ trainingStateIdentity NOTIFY changed)
  Q_PROPERTY(double trainingProgress READ trainingProgress NOTIFY changed)
  Q_PROPERTY(QString trainingDetail READ trainingDetail NOTIFY changed)
  Q_PROPERTY(qint64 trainingStep READ trainingStep NOTIFY changed)
  Q_PROPERTY(qint64 trainingTotalSteps READ trainingTotalSteps NOTIFY changed)
  // "About 10 min left" from the running training's recent steps per second; empty while none
  // can be told (paused, too early, no total).
  Q_PROPERTY(QString trainingTimeRemaining READ trainingTimeRemaining NOTIFY changed)
  Q_PROPERTY(qint64 trainingViewCount READ trainingViewCount NOTIFY changed)
  Q_PROPERTY(qint64 trainingSplatCount READ trainingSplatCount NOTIFY changed)
  Q_PROPERTY(QDateTime trainingStartedAt READ trainingStartedAt NOTIFY changed)
  Q_PROPERTY(QDateTime trainingFinishedAt READ trainingFinishedAt NOTIFY changed)
  Q_PROPERTY(QString trainingOutputPath READ trainingOutputPath NOTIFY changed)
  Q_PROPERTY(QString latestCheckpointPath READ latestCheckpointPath NOTIFY changed)
  Q_PROPERTY(bool canStartTraining READ canStartTraining NOTIFY changed)
  Q_PROPERTY(QString startTrainingTitle READ startTrainingTitle NOTIFY changed)
  Q_PROPERTY(bool isTrainingPaused READ isTrainingPaused NOTIFY changed)
  Q_PROPERTY(bool isStoppingTraining READ isStoppingTraining NOTIFY changed)
  Q_PROPERTY(bool isRestartingTraining READ isRestartingTraining NOTIFY changed)
  Q_PROPERTY(bool hasPendingTrainingPrompt READ hasPendingTrainingPrompt NOTIFY changed)
  // The prompt itself (a ReconstructionTrainingPrompt; invalid without one), the newest preview
  // (a TrainingPreviewPointer; invalid without one) and the saved checkpoints' paths. The training
  // view binds the prompt both ways: writing none (its popover was dismissed) drops the prompt.
  Q_PROPERTY(QVariant pendingTrainingPrompt READ pendingTrainingPrompt WRITE setPendingTrainingPrompt NOTIFY changed)
  Q_PROPERTY(QVariant trainingPreview READ trainingPreview NOTIFY changed)
  Q_PROPERTY(QStringList trainingCheckpoints READ trainingCheckpoints NOTIFY changed)
  Q_PROPERTY(bool trainingCanRecover READ trainingCanRecover NOTIFY changed)
  // The training choices for the next run, shared by every project of the view (raw values:
  // "auto", "high", "max"; "power", "cool"); the training view binds them both ways.
  Q_PROPERTY(QString selectedTrainingQuality READ selectedTrainingQuality WRITE setSelectedTrainingQuality NOTIFY trainingSettingsChanged)
  Q_PROPERTY(QString selectedTrainingPowerMode READ selectedTrainingPowerMode WRITE setSelectedTrainingPowerMode NOTIFY trainingSettingsChanged)
  Q_PROPERTY(bool usesQualityBoost READ usesQualityBoost WRITE setUsesQualityBoost NOTIFY trainingSettingsChanged)
  Q_PROPERTY(bool usesAdvancedTrainingSettings READ usesAdvancedTrainingSettings WRITE setUsesAdvancedTrainingSettings NOTIFY trainingSettingsChanged)
  Q_PROPERTY(double advancedMaxSplatCount READ advancedMaxSplatCount WRITE setAdvancedMaxSplatCount NOTIFY trainingSettingsChanged)
  Q_PROPERTY(double advancedTrainingIterations READ advancedTrainingIterations WRITE setAdvancedTrainingIterations NOTIFY trainingSettingsChanged)
  Q_PROPERTY(bool showsTrainingAdvancedOptions READ showsTrainingAdvancedOptions WRITE setShowsTrainingAdvancedOptions NOTIFY trainingSettingsChanged)
  // Inspect stage inputs.
  Q_PROPERTY(QString savedTrainingExportPath READ savedTrainingExportPath NOTIFY changed)
  Q_PROPERTY(QString splatViewIdentity READ splatViewIdentity NOTIFY changed)
  Q_PROPERTY(QString splatExportRequestID READ splatExportRequestID NOTIFY changed)
  Q_PROPERTY(QString splatUploadRequestID READ splatUploadRequestID NOTIFY changed)
  // Media stage inputs.
  Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
  // The media views' values: the sources, the snapshot, the selection and the extraction's
  // progress for the selection (null when none).
  Q_PROPERTY(QVariant captureSources READ captureSources NOTIFY sourcesChanged)
  Q_PROPERTY(QVariant mediaSnapshot READ mediaSnapshot NOTIFY mediaChanged)
  Q_PROPERTY(QVariant selectedMediaItem READ selectedMediaItem WRITE setSelectedMediaItem NOTIFY mediaSelectionChanged)
  Q_PROPERTY(QVariant frameExtractionProgressForSelection READ frameExtractionProgressForSelection NOTIFY changed)
  Q_PROPERTY(QVariantList mediaItems READ mediaItems NOTIFY mediaChanged)
  Q_PROPERTY(int mediaTotalCount READ mediaTotalCount NOTIFY mediaChanged)
  Q_PROPERTY(QString selectedMediaItemId READ selectedMediaItemId NOTIFY mediaSelectionChanged)
  Q_PROPERTY(QString mediaRefreshToken READ mediaRefreshToken NOTIFY changed)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
  Q_PROPERTY(bool isExtractingFramesForSelection READ isExtractingFramesForSelection NOTIFY changed)
  Q_PROPERTY(QString frameExtractionMessageForSelection READ frameExtractionMessageForSelection NOTIFY changed)
  // Alert, advisory and confirmations.
  Q_PROPERTY(bool isShowingError READ isShowingError NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
  Q_PROPERTY(bool hasPendingAdvisory READ hasPendingAdvisory NOTIFY changed)
  Q_PROPERTY(QString advisorySummary READ advisorySummary NOTIFY changed)
  Q_PROPERTY(bool isConfirmingClearMedia READ isConfirmingClearMedia NOTIFY changed)
  Q_PROPERTY(bool isConfirmingTrainingRestart READ isConfirmingTrainingRestart NOTIFY changed)
  Q_PROPERTY(bool isConfirmingFrameReplacement READ isConfirmingFrameReplacement NOTIFY changed)
  Q_PROPERTY(bool isConfirmingMediaItemRemoval READ isConfirmingMediaItemRemoval NOTIFY changed)
  Q_PROPERTY(bool isConfirmingSourceRemoval READ isConfirmingSourceRemoval NOTIFY changed)
  Q_PROPERTY(bool hasMediaItemToRemove READ hasMediaItemToRemove NOTIFY changed)
  Q_PROPERTY(bool hasSourceToRemove READ hasSourceToRemove NOTIFY changed)
  Q_PROPERTY(QString replaceFramesMessage READ replaceFramesMessage NOTIFY changed)
  Q_PROPERTY(QString removeMediaMessage READ removeMediaMessage NOTIFY changed)
  Q_PROPERTY(QString removeSourceMessage READ removeSourceMessage NOTIFY changed)
  // Asked before a run replaces the project's reconstruction (an imported model above all).
  Q_PROPERTY(bool isConfirmingReconstructionReplacement READ isConfirmingReconstructionReplacement NOTIFY changed)
  Q_PROPERTY(QString reconstructionReplacementTitle READ reconstructionReplacementTitle NOTIFY changed)
  Q_PROPERTY(QString reconstructionReplacementMessage READ reconstructionReplacementMessage NOTIFY changed)
  Q_PROPERTY(QObject* accountController READ accountController CONSTANT)
  // The store's user defaults, handed on to the Inspect stage (where exports go).
  Q_PROPERTY(ot::Settings* userDefaults READ userDefaults CONSTANT)

 public:
  // `services` are the processing object's neighbours (its open panels included); `account`
  // is only handed on to the Inspect stage.
  ProjectWorkspaceModel(ProjectStore& store, ProjectWorkspaceProcessing::Services services,
                        QObject* account = nullptr, QObject* parent = nullptr);
  ~ProjectWorkspaceModel() override;

  // The window's selected project; a new id switches the shown project when the view is up.
  void setProject(const OrvaleProject& project);
  OrvaleProject currentProject() const;
  // The processing object of the view on screen; null before the first appearance.
  ProjectWorkspaceProcessing* processing() { return processing_.get(); }
  const ProjectWorkspaceProcessing* processing() const { return processing_.get(); }
  WorkspaceMediaConfirmations& mediaConfirmations() { return confirmations_; }
  const std::shared_ptr<port::MediaServices>& mediaServices() const { return services_.media; }
  bool hasAppeared() const { return appeared_; }

  // ---- Lifecycle (the view's creation and destruction) --------------------------------------------
  Q_INVOKABLE void restoreOnAppear();
  Q_INVOKABLE void tearDownWorkspace();

  // ---- Bar and menu ------------------------------------------------------------------------------------
  Q_INVOKABLE void selectWorkflowStep(int step);
  Q_INVOKABLE void runPrimaryAction();
  Q_INVOKABLE void toggleSplatExportMenu();
  Q_INVOKABLE void closeSplatExportMenu();
  Q_INVOKABLE void requestSplatExport();
  Q_INVOKABLE void requestSplatUpload();

  // ---- Media stage ---------------------------------------------------------------------------------------
  Q_INVOKABLE void addPhotos();
  Q_INVOKABLE void addMediaFolder();
  Q_INVOKABLE void addVideo();
  Q_INVOKABLE void selectMediaItem(const QString& itemId);
  // What a media tile found when it read its photo: no reader decodes it (no picture), or it is
  // one. The reconstruct step counts only the pictures among the photos it will use.
  Q_INVOKABLE void notePictureCheck(const QString& itemId, bool isPicture);
  bool isKnownNotPicture(const std::string& itemId) const { return notPictureIDs_.contains(itemId); }
  Q_INVOKABLE void requestClearMedia();
  // The grid's requests: an item value (or its id) and a source value (or its path).
  Q_INVOKABLE void requestRemoveMediaItem(const QVariant& item);
  Q_INVOKABLE void requestRemoveSource(const QVariant& source);
  // The inspector's request: the item, the preset's raw value, a frame limit or null.
  Q_INVOKABLE void extractFrames(const QVariant& item, const QString& preset, const QVariant& maxFrameCount);
  // The inspector's cancel: stops full auto when full auto extracts the selected video, else the
  // running extraction.
  Q_INVOKABLE void cancelSelectedFrameExtraction();

  // ---- Confirmations and their answers ----------------------------------------------------------------------
  Q_INVOKABLE void clearMedia();
  Q_INVOKABLE void removeHeldMediaItem();
  Q_INVOKABLE void removeHeldSource();
  Q_INVOKABLE void cancelMediaItemRemoval();
  Q_INVOKABLE void cancelSourceRemoval();
  Q_INVOKABLE void replaceFrames();
  Q_INVOKABLE void cancelFrameReplacement();
  Q_INVOKABLE void resetTraining();
  // The run asked about with "Replace the Reconstruction?".
  Q_INVOKABLE void replaceReconstruction();
  // A dialog closed: "clearMedia", "trainingRestart", "mediaItemRemoval", "sourceRemoval",
  // "reconstructionReplacement".
  Q_INVOKABLE void dialogClosed(const QString& dialog);
  Q_INVOKABLE void dismissError();
  Q_INVOKABLE void dismissLocalProcessingAdvisory();
  Q_INVOKABLE void continueLocalProcessing();
  Q_INVOKABLE void openCloudProcessing();

  // ---- Stage actions ---------------------------------------------------------------------------------------
  // Starts a run, or, when the project has a reconstruction that the run would replace, asks
  // first ("Replace the Reconstruction?", naming an imported model as such).
  Q_INVOKABLE void startReconstruction();
  Q_INVOKABLE void stopReconstruction();
  Q_INVOKABLE void excludeReconstructionImage(const QString& imagePath);
  Q_INVOKABLE void startTraining();
  Q_INVOKABLE void togglePause();
  Q_INVOKABLE void stopTraining();
  Q_INVOKABLE void requestTrainingRestart();
  // The sheet's answers, each with the prompt the sheet showed: an answer to a prompt that is no
  // longer the pending one does nothing.
  Q_INVOKABLE void continueTraining(const QVariant& prompt);
  Q_INVOKABLE void reviewReconstruction(const QVariant& prompt);
  Q_INVOKABLE void setPreviewImageName(const QString& name);

  // ---- Property readers --------------------------------------------------------------------------------------
  QString projectId() const;
  QString projectName() const;
  QString projectPath() const;
  bool hasMedia() const;
  QString mediaNotice() const;
  bool isRestoredForCurrentProject() const;
  bool isFullAutoActive() const;
  QString workspaceTaskKey() const;
  QVariantList stepStates() const;
  QVariantMap primaryAction() const;
  bool isProcessing() const;
  int selectedStep() const;
  bool showsExportControl() const;
  bool isShowingSplatExportMenu() const { return isShowingSplatExportMenu_; }
  bool showsFullAutoStrip() const;
  QString fullAutoStatusText() const;
  double fullAutoOverallProgress() const;
  QString stageContent() const;
  QString placeholderTitle() const;
  QString placeholderDetail() const;
  QString processState() const;
  double processProgress() const;
  QString processDetail() const;
  QString processSubprocessTitle() const;
  QString processSubprocessStage() const;
  QString processFailedStage() const;
  QString processOutputPath() const;
  QDateTime processStartedAt() const;
  QDateTime processFinishedAt() const;
  bool isStoppingProcess() const;
  bool canExportCOLMAPDataset() const;
  bool canStartReconstruction() const;
  QString trainingState() const;
  QString trainingStateIdentity() const;
  double trainingProgress() const;
  QString trainingDetail() const;
  qint64 trainingStep() const;
  qint64 trainingTotalSteps() const;
  QString trainingTimeRemaining() const;
  qint64 trainingViewCount() const;
  qint64 trainingSplatCount() const;
  QDateTime trainingStartedAt() const;
  QDateTime trainingFinishedAt() const;
  QString trainingOutputPath() const;
  QString latestCheckpointPath() const;
  bool canStartTraining() const;
  QString startTrainingTitle() const;
  bool isTrainingPaused() const;
  bool isStoppingTraining() const;
  bool isRestartingTraining() const;
  bool hasPendingTrainingPrompt() const;
  QVariant pendingTrainingPrompt() const;
  void setPendingTrainingPrompt(const QVariant& prompt);
  QVariant trainingPreview() const;
  QStringList trainingCheckpoints() const;
  bool trainingCanRecover() const;
  QString selectedTrainingQuality() const;
  void setSelectedTrainingQuality(const QString& quality);
  QString selectedTrainingPowerMode() const;
  void setSelectedTrainingPowerMode(const QString& mode);
  bool usesQualityBoost() const { return settings().usesQualityBoost; }
  void setUsesQualityBoost(bool uses);
  bool usesAdvancedTrainingSettings() const { return settings().usesAdvancedSettings; }
  void setUsesAdvancedTrainingSettings(bool uses);
  double advancedMaxSplatCount() const { return settings().advancedMaxSplatCount; }
  void setAdvancedMaxSplatCount(double count);
  double advancedTrainingIterations() const { return settings().advancedTrainingIterations; }
  void setAdvancedTrainingIterations(double iterations);
  bool showsTrainingAdvancedOptions() const { return showsTrainingAdvancedOptions_; }
  void setShowsTrainingAdvancedOptions(bool shows);
  QString savedTrainingExportPath() const;
  QString splatViewIdentity() const;
  QString splatExportRequestID() const { return QString::fromStdString(splatExportRequestID_.toString()); }
  QString splatUploadRequestID() const { return QString::fromStdString(splatUploadRequestID_.toString()); }
  QVariantList sources() const;
  QVariant captureSources() const;
  QVariant mediaSnapshot() const;
  QVariant selectedMediaItem() const;
  void setSelectedMediaItem(const QVariant& item);
  QVariant frameExtractionProgressForSelection() const;
  QVariantList mediaItems() const;
  int mediaTotalCount() const;
  QString selectedMediaItemId() const;
  QString mediaRefreshToken() const;
  bool addEnabled() const { return !store_.isProcessing(); }
  bool isExtractingFramesForSelection() const;
  QString frameExtractionMessageForSelection() const;
  bool isShowingError() const;
  QString errorMessage() const;
  QString errorTitle() const;
  bool hasPendingAdvisory() const;
  QString advisorySummary() const;
  bool isConfirmingClearMedia() const { return confirmations_.isConfirmingClearMedia(); }
  bool isConfirmingTrainingRestart() const;
  bool isConfirmingFrameReplacement() const;
  bool isConfirmingMediaItemRemoval() const { return confirmations_.isConfirmingMediaItemRemoval(); }
  bool isConfirmingSourceRemoval() const { return confirmations_.isConfirmingSourceRemoval(); }
  bool hasMediaItemToRemove() const { return confirmations_.mediaItemToRemove().has_value(); }
  bool hasSourceToRemove() const { return confirmations_.sourceToRemove().has_value(); }
  QString replaceFramesMessage() const;
  QString removeMediaMessage() const;
  QString removeSourceMessage() const;
  bool isConfirmingReconstructionReplacement() const { return replacementQuestion_.has_value(); }
  QString reconstructionReplacementTitle() const;
  QString reconstructionReplacementMessage() const;
  QObject* accountController() const { return account_; }
  Settings* userDefaults() const { return &store_.userDefaults(); }

 signals:
  void changed();
  // The snapshot changed (the grid rebuilds); the selection has its own signal.
  void mediaChanged();
  void mediaSelectionChanged();
  void trainingSettingsChanged();
  // The shown project's sources may differ (a store change or another project): the grid
  // rebuilds its groups only then, not on every progress event.
  void sourcesChanged();
  // The window should select this project (its record was replaced in the store).
  void projectSelectionRequested(const QString& projectID);
  void pictureChecksChanged();

 private:
  std::set<std::string> notPictureIDs_;
  class Effects;
  void createProcessing();
  std::optional<CapturePreviewItem> mediaItem(const QString& itemId) const;
  std::optional<CapturePreviewItem> mediaItem(const QVariant& value) const;
  // The selection while its source still belongs to the shown project.
  std::optional<CapturePreviewItem> selectedMediaItemInProject() const;
  bool selectionMatchesExtraction() const;
  bool isFullAutoExtractingFramesForSelection() const;
  // The choices of the processing object, or the view's own before it exists.
  const TrainingSettingsChoice& settings() const {
    return processing_ ? processing_->trainingSettings() : trainingSettings_;
  }
  void editSettings(const std::function<void(TrainingSettingsChoice&)>& edit);

  ProjectStore& store_;
  ProjectWorkspaceProcessing::Services services_;
  QObject* account_;
  OrvaleProject project_;
  bool hasProject_ = false;
  bool appeared_ = false;
  std::unique_ptr<ProjectWorkspaceProcessing> processing_;
  std::unique_ptr<Effects> effects_;
  WorkspaceMediaConfirmations confirmations_;
  // Whether the reconstruction a run would replace is an imported model is read off the GUI
  // thread; the question stands from its answer until the dialog closes.
  KeyedTask replacementCheck_{queuedOn(this)};
  std::optional<WorkspaceDialogText> replacementQuestion_;
  bool isShowingSplatExportMenu_ = false;
  Uuid splatExportRequestID_ = Uuid::random();
  Uuid splatUploadRequestID_ = Uuid::random();
  // Kept across teardowns: the choices belong to the view, not to one processing object.
  TrainingSettingsChoice trainingSettings_;
  bool showsTrainingAdvancedOptions_ = false;
  // The snapshot as the views take it, made on the first read after a change.
  mutable std::optional<QVariant> mediaSnapshotValue_;
};

}  // namespace ot
