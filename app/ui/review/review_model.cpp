/*
 * Turns the review's inputs into frame data for QML and keeps the mode, selection and health
 * report in step with it. Setters store a value and, where the frames depend on it, call
 * rebuildFrames, which starts a keyed background build. The result comes back through framesBuilt,
 * which replaces the frames, their QML values and the strip's rows together. A project change also
 * loads the health report, and a report that differs sets off another build. Queries such as
 * selectedFrame and routeMarkers read the last finished frames, so the old ones stay in use while
 * a build runs.
 */
#include "app/ui/review/review_model.h"

#include <QUrl>
#include <QUuid>
#include <cmath>

#include "app/ui/review/route_canvas.h"

namespace ot {
namespace fs = std::filesystem;
namespace {

QString pathText(const std::optional<fs::path>& path) {
  return path ? QString::fromStdString(path->string()) : QString();
}

}  // namespace

// There is no project yet, so loadHealthReport does not call the loader here; rebuildFrames starts
// a first build on the empty model. preparing_ is already true from its initializer, so that
// build's first framesChanged comes when it ends.
ReconstructionReviewModel::ReconstructionReviewModel(QObject* parent)
    : QObject(parent),
      resetToken_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      healthTask_(queuedOn(this)),
      framesTask_(queuedOn(this)) {
  // rebuildFrames below reaches framesTaskKey, which dereferences reconstruction_, so an empty
  // model has to be in place first.
  reconstruction_ = std::make_shared<SparseReconstruction>();
  // QML bindings that call routeMarkers pass revision_ to be evaluated again. A finished build
  // emits both framesChanged and selectionChanged, so it raises the number by two; only the change
  // matters, not the amount.
  const auto bump = [this] {
    ++revision_;
    emit revisionChanged();
  };
  connect(this, &ReconstructionReviewModel::framesChanged, this, bump);
  connect(this, &ReconstructionReviewModel::selectionChanged, this, bump);
  loadHealthReport();
  rebuildFrames();
}

ReconstructionReviewModel::~ReconstructionReviewModel() {
  // The task callbacks hold a raw this, so both tasks are reset while the members they write to
  // still exist.
  healthTask_.reset();
  framesTask_.reset();
}

void ReconstructionReviewModel::setProjectFolder(std::optional<fs::path> folder) {
  if (folder == projectFolder_) return;
  projectFolder_ = std::move(folder);
  emit inputsChanged();
  loadHealthReport();
  rebuildFrames();
}

void ReconstructionReviewModel::setReconstruction(std::shared_ptr<const SparseReconstruction> reconstruction) {
  // Null becomes an empty model, which keeps reconstruction_ non-null for framesTaskKey and the
  // frame builder.
  reconstruction_ = reconstruction ? std::move(reconstruction) : std::make_shared<SparseReconstruction>();
  // Computed before the signal, so that listeners read a display frame that belongs to the new
  // model.
  displayFrame_ = SceneDisplayFrame::forReconstruction(reconstruction_.get());
  emit reconstructionChanged();
  rebuildFrames();
}

void ReconstructionReviewModel::setProgress(double progress) {
  // NaN never equals itself, so without this step the check below would let it through and signal
  // on every call.
  if (!std::isfinite(progress)) progress = 0;
  if (progress == progress_) return;
  progress_ = progress;
  emit inputsChanged();
}

void ReconstructionReviewModel::setImageDirectory(std::optional<fs::path> folder) {
  if (folder == imageDirectory_) return;
  imageDirectory_ = std::move(folder);
  emit inputsChanged();
  rebuildFrames();
}

void ReconstructionReviewModel::setExcludedImageNames(std::set<std::string> names) {
  if (names == excluded_) return;
  excluded_ = std::move(names);
  // The excluded names are visible to QML only through the frames, so a rebuild takes the place of
  // inputsChanged here.
  rebuildFrames();
}

void ReconstructionReviewModel::setMode(const QString& mode) {
  // An unknown name leaves the mode as it was and emits nothing.
  if (mode != QLatin1String("review") && mode != QLatin1String("report") && mode != QLatin1String("threeD") &&
      mode != QLatin1String("health"))
    return;
  if (mode == mode_) return;
  mode_ = mode;
  // Coming back to the photos starts the path review afresh, without a selection.
  if (mode_ == QLatin1String("review") && selectedCameraID_) {
    // mode_ is already "review" at this point, so a selectionChanged handler sees the new mode
    // although modeChanged follows later.
    selectedCameraID_.reset();
    emit selectionChanged();
  }
  emit modeChanged();
}

QString ReconstructionReviewModel::navigationModeName() const {
  return navigationMode_ == SceneNavigationMode::fly ? QStringLiteral("fly") : QStringLiteral("orbit");
}

void ReconstructionReviewModel::setNavigationModeName(const QString& name) {
  const SceneNavigationMode mode = name == QLatin1String("fly") ? SceneNavigationMode::fly : SceneNavigationMode::orbit;
  // The line above maps an unknown name to orbit; this return stops that value from being stored.
  if (name != QLatin1String("fly") && name != QLatin1String("orbit")) return;
  if (mode == navigationMode_) return;
  navigationMode_ = mode;
  emit navigationModeChanged();
}

void ReconstructionReviewModel::resetScene() {
  // Only the token changes here. A fresh UUID differs from the last one, so two resets in a row
  // both show as a change to whoever compares tokens.
  resetToken_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  emit resetTokenChanged();
}

void ReconstructionReviewModel::reconstructAgain() {
  if (reconstruct_) reconstruct_();
}

std::string ReconstructionReviewModel::healthTaskKey(const std::optional<fs::path>& project) {
  return project ? project->string() : "-";
}

void ReconstructionReviewModel::loadHealthReport() {
  if (!projectFolder_) {
    // Without a project, a load still under way must not bring back the old project's report, so
    // its task is reset before the stored data is cleared.
    healthTask_.reset();
    photoNames_.clear();
    if (healthReport_) {
      healthReport_.reset();
      emit healthReportChanged();
      rebuildFrames();
    }
    return;
  }
  // The result of a load whose project has since changed is dropped by the helper.
  struct Loaded {
    std::optional<ReconstructionHealthReport> report;
    PhotoNames names;
  };
  // The worker gets its own copies of the folder and the loader, so it reads no member of this
  // object while setters may change them. Report and photo names travel back together and are
  // stored in one step.
  healthTask_.run(
      healthTaskKey(projectFolder_),
      [folder = *projectFolder_, load = loadReport_](const CancellationToken&) {
        return Loaded{load(folder), loadProjectPhotoNames(folder)};
      },
      [this](Loaded loaded) {
        if (loaded.report == healthReport_ && loaded.names == photoNames_) return;
        // Compared before the move below, which replaces healthReport_ with the loaded one.
        const bool reportChanged = loaded.report != healthReport_;
        healthReport_ = std::move(loaded.report);
        photoNames_ = std::move(loaded.names);
        emit healthReportChanged();
        // New names alone do not alter the frames' task key, so rebuildFrames would return early;
        // the existing frames go through framesBuilt again to renew their photoName values. While
        // a build is pending this is not needed, because its framesBuilt call will read the new
        // photoNames_.
        if (reportChanged) rebuildFrames();
        else if (!preparing_) framesBuilt(std::move(frames_));  // the same frames, named anew
      });
}

std::string ReconstructionReviewModel::framesTaskKey() const {
  // Holds the inputs makeReviewFrames works from. An input added to the builder must be added here
  // too, or a change to it would not start a build.
  return reviewFramesTaskKey(projectFolder_, imageDirectory_, *reconstruction_, healthReport_, excluded_);
}

void ReconstructionReviewModel::rebuildFrames() {
  const std::string key = framesTaskKey();
  // An equal key means the task already stands for these inputs, so repeated calls from several
  // setters cost no extra build.
  if (framesTask_.key() == key) return;
  // Signals only on the step from ready to preparing. When a second input changes during a build,
  // the flag is already set and just the task is replaced.
  if (!preparing_) {
    preparing_ = true;
    emit framesChanged();
  }
  // The worker works on copies, and the shared pointer keeps the sparse model alive even if
  // setReconstruction replaces it meanwhile.
  framesTask_.run(
      key,
      [reconstruction = reconstruction_, project = projectFolder_, images = imageDirectory_, report = healthReport_,
       excluded = excluded_](const CancellationToken&) {
        return makeReviewFrames(*reconstruction, project, images, report, excluded);
      },
      [this](std::vector<ReconstructionReviewFrame> frames) { framesBuilt(std::move(frames)); });
}

// The pill shows the frame's own reason if it has one and the state's default text otherwise,
// while "reason" stays empty in the second case. Missing paths become empty strings.
QVariantMap ReconstructionReviewModel::frameValue(const ReconstructionReviewFrame& frame, const PhotoNames& names) {
  const ReviewStateAppearance appearance = reviewStateAppearance(frame.state);
  return {{"id", QVariant::fromValue<qint64>(frame.id)},
          {"index", QVariant::fromValue<qint64>(frame.index)},
          {"imageName", QString::fromStdString(frame.camera.imageName)},
          {"photoName", QString::fromStdString(photoDisplayName(names, frame.camera.imageName))},
          {"imagePath", pathText(frame.imageURL)},
          {"accessPath", pathText(frame.accessURL)},
          {"hasImage", frame.imageURL.has_value()},
          {"state", static_cast<int>(frame.state)},
          {"reason", frame.reason ? QString::fromStdString(*frame.reason) : QString()},
          {"pillText", QString::fromUtf8(frame.reason ? frame.reason->c_str() : appearance.defaultText)},
          {"pillSymbol", QString::fromUtf8(appearance.symbol)}};
}

// Takes the frames by value, so loadHealthReport can move frames_ in and have it assigned back
// here. The state is complete, with preparing_ cleared, before the first signal goes out.
void ReconstructionReviewModel::framesBuilt(std::vector<ReconstructionReviewFrame> frames) {
  frames_ = std::move(frames);
  frameValues_.clear();
  // One value per frame in the same order: selectedFrame uses an index into frames_ to read
  // frameValues_.
  for (const auto& frame : frames_) frameValues_.push_back(frameValue(frame, photoNames_));
  frameRows_.update(frameValues_);
  if (selectedCameraID_) {
    const bool present = std::any_of(frames_.begin(), frames_.end(),
                                     [&](const auto& frame) { return frame.id == *selectedCameraID_; });
    // An id whose frame is gone, for example after its photo was excluded, is dropped rather than
    // kept for a later build.
    if (!present) selectedCameraID_.reset();
  }
  preparing_ = false;
  emit framesChanged();
  // Sent even if the id is unchanged, since the selected frame's map was rebuilt and may hold a
  // new state or name.
  emit selectionChanged();
}

std::optional<std::int64_t> ReconstructionReviewModel::selectedFrameIdentifier() const {
  const auto index = selectedReviewFrameIndex(frames_, selectedCameraID_);
  return index ? std::optional(frames_[*index].id) : std::nullopt;
}

QVariantMap ReconstructionReviewModel::selectedFrame() const {
  const auto index = selectedReviewFrameIndex(frames_, selectedCameraID_);
  return index ? frameValues_.at(static_cast<qsizetype>(*index)).toMap() : QVariantMap();
}

qint64 ReconstructionReviewModel::selectedFrameID() const {
  const auto id = selectedFrameIdentifier();
  return id ? *id : -1;
}

// Counts every state other than connected, the same test jumpToFirstFlagged uses.
int ReconstructionReviewModel::flaggedCount() const {
  return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [](const auto& frame) {
    return frame.state != ReconstructionReviewFrameState::connected;
  }));
}

// The id is not checked against the frames here; framesBuilt drops it after the next build if no
// frame has it.
void ReconstructionReviewModel::selectFrame(qint64 id) {
  selectedCameraID_ = id;
  emit selectionChanged();
}

void ReconstructionReviewModel::jumpToFirstFlagged() {
  for (const auto& frame : frames_) {
    if (frame.state != ReconstructionReviewFrameState::connected) {
      selectFrame(frame.id);
      return;
    }
  }
}

void ReconstructionReviewModel::discardSelected() {
  const auto index = selectedReviewFrameIndex(frames_, selectedCameraID_);
  // Does nothing without a selected frame, a photo file or an action. The frame list is not
  // touched here; it changes when new excluded names arrive through setExcludedImageNames.
  if (!index || !frames_[*index].imageURL || !excludeImage_) return;
  excludeImage_(*frames_[*index].imageURL);
}

QVariantMap ReconstructionReviewModel::pathLayout(double width, double height) const {
  const PathReviewLayout layout = pathReviewLayout(width, height);
  return {{"isWide", layout.isWide},         {"contentHeight", layout.contentHeight},
          {"heroHeight", layout.heroHeight}, {"routeWidth", layout.routeWidth},
          {"routeHeight", layout.routeHeight}, {"stripHeight", layout.stripHeight}};
}

QVariantList ReconstructionReviewModel::routeMarkers(double width, double height, int) const {
  // Bounds come from all frames, not the thinned markers, so the layout does not depend on which
  // frames get a marker.
  const ReconstructionReviewRouteLayout layout = makeRouteLayout(frames_, displayFrame_, width, height);
  const auto selected = selectedFrameIdentifier();
  QVariantList markers;
  for (const auto& frame : routeMarkerFrames(frames_, 72)) {
    const auto point = routePoint(frame.camera.position, layout);
    // A frame whose position has no finite point gets no marker, so the list can be shorter than
    // the frames chosen.
    if (!point) continue;
    markers.push_back(QVariantMap{{"id", QVariant::fromValue<qint64>(frame.id)},
                                  {"x", point->x()},
                                  {"y", point->y()},
                                  {"state", static_cast<int>(frame.state)},
                                  {"imageName", QString::fromStdString(frame.camera.imageName)},
                                  {"photoName", QString::fromStdString(photoDisplayName(photoNames_, frame.camera.imageName))},
                                  {"isSelected", selected == frame.id}});
  }
  return markers;
}

QString ReconstructionReviewModel::previewImagePath(const std::string& imageName) const {
  return pathText(resolveReviewImageURL(imageName, imageDirectory_, projectFolder_));
}

QString ReconstructionReviewModel::previewAccessPath() const {
  // The project folder wins when both are set; with neither the result is empty.
  return pathText(projectFolder_ ? projectFolder_ : imageDirectory_);
}

}  // namespace ot
