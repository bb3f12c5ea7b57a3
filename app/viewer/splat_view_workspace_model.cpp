#include "app/viewer/splat_view_workspace_model.h"

#include "app/common/folders_being_settled.h"
#include "app/viewer/splat_export_leftovers.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <mutex>
#include <thread>

#include "app/account/account_controller.h"
#include "app/common/logger.h"
#include "app/platform/desktop_url_opener.h"
#include "app/platform/local_file_url.h"
#include "app/viewer/account_splat_uploader.h"
#include "app/ui/shell/theme/panel_paths.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/projects/project_store_error.h"
#include "app/projects/uuid.h"
#include "app/viewer/camera_path.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_export_failure.h"

void qml_register_types_OrvaleTamrik_Viewer();
void qml_register_types_OrvaleTamrik_Shell();

namespace fs = std::filesystem;

namespace ot {

void useViewerViews() {
  // Referencing the generated registration links its object file, whose static registration
  // announces the module to every engine.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Viewer;
  (void)registration;
  // The question before replacing a file is the shell's confirmation.
  volatile auto shell = &qml_register_types_OrvaleTamrik_Shell;
  (void)shell;
  useTamrikTheme();
}

namespace {

constexpr int kUploadNameLimit = 120;
constexpr char kUploadFoldersName[] = "OrvaleTamrikSplatUpload";

fs::path toPath(const QString& text) { return fs::path(text.toStdString()); }
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString newToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The first `count` user-perceived characters of the text.
QString firstGraphemes(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
    if (++seen == count) return text.left(at);
  return text;
}

int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

QString errorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromStdString(userFacingDescription(e));
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

// The conversion script's answer, asked once per process: the GPU does not come and go.
std::optional<bool> probeGpuOnce() {
  static std::mutex mutex;
  static std::optional<std::optional<bool>> answer;
  std::lock_guard lock(mutex);
  if (!answer) answer = SplatExportBridge().probeGpu();
  return *answer;
}

}  // namespace

QString sanitizedUploadBaseName(const QString& text) {
  QString name = text.trimmed();
  if (name.toLower().endsWith(QStringLiteral(".sog"))) name.chop(4);
  for (const QChar c : {QChar('/'), QChar('\\'), QChar(':'), QChar('\n'), QChar('\r'), QChar('\t')})
    name.replace(c, QChar('_'));
  name = name.trimmed();
  if (name.isEmpty()) name = QStringLiteral("orvale-tamrik-splat");
  if (graphemeCount(name) > kUploadNameLimit) name = firstGraphemes(name, kUploadNameLimit).trimmed();
  return name;
}

UploadStaging makeUploadStaging(const QString& name, const fs::path& temporaryFolder) {
  std::shared_ptr<LockedFolder> folder = makeWorkFolder(temporaryFolder / kUploadFoldersName);
  const fs::path file = folder->path() / (sanitizedUploadBaseName(name) + QStringLiteral(".sog")).toStdString();
  return {std::move(folder), file};
}

void removeStaleUploadFolders(const fs::path& temporary) {
  try {
    removeStaleWorkFolders((temporary.empty() ? privateTemporaryFolder() : temporary) / kUploadFoldersName, "upload");
  } catch (const std::exception& error) {
    Logger("viewer", "upload").error(std::string("Could not look for stale upload folders: ") + error.what());
  }
}

SplatSavePanelRequest splatExportSavePanelRequest(SplatExportFormat format, const std::string& baseName) {
  SplatSavePanelRequest request;
  request.title = "Export " + std::string(title(format));
  request.message = panelMessage(format);
  request.prompt = "Export";
  request.canCreateFolders = true;
  request.nameFilters = {std::string(title(format)) + " (*." + std::string(contentTypeExtension(format)) + ")"};
  request.contentTypeExtension = contentTypeExtension(format);
  request.suggestedName = suggestedFileName(format, baseName);
  return request;
}

// Hands the save dialog to the view: the model asks through a signal and the view answers.
class SplatViewWorkspaceModel::QmlSavePanels final : public SplatSavePanelPresenter {
 public:
  explicit QmlSavePanels(SplatViewWorkspaceModel& model) : model_(model) {}
  void present(const SplatSavePanelRequest& request, std::function<void(std::optional<fs::path>)> done) override {
    // A dialog still open answers nothing more: a new request replaces its answer.
    done_ = std::move(done);
    extension_ = QString::fromStdString(request.contentTypeExtension);
    QStringList filters;
    for (const auto& filter : request.nameFilters) filters << QString::fromStdString(filter);
    // The dialog opens where the last export of the format went, else in the user's documents
    // folder, with the suggested name filled in; in the home folder when that folder is gone
    // (removed, or on a drive that is away), as a desktop's save panel does, without a word.
    QString folder = request.folder ? QString::fromStdString(request.folder->string())
                                    : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    emit model_.savePanelRequested(QString::fromStdString(request.title), QString::fromStdString(request.message),
                                   QString::fromStdString(request.prompt), filters, QUrl::fromLocalFile(folder),
                                   QUrl::fromLocalFile(QDir(folder).filePath(QString::fromStdString(request.suggestedName))));
  }
  void finish(std::optional<fs::path> path) {
    if (auto done = std::exchange(done_, nullptr)) done(std::move(path));
  }
  // The file the dialog chose, with the content type's extension when the name lacks it, or
  // nullopt when the answer is no file on this computer.
  std::optional<fs::path> chosenFile(const QUrl& answer) const {
    const auto path = localFilePath(answer);
    if (!path) return std::nullopt;
    QString file = QString::fromStdString(path->string());
    if (file.isEmpty() || file.endsWith(QLatin1Char('/'))) return std::nullopt;
    const QString suffix = QLatin1Char('.') + extension_;
    if (!extension_.isEmpty() && !file.endsWith(suffix, Qt::CaseInsensitive)) file += suffix;
    return toPath(QDir::cleanPath(file));
  }

 private:
  SplatViewWorkspaceModel& model_;
  std::function<void(std::optional<fs::path>)> done_;
  QString extension_;
};

SplatViewWorkspaceModel::SplatViewWorkspaceModel(QObject* parent)
    : QObject(parent),
      resetToken_(newToken()),
      previewController_(new GaussianSplatSceneTransformPreviewController(this)),
      qmlSavePanels_(std::make_unique<QmlSavePanels>(*this)),
      exporter_([stop = background_->stopToken()](const fs::path& input, const fs::path& output, SplatExportFormat format,
                                                  const std::optional<fs::path>& access, ExistingDestination existing) {
        SplatExportEnvironment environment = SplatExportEnvironment::current();
        environment.stop = stop;
        return SplatExportBridge(std::move(environment)).exportSplat(input, output, format, access, existing);
      }),
      gpuProbe_(probeGpuOnce),
      defaultUploader_(std::make_unique<UnavailableSplatUploader>()),
      telemetry_(trackWorkspaceTelemetry),
      defaultUrlOpener_(std::make_unique<DesktopUrlOpener>()) {
  // A quit ends the conversions, so that none runs on without the application.
  if (auto* application = QCoreApplication::instance())
    connect(application, &QCoreApplication::aboutToQuit, this, &SplatViewWorkspaceModel::stopBackgroundWork);
}

SplatViewWorkspaceModel::~SplatViewWorkspaceModel() {
  if (uploadCancellation_) uploadCancellation_->cancel();
  stopBackgroundWork();
}

void SplatViewWorkspaceModel::stopBackgroundWork() {
  // The script's process group gets two seconds between SIGTERM and SIGKILL; then its work folder
  // is removed. Work that ignores the stop (a GPU probe) is not waited for longer.
  if (!background_->stopAndWait(std::chrono::seconds(5)))
    Logger("viewer", "export").error("A splat conversion was still running when the viewer closed.");
  // The converted file of an upload cut short goes with the conversion (often memory-backed).
  if (const auto staging = std::exchange(uploadStaging_, nullptr)) {
    if (uploadCancellation_) uploadCancellation_->cancel();
    staging->remove();
  }
}

template <class Work, class Done>
void SplatViewWorkspaceModel::runInBackground(Work work, Done done) {
  std::thread([running = background_->start(), work = std::move(work), done = std::move(done)]() mutable {
    using Result = decltype(work());
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result = work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), result = std::move(result), error]() mutable { done(std::move(result), error); },
        Qt::QueuedConnection);
  }).detach();
}

// Inputs ------------------------------------------------------------------------------------

void SplatViewWorkspaceModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  emit inputsChanged();
  if (shown_) appear();
}

void SplatViewWorkspaceModel::setAccountController(QObject* controller) {
  if (controller == accountController_) return;
  accountController_ = controller;
  if (auto* account = qobject_cast<AccountController*>(controller))
    defaultUploader_ = std::make_unique<AccountSplatUploader>(account);
  else
    defaultUploader_ = std::make_unique<UnavailableSplatUploader>();
  emit inputsChanged();
}

void SplatViewWorkspaceModel::setCheckpointPath(const QString& path) {
  if (path == checkpointPath_) return;
  checkpointPath_ = path;
  emit inputsChanged();
  emit statusChanged();
}

void SplatViewWorkspaceModel::setExportRequestID(const QString& id) {
  if (exportRequestID_ == id) return;
  const bool first = !exportRequestID_.has_value();
  exportRequestID_ = id;
  emit inputsChanged();
  if (!first) presentExportSheet();
}

void SplatViewWorkspaceModel::setUploadRequestID(const QString& id) {
  if (uploadRequestID_ == id) return;
  const bool first = !uploadRequestID_.has_value();
  uploadRequestID_ = id;
  emit inputsChanged();
  if (!first) presentUploadSheet();
}

// Toolbar -------------------------------------------------------------------------------------

QString SplatViewWorkspaceModel::cameraModeName() const { return fromUtf8(rawValue(cameraMode_)); }

QString SplatViewWorkspaceModel::sceneTransformTooltip() const {
  return showsSceneTransformEditor() ? QStringLiteral("Close scene transform") : QStringLiteral("Rotate or move the scene");
}

QString SplatViewWorkspaceModel::groundGridTooltip() const {
  return showsGroundGrid_ ? QStringLiteral("Hide ground grid") : QStringLiteral("Show ground grid");
}

QString SplatViewWorkspaceModel::controlsHintTitle() const { return fromUtf8(title(cameraMode_)); }
QString SplatViewWorkspaceModel::controlsHintSymbol() const { return fromUtf8(symbolName(cameraMode_)); }
QString SplatViewWorkspaceModel::controlsHint() const { return fromUtf8(ot::controlsHint(cameraMode_)); }
QString SplatViewWorkspaceModel::controlsHintAccessibilityLabel() const {
  return QString::fromStdString(ot::controlsHintAccessibilityLabel(cameraMode_));
}

void SplatViewWorkspaceModel::resetView() {
  autoPlaybackActive_ = false;
  resetToken_ = newToken();
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::toggleGroundGrid() {
  showsGroundGrid_ = !showsGroundGrid_;
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::selectCameraMode(const QString& mode) {
  const auto parsed = splatViewerCameraModeFromRawValue(mode.toStdString());
  if (!parsed) return;
  autoPlaybackActive_ = false;
  cameraMode_ = *parsed;
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::startCameraPathPlayback() {
  closeEditor();
  sceneTransform_ = savedSceneTransform_;
  show(savedSceneTransform_);
  autoPlaybackActive_ = true;
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::autoPlaybackStopped() {
  if (!autoPlaybackActive_) return;
  autoPlaybackActive_ = false;
  emit toolbarChanged();
}

// Scene transform ---------------------------------------------------------------------------

void SplatViewWorkspaceModel::show(const GaussianSplatSceneTransform& transform) { previewController_->show(transform); }

void SplatViewWorkspaceModel::closeEditor() {
  if (!editor_) return;
  // The panel may be the caller (its cancel or save): it goes once control returns to the loop.
  editor_->deleteLater();
  editor_ = nullptr;
}

void SplatViewWorkspaceModel::setTransformTexts(std::optional<QString> message, std::optional<QString> error) {
  transformMessage_ = std::move(message);
  transformError_ = std::move(error);
  emit statusChanged();
}

void SplatViewWorkspaceModel::toggleSceneTransformEditor() {
  autoPlaybackActive_ = false;
  setTransformTexts(std::nullopt, std::nullopt);
  if (editor_) {
    cancelSceneTransformEditing();
  } else {
    sceneTransform_ = savedSceneTransform_;
    show(savedSceneTransform_);
    QPointer<SplatViewWorkspaceModel> self(this);
    editor_ = new SplatSceneTransformEditorModel(
        savedSceneTransform_,
        [self](const GaussianSplatSceneTransform& t) {
          if (self) self->previewSceneTransform(t);
        },
        [self] {
          if (self) self->cancelSceneTransformEditing();
        },
        [self](const GaussianSplatSceneTransform& t) {
          if (self) self->saveSceneTransform(t);
        },
        this);
  }
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::previewSceneTransform(const GaussianSplatSceneTransform& transform) { show(transform); }

void SplatViewWorkspaceModel::cancelSceneTransformEditing() {
  sceneTransform_ = savedSceneTransform_;
  show(savedSceneTransform_);
  closeEditor();
  transformError_ = std::nullopt;
  emit statusChanged();
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::saveSceneTransform(const GaussianSplatSceneTransform& transform) {
  const GaussianSplatSceneTransform value = transform.sanitized();
  try {
    GaussianSplatSceneTransformStore::save(toPath(projectPath_), value);
  } catch (const std::exception& error) {
    // The editor stays open with the user's values and the viewer keeps the live preview.
    setTransformTexts(std::nullopt, QStringLiteral("Couldn\u2019t save scene transform: ") +
                                            QString::fromStdString(userFacingDescription(error)));
    return;
  }
  savedSceneTransform_ = value;
  sceneTransform_ = value;
  show(value);
  closeEditor();
  setTransformTexts(value.isIdentity() ? QStringLiteral("Scene transform reset") : QStringLiteral("Scene transform saved"),
                    std::nullopt);
  emit toolbarChanged();
}

void SplatViewWorkspaceModel::loadSceneTransform() {
  const auto value = GaussianSplatSceneTransformStore::load(toPath(projectPath_));
  sceneTransform_ = value;
  savedSceneTransform_ = value;
  show(value);
}

void SplatViewWorkspaceModel::appear() {
  shown_ = true;
  if (appearedProject_ == projectPath_) return;
  appearedProject_ = projectPath_;
  loadSceneTransform();
  // Each project tours its reconstructed cameras by itself once per run, the first time it shows.
  if (!reduceMotion_ && !projectPath_.isEmpty() && SplatAutoPlaybackSession::shared().insertInspected(toPath(projectPath_))) {
    autoPlaybackActive_ = true;
    emit toolbarChanged();
  }
}

void SplatViewWorkspaceModel::disappear() {
  shown_ = false;
  appearedProject_.reset();
  if (autoPlaybackActive_) {
    autoPlaybackActive_ = false;
    emit toolbarChanged();
  }
  // A started conversion runs to its end; the upload's account call sees the cancellation.
  if (uploadCancellation_) uploadCancellation_->cancel();
}

// Status --------------------------------------------------------------------------------------

QString SplatViewWorkspaceModel::overlayStatusMessage() const {
  for (const auto* text : {&transformError_, &uploadError_, &exportError_, &transformMessage_, &uploadMessage_, &exportMessage_})
    if (text->has_value()) return **text;
  return {};
}

bool SplatViewWorkspaceModel::overlayStatusIsError() const {
  return transformError_.has_value() || uploadError_.has_value() || exportError_.has_value();
}

QString SplatViewWorkspaceModel::overlayStatusDetail() const {
  // The badge's text is the written file's name alone: its folder is told here, on the badge's
  // second line.
  if (!exportedFile_ || !exportMessage_ || overlayStatusMessage() != *exportMessage_ ||
      *exportMessage_ != QStringLiteral("Exported ") + QString::fromStdString(exportedFile_->filename().string()))
    return {};
  return QStringLiteral("Saved in %1").arg(QString::fromStdString(exportedFile_->parent_path().string()));
}

void SplatViewWorkspaceModel::dismissOverlayStatus() {
  if (exporting_ || uploading_ || overlayStatusMessage().isEmpty()) return;
  for (auto* text : {&transformError_, &uploadError_, &exportError_, &transformMessage_, &uploadMessage_, &exportMessage_})
    text->reset();
  emit statusChanged();
}

// Export ----------------------------------------------------------------------------------------

QString SplatViewWorkspaceModel::selectedExportFormatName() const { return fromUtf8(rawValue(selectedExportFormat_)); }

QString SplatViewWorkspaceModel::exportSheetFileName() const {
  return QString::fromStdString(
      suggestedFileName(selectedExportFormat_, QFileInfo(checkpointPath_).completeBaseName().toStdString()));
}

QString SplatViewWorkspaceModel::exportStatusMessage() const { return exportError_.value_or(exportMessage_.value_or(QString())); }

QVariantList SplatViewWorkspaceModel::exportFormatRows() const {
  QVariantList rows;
  for (const auto format : exportSheetFormats()) {
    QVariantMap row;
    row[QStringLiteral("format")] = fromUtf8(rawValue(format));
    row[QStringLiteral("title")] = fromUtf8(title(format));
    row[QStringLiteral("summary")] = fromUtf8(summary(format));
    row[QStringLiteral("tag")] = QStringLiteral(".") + fromUtf8(contentTypeExtension(format));
    row[QStringLiteral("symbol")] = fromUtf8(rowSymbolName(format));
    row[QStringLiteral("accessibilityLabel")] = fromUtf8(title(format)) + QStringLiteral(", ") + fromUtf8(summary(format));
    rows.append(row);
  }
  return rows;
}

std::optional<QString> SplatViewWorkspaceModel::exportUnavailableReason(SplatExportFormat format) const {
  if (needsGpu(format) && hasGpu_ == false) return QString::fromLatin1(kNoGpuForFormatMessage);
  return std::nullopt;
}

QVariantMap SplatViewWorkspaceModel::unavailableExportFormats() const {
  QVariantMap reasons;
  for (const auto format : exportSheetFormats())
    if (const auto reason = exportUnavailableReason(format)) reasons[fromUtf8(rawValue(format))] = *reason;
  return reasons;
}

void SplatViewWorkspaceModel::presentExportSheet() {
  if (isTransferRunning()) return;
  selectedExportFormat_ = SplatExportFormat::sog;
  exportMessage_.reset();
  exportError_.reset();
  showingExportSheet_ = true;
  emit statusChanged();
  // The sheet asks once whether the GPU formats can be written here, so that one that can only
  // fail is offered disabled, with its reason, instead of failing after its conversion started.
  if (hasGpu_ || probingGpu_ || !gpuProbe_) return;
  probingGpu_ = true;
  QPointer<SplatViewWorkspaceModel> self(this);
  runInBackground([probe = gpuProbe_] { return probe(); },
                  [self](std::optional<std::optional<bool>> answer, std::exception_ptr) {
                    if (!self) return;
                    self->probingGpu_ = false;
                    // A probe that could not answer offers every format: the export then says why.
                    self->hasGpu_ = answer && *answer ? **answer : true;
                    emit self->exportAvailabilityChanged();
                    if (!self->exporting_ && self->exportUnavailableReason(self->selectedExportFormat_)) {
                      self->selectedExportFormat_ = SplatExportFormat::sog;
                      emit self->statusChanged();
                    }
                  });
}

void SplatViewWorkspaceModel::selectExportFormat(const QString& raw) {
  const auto format = splatExportFormatFromRawValue(raw.toStdString());
  if (!format || exporting_ || *format == selectedExportFormat_ || exportUnavailableReason(*format)) return;
  selectedExportFormat_ = *format;
  emit statusChanged();
}

void SplatViewWorkspaceModel::cancelExportSheet() {
  if (exporting_) return;
  pendingReplace_.reset();
  showingExportSheet_ = false;
  emit statusChanged();
}

void SplatViewWorkspaceModel::finishSavePanel(const QUrl& file) {
  if (file.isEmpty()) {
    qmlSavePanels_->finish(std::nullopt);
    return;
  }
  auto chosen = qmlSavePanels_->chosenFile(file);
  if (!chosen) {
    // Nothing is written, and the sheet says why rather than closing the dialog in silence.
    qmlSavePanels_->finish(std::nullopt);
    exportMessage_.reset();
    exportError_ = QStringLiteral("“%1” is not a file on this computer. Choose a folder on this computer to export to.")
                       .arg(file.toDisplayString(QUrl::PreferLocalFile));
    emit statusChanged();
    return;
  }
  // Whichever panel answered, the file goes where the person named it or nowhere: a folder that
  // is not there is told rather than made.
  const QString folder = QString::fromStdString(chosen->parent_path().string());
  if (!QFileInfo(folder).isDir()) {
    qmlSavePanels_->finish(std::nullopt);
    exportMessage_.reset();
    exportError_ = missingFolderText(folder) + QStringLiteral(" Choose a folder that exists.");
    emit statusChanged();
    return;
  }
  qmlSavePanels_->finish(std::move(chosen));
}

void SplatViewWorkspaceModel::startExport() {
  if (exporting_) return;
  const SplatExportFormat format = selectedExportFormat_;
  if (const auto reason = exportUnavailableReason(format)) {
    exportMessage_.reset();
    exportError_ = *reason;
    emit statusChanged();
    return;
  }
  auto request = splatExportSavePanelRequest(format, QFileInfo(checkpointPath_).completeBaseName().toStdString());
  request.folder = lastExportFolder(format);
  QPointer<SplatViewWorkspaceModel> self(this);
  SplatSavePanelPresenter& panels = savePanels_ ? *savePanels_ : *qmlSavePanels_;
  panels.present(request, [self, format](std::optional<fs::path> destination) {
    if (!self || !destination || self->exporting_) return;
    // The format's whole suffix first: the replace question is asked of the file that is written.
    self->exportTo(exportDestination(format, *destination), format);
  });
}

void SplatViewWorkspaceModel::exportTo(fs::path destination, SplatExportFormat format) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(destination, error))) {
    // A folder is never replaced by an export.
    exportMessage_.reset();
    exportError_ = QStringLiteral("“%1” is a folder. Choose another name for the export.")
                       .arg(QString::fromStdString(destination.filename().string()));
    emit statusChanged();
    return;
  }
  if (refusesWhileSettled(destination.parent_path())) return;
  // What a stopped export left in the folder is settled first: an earlier export it had set
  // aside is back, and the question asks about it as about any file there.
  settleStoppedExports(destination.parent_path());
  // Every file the export would replace is asked about here, before a conversion that can take
  // minutes: a companion of a multi-file export is there too when its index is not.
  ExportReplacement replaced = existingExportReplacement(format, destination);
  if (replaced.items.empty()) {
    runExport(std::move(destination), format, ExistingDestination::keep);
    return;
  }
  exportMessage_.reset();
  exportError_.reset();
  pendingReplace_ = PendingReplace{std::move(destination), format, std::move(replaced.items), std::move(replaced.otherIndexes)};
  emit statusChanged();
}

namespace {

// "1 file", "8 files", "1 file and 2 folders": what `items` are.
QString countedItems(const std::vector<fs::path>& items) {
  qsizetype folders = 0;
  for (const auto& item : items)
    if (std::error_code error; fs::is_directory(fs::symlink_status(item, error))) ++folders;
  const qsizetype files = qsizetype(items.size()) - folders;
  const auto counted = [](qsizetype n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
  };
  if (folders == 0) return counted(files, "file", "files");
  if (files == 0) return counted(folders, "folder", "folders");
  return counted(files, "file", "files") + QStringLiteral(" and ") + counted(folders, "folder", "folders");
}

// The names of `items`, every one (the person is asked about each file the export replaces),
// each in quotes when `quoted`.
QString itemNames(const std::vector<fs::path>& items, bool quoted = false) {
  QStringList names;
  for (const auto& item : items) {
    const QString name = QString::fromStdString(item.filename().string());
    names << (quoted ? QStringLiteral("“%1”").arg(name) : name);
  }
  return names.join(QStringLiteral(", "));
}

}  // namespace

bool SplatViewWorkspaceModel::replacesOneFile() const {
  return pendingReplace_ && pendingReplace_->replaced.size() == 1 && pendingReplace_->replaced.front() == pendingReplace_->destination;
}

QString SplatViewWorkspaceModel::replaceQuestionTitle() const {
  if (!pendingReplace_) return {};
  const QString name = QString::fromStdString(pendingReplace_->destination.filename().string());
  if (replacesOneFile()) return QStringLiteral("Replace “%1”?").arg(name);
  return QStringLiteral("Replace %1 of “%2”?").arg(countedItems(pendingReplace_->replaced), name);
}

QString SplatViewWorkspaceModel::replaceQuestionMessage() const {
  if (!pendingReplace_) return {};
  // The whole folder, as the badge names it: folders of one name ("exports") are many.
  const QString folder = QString::fromStdString(pendingReplace_->destination.parent_path().string());
  if (replacesOneFile())
    return QStringLiteral("A file with that name is already in the folder “%1”. Replacing it overwrites what it holds.").arg(folder);
  const bool one = pendingReplace_->replaced.size() == 1;
  QString message =
      QStringLiteral("The folder “%1” already holds %2 that this export writes: %3. Replacing %4 overwrites what %5.")
          .arg(folder, countedItems(pendingReplace_->replaced), itemNames(pendingReplace_->replaced),
               one ? QStringLiteral("it") : QStringLiteral("them"), one ? QStringLiteral("it holds") : QStringLiteral("they hold"));
  // Another export beside it that uses those files would show this export's scene afterwards.
  const auto& others = pendingReplace_->otherIndexes;
  if (!others.empty())
    message += QStringLiteral(" %1 in that folder %2 %3 too, and would then show this export.")
                   .arg(itemNames(others, true), others.size() == 1 ? QStringLiteral("uses") : QStringLiteral("use"),
                        one ? QStringLiteral("it") : QStringLiteral("some of them"));
  return message;
}

QStringList SplatViewWorkspaceModel::replaceQuestionNames() const {
  if (!pendingReplace_) return {};
  QStringList names{QString::fromStdString(pendingReplace_->destination.filename().string()),
                    QString::fromStdString(pendingReplace_->destination.parent_path().string())};
  for (const auto* items : {&pendingReplace_->replaced, &pendingReplace_->otherIndexes})
    for (const auto& item : *items) names << QString::fromStdString(item.filename().string());
  return names;
}

void SplatViewWorkspaceModel::confirmReplace() {
  if (!pendingReplace_) return;
  PendingReplace pending = std::move(*std::exchange(pendingReplace_, std::nullopt));
  if (exporting_) {
    emit statusChanged();
    return;
  }
  if (refusesWhileSettled(pending.destination.parent_path())) return;
  runExport(std::move(pending.destination), pending.format, ExistingDestination::replace);
}

void SplatViewWorkspaceModel::declineReplace() {
  if (!pendingReplace_) return;
  pendingReplace_.reset();
  emit statusChanged();
}

bool SplatViewWorkspaceModel::refusesWhileSettled(const fs::path& folder) {
  // The start takes out what a killed export had moved in there by its names: an export that
  // installed meanwhile could lose its own files.
  if (!isFolderBeingSettled(folder)) return false;
  exportMessage_.reset();
  exportError_ = QStringLiteral("Orvale Tamrik is still putting right what its last run left unfinished in the folder "
                                "“%1”. Export again once that is done.")
                     .arg(QString::fromStdString(folder.filename().string()));
  emit statusChanged();
  return true;
}

void SplatViewWorkspaceModel::runExport(fs::path destination, SplatExportFormat format, ExistingDestination existing) {
  exportMessage_ = QStringLiteral("Exporting ") + fromUtf8(title(format)) + QStringLiteral("...");
  exportError_.reset();
  // A new transfer replaces the last one's outcome, or a stale upload failure would hide it.
  uploadMessage_.reset();
  uploadError_.reset();
  exporting_ = true;
  emit statusChanged();
  QPointer<SplatViewWorkspaceModel> self(this);
  runInBackground(
      [exporter = exporter_, input = toPath(checkpointPath_), output = destination, format,
       access = toPath(projectPath_), existing] { return exporter(input, output, format, access, existing); },
      [self, format, destination](std::optional<fs::path> written, std::exception_ptr error) {
        if (!self) return;
        self->finishExport(std::move(written),
                           error ? std::optional(QString::fromStdString(splatExportFailureDescription(error, destination)))
                                 : std::nullopt,
                           format);
      });
}

namespace {

QString lastExportFolderKey(SplatExportFormat format) {
  return QStringLiteral("viewer/lastExportFolder/") + fromUtf8(rawValue(format));
}

}  // namespace

// The window hands the workspace the application's user defaults, so the folders are there at
// the next start. A workspace shown without them (a view on its own) keeps them while the
// application runs, for every such workspace: never in the user's settings file, which every
// test run would otherwise write into.
Settings& SplatViewWorkspaceModel::settings() const {
  static MemorySettings sessionFolders;
  return settings_ ? *settings_ : sessionFolders;
}

std::optional<fs::path> SplatViewWorkspaceModel::lastExportFolder(SplatExportFormat format) const {
  const QString folder = settings().value(lastExportFolderKey(format)).toString();
  if (folder.isEmpty()) return std::nullopt;
  return toPath(folder);
}

void SplatViewWorkspaceModel::finishExport(std::optional<fs::path> written, std::optional<QString> error,
                                           SplatExportFormat format) {
  exporting_ = false;
  if (written && !error) {
    exportMessage_ = QStringLiteral("Exported ") + QString::fromStdString(written->filename().string());
    exportedFile_ = *written;
    settings().setValue(lastExportFolderKey(format), QString::fromStdString(written->parent_path().string()));
    showingExportSheet_ = false;
    emit statusChanged();
    (urlOpener_ ? urlOpener_ : defaultUrlOpener_.get())->revealInFileViewer(*written);
    return;
  }
  exportError_ = error.value_or(QStringLiteral("Splat export failed."));
  exportMessage_.reset();
  emit statusChanged();
}

// Upload ----------------------------------------------------------------------------------------

QString SplatViewWorkspaceModel::defaultAssetName() const {
  const QString project = QFileInfo(QDir::cleanPath(projectPath_)).completeBaseName();
  if (!project.isEmpty()) return project;
  return QFileInfo(checkpointPath_).completeBaseName();
}

void SplatViewWorkspaceModel::setUploadDraftName(const QString& name) {
  if (name == uploadDraftName_) return;
  uploadDraftName_ = name;
  emit statusChanged();
}

bool SplatViewWorkspaceModel::canUpload() const { return !uploading_ && !uploadDraftName_.trimmed().isEmpty(); }

QString SplatViewWorkspaceModel::uploadStatusMessage() const { return uploadError_.value_or(uploadMessage_.value_or(QString())); }

fs::path SplatViewWorkspaceModel::temporaryFolder() const {
  return temporaryFolder_.empty() ? privateTemporaryFolder() : temporaryFolder_;
}

void SplatViewWorkspaceModel::presentUploadSheet() {
  if (isTransferRunning()) return;
  uploadDraftName_ = defaultAssetName();
  uploadMessage_.reset();
  uploadError_.reset();
  showingUploadSheet_ = true;
  emit statusChanged();
  if (telemetry_) {
    // Fire and forget: the sheet never waits for telemetry.
    QMetaObject::invokeMethod(this, [tracker = telemetry_] { tracker("publish_opened"); }, Qt::QueuedConnection);
  }
}

void SplatViewWorkspaceModel::cancelUploadSheet() {
  if (uploading_) return;
  showingUploadSheet_ = false;
  emit statusChanged();
}

void SplatViewWorkspaceModel::signInAgain() {
  if (uploading_ || !accountController_) return;
  QMetaObject::invokeMethod(accountController_, "startSignIn");
}

void SplatViewWorkspaceModel::startUpload() {
  if (uploading_) return;
  uploadNeedsSignIn_ = false;
  QString name = uploadDraftName_.trimmed();
  if (name.isEmpty()) name = defaultAssetName();
  name = sanitizedUploadBaseName(name);
  // A stale export failure would hide the upload's outcome; the last export's success stays
  // shown until the upload has one of its own.
  exportError_.reset();
  if (const auto refusal = uploader().refusal()) {
    uploadMessage_.reset();
    uploadError_ = QString::fromStdString(*refusal);
    emit statusChanged();
    return;
  }
  uploadMessage_ = QStringLiteral("Preparing ") + name + QStringLiteral(".sog...");
  uploadError_.reset();
  uploading_ = true;
  uploadCancellation_ = std::make_shared<CancellationSource>();
  emit statusChanged();
  runUploadBody(name);
}

void SplatViewWorkspaceModel::runUploadBody(QString name) {
  const fs::path checkpoint = toPath(checkpointPath_);
  if (QFileInfo(checkpointPath_).suffix().toLower() == QStringLiteral("sog")) {
    uploadConverted(name, nullptr, checkpoint);
    return;
  }
  UploadStaging staging;
  try {
    staging = makeUploadStaging(name, temporaryFolder());
  } catch (const std::exception& error) {
    endUpload({SplatUploadOutcome::Kind::failed, userFacingDescription(error)}, name, nullptr);
    return;
  }
  uploadStaging_ = staging.folder;
  QPointer<SplatViewWorkspaceModel> self(this);
  runInBackground(
      [exporter = exporter_, checkpoint, staged = staging.file, access = toPath(projectPath_)] {
        // The staging folder is new: nothing there to replace.
        return exporter(checkpoint, staged, SplatExportFormat::sog, access, ExistingDestination::keep);
      },
      [self, name, staging = staging.folder](std::optional<fs::path> written, std::exception_ptr error) {
        if (!self) {
          staging->remove();
          return;
        }
        if (error || !written) {
          self->endUpload({SplatUploadOutcome::Kind::failed, errorDescription(error).toStdString()}, name, staging);
          return;
        }
        self->uploadConverted(name, staging, *written);
      });
}

SplatUploading& SplatViewWorkspaceModel::uploader() const { return uploader_ ? *uploader_ : *defaultUploader_; }

void SplatViewWorkspaceModel::uploadConverted(QString name, std::shared_ptr<LockedFolder> staging, fs::path file) {
  uploadMessage_ = QStringLiteral("Uploading ") + name + QStringLiteral(".sog...");
  emit statusChanged();
  QPointer<SplatViewWorkspaceModel> self(this);
  uploader().uploadSplat(file, name.toStdString(), std::nullopt, [](double) {}, uploadCancellation_->token(),
                       [self, name, staging](SplatUploadOutcome outcome) {
                         if (self) {
                           self->endUpload(std::move(outcome), name, staging);
                         } else if (staging) {
                           staging->remove();
                         }
                       });
}

void SplatViewWorkspaceModel::endUpload(SplatUploadOutcome outcome, QString name, std::shared_ptr<LockedFolder> staging) {
  uploading_ = false;
  switch (outcome.kind) {
    case SplatUploadOutcome::Kind::uploaded:
      uploadMessage_ = QStringLiteral("Uploaded ") + name + QStringLiteral(".sog");
      showingUploadSheet_ = false;
      break;
    case SplatUploadOutcome::Kind::cancelled:
      uploadMessage_.reset();
      uploadError_.reset();
      break;
    case SplatUploadOutcome::Kind::failed:
      uploadError_ = QString::fromStdString(outcome.message);
      uploadNeedsSignIn_ = outcome.needsSignIn;
      uploadMessage_.reset();
      break;
  }
  if (staging) {
    staging->remove();
    if (uploadStaging_ == staging) uploadStaging_.reset();
  }
  emit statusChanged();
}

}  // namespace ot
