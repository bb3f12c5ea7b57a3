#pragma once
// SplatViewWorkspaceModel: the logic of the splat viewer workspace, the screen of a project's
// preview step. It keeps the toolbar's state (camera mode, ground grid, automatic tour, reset),
// the scene transform (loaded, previewed through the shared preview controller, edited in the
// editor and saved), the status badge's texts, and the export and upload flows with their
// sheets. Main thread; conversions run on worker threads and report back to the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/viewer/work_folders.h"
#include "app/viewer/scene_transform.h"
#include "app/viewer/splat_export_format.h"
#include "app/viewer/splat_scene_transform_editor.h"
#include "app/viewer/splat_transfer_services.h"
#include "app/viewer/splat_view_item.h"
#include "app/viewer/splat_viewer_camera_mode.h"
#include "app/viewer/workspace_background_work.h"

namespace ot {

// Links the QML module OrvaleTamrik.Viewer (its views and models) into a program that hosts
// its views, with the theme they draw with.
void useViewerViews();

// The upload's asset name: trimmed, a final ".sog" (any case) dropped, path and line characters
// made "_", trimmed again, "orvale-tamrik-splat" when empty, at most 120 user-perceived
// characters (trimmed once more after cutting).
QString sanitizedUploadBaseName(const QString& text);

// Where one upload's converted file waits: the folder <private temporary folder>/
// OrvaleTamrikSplatUpload/<UUID>/, locked while it is held and removed when the last holder lets
// it go, and the file <sanitized name>.sog in it.
struct UploadStaging {
  std::shared_ptr<LockedFolder> folder;
  std::filesystem::path file;
};
// Makes the staging folder (throws std::system_error or std::filesystem::filesystem_error).
UploadStaging makeUploadStaging(const QString& name, const std::filesystem::path& temporaryFolder);
// Removes the staging folders that no running upload holds (a kill cut them short) from
// `temporary` (empty: privateTemporaryFolder()), as removeStaleWorkFolders does. Never throws.
void removeStaleUploadFolders(const std::filesystem::path& temporary = {});

class SplatViewWorkspaceModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Inputs from the project workspace.
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY inputsChanged)
  Q_PROPERTY(QString checkpointPath READ checkpointPath WRITE setCheckpointPath NOTIFY inputsChanged)
  Q_PROPERTY(QString exportRequestID READ exportRequestID WRITE setExportRequestID NOTIFY inputsChanged)
  Q_PROPERTY(QString uploadRequestID READ uploadRequestID WRITE setUploadRequestID NOTIFY inputsChanged)
  Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_ NOTIFY inputsChanged)
  Q_PROPERTY(QObject* accountController READ accountController WRITE setAccountController NOTIFY inputsChanged)
  // The application's user defaults, which keep the folder of the last export of each format
  // between runs; none: they are kept while the application runs.
  Q_PROPERTY(ot::Settings* userDefaults READ userDefaults WRITE setSettings)
  // Viewer and toolbar.
  Q_PROPERTY(QString cameraMode READ cameraModeName NOTIFY toolbarChanged)
  Q_PROPERTY(bool autoPlaybackActive READ isAutoPlaybackActive NOTIFY toolbarChanged)
  Q_PROPERTY(QString resetToken READ resetToken NOTIFY toolbarChanged)
  Q_PROPERTY(bool showsGroundGrid READ showsGroundGrid NOTIFY toolbarChanged)
  Q_PROPERTY(bool showsSceneTransformEditor READ showsSceneTransformEditor NOTIFY toolbarChanged)
  Q_PROPERTY(QString sceneTransformTooltip READ sceneTransformTooltip NOTIFY toolbarChanged)
  Q_PROPERTY(QString groundGridTooltip READ groundGridTooltip NOTIFY toolbarChanged)
  Q_PROPERTY(QString controlsHintTitle READ controlsHintTitle NOTIFY toolbarChanged)
  Q_PROPERTY(QString controlsHintSymbol READ controlsHintSymbol NOTIFY toolbarChanged)
  Q_PROPERTY(QString controlsHint READ controlsHint NOTIFY toolbarChanged)
  Q_PROPERTY(QString controlsHintAccessibilityLabel READ controlsHintAccessibilityLabel NOTIFY toolbarChanged)
  Q_PROPERTY(ot::SplatSceneTransformEditorModel* editor READ editor NOTIFY toolbarChanged)
  Q_PROPERTY(ot::GaussianSplatSceneTransformPreviewController* sceneTransformPreviewController READ
                 sceneTransformPreviewController CONSTANT)
  // Status badge.
  Q_PROPERTY(QString overlayStatusMessage READ overlayStatusMessage NOTIFY statusChanged)
  Q_PROPERTY(bool overlayStatusIsError READ overlayStatusIsError NOTIFY statusChanged)
  // The badge's tooltip: where the export it tells of was saved; empty otherwise.
  Q_PROPERTY(QString overlayStatusDetail READ overlayStatusDetail NOTIFY statusChanged)
  Q_PROPERTY(bool isTransferRunning READ isTransferRunning NOTIFY statusChanged)
  // Export sheet.
  Q_PROPERTY(bool isShowingExportSheet READ isShowingExportSheet NOTIFY statusChanged)
  Q_PROPERTY(bool isExporting READ isExporting NOTIFY statusChanged)
  Q_PROPERTY(QString selectedExportFormat READ selectedExportFormatName NOTIFY statusChanged)
  Q_PROPERTY(QString exportSheetFileName READ exportSheetFileName NOTIFY statusChanged)
  Q_PROPERTY(QString exportStatusMessage READ exportStatusMessage NOTIFY statusChanged)
  Q_PROPERTY(bool exportStatusIsError READ exportStatusIsError NOTIFY statusChanged)
  Q_PROPERTY(QVariantList exportFormatRows READ exportFormatRows CONSTANT)
  // Raw format name -> why the format cannot be exported here; the sheet offers it disabled.
  Q_PROPERTY(QVariantMap unavailableExportFormats READ unavailableExportFormats NOTIFY exportAvailabilityChanged)
  // The question before an export replaces a file already at its destination.
  Q_PROPERTY(bool isAskingToReplace READ isAskingToReplace NOTIFY statusChanged)
  Q_PROPERTY(QString replaceQuestionTitle READ replaceQuestionTitle NOTIFY statusChanged)
  Q_PROPERTY(QString replaceQuestionMessage READ replaceQuestionMessage NOTIFY statusChanged)
  // The file names and the folder the question holds: the view keeps each name on one line and
  // breaks the folder only between its folders.
  Q_PROPERTY(QStringList replaceQuestionNames READ replaceQuestionNames NOTIFY statusChanged)
  // Upload sheet.
  Q_PROPERTY(bool isShowingUploadSheet READ isShowingUploadSheet NOTIFY statusChanged)
  Q_PROPERTY(bool isUploading READ isUploading NOTIFY statusChanged)
  Q_PROPERTY(QString uploadDraftName READ uploadDraftName WRITE setUploadDraftName NOTIFY statusChanged)
  Q_PROPERTY(bool canUpload READ canUpload NOTIFY statusChanged)
  Q_PROPERTY(QString uploadStatusMessage READ uploadStatusMessage NOTIFY statusChanged)
  Q_PROPERTY(bool uploadStatusIsError READ uploadStatusIsError NOTIFY statusChanged)
  Q_PROPERTY(bool uploadNeedsSignIn READ uploadNeedsSignIn NOTIFY statusChanged)

 public:
  explicit SplatViewWorkspaceModel(QObject* parent = nullptr);
  ~SplatViewWorkspaceModel() override;

  // Services (the application's by default; tests inject their own). Not owned.
  void setSavePanelPresenter(SplatSavePanelPresenter* presenter) { savePanels_ = presenter; }
  void setExporter(SplatExporter exporter) { exporter_ = std::move(exporter); }
  // The default asks the conversion script once per process.
  void setGpuProbe(SplatGpuProbe probe) { gpuProbe_ = std::move(probe); }
  void setUploader(SplatUploading* uploader) { uploader_ = uploader; }
  void setTelemetry(SplatTelemetryTracker tracker) { telemetry_ = std::move(tracker); }
  void setUrlOpener(UrlOpener* opener) { urlOpener_ = opener; }
  void setTemporaryFolder(std::filesystem::path folder) { temporaryFolder_ = std::move(folder); }
  // Where the folder of the last export of each format is kept (by default for as long as the
  // application runs).
  void setSettings(Settings* settings) { settings_ = settings; }
  Settings* userDefaults() const { return settings_; }

  QString projectPath() const { return projectPath_; }
  void setProjectPath(const QString& path);
  QString checkpointPath() const { return checkpointPath_; }
  void setCheckpointPath(const QString& path);
  QString exportRequestID() const { return exportRequestID_.value_or(QString()); }
  void setExportRequestID(const QString& id);
  QString uploadRequestID() const { return uploadRequestID_.value_or(QString()); }
  void setUploadRequestID(const QString& id);
  void setReduceMotion(bool on) { reduceMotion_ = on; }
  QObject* accountController() const { return accountController_; }
  // The signed-in account the upload goes through (an AccountController); without one the
  // upload fails with kUploadUnavailableMessage.
  void setAccountController(QObject* controller);

  SplatViewerCameraMode cameraMode() const { return cameraMode_; }
  QString cameraModeName() const;
  bool isAutoPlaybackActive() const { return autoPlaybackActive_; }
  QString resetToken() const { return resetToken_; }
  bool showsGroundGrid() const { return showsGroundGrid_; }
  bool showsSceneTransformEditor() const { return editor_ != nullptr; }
  QString sceneTransformTooltip() const;
  QString groundGridTooltip() const;
  QString controlsHintTitle() const;
  QString controlsHintSymbol() const;
  QString controlsHint() const;
  QString controlsHintAccessibilityLabel() const;
  SplatSceneTransformEditorModel* editor() const { return editor_; }
  GaussianSplatSceneTransformPreviewController* sceneTransformPreviewController() const { return previewController_; }
  const GaussianSplatSceneTransform& sceneTransform() const { return sceneTransform_; }
  const GaussianSplatSceneTransform& savedSceneTransform() const { return savedSceneTransform_; }

  QString overlayStatusMessage() const;
  bool overlayStatusIsError() const;
  QString overlayStatusDetail() const;
  bool isTransferRunning() const { return exporting_ || uploading_; }

  bool isShowingExportSheet() const { return showingExportSheet_; }
  bool isExporting() const { return exporting_; }
  SplatExportFormat selectedExportFormat() const { return selectedExportFormat_; }
  QString selectedExportFormatName() const;
  QString exportSheetFileName() const;
  QString exportStatusMessage() const;
  bool exportStatusIsError() const { return exportError_.has_value(); }
  QVariantList exportFormatRows() const;
  QVariantMap unavailableExportFormats() const;
  // Why the format cannot be exported here; none when it can or while that is not known yet.
  std::optional<QString> exportUnavailableReason(SplatExportFormat format) const;
  bool isAskingToReplace() const { return pendingReplace_.has_value(); }
  QString replaceQuestionTitle() const;
  QString replaceQuestionMessage() const;
  QStringList replaceQuestionNames() const;

  bool isShowingUploadSheet() const { return showingUploadSheet_; }
  bool isUploading() const { return uploading_; }
  QString uploadDraftName() const { return uploadDraftName_; }
  void setUploadDraftName(const QString& name);
  bool canUpload() const;
  QString uploadStatusMessage() const;
  bool uploadStatusIsError() const { return uploadError_.has_value(); }
  // The last upload failed on the account's session: the sheet offers to sign in again there.
  bool uploadNeedsSignIn() const { return uploadNeedsSignIn_ && uploadError_.has_value(); }
  // The project folder's name without its extension, else the checkpoint's.
  QString defaultAssetName() const;

  // Toolbar and viewer.
  Q_INVOKABLE void resetView();
  Q_INVOKABLE void toggleSceneTransformEditor();
  Q_INVOKABLE void toggleGroundGrid();
  Q_INVOKABLE void selectCameraMode(const QString& mode);
  Q_INVOKABLE void startCameraPathPlayback();
  Q_INVOKABLE void autoPlaybackStopped();
  // The editor's actions.
  void previewSceneTransform(const GaussianSplatSceneTransform& transform);
  void cancelSceneTransformEditing();
  void saveSceneTransform(const GaussianSplatSceneTransform& transform);
  // On screen and off screen.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();

  // Export sheet.
  Q_INVOKABLE void presentExportSheet();
  Q_INVOKABLE void selectExportFormat(const QString& raw);
  Q_INVOKABLE void startExport();
  Q_INVOKABLE void cancelExportSheet();
  // The answers to the question before replacing a file: the export replaces it, or nothing is
  // written and the sheet stays.
  Q_INVOKABLE void confirmReplace();
  Q_INVOKABLE void declineReplace();
  // Upload sheet.
  Q_INVOKABLE void presentUploadSheet();
  Q_INVOKABLE void startUpload();
  Q_INVOKABLE void cancelUploadSheet();
  // Starts the account's sign-in in the browser, from the upload sheet that said it is needed.
  Q_INVOKABLE void signInAgain();

  // The QML save dialog's answer when no presenter was injected (an empty URL: cancelled).
  Q_INVOKABLE void finishSavePanel(const QUrl& file);
  // The badge's close button: a failure stays on the badge after its sheet has gone until the
  // person dismisses it (or a later operation replaces it). A running transfer's text stays.
  Q_INVOKABLE void dismissOverlayStatus();

 signals:
  void exportAvailabilityChanged();
  void inputsChanged();
  void toolbarChanged();
  void statusChanged();
  // Asks the view's save dialog (used when no presenter was injected).
  void savePanelRequested(const QString& title, const QString& message, const QString& prompt,
                          const QStringList& nameFilters, const QUrl& folder, const QUrl& suggestedFile);

 private:
  class QmlSavePanels;
  void loadSceneTransform();
  void show(const GaussianSplatSceneTransform& transform);
  void closeEditor();
  void setTransformTexts(std::optional<QString> message, std::optional<QString> error);
  // Exports to the chosen destination, asking first when a file is there.
  void exportTo(std::filesystem::path destination, SplatExportFormat format);
  void runExport(std::filesystem::path destination, SplatExportFormat format, ExistingDestination existing);
  // Refuses, saying why, an export into a folder the start is settling now.
  bool refusesWhileSettled(const std::filesystem::path& folder);
  void finishExport(std::optional<std::filesystem::path> written, std::optional<QString> error, SplatExportFormat format);
  // The folder the last export of `format` went to, whether or not it is still there.
  std::optional<std::filesystem::path> lastExportFolder(SplatExportFormat format) const;
  Settings& settings() const;
  void runUploadBody(QString name);
  // The injected uploader, else the account's.
  SplatUploading& uploader() const;
  void uploadConverted(QString name, std::shared_ptr<LockedFolder> staging, std::filesystem::path file);
  void endUpload(SplatUploadOutcome outcome, QString name, std::shared_ptr<LockedFolder> staging);
  std::filesystem::path temporaryFolder() const;
  // Runs `work` on a worker thread; `done` runs on the main thread, even once the workspace is
  // gone (it checks that itself).
  template <class Work, class Done>
  void runInBackground(Work work, Done done);
  // Ends the conversions still running (their scripts are stopped, their work folders removed)
  // and waits a few seconds for them.
  void stopBackgroundWork();

  QString projectPath_, checkpointPath_;
  std::optional<QString> exportRequestID_, uploadRequestID_;
  bool reduceMotion_ = false;
  bool shown_ = false;
  std::optional<QString> appearedProject_;

  SplatViewerCameraMode cameraMode_ = SplatViewerCameraMode::orbit;
  bool autoPlaybackActive_ = false;
  QString resetToken_;
  bool showsGroundGrid_ = false;
  QPointer<SplatSceneTransformEditorModel> editor_;
  GaussianSplatSceneTransform sceneTransform_, savedSceneTransform_;
  GaussianSplatSceneTransformPreviewController* previewController_;
  std::optional<QString> transformMessage_, transformError_;

  bool showingExportSheet_ = false, exporting_ = false;
  SplatExportFormat selectedExportFormat_ = SplatExportFormat::sog;
  std::optional<QString> exportMessage_, exportError_;
  // The file the last export wrote, for the badge's tooltip while it tells of it.
  std::optional<std::filesystem::path> exportedFile_;
  // The export waiting for the person's answer whether it may replace the file at its destination.
  struct PendingReplace {
    std::filesystem::path destination;
    SplatExportFormat format;
    // Everything at and beside the destination that the export replaces (existingExportItems).
    std::vector<std::filesystem::path> replaced;
    // Other indexes beside it that name some of those files as theirs.
    std::vector<std::filesystem::path> otherIndexes;
  };
  // Whether the pending export replaces only the file at its destination.
  bool replacesOneFile() const;
  std::optional<PendingReplace> pendingReplace_;

  bool showingUploadSheet_ = false, uploading_ = false;
  QString uploadDraftName_;
  std::optional<QString> uploadMessage_, uploadError_;
  bool uploadNeedsSignIn_ = false;
  std::shared_ptr<CancellationSource> uploadCancellation_;
  // The running upload's staging folder: a quit removes it at once, since the callbacks that
  // would let it go never run after the event loop has ended.
  std::shared_ptr<LockedFolder> uploadStaging_;

  // The conversions and probes running on worker threads, stopped and waited for when the
  // workspace goes.
  std::shared_ptr<WorkspaceBackgroundWork> background_ = std::make_shared<WorkspaceBackgroundWork>();
  SplatSavePanelPresenter* savePanels_ = nullptr;
  std::unique_ptr<QmlSavePanels> qmlSavePanels_;
  SplatExporter exporter_;
  SplatGpuProbe gpuProbe_;
  // The probe's answer: none until it has answered (the GPU formats stay offered meanwhile).
  std::optional<bool> hasGpu_;
  bool probingGpu_ = false;
  SplatUploading* uploader_ = nullptr;
  std::unique_ptr<SplatUploading> defaultUploader_;
  QPointer<QObject> accountController_;
  SplatTelemetryTracker telemetry_;
  UrlOpener* urlOpener_ = nullptr;
  std::unique_ptr<UrlOpener> defaultUrlOpener_;
  std::filesystem::path temporaryFolder_;
  Settings* settings_ = nullptr;
};

}  // namespace ot
