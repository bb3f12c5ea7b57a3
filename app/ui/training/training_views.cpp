/*
 * Feeds the training stage's views: a list of registered cameras, the state of a reconstruction
 * progress panel and two painted canvases. A new project path starts a keyed load, whose answer
 * replaces the camera rows and photo names together. The selected camera is kept in the stage
 * model and not in the list, so a choice goes out to the stage and comes back through its change
 * signal. The panel's setters write into one inputs record and signal, while its time text is
 * worked out when read.
 */
#include "app/ui/training/training_views.h"

#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "app/common/logger.h"
#include "app/platform/bundle_info.h"
#include "app/viewer/splat_view_item.h"

namespace ot {
namespace fs = std::filesystem;

namespace {

const Logger& inspectorLogger() {
  static const Logger logger(BundleInfo::main().bundleIdentifier().value_or("app.orvale.tamrik"),
                             "TrainingQualityInspector");
  return logger;
}

std::mutex& loaderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty unless a test sets it, which makes loadContext take the normal route. Reads and writes
// need loaderMutex held.
TrainingCameraListModel::Loader& testLoader() {
  static TrainingCameraListModel::Loader loader;
  return loader;
}

// The loader is copied under the lock and called after it is released, so a slow load does not
// block setLoaderForTesting, and replacing the loader cannot destroy the one being run.
std::optional<GaussianSplatSceneContext> loadContext(const fs::path& folder, const CancellationToken& token) {
  TrainingCameraListModel::Loader loader;
  {
    std::lock_guard lock(loaderMutex());
    loader = testLoader();
  }
  if (loader) return loader(folder, token);
  return loadGaussianSplatSceneContext(folder, sceneContextTrainingDatasetRoot(folder), token);
}

std::optional<Timestamp> timestampOf(const QDateTime& date) {
  if (!date.isValid()) return std::nullopt;
  return Timestamp(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

// No time becomes an invalid QDateTime, which timestampOf turns back into no time. Anything finer
// than a millisecond is cut off on the way.
QDateTime dateOf(const std::optional<Timestamp>& time) {
  if (!time) return {};
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count());
}

}  // namespace

// ---- Registered training cameras -------------------------------------------------------------

TrainingCameraListModel::TrainingCameraListModel(QObject* parent) : QAbstractListModel(parent), task_(queuedOn(this)) {}

// The loader is shared by the whole process, so it affects every instance of the model. An empty
// one brings the normal loading back.
void TrainingCameraListModel::setLoaderForTesting(Loader loader) {
  std::lock_guard lock(loaderMutex());
  testLoader() = std::move(loader);
}

// The list is flat: a valid parent is a row, and rows have no children.
int TrainingCameraListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TrainingCameraListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const auto& camera = cameras_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case ImageNameRole: return QString::fromStdString(camera.imageName);
    case PhotoNameRole: return QString::fromStdString(photoDisplayName(photoNames_, camera.imageName));
    case ImagePathRole: return camera.imageURL ? QString::fromStdString(camera.imageURL->string()) : QString();
    // The check for an empty id keeps a camera without a name from showing as selected when
    // nothing is.
    case SelectedRole: return QString::fromStdString(camera.imageName) == selectedCameraID() && stage_ &&
                              !selectedCameraID().isEmpty();
    default: return {};
  }
}

QHash<int, QByteArray> TrainingCameraListModel::roleNames() const {
  return {{ImageNameRole, "imageName"}, {PhotoNameRole, "photoName"}, {ImagePathRole, "imagePath"}, {SelectedRole, "selected"}};
}

// The earlier project's rows stay in place until the new load delivers its answer.
void TrainingCameraListModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  emit projectPathChanged();
  reload();
}

// The old stage is disconnected before it is replaced, so its later changes no longer reach this
// list. lastSelection_ is taken from the new stage, so that its next signal is compared with its
// own selection.
void TrainingCameraListModel::setStage(TrainingWorkspaceModel* stage) {
  if (stage == stage_) return;
  if (stage_) disconnect(stage_, nullptr, this, nullptr);
  stage_ = stage;
  lastSelection_ = selectedCameraID();
  if (stage_)
    connect(stage_, &TrainingWorkspaceModel::inspectedTrainingImageIDChanged, this,
            &TrainingCameraListModel::stageSelectionChanged);
  emit stageChanged();
  emit selectionChanged();
}

QString TrainingCameraListModel::selectedCameraID() const { return stage_ ? stage_->inspectedTrainingImageID() : QString(); }

// Null when nothing is selected or the id is not in the list. The pointer leads into cameras_, so
// use it at once and do not keep it across a reload.
const GaussianSplatRegisteredCamera* TrainingCameraListModel::selectedCamera() const {
  const QString id = selectedCameraID();
  if (id.isEmpty()) return nullptr;
  return findCamera(cameras_, id.toStdString());
}

QString TrainingCameraListModel::selectedImagePath() const {
  const auto* camera = selectedCamera();
  return camera && camera->imageURL ? QString::fromStdString(camera->imageURL->string()) : QString();
}

// Without a selected camera this asks for the ratio of missing intrinsics, 16:9, so the frame
// still has a shape.
double TrainingCameraListModel::selectedAspect() const {
  const auto* camera = selectedCamera();
  return comparisonAspectRatio(camera ? camera->intrinsics : std::nullopt);
}

void TrainingCameraListModel::setRevealFraction(double fraction) {
  // NaN equals nothing, itself included, so without its own check it would pass as a change on
  // each call.
  if (fraction == revealFraction_ || std::isnan(fraction)) return;
  revealFraction_ = fraction;
  emit revealFractionChanged();
}

// Every change of the selection, to none included, starts the comparison at 0.52 again.
void TrainingCameraListModel::stageSelectionChanged() {
  const QString now = selectedCameraID();
  // A signal that repeats the same id must not throw away the divider position the user dragged
  // to.
  if (now == lastSelection_) return;
  lastSelection_ = now;
  setRevealFraction(kInitialRevealFraction);
  emit selectionChanged();
  // The row selected before is not remembered, so the whole range is announced, limited to the one
  // role that changed.
  if (count() > 0) emit dataChanged(index(0), index(count() - 1), {SelectedRole});
}

// Nothing is updated here: the stage takes the id, and its signal leads to stageSelectionChanged.
void TrainingCameraListModel::select(int row) {
  if (!stage_ || row < 0 || row >= count()) return;
  stage_->setInspectedTrainingImageID(QString::fromStdString(cameras_[static_cast<std::size_t>(row)].imageName));
}

// With a canvas 800 wide and a comparison 400 wide, the comparison starts at 200, so a press at
// 300 gives (300 - 200) / 400 = 0.25.
void TrainingCameraListModel::dragTo(double x, double canvasWidth, double comparisonWidth) {
  setRevealFraction(comparisonDragFraction(x, canvasWidth, comparisonWidth));
}

// Hands out a copy, which stays valid when a reload replaces the list.
QVariant TrainingCameraListModel::selectedInspectionCamera() const {
  const auto* camera = selectedCamera();
  return camera ? QVariant::fromValue(*camera) : QVariant();
}

QRectF TrainingCameraListModel::comparisonFrame(double width, double height) const {
  // The ot:: prefix is needed because the member of the same name hides the free function.
  return ot::comparisonFrame(width, height, selectedAspect());
}

void TrainingCameraListModel::clearSelectionUnlessListed() {
  if (stage_ && !selectedCameraID().isEmpty() && !selectedCamera()) stage_->setInspectedTrainingImageID({});
}

void TrainingCameraListModel::reload() {
  // Captured by value, so the work and both callbacks keep to the folder this load began with,
  // even if projectPath_ changes meanwhile.
  const fs::path folder = projectPath_.toStdString();
  // A load for an earlier project path never replaces the current project's list: the keyed
  // task drops the answer of an overtaken run.
  task_.run(
      projectPath_.toStdString(),
      [folder](const CancellationToken& token) -> std::pair<std::vector<GaussianSplatRegisteredCamera>, PhotoNames> {
        // An empty path, like a missing context below, counts as a successful load of nothing: the
        // list is emptied through the normal route and no error is logged.
        if (folder.empty()) return {};
        auto context = loadContext(folder, token);
        if (!context) return {};
        // The cameras carry staging's names ("00001-frame-00001.jpg"); people know their files'.
        return {camerasWithPhotos(std::move(context->cameras)), loadProjectPhotoNames(folder)};
      },
      [this, folder](std::pair<std::vector<GaussianSplatRegisteredCamera>, PhotoNames> loaded) {
        // Names and cameras change inside one reset because PhotoNameRole reads both.
        beginResetModel();
        cameras_ = std::move(loaded.first);
        photoNames_ = std::move(loaded.second);
        endResetModel();
        emit camerasChanged();
        // The selected id may be unchanged and yet stand for another camera now, or for none, so
        // its readers must ask again.
        emit selectionChanged();
        // Has to follow the assignment of cameras_, since the id is looked up in the new list.
        clearSelectionUnlessListed();
        if (logsLoads_)
          inspectorLogger().info("Loaded " + std::to_string(cameras_.size()) + " registered training images for " +
                                 folder.filename().string());
        emit loadFinished();
      },
      [this, folder](std::exception_ptr error) {
        beginResetModel();
        cameras_.clear();
        photoNames_.clear();
        endResetModel();
        emit camerasChanged();
        emit selectionChanged();
        // No rows are left after a failure, so the selection goes without a lookup.
        if (stage_) stage_->setInspectedTrainingImageID({});
        if (logsLoads_) {
          std::string description = "unknown error";
          try {
            // An exception_ptr can be read only by throwing it again. Something not derived from
            // std::exception keeps the text "unknown error".
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            description = e.what();
          } catch (...) {
          }
          inspectorLogger().error("Failed to load registered training images for " + folder.filename().string() +
                                  ": " + description);
        }
        emit loadFinished();
      });
}

// ---- Reconstruction progress panel ------------------------------------------------------------

ReconstructionProgressPanelModel::ReconstructionProgressPanelModel(QObject* parent)
    : QObject(parent), clock_([] { return std::chrono::system_clock::now(); }) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &ReconstructionProgressPanelModel::tick);
}

// The time text depends on the inputs as well as on the clock, so an edit announces both.
void ReconstructionProgressPanelModel::edited() {
  emit changed();
  emit timeChanged();
}

// Replaces the whole record without comparing, and takes progressMovedAt from the caller instead
// of the clock.
void ReconstructionProgressPanelModel::setInputs(const ReconstructionPanelInputs& inputs) {
  inputs_ = inputs;
  edited();
}

// Writing an equal value signals nothing. Progress has its own setter because it must also record
// when it moved.
#define OT_PANEL_SETTER(name, field, type)                      \
  void ReconstructionProgressPanelModel::name(type value) {     \
    if (inputs_.field == value) return;                         \
    inputs_.field = value;                                      \
    edited();                                                   \
  }
OT_PANEL_SETTER(setFailed, isFailed, bool)
OT_PANEL_SETTER(setRunning, isRunning, bool)
OT_PANEL_SETTER(setStopping, isStopping, bool)
OT_PANEL_SETTER(setImageCount, imageCount, qint64)
OT_PANEL_SETTER(setCanExportCOLMAPDataset, canExportCOLMAPDataset, bool)
#undef OT_PANEL_SETTER

void ReconstructionProgressPanelModel::setDetail(const QString& value) {
  if (value.toStdString() == inputs_.detail) return;
  inputs_.detail = value.toStdString();
  edited();
}

void ReconstructionProgressPanelModel::setProgress(double value) {
  if (value == inputs_.progress) return;
  inputs_.progress = value;
  // Stamped only on a real change: writing 0.4 twice keeps the first time, which lets a standing
  // fraction grow old. A step backwards counts as a move too.
  inputs_.progressMovedAt = clock_();
  edited();
}

QString ReconstructionProgressPanelModel::subprocessStage() const {
  if (!inputs_.subprocess) return {};
  // The enum value serves as the index, so the names must stand in the order of the values,
  // starting at 0. setSubprocessStage relies on the same order in reverse.
  return QString::fromUtf8(EnumNames<ReconstructionProcessStage>::names[static_cast<std::size_t>(inputs_.subprocess->stage)].data());
}

void ReconstructionProgressPanelModel::setSubprocessStage(const QString& stage) {
  if (stage == subprocessStage()) return;
  if (stage.isEmpty()) {
    inputs_.subprocess.reset();
  } else {
    const auto& names = EnumNames<ReconstructionProcessStage>::names;
    const auto it = std::find(names.begin(), names.end(), stage.toStdString());
    // An unknown name changes nothing and signals nothing.
    if (it == names.end()) return;
    // An existing record is kept, so its other fields survive a change of stage.
    if (!inputs_.subprocess) inputs_.subprocess.emplace();
    inputs_.subprocess->stage = static_cast<ReconstructionProcessStage>(it - names.begin());
  }
  edited();
}

QDateTime ReconstructionProgressPanelModel::startedAt() const { return dateOf(inputs_.startedAt); }
void ReconstructionProgressPanelModel::setStartedAt(const QDateTime& date) {
  // Compared after conversion, so an invalid date equals a time that is not set.
  if (timestampOf(date) == inputs_.startedAt) return;
  inputs_.startedAt = timestampOf(date);
  edited();
}
QDateTime ReconstructionProgressPanelModel::finishedAt() const { return dateOf(inputs_.finishedAt); }
void ReconstructionProgressPanelModel::setFinishedAt(const QDateTime& date) {
  if (timestampOf(date) == inputs_.finishedAt) return;
  inputs_.finishedAt = timestampOf(date);
  edited();
}

// The timer itself holds the active state. Its first tick comes one second after the start.
void ReconstructionProgressPanelModel::setActive(bool on) {
  if (on == timer_.isActive()) return;
  if (on) {
    timer_.start();
  } else {
    timer_.stop();
  }
  emit changed();
}

QString ReconstructionProgressPanelModel::timeText() const {
  const auto text = reconstructionTimeText(inputs_, clock_());
  return text ? QString::fromStdString(*text) : QString();
}

// ---- Idle canvas ------------------------------------------------------------------------------

TrainingIdleCanvasItem::TrainingIdleCanvasItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void TrainingIdleCanvasItem::paint(QPainter* painter) {
  const double w = width(), h = height();
  painter->fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(0, 0, 0, 0.64f));
  const IdleCanvasGeometry geometry = idleCanvasGeometry(w, h);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.055f), 1));
  for (const double x : geometry.diagonalStarts) painter->drawLine(QPointF(x, 0), QPointF(x + h, h));
  for (const double y : geometry.horizontalLines) painter->drawLine(QPointF(0, y), QPointF(w, y));
  // Without a pen the dots get no outline. The 1.2 below is a radius, so each dot is 2.4 wide.
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor::fromRgbF(1, 1, 1, 0.06f));
  for (const QPointF& dot : geometry.dots) painter->drawEllipse(dot, 1.2, 1.2);
}

// ---- Live preview frame -----------------------------------------------------------------------

TrainingLivePreviewFrameItem::TrainingLivePreviewFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // Promises that paint covers the whole item, which is why paint fills it with black before it
  // looks at the image.
  setOpaquePainting(true);
}

void TrainingLivePreviewFrameItem::setImage(const QImage& image) {
  // Only going from no image to no image is skipped; other frames repaint without a comparison of
  // their pixels.
  if (image.isNull() && image_.isNull()) return;
  image_ = image;
  emit imageChanged();
  update();
}

QRectF TrainingLivePreviewFrameItem::imageRect() const {
  if (image_.isNull() || width() <= 0 || height() <= 0) return {};
  // The smaller scale fits the whole image: 1600 x 900 in an item of 800 x 600 gives min(0.5,
  // 0.667) = 0.5, so 800 x 450 placed at (0, 75). Smaller images are enlarged the same way.
  const double s = std::min(width() / image_.width(), height() / image_.height());
  const double w = image_.width() * s, h = image_.height() * s;
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void TrainingLivePreviewFrameItem::paint(QPainter* painter) {
  painter->fillRect(QRectF(0, 0, width(), height()), Qt::black);
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter->drawImage(imageRect(), image_);
}

}  // namespace ot
