/*
 * Feeds the result preview's QML from two objects that do their slow work on a worker and take the
 * results back into their members. In the first, setters store an input and signal it; a change of
 * project, output or running state also goes through restartLoad, which clears the earlier result
 * before a new load may start. That load's completion fills in the model, the left-out lines and
 * the hosted review, then signals contentChanged. The second turns photo items into slots, marks
 * them loaded as thumbnails arrive, and lets a timer move the visible pair once three are there.
 * Both pick their loader at construction.
 */
#include "app/ui/health/result_preview_model.h"

#include <QDesktopServices>
#include <QUrl>
#include <cmath>
#include <future>

#include "app/reconstruction/records/events.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/diagnostics/diagnostic_report_model.h"
#include "app/ui/diagnostics/testing_override.h"
#include "app/ui/health/left_out_inputs.h"
#include "app/ui/review/review_model.h"

namespace ot {
namespace fs = std::filesystem;
namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

std::vector<LivePhoto> photosOf(const QVariantList& media) {
  std::vector<LivePhoto> items;
  for (const auto& value : media) {
    const QVariantMap map = value.toMap();
    // A file the media grid found to be no picture is no photo the run can use.
    items.push_back({map.value("id").toString().toStdString(), map.value("displayName").toString().toStdString(),
                     map.value("kind").toString() == QLatin1String("image") && map.value("isPicture", true).toBool()});
  }
  return livePhotoList(std::move(items));
}

// What the worker found, handed over in one piece so that the completion alone writes the model's
// members.
struct SparseLoadResult {
  bool hasArtifacts = false;
  std::optional<fs::path> folder;
  std::shared_ptr<const SparseReconstruction> model;
  std::vector<std::string> leftOut;
};

}  // namespace

// Result preview ---------------------------------------------------------------------------------

ReconstructionResultPreviewModel::ReconstructionResultPreviewModel(QObject* parent)
    : QObject(parent),
      loader_(TestingOverride<ReconstructionResultPreviewModel, SparseLoader>::orDefault(loadSparseReconstruction)),
      task_(queuedOn(this)) {}

// Lets go of the load first, because its completion writes members through this object.
ReconstructionResultPreviewModel::~ReconstructionResultPreviewModel() { task_.reset(); }

void ReconstructionResultPreviewModel::setSparseLoaderForTesting(SparseLoader loader) {
  TestingOverride<ReconstructionResultPreviewModel, SparseLoader>::set(std::move(loader));
}

void ReconstructionResultPreviewModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  emit inputsChanged();
  restartLoad();
}

void ReconstructionResultPreviewModel::setOutputPath(const QString& path) {
  if (path == outputPath_) return;
  outputPath_ = path;
  emit inputsChanged();
  restartLoad();
}

void ReconstructionResultPreviewModel::setProgress(double progress) {
  // NaN never equals itself, so without this a repeated NaN would pass the check below and signal
  // a change each time; infinities become 0 as well.
  if (!std::isfinite(progress)) progress = 0;
  if (progress == progress_) return;
  progress_ = progress;
  if (review_) review_->setProgress(progress_);
  emit inputsChanged();
  emit contentChanged();
}

void ReconstructionResultPreviewModel::setDetail(const QString& detail) {
  if (detail == detail_) return;
  detail_ = detail;
  emit inputsChanged();
}

void ReconstructionResultPreviewModel::setMediaNotice(const QString& notice) {
  if (notice == mediaNotice_) return;
  mediaNotice_ = notice;
  emit inputsChanged();
}

void ReconstructionResultPreviewModel::setSubprocessStage(const QString& stage) {
  if (stage == stage_) return;
  stage_ = stage;
  emit inputsChanged();
}

void ReconstructionResultPreviewModel::setIsRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  emit inputsChanged();
  emit contentChanged();
  // running_ is part of loadKey, so the end of a run loads its result even when both paths stayed
  // the same.
  restartLoad();
}

void ReconstructionResultPreviewModel::setIsFailed(bool failed) {
  if (failed == failed_) return;
  failed_ = failed;
  emit inputsChanged();
}

void ReconstructionResultPreviewModel::setMediaItems(const QVariantList& items) {
  if (items == media_) return;
  media_ = items;
  // Put in name order here, once per change, never on a read: the live view reads the photos
  // whenever the run's texts change.
  const std::vector<LivePhoto> photos = photosOf(media_);
  ++photoListings_;
  QHash<QString, QVariantMap> byID;
  for (const auto& value : media_) {
    const QVariantMap map = value.toMap();
    // The sorted photos are matched back to their paths by id; with a repeated id the last item's
    // paths win.
    byID.insert(map.value("id").toString(), map);
  }
  QVariantList shown;
  // At most ten photos go to the view while the count keeps the full number: 25 photos give 10
  // shown and a count of 25.
  for (std::size_t i = 0; i < std::min<std::size_t>(10, photos.size()); ++i) {
    const QVariantMap item = byID.value(text(photos[i].id));
    shown.push_back(QVariantMap{{"id", item.value("id")}, {"path", item.value("path")}, {"accessPath", item.value("accessPath")}});
  }
  const int count = static_cast<int>(photos.size());
  // The count is compared too, since an added photo that sorts behind the first ten leaves the
  // shown list as it was.
  const bool photosDiffer = shown != shownPhotos_ || count != photoCount_;
  shownPhotos_ = std::move(shown);
  photoCount_ = count;
  emit inputsChanged();
  if (photosDiffer) emit photosChanged();
}

void ReconstructionResultPreviewModel::setExcludedImageNames(const QStringList& names) {
  if (names == excluded_) return;
  excluded_ = names;
  if (review_) {
    std::set<std::string> set;
    for (const auto& name : excluded_) set.insert(name.toStdString());
    review_->setExcludedImageNames(std::move(set));
  }
  emit inputsChanged();
}

std::optional<fs::path> ReconstructionResultPreviewModel::outputURL() const {
  if (outputPath_.isEmpty()) return std::nullopt;
  return fs::path(outputPath_.toStdString());
}

std::string ReconstructionResultPreviewModel::loadKey() const {
  return sparseLoadKey(projectPath_.toStdString(), outputURL(), running_);
}

void ReconstructionResultPreviewModel::restartLoad() {
  const std::string key = loadKey();
  // The same key keeps the load already started or finished, with its result and review.
  if (task_.key() == key) return;
  model_.reset();
  loadedOutput_.reset();
  finished_ = false;
  hasArtifacts_ = false;
  leftOut_.clear();
  if (review_) {
    // Deleted later, since this can run inside a call the review itself made: its reconstruct
    // action may lead the host to start a run, which comes back here through setIsRunning.
    review_->deleteLater();
    review_ = nullptr;
  }
  emit contentChanged();
  if (running_ || projectPath_.isEmpty()) {
    task_.reset();
    return;
  }
  // Copied for the worker, which must not read members that the setters may change in the
  // meantime.
  const fs::path project = projectPath_.toStdString();
  const std::optional<fs::path> output = outputURL();
  // A 1M-point model takes seconds to read: the worker reads it, and only the newest load writes.
  task_.restart(
      key,
      [project, output, loader = loader_](const CancellationToken& token) {
        SparseLoadResult result;
        // The artifacts and left-out lines do not depend on a readable model, so they reach the
        // view even when the model fails to load.
        result.hasArtifacts = ReconstructionDiagnosticReportLoader::hasDiagnosticArtifacts(project);
        result.leftOut = loadLeftOutInputLines(project);
        result.folder = output;
        // A given output path wins; otherwise the project's selected candidate is looked up, and a
        // lookup that throws counts as finding none.
        if (!result.folder) {
          try {
            result.folder = ReconstructionDiagnosticReportLoader::selectedCandidateSparseModelURL(project);
          } catch (const std::exception&) {
            result.folder.reset();
          }
        }
        if (result.folder && !token.isCancelled()) {
          try {
            // A read that throws ends like one that returns nothing: no model, with the load still
            // marked finished by the completion.
            if (auto model = loader(*result.folder)) result.model = std::make_shared<const SparseReconstruction>(std::move(*model));
          } catch (const std::exception&) {
            result.model.reset();
          }
        }
        return result;
      },
      [this](SparseLoadResult result) {
        hasArtifacts_ = result.hasArtifacts;
        // Must be set before the review is built, as imageDirectory() below reads it. It holds the
        // folder even if the model in it could not be read.
        loadedOutput_ = result.folder;
        model_ = std::move(result.model);
        for (const std::string& line : result.leftOut) leftOut_ << QString::fromStdString(line);
        finished_ = true;
        // The same test as hasSceneModel in contentCase; the two have to agree, or the content
        // could name a review that was not made.
        if (model_ && (!model_->cameras.empty() || !model_->points.empty())) {
          // The review starts at its initial state with each model it is shown for.
          review_ = new ReconstructionReviewModel(this);
          review_->setProjectFolder(fs::path(projectPath_.toStdString()));
          review_->setReconstruction(model_);
          review_->setProgress(progress_);
          review_->setImageDirectory(imageDirectory());
          std::set<std::string> excluded;
          for (const auto& name : excluded_) excluded.insert(name.toStdString());
          review_->setExcludedImageNames(std::move(excluded));
          // Looks up excludeImage_ at the time of the call, so the host may set or replace the
          // action after the review was made.
          review_->setExcludeImage([this](const fs::path& file) {
            if (excludeImage_) excludeImage_(file);
          });
          review_->setReconstruct([this] { reconstructAgain(); });
        }
        // Signalled last, so whoever reads the content now finds the result, the finished flag and
        // the review together.
        emit contentChanged();
      });
}

ResultPreviewContent ReconstructionResultPreviewModel::contentCase() const {
  return resultPreviewContent({.isRunning = running_,
                               .outputURL = outputURL(),
                               .progress = progress_,
                               .hasSceneModel = model_ && (!model_->cameras.empty() || !model_->points.empty()),
                               .finishedSparseLoad = finished_,
                               .hasDiagnosticArtifacts = hasArtifacts_});
}

QString ReconstructionResultPreviewModel::content() const { return text(resultPreviewContentName(contentCase())); }

QObject* ReconstructionResultPreviewModel::review() const { return review_; }

std::optional<fs::path> ReconstructionResultPreviewModel::imageDirectory() const {
  return reviewImageDirectory(projectPath_.toStdString(), loadedOutput_, outputURL());
}

QString ReconstructionResultPreviewModel::imageDirectoryPath() const {
  const auto folder = imageDirectory();
  return folder ? QString::fromStdString(folder->string()) : QString();
}

CalmStage ReconstructionResultPreviewModel::calm() const {
  std::optional<ReconstructionProcessStage> stage;
  if (!stage_.isEmpty()) stage = enumFromRawValue<ReconstructionProcessStage>(stage_.toStdString());
  // The live view after a run (row 6) is never running.
  const bool running = contentCase() == ResultPreviewContent::liveRunning;
  // A failure counts just outside the live running view: if failed_ is still set while that view
  // shows, the stage is classified as running, not failed.
  return classifyCalmStage(failed_ && !running, stage, detail_.toStdString(), progress_, running);
}

QString ReconstructionResultPreviewModel::calmStage() const { return text(calmStageName(calm())); }
QString ReconstructionResultPreviewModel::calmTitle() const {
  return text(calmStageTexts(calm(), photoCount(), false, {}, mediaNotice_.toStdString()).title);
}
QString ReconstructionResultPreviewModel::calmDetail() const {
  const bool running = contentCase() == ResultPreviewContent::liveRunning;
  return text(calmStageTexts(calm(), photoCount(), failed_ && !running, detail_.toStdString(), mediaNotice_.toStdString()).detail);
}

// Runs the host's action if one is set and signals in either case, so a host that uses both hears
// of one request twice.
void ReconstructionResultPreviewModel::reconstructAgain() {
  if (reconstruct_) reconstruct_();
  emit reconstructRequested();
}

void ReconstructionResultPreviewModel::openOutput() {
  if (outputPath_.isEmpty()) return;
  emit openRequested(outputPath_);
  const QUrl url = QUrl::fromLocalFile(outputPath_);
  if (opener_) {
    opener_->openUrl(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

QVariantMap ReconstructionResultPreviewModel::journeyTrack(double width, const QString&) const {
  // While failed, the stage given is the one the run failed at; none is given when it failed
  // before reporting any, while preparing.
  std::optional<ReconstructionProcessStage> failedAt;
  if (failed_)
    failedAt = enumFromRawValue<ReconstructionProcessStage>(stage_.toStdString()).value_or(ReconstructionProcessStage::photos);
  const auto g = journeyTrackGeometry(width, 4, calm(), failedAt);
  QVariantList dots;
  for (const auto& dot : g.dots)
    dots.push_back(QVariantMap{{"filled", dot.filled}, {"checked", dot.checked}, {"current", dot.current}, {"failed", dot.failed}});
  return {{"stepWidth", g.stepWidth},   {"railX", g.railX},           {"railY", g.railY}, {"railLength", g.railLength},
          {"fillLength", g.fillLength}, {"failed", g.failed}, {"dots", dots}};
}

// Photo matching ----------------------------------------------------------------------------------

ReconstructionPhotoMatchingModel::ReconstructionPhotoMatchingModel(QObject* parent)
    : QObject(parent),
      loader_(TestingOverride<ReconstructionPhotoMatchingModel, ThumbnailLoader>::orDefault(mediaThumbnailLoader())),
      task_(queuedOn(this)) {
  cycle_.setInterval(2400);
  connect(&cycle_, &QTimer::timeout, this, &ReconstructionPhotoMatchingModel::advance);
}

ReconstructionPhotoMatchingModel::~ReconstructionPhotoMatchingModel() { task_.reset(); }

void ReconstructionPhotoMatchingModel::setThumbnailLoaderForTesting(ThumbnailLoader loader) {
  TestingOverride<ReconstructionPhotoMatchingModel, ThumbnailLoader>::set(std::move(loader));
}

void ReconstructionPhotoMatchingModel::setItems(const QVariantList& items) {
  QStringList ids;
  for (const auto& value : items) ids << value.toMap().value("id").toString();
  const QString key = ids.join('|');
  items_ = items;
  emit itemsChanged();
  // The joined ids decide whether thumbnails load again: the same ids in the same order keep them,
  // a new order reloads. Asking for a task key as well lets the very first list load even when it
  // is empty, since its key equals the initial key_.
  if (key == key_ && task_.key()) return;
  key_ = key;
  load();
}

void ReconstructionPhotoMatchingModel::setPixelScale(double scale) {
  // Written as a negation so that NaN is turned away along with zero and negative scales.
  if (!(scale > 0) || scale == pixelScale_) return;
  pixelScale_ = scale;
  emit itemsChanged();
}

void ReconstructionPhotoMatchingModel::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  emit reduceMotionChanged();
  restartCycle();
}

void ReconstructionPhotoMatchingModel::load() {
  // Marks this load as the newest; thumbnails already queued by an earlier one carry a lower
  // number and are dropped on arrival.
  const std::uint64_t generation = ++loadGeneration_;
  slots_.clear();
  struct Wanted {
    QString id, path, access;
  };
  std::vector<Wanted> wanted;
  for (const auto& value : items_) {
    const QVariantMap map = value.toMap();
    slots_.push_back({map.value("id").toString(), map.value("path").toString()});
    wanted.push_back({map.value("id").toString(), map.value("path").toString(), map.value("accessPath").toString()});
  }
  emit framesChanged();
  restartCycle();
  QPointer<ReconstructionPhotoMatchingModel> self(this);
  task_.restart(
      key_.toStdString(),
      [wanted = std::move(wanted), loader = loader_, scale = pixelScale_, self, generation,
       post = queuedOn(this)](const CancellationToken& token) {
        // One photo after the other on this one pool worker: the pool, not this view, decides how
        // many decodes run at once.
        for (std::size_t index = 0; index < wanted.size(); ++index) {
          const Wanted& item = wanted[index];
          if (token.isCancelled()) return;
          // A photo without a path, or one whose thumbnail fails, leaves its slot unloaded, and
          // frames() and frameCount() pass over it.
          if (item.path.isEmpty()) continue;
          const std::optional<fs::path> access =
              item.access.isEmpty() ? std::nullopt : std::optional<fs::path>(item.access.toStdString());
          const ThumbnailImage image = loader(item.path.toStdString(), access, 640, 360, scale);
          if (!image || token.isCancelled()) continue;
          const int w = image->width, h = image->height;
          // Each photo shows as it arrives, in item order; a newer load drops it.
          post([self, generation, index, w, h] {
            // This runs later than the decode, when the model may be gone or its slots rebuilt, so
            // self is tested before anything is read through it.
            if (!self || self->loadGeneration_ != generation || index >= self->slots_.size()) return;
            self->slots_[index].width = w;
            self->slots_[index].height = h;
            self->slots_[index].loaded = true;
            emit self->framesChanged();
            // Every arrival restarts the interval, so the pair stays put while photos come faster
            // than 2.4 s; the third loaded photo is the first to start the timer.
            self->restartCycle();
          });
        }
      },
      [this] {
        // The timer may have moved the pair while thumbnails were still coming, so the finished
        // strip goes back to its first pair, heading forward.
        activePair_ = 0;
        direction_ = 1;
        emit pairChanged();
      });
}

QVariantList ReconstructionPhotoMatchingModel::frames() const {
  QVariantList list;
  for (const Slot& slot : slots_)
    if (slot.loaded)
      list.push_back(QVariantMap{{"id", slot.id}, {"path", slot.path}, {"width", slot.width}, {"height", slot.height}});
  return list;
}

int ReconstructionPhotoMatchingModel::frameCount() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.loaded; }));
}

// A pair is numbered by its first photo, so n photos end at pair n - 2: with 5 loaded and
// activePair_ at 4 this gives 3. With one or none loaded it is 0.
int ReconstructionPhotoMatchingModel::displayedPair() const {
  return std::min(std::max(frameCount() - 2, 0), std::max(activePair_, 0));
}

QVariantMap ReconstructionPhotoMatchingModel::geometry(double width, double height, int, int) const {
  double aspect = 1;
  for (const Slot& slot : slots_)
    if (slot.loaded) {
      // The first loaded photo in item order sets the aspect for the whole strip, so one that
      // arrives later but stands earlier can change it.
      aspect = stripAspect(slot.width, slot.height);
      break;
    }
  const auto g = photoStripGeometry(width, height, aspect, frameCount(), activePair_);
  return {{"tileWidth", g.tileWidth}, {"tileHeight", g.tileHeight}, {"rowShift", g.rowShift},
          {"windowWidth", g.windowWidth}, {"windowX", g.windowX}, {"windowY", g.windowY}};
}

void ReconstructionPhotoMatchingModel::restartCycle() {
  cycle_.stop();
  // Two photos make a single pair, so below three there is nothing to move to.
  if (reduceMotion_ || frameCount() < 3) return;
  cycle_.start();
}

void ReconstructionPhotoMatchingModel::advance() {
  if (reduceMotion_ || frameCount() < 3) {
    cycle_.stop();
    return;
  }
  const auto [pair, direction] = cyclePair(activePair_, direction_, frameCount());
  activePair_ = pair;
  direction_ = direction;
  emit pairChanged();
}

}  // namespace ot
