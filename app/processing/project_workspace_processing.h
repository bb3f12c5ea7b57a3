#pragma once
// ProjectWorkspaceProcessing: the processing half of the project workspace. It holds each
// project's reconstruction and training state (the shown project's in its own properties, every
// project's in per-project tables), runs reconstructions, trainings, imports and frame
// extractions for the project they were started for, whatever is shown later, and turns their
// progress into status texts. Lives on the main thread; blocking work runs on worker threads
// with a cancellation token and comes back by queued calls.
//
// Every piece of work carries a run id. An ending or event whose run is no longer the one the
// workspace holds (a later launch replaced it, or a clear dropped it) ends its own telemetry
// operation and changes nothing else.
//
// The definitions live in one file per activity: project_workspace_processing.cpp (plumbing,
// records, queries), _reconstruction, _training, _media, _frame_extraction, _full_auto and
// _checkpoints.

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/common/cancellation.h"
#include "app/common/keyed_task.h"
#include "app/media/extraction/frame_extraction.h"
#include "app/media/capture/large_dataset_advisory.h"
#include "app/processing/media_usability.h"
#include "app/processing/processing_services.h"
#include "app/processing/processing_state.h"
#include "app/processing/tick_timer.h"
#include "app/projects/open_panels.h"
#include "app/projects/project_store.h"

namespace ot {

class Settings;
class HostInfo;
class UrlOpener;

enum class FullAutoStage { media, reconstruct, train };
enum class LocalProcessingAction { fullAuto, reconstruction, training };

struct PendingLocalProcessingAdvisory {
  Uuid id;
  LocalProcessingAction action = LocalProcessingAction::fullAuto;
  LocalProcessingAdvisory advisory;
};

struct PendingFrameExtraction {
  CapturePreviewItem item;
  VideoFrameExtractionPreset preset = VideoFrameExtractionPreset::automatic;
  std::optional<std::int64_t> maxFrameCount;
  std::int64_t existingFrameCount = 0;
};

// The workload the advisory weighs.
struct LocalProcessingWorkload {
  std::int64_t estimatedImageCount = 0;
  std::int64_t videoCount = 0;
  std::uint64_t physicalMemoryBytes = 0;
  double totalVideoDurationSeconds = 0;
  bool operator==(const LocalProcessingWorkload&) const = default;
};

// The user-defaults keys this object reads.
inline constexpr char localProcessingAdvisoryVersionKey[] = "LocalProcessingLargeDatasetAdvisoryVersion";
inline constexpr char confirmPartialReconstructionsKey[] = "ConfirmBeforeTrainingPartialReconstructions";

class ProjectWorkspaceProcessing : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString processDetail READ processDetailText NOTIFY shownStateChanged)
  Q_PROPERTY(double processProgress READ processProgress NOTIFY shownStateChanged)
  Q_PROPERTY(QString trainingDetail READ trainingDetailText NOTIFY shownStateChanged)
  Q_PROPERTY(double trainingProgress READ trainingProgress NOTIFY shownStateChanged)
  Q_PROPERTY(int selectedStep READ selectedStepIndex NOTIFY shownStateChanged)
  Q_PROPERTY(bool isFullAutoRunning READ isFullAutoRunning NOTIFY shownStateChanged)
  Q_PROPERTY(bool canRunFullAuto READ canRunFullAuto NOTIFY shownStateChanged)
  Q_PROPERTY(bool canStartReconstruction READ canStartReconstruction NOTIFY shownStateChanged)
  Q_PROPERTY(bool canStartTraining READ canStartTraining NOTIFY shownStateChanged)
  Q_PROPERTY(bool isProjectBusy READ isProjectBusy NOTIFY shownStateChanged)
  Q_PROPERTY(QString errorTitle READ errorTitleText NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorChanged)
  Q_PROPERTY(bool isShowingError READ isShowingError WRITE setShowingError NOTIFY errorChanged)
  Q_PROPERTY(QString frameExtractionMessage READ frameExtractionMessageText NOTIFY frameExtractionChanged)
  Q_PROPERTY(bool hasPendingTrainingPrompt READ hasPendingTrainingPrompt NOTIFY pendingChanged)
  Q_PROPERTY(bool hasPendingAdvisory READ hasPendingAdvisory NOTIFY pendingChanged)

 public:
  using Clock = std::function<Timestamp()>;
  using TrashMover = std::function<bool(const std::filesystem::path&)>;

  struct Services {
    port::ReconstructionServices* reconstruction = nullptr;
    port::TrainingAuthorizationServices* authorization = nullptr;
    port::TrainingEngineServices* engine = nullptr;
    // Shared: a view's load on the loading pool keeps the media services it calls until it
    // ends, which may be after the workspace and the window that own them are gone.
    std::shared_ptr<port::MediaServices> media;
    port::TelemetryServices* telemetry = nullptr;
    Settings* defaults = nullptr;
    HostInfo* host = nullptr;
    UrlOpener* urlOpener = nullptr;
    QUrl cloudBaseURL;  // the service's web address; "/splat-gen?mode=create" is added
    Clock clock;        // now; the system clock when empty
    TrashMover trash;   // moves an item to the Trash; true on success
    OpenPanelPresenter* panels = nullptr;  // the open panels of the add actions
    TickTimerFactory makeTimer;            // the checkpoint poll's timer; a QTimer when empty
  };

  ProjectWorkspaceProcessing(ProjectStore& store, Services services, QObject* parent = nullptr);
  ~ProjectWorkspaceProcessing() override;

  // ---- The shown project and its state -------------------------------------------------------
  // Shows a project: the first call loads its workflow; later calls with another project store
  // the shown state under the old id and load the new one.
  void showProject(const OrvaleProject& project);
  OrvaleProject currentProject() const;
  Uuid shownProjectID() const { return shown_.id; }

  const ReconstructionWorkspaceState& reconstructionState() const { return recon_; }
  const TrainingWorkspaceState& trainingState() const { return training_; }
  // The stored record of any project (the shown one's is the shown state).
  ReconstructionWorkspaceState reconstructionState(const Uuid& id) const;
  TrainingWorkspaceState trainingState(const Uuid& id) const;

  void updateReconstructionState(const Uuid& id, const std::function<void(ReconstructionWorkspaceState&)>& change);
  void updateTrainingState(const Uuid& id, const std::function<void(TrainingWorkspaceState&)>& change);
  void resetTrainingState();
  void resetProjectReconstructionState(const Uuid& id);
  void resetProjectTrainingState(const Uuid& id);
  void setSelectedStep(PipelineStep step, std::optional<Uuid> id = std::nullopt);
  PipelineStep selectedStep() const { return selectedStep_; }
  std::optional<PipelineStep> rememberedStep(const Uuid& id) const;

  void storeShownWorkflowState(const Uuid& id);
  void loadWorkflowState(const OrvaleProject& project);

  // ---- Run ownership and handles ----------------------------------------------------------------
  std::optional<Uuid> activeReconstructionProjectID() const { return activeReconstructionProjectID_; }
  std::optional<Uuid> activeTrainingProjectID() const { return activeTrainingProjectID_; }
  std::optional<Uuid> fullAutoProjectID() const { return fullAutoProjectID_; }
  std::optional<FullAutoStage> fullAutoStage() const { return fullAutoStage_; }
  bool isFullAutoRunning() const { return isFullAutoRunning_; }
  bool hasProcessTask() const { return processTask_.has_value(); }
  bool hasTrainingTask() const { return trainingTask_.has_value(); }
  bool hasTrainingControl() const { return trainingControl_ != nullptr; }
  bool hasRestartTrainingTask() const { return restartTrainingTask_.has_value(); }
  bool hasFullAutoTask() const { return fullAutoTask_.has_value(); }
  bool hasFrameExtractionTask() const { return frameExtractionTask_.has_value(); }

  std::optional<port::TrainingContext> trainingContext(const Uuid& id) const;
  std::optional<ReconstructionTrainingAuthorization> trainingAuthorization(const Uuid& id) const;
  const std::optional<port::TrainingPrompt>& pendingTrainingPrompt() const { return pendingTrainingPrompt_; }
  const std::optional<PendingLocalProcessingAdvisory>& pendingLocalProcessingAdvisory() const {
    return pendingAdvisory_;
  }

  // ---- Local processing and full auto -----------------------------------------------------------
  Q_INVOKABLE void performPrimaryAction();
  void requestLocalProcessing(LocalProcessingAction action);
  // Blocking; runs on a worker thread. Stops early (keeping the sums) when cancelled.
  LocalProcessingWorkload estimateLocalProcessingWorkload(const OrvaleProject& project,
                                                          const std::vector<CapturePreviewItem>& items,
                                                          std::int64_t trainingViewCount,
                                                          const CancellationToken& token) const;
  Q_INVOKABLE void cancelLocalProcessingAdvisory();
  Q_INVOKABLE void continueLocalProcessingLocally();
  Q_INVOKABLE void useCloudForLocalProcessing();
  void startFullAuto();
  void endFullAuto(const Uuid& id);

  // ---- Reconstruction ---------------------------------------------------------------------------
  void startReconstruction(bool fromFullAuto, std::optional<OrvaleProject> project = std::nullopt);
  void reloadTrainingContext(const OrvaleProject& project, const std::optional<std::filesystem::path>& manualDataset);
  static ReconstructionRunOptions workspaceRunOptions();

  // ---- Training -----------------------------------------------------------------------------------
  void requestTraining(bool isAutomatic, std::optional<OrvaleProject> project = std::nullopt);
  void confirmTrainingPrompt(const port::TrainingPrompt& prompt);
  void reviewTrainingPrompt(const port::TrainingPrompt& prompt);
  // The authorization popover was dismissed: the pending prompt is dropped; an automatic one
  // ends the full auto that waited for it, with its activity.
  void dismissTrainingPrompt();
  void startTraining(const OrvaleProject& project, const port::TrainingContext& context,
                     const ReconstructionTrainingAuthorization& authorization, bool isAutomatic);
  TrainingRunSettings resolvedTrainingRunSettings(const Uuid& id) const;
  std::int64_t mediaImageCount(const Uuid& id) const;
  port::VrennaTrainingOptions makeTrainingOptions(const OrvaleProject& project, bool resume) const;
  TrainingSettingsChoice& trainingSettings() { return trainingSettings_; }
  const TrainingSettingsChoice& trainingSettings() const { return trainingSettings_; }

  // ---- Stop, pause, reset ---------------------------------------------------------------------------
  Q_INVOKABLE void stopReconstruction();
  Q_INVOKABLE void toggleTrainingPause();
  Q_INVOKABLE void stopTraining();
  Q_INVOKABLE void requestTrainingReset();
  Q_INVOKABLE void confirmTrainingReset();
  bool isConfirmingTrainingRestart() const { return isConfirmingTrainingRestart_; }
  // The "Reset Training?" confirmation closed, whichever way.
  void dismissTrainingResetConfirmation();
  void setPreviewImageName(const std::optional<std::string>& name);
  void resetPipelineAfterMediaChange();
  void resetProjectWorkflow(const Uuid& id);
  void clearReconstructionTask();
  void clearTrainingTask();
  Q_INVOKABLE void stopAllProcessing();
  // The workspace goes away: the output menu's prompt and the advisory estimate are dropped and
  // every running piece of work is cancelled and forgotten. A cancelled run that is no longer
  // held settles nothing when it ends, so the activity it recorded in the store is ended here.
  void tearDownWorkspace();

  // ---- Saved exports and restore --------------------------------------------------------------------
  void refreshTrainingCheckpoints(const OrvaleProject& project, bool prune);
  // One poll tick of the checkpoint loop (the loop itself runs on the keyed task).
  void pollTrainingCheckpoints();
  std::string checkpointPollTaskID() const;
  void restoreReconstructionState(const OrvaleProject& project);
  void restoreTrainingState(const OrvaleProject& project);
  // The project's training context from its decision report (none: from its model alone), as
  // the steps read it.
  void resolveTrainingContext(const OrvaleProject& project, const std::optional<ReconstructionDecisionReport>& report);
  PipelineStep initialPipelineStep(const OrvaleProject& project) const;
  std::optional<std::filesystem::path> restoredSparseModelURL(const OrvaleProject& project) const;
  std::optional<std::filesystem::path> savedTrainingExportURL() const;

  // ---- COLMAP import ---------------------------------------------------------------------------------
  void importCOLMAPDataset(const port::COLMAPDatasetSource& source);

  // ---- Media ------------------------------------------------------------------------------------------
  // The three add actions: each asks its open panel, then links what was chosen. Nothing
  // happens while any processing activity is recorded (checked again when the panel answers).
  Q_INVOKABLE void addPhotos();
  Q_INVOKABLE void addMediaFolder();
  Q_INVOKABLE void addVideo();
  // Links sources to the shown project.
  void addMediaSources(std::vector<CaptureSource> sources);
  // A chosen folder: a COLMAP dataset goes to the import, anything else is linked as photos.
  void linkMediaFolder(const std::filesystem::path& folder);
  // Asks before replacing existing frames (see pendingFrameReplacement), else starts at once.
  void extractFrames(const CapturePreviewItem& item, VideoFrameExtractionPreset preset,
                     std::optional<std::int64_t> maxFrameCount);
  // The "Replace Frames" answer.
  void confirmFrameReplacement();
  void cancelFrameReplacement();
  const std::optional<PendingFrameExtraction>& pendingFrameReplacement() const { return pendingFrameReplacement_; }
  Q_INVOKABLE void cancelFrameExtraction();
  // Full auto's media stage extracts the video the inspector shows: its cancel stops full auto,
  // which then ends as stopped.
  void cancelFullAutoFrameExtraction();
  // Deletes the frames folder of the shown project's video source at `sourcePath`; nothing for
  // any other source. Throws what the deletion throws.
  void removeExtractedFrames(const std::string& sourcePath);
  // The item selected in the media grid; cleared on a project switch.
  const std::optional<CapturePreviewItem>& selectedMediaItem() const { return selectedMediaItem_; }
  void setSelectedMediaItem(const std::optional<CapturePreviewItem>& item);
  // A new refresh token: the media snapshot is built again.
  void renewMediaRefreshToken();
  // Skips one image for training: records the exclusion, discards the training outputs (the
  // saved exports go to the Trash) and rebuilds the training input without the image.
  void excludeReconstructionImage(const std::filesystem::path& imageURL);
  const CaptureMediaSnapshot& mediaSnapshot() const { return mediaSnapshot_; }
  // What the shown project's media lack to be reconstructed from (a refused video by name and
  // reason, a folder of videos), once they are listed and checked; empty otherwise.
  const std::string& mediaNotice() const { return mediaUsability_.notice; }
  Uuid mediaRefreshToken() const { return mediaRefreshToken_; }
  // Rebuilds the shown project's snapshot when its sources, folder or refresh token changed.
  void reloadMediaSnapshot();
  const std::string& frameExtractionMessage() const { return frameExtractionMessage_; }
  const std::optional<VideoFrameExtractionProgress>& frameExtractionProgress() const {
    return frameExtractionProgress_;
  }
  const std::optional<std::string>& frameExtractionItemID() const { return frameExtractionItemID_; }

  // ---- Queries ----------------------------------------------------------------------------------------
  PipelineStepState stepState(PipelineStep step) const;
  std::string stageHint(PipelineStep step) const;
  std::string trainingActionTitle() const;
  std::string splatViewIdentity(const std::filesystem::path& exportURL) const;
  bool hasMediaPresent() const;
  bool hasReconstructionOutput() const;
  bool hasTrainableContext() const;
  bool isTrainingEngineAvailable() const;
  bool canStartReconstruction() const;
  bool canStartTraining() const;
  bool isProjectBusy() const;
  bool isTrainingPaused() const;
  bool canAdvanceToNextStep() const;
  bool canRunFullAuto() const;
  Q_INVOKABLE void advanceToNextStep();
  Q_INVOKABLE void selectStep(int step);

  // ---- Alert ---------------------------------------------------------------------------------------------
  const std::string& errorMessage() const { return errorMessage_; }
  // The alert's title: what failed ("Project Error" when nothing more particular is known).
  const std::string& errorTitle() const { return errorTitle_; }
  bool isShowingError() const { return isShowingError_; }
  // Shows the "Project Error" alert with `message`.
  void showError(const std::string& message) { setError(message); }
  // Asks the window to take up the store's copy of a project (after its record was replaced).
  void requestProjectSelection(const Uuid& id) { emit projectSelectionRequested(QString::fromStdString(id.toString())); }
  // The project whose state was last restored; none between a switch's start and its end.
  std::optional<Uuid> restoredProjectID() const { return restoredProjectID_; }
  bool hasShownProject() const { return hasShown_; }
  void setShowingError(bool showing);

  // Property readers for the views.
  QString processDetailText() const { return QString::fromStdString(recon_.processDetail); }
  double processProgress() const { return recon_.processProgress; }
  QString trainingDetailText() const { return QString::fromStdString(training_.trainingDetail); }
  double trainingProgress() const { return training_.trainingProgress; }
  int selectedStepIndex() const { return static_cast<int>(selectedStep_); }
  QString errorMessageText() const { return QString::fromStdString(errorMessage_); }
  QString errorTitleText() const { return QString::fromStdString(errorTitle_); }
  QString frameExtractionMessageText() const { return QString::fromStdString(frameExtractionMessage_); }
  bool hasPendingTrainingPrompt() const { return pendingTrainingPrompt_.has_value(); }
  bool hasPendingAdvisory() const { return pendingAdvisory_.has_value(); }

 signals:
  void shownStateChanged();
  void errorChanged();
  void frameExtractionChanged();
  void pendingChanged();
  void mediaSnapshotChanged();
  void selectionChanged();
  // The workspace should take up the store's copy of this project (the selection binding).
  void projectSelectionRequested(const QString& projectID);

 private:
  struct TaskHandle {
    std::uint64_t id = 0;
    std::shared_ptr<CancellationSource> cancellation;
    void cancel() const { cancellation->cancel(); }
  };
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<CancellationSource> cancellation;
  };

  TaskHandle newTask();
  // Runs `body` on a worker thread that the destructor cancels and joins.
  void spawn(const TaskHandle& task, std::function<void(const CancellationToken&)> body);
  void releaseTrainingControl();
  // Hands `fn` to the main thread; dropped when this object is gone.
  void post(std::function<void()> fn);
  Timestamp now() const;
  static bool holds(const std::optional<TaskHandle>& handle, std::uint64_t id) {
    return handle && handle->id == id;
  }
  void notifyShown();
  void setError(const std::string& message, std::string title = kProjectErrorTitle);
  // One tick of the checkpoint poll: a refresh with pruning, then, while the training runs under
  // the same identity, the next tick 2 seconds later.
  void checkpointPollTick();
  // Posts an extraction's progress reports to the frame-extraction status while `task` still
  // holds run `runId`.
  VideoFrameExtractionProgressHandler extractionProgress(std::optional<TaskHandle> ProjectWorkspaceProcessing::*task,
                                                        std::uint64_t runId);
  void setFrameExtraction(std::optional<std::string> itemID, std::string message,
                          std::optional<VideoFrameExtractionProgress> progress);
  void clearFullAutoState();
  // Ends the full auto of project `id`, if it runs one, and the activity that full auto holds.
  void releaseFullAuto(const Uuid& id);
  bool confirmsPartialReconstructions() const;
  bool advisoryShown() const;
  bool isRunning(const Uuid& id, bool training) const;

  // Reconstruction run internals.
  void launchReconstructionRun(const OrvaleProject& project, bool fromFullAuto);
  void finishReconstructionRun(std::uint64_t runId, const OrvaleProject& project, bool fromFullAuto,
                               const port::TelemetryBegin& telemetry, const ReconstructionResult& result);
  void endReconstructionRunWithError(std::uint64_t runId, const Uuid& id, const port::TelemetryBegin& telemetry,
                                     std::optional<std::string> failure);
  // Training internals.
  void openTrainingPrompt(const OrvaleProject& project, const port::TrainingContext& context,
                          ReconstructionTrainingRequestMode mode);
  ReconstructionTrainingAuthorization mintAuthorization(const port::TrainingContext& context,
                                                        ReconstructionTrainingAuthorizationKind kind,
                                                        ReconstructionTrainingRequestMode mode, bool confirmed) const;
  void runTraining(const OrvaleProject& project, bool isAutomatic);
  void releaseTrainingRun(const Uuid& id);
  void endTrainingRun(std::uint64_t runId, const OrvaleProject& project, bool isAutomatic,
                      const port::TelemetryBegin& telemetry, std::optional<port::VrennaTrainingResult> result,
                      std::exception_ptr error);
  void releaseFailedTrainingStart(const Uuid& id);
  bool trainingCanRecoverFor(const Uuid& id) const;
  void runResetTraining(const OrvaleProject& project, std::optional<TaskHandle> previous);
  // Full auto internals.
  void runFullAutoMediaStage(const OrvaleProject& project);
  void endFullAutoMediaStage(std::uint64_t runId, const Uuid& id, std::optional<std::string> failure);
  void runLocalProcessingAction(LocalProcessingAction action, std::optional<OrvaleProject> project);
  std::optional<OrvaleProject> removeFramesFolderSource(const OrvaleProject& project);
  static std::optional<CapturePreviewItem> videoItemForSource(const CaptureSource& source);
  // The store's copy of a project, else the given value.
  OrvaleProject currentProjectOr(const OrvaleProject& project) const;
  // Skip internals.
  void removeTrainingFolder(const OrvaleProject& project);
  void startApplyingSkippedImage(const OrvaleProject& project);
  // Import internals.
  void endImport(std::uint64_t runId, const OrvaleProject& project,
                 std::optional<port::COLMAPDatasetImportResult> result, std::exception_ptr error);
  // The step the project showed when its running import started; a refused import goes back to it.
  std::optional<PipelineStep> stepBeforeImport_;
  // The notes of imports whose model went in but whose photos could not be recorded, held by this
  // run so that no other start settles them under it, and left at its end for the next start.
  std::unordered_map<Uuid, std::shared_ptr<UnfinishedWorkNote>> importsLeftToTheNextStart_;
  // Frame extraction internals.
  void runFrameExtraction(const OrvaleProject& project, const CapturePreviewItem& item,
                          VideoFrameExtractionPreset preset, std::optional<std::int64_t> maxFrameCount,
                          bool replacing);
  // `spansText`: where the video's file holds no frames or damaged ones, told after "Frames added".
  void endFrameExtraction(std::uint64_t runId, const OrvaleProject& project, const CapturePreviewItem& item,
                          bool replacing, std::string spansText, std::exception_ptr error);

  ProjectStore& store_;
  Services services_;

  OrvaleProject shown_;
  bool hasShown_ = false;
  ReconstructionWorkspaceState recon_;
  TrainingWorkspaceState training_;
  PipelineStep selectedStep_ = PipelineStep::media;
  std::unordered_map<Uuid, PipelineStep> selectedStepByProjectID_;
  std::unordered_map<Uuid, ReconstructionWorkspaceState> reconByID_;
  std::unordered_map<Uuid, TrainingWorkspaceState> trainingByID_;
  std::unordered_map<Uuid, port::TrainingContext> contextByID_;
  std::unordered_map<Uuid, ReconstructionTrainingAuthorization> authorizationByID_;
  std::optional<Uuid> activeReconstructionProjectID_;
  std::optional<Uuid> activeTrainingProjectID_;
  std::optional<Uuid> restoredProjectID_;

  std::optional<TaskHandle> processTask_;
  std::optional<TaskHandle> trainingTask_;
  std::optional<TaskHandle> restartTrainingTask_;
  std::optional<Uuid> restartProjectID_;
  std::optional<TaskHandle> fullAutoTask_;
  std::optional<TaskHandle> frameExtractionTask_;
  std::optional<TaskHandle> advisoryTask_;
  std::shared_ptr<port::TrainingControl> trainingControl_;

  bool isFullAutoRunning_ = false;
  std::optional<FullAutoStage> fullAutoStage_;
  std::optional<Uuid> fullAutoProjectID_;

  std::optional<port::TrainingPrompt> pendingTrainingPrompt_;
  std::optional<PendingLocalProcessingAdvisory> pendingAdvisory_;
  TrainingSettingsChoice trainingSettings_;
  bool isConfirmingTrainingRestart_ = false;
  std::optional<PendingFrameExtraction> pendingFrameReplacement_;
  bool isShowingSplatExportMenu_ = false;
  // Set by a restore that found an unreadable decision report: its training text stays.
  bool restoreMarkedUnverified_ = false;

  CaptureMediaSnapshot mediaSnapshot_;
  std::optional<CapturePreviewItem> selectedMediaItem_;
  Uuid mediaRefreshToken_ = Uuid::random();
  static constexpr const char* kProjectErrorTitle = "Project Error";
  std::string errorMessage_;
  std::string errorTitle_ = kProjectErrorTitle;
  bool isShowingError_ = false;
  std::optional<std::string> frameExtractionItemID_;
  std::string frameExtractionMessage_;
  std::optional<VideoFrameExtractionProgress> frameExtractionProgress_;

  std::uint64_t nextTaskID_ = 0;
  std::vector<Worker> workers_;
  KeyedTask mediaReload_;
  // Whether the media listed for the sources of `mediaUsabilityKey_` give a reconstruction
  // anything (media_usability.h); usable until they are checked.
  MediaUsability mediaUsability_;
  std::string mediaUsabilityKey_;
  KeyedTask mediaCheck_;
  void checkMediaUsability(const std::string& key, const std::vector<CaptureSource>& sources,
                           const CaptureMediaSnapshot& snapshot);
  // The checkpoint poll's identity and its timer: a running training is listed every 2 seconds
  // on the main thread, where the listing runs anyway, so no loading worker sits asleep.
  std::optional<std::string> checkpointPollKey_;
  std::unique_ptr<TickTimer> checkpointTick_;
};

}  // namespace ot
