/*
 * Loads a project's diagnostic report through a replaceable loader and turns it into maps and
 * lists that QML can bind to. reload() clears the state and starts a keyed task; its callback goes
 * through applyResult(), which sets the phase, picks a source and has refreshPreviews() build the
 * cards. Choosing another source reuses that last step, so the cards and shownSource() resolve the
 * id in the same way. A second model handles a stack of photos: load() tries their thumbnails in a
 * worker, and step() then moves through the photos that loaded.
 */
#include "app/ui/diagnostics/diagnostic_report_model.h"

#include <QUuid>

#include "app/common/logger.h"
#include "app/ui/diagnostics/diagnostic_issues.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/diagnostics/diagnostic_view_rules.h"
#include "app/ui/diagnostics/testing_override.h"
#include "app/ui/photos/photo_thumbnail_item.h"

// Qt's QML build tooling generates this function and names it after the module URI. The
// declaration stays outside namespace ot because the generated definition is global.
void qml_register_types_OrvaleTamrik_Diagnostics();

namespace ot {
namespace fs = std::filesystem;
namespace {

// The length is passed along because a string_view need not end in a null byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Shared by sources() and shownSource(), so a list entry and the shown capture carry the same
// keys.
QVariantMap sourceValue(const ReconstructionDiagnosticReport::Source& source) {
  return {{"id", text(source.id)},
          {"displayName", text(source.displayName)},
          {"symbol", text(sourceKindSymbol(source.kind))},
          {"hasItems", !source.items.empty()},
          {"hasDetails", source.hasDetails()}};
}

}  // namespace

// Container -------------------------------------------------------------------------------------

DiagnosticReportModel::DiagnosticReportModel(QObject* parent)
    : QObject(parent),
      loader_(TestingOverride<DiagnosticReportModel, Loader>::orDefault(ReconstructionDiagnosticReportLoader::load)),
      task_(queuedOn(this)) {}

// The completion callbacks capture this, so the task is reset first, while the members they write
// to still exist.
DiagnosticReportModel::~DiagnosticReportModel() { task_.reset(); }

void DiagnosticReportModel::setLoaderForTesting(Loader loader) {
  TestingOverride<DiagnosticReportModel, Loader>::set(std::move(loader));
}

// A load already under way keeps the path it copied when it started.
void DiagnosticReportModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  emit projectPathChanged();
  emit stateChanged();  // whether Reload is offered
}

// QML calls this once the initial property values are set, so projectPath is in place before the
// first load.
void DiagnosticReportModel::componentComplete() { reload(); }

void DiagnosticReportModel::reload() {
  // The report has to go before refreshPreviews() runs: without it the index becomes -1, which
  // drops the old cards and the cached index. Otherwise a reload that shows source 0 again would
  // match previewsSource_ and keep the cards of the previous report.
  report_.reset();
  errorMessage_.clear();
  phase_ = QStringLiteral("loading");
  selectedSourceID_.clear();
  refreshPreviews();
  emit stateChanged();
  emit selectionChanged();
  if (projectPath_.isEmpty()) {
    // The answer is known, yet it comes on a later turn like any other load's, so the first
    // frame shows "Loading report" and a newer load still overtakes it.
    task_.restart(
        QUuid::createUuid().toString().toStdString(), [](const CancellationToken&) { return true; },
        [this](bool) { applyResult(std::nullopt, "The project location is unavailable."); });
    return;
  }
  const fs::path project = projectPath_.toStdString();
  Loader loader = loader_;
  // The work function captures copies of the path and the loader instead of this, because it runs
  // off the thread that owns the model. A fresh UUID gives two reloads of the same project
  // different keys.
  task_.restart(
      QUuid::createUuid().toString().toStdString(),
      [project, loader](const CancellationToken&) -> std::pair<std::optional<ReconstructionDiagnosticReport>,
                                                               std::optional<std::string>> {
        try {
          return {loader(project), std::nullopt};
        } catch (const DiagnosticReportLoaderError& error) {
          // The underlying cause goes to the log alone; the screen gets the error's description,
          // or a fixed sentence for other exceptions.
          Logger("diagnostics", "report").notice("Diagnostic report not built: " + error.underlying());
          return {std::nullopt, error.description()};
        } catch (const std::exception& error) {
          Logger("diagnostics", "report").error(std::string("Diagnostic report not built: ") + error.what());
          return {std::nullopt, "The saved report couldn\u2019t be opened. Try again to rebuild it."};
        }
      },
      [this](std::pair<std::optional<ReconstructionDiagnosticReport>, std::optional<std::string>> result) {
        applyResult(std::move(result.first), std::move(result.second));
      });
}

void DiagnosticReportModel::applyResult(std::optional<ReconstructionDiagnosticReport> report,
                                        std::optional<std::string> message) {
  report_ = std::move(report);
  errorMessage_ = message ? text(*message) : QString();
  // The path can be emptied while a load runs, so a report that arrives after that still ends in
  // "unavailable".
  if (report_ && !projectPath_.isEmpty()) {
    phase_ = QStringLiteral("report");
    // The report view starts without a choice; coming on screen picks the first capture with
    // something to tell.
    const int first = firstShownSourceIndex(*report_);
    selectedSourceID_ = first < 0 ? QString() : text(report_->sources[static_cast<std::size_t>(first)].id);
  } else {
    phase_ = QStringLiteral("unavailable");
    // A loader may return no report without throwing, which leaves no message; this sentence fills
    // the gap.
    if (errorMessage_.isEmpty()) errorMessage_ = QStringLiteral("Try again to create a new report.");
  }
  // Runs after the selection is set and before the signals, so bindings that read previews on
  // selectionChanged find the new cards.
  refreshPreviews();
  emit stateChanged();
  emit selectionChanged();
}

QVariantMap DiagnosticReportModel::header() const {
  if (!report_) return {};
  const auto outcome = outcomeCardLook(*report_);
  const auto training = trainingCardLook(*report_);
  return {{"title", text(report_->title)},
          {"summary", text(report_->summary)},
          {"outcomeSymbol", text(outcome.symbol)},
          {"outcomeColor", text(stateColorName(outcome.color))},
          {"recommendationTitle", text(report_->recommendationTitle)},
          {"trainingBody", text(trainingCardBody(*report_))},
          {"trainingSymbol", text(training.symbol)},
          {"trainingColor", text(stateColorName(training.color))}};
}

QVariantList DiagnosticReportModel::sources() const {
  QVariantList list;
  if (report_)
    for (const auto& source : report_->sources) list.push_back(sourceValue(source));
  return list;
}

// The id is stored as given. shownSourceIndex() decides which source it stands for, both here
// through refreshPreviews() and in shownSource().
void DiagnosticReportModel::setSelectedSourceID(const QString& id) {
  if (id == selectedSourceID_) return;
  selectedSourceID_ = id;
  refreshPreviews();
  emit selectionChanged();
}

QVariantMap DiagnosticReportModel::shownSource() const {
  if (!report_) return {};
  const int index = shownSourceIndex(*report_, selectedSourceID_.toStdString());
  if (index < 0) return {};
  return sourceValue(report_->sources[static_cast<std::size_t>(index)]);
}

QString DiagnosticReportModel::placeCountText() const {
  // previews_ holds both kinds of card, so the issue count is what remains after the left-out
  // files: 5 cards with 2 left out are passed on as 3 and 2.
  return text(reportCountText(static_cast<std::size_t>(previews_.size() - leftOutCount_),
                              static_cast<std::size_t>(leftOutCount_)));
}

void DiagnosticReportModel::refreshPreviews() {
  // The cache compares positions, not ids, so two ids that resolve to the same source share one
  // set of cards. An index of -1 is let through so that the lists are cleared.
  const int index = report_ ? shownSourceIndex(*report_, selectedSourceID_.toStdString()) : -1;
  // The previews are made once per shown source, not on every read.
  if (index == previewsSource_ && index != -1) return;
  previewsSource_ = index;
  previews_.clear();
  leftOutCount_ = 0;
  if (index < 0) return;
  const fs::path project = projectPath_.toStdString();
  const ReconstructionDiagnosticReport::Source& source = report_->sources[static_cast<std::size_t>(index)];
  for (const auto& preview : issuePreviews(source)) {
    QVariantList items;
    for (const auto& item : preview.contextItems) {
      // A photo without a file keeps its place in the list with an empty path, and the motion
      // preview's load() skips it later.
      const auto file = motionPhotoFile(project, item.thumbnailRelativePath);
      items.push_back(QVariantMap{{"id", text(item.id)},
                                  {"path", file ? QString::fromStdString(file->string()) : QString()},
                                  {"isFocus", preview.focusItemIDs.contains(item.id)}});
    }
    previews_.push_back(QVariantMap{{"kind", QStringLiteral("issue")},
                                    {"id", text(preview.id)},
                                    {"location", text(preview.location)},
                                    {"photoNames", text(preview.photoNames)},
                                    {"title", text(preview.diagnosis.title)},
                                    {"explanation", text(preview.diagnosis.explanation)},
                                    {"action", text(preview.diagnosis.action)},
                                    {"accessibilityLabel", text(issueCardAccessibilityLabel(preview))},
                                    {"accessibilityValue", text(issueCardAccessibilityValue(preview))},
                                    {"items", items}});
  }
  // After the places: the files that never reached the steps that place photos.
  for (const auto& file : leftOutFiles(source)) {
    previews_.push_back(QVariantMap{
        {"kind", QStringLiteral("leftOut")},
        {"id", text(file.id)},
        {"name", text(file.name)},
        {"reason", text(file.reason)},
        {"explanation", text(file.explanation)},
        {"action", text(file.action)},
        {"accessibilityLabel", text(leftOutFileAccessibilityLabel(file))}});
    ++leftOutCount_;
  }
}

// Motion preview --------------------------------------------------------------------------------

DiagnosticMotionPreviewModel::DiagnosticMotionPreviewModel(QObject* parent)
    : QObject(parent),
      loader_(TestingOverride<DiagnosticMotionPreviewModel, ThumbnailLoader>::orDefault(mediaThumbnailLoader())),
      task_(queuedOn(this)) {}

// As above, the task goes first because its callback writes to frames_ and activeIndex_.
DiagnosticMotionPreviewModel::~DiagnosticMotionPreviewModel() { task_.reset(); }

void DiagnosticMotionPreviewModel::setThumbnailLoaderForTesting(ThumbnailLoader loader) {
  TestingOverride<DiagnosticMotionPreviewModel, ThumbnailLoader>::set(std::move(loader));
}

DiagnosticMotionPreviewModel::ThumbnailLoader mediaThumbnailLoader() {
  return [](const fs::path& file, const std::optional<fs::path>& access, double w, double h, double s) {
    return thumbnail(file, access, w, h, s);
  };
}

void DiagnosticMotionPreviewModel::setItems(const QVariantList& items) {
  // The joined ids, in order, are the identity of a photo set: the same photos in another order
  // count as new, while paths and focus marks play no part.
  const auto key = [](const QVariantList& list) {
    QStringList ids;
    for (const auto& value : list) ids.push_back(value.toMap().value("id").toString());
    return ids.join('|');
  };
  // A task without a key also triggers a load, so a first call with an empty list is not skipped
  // just because it equals the initial empty items_. The comparison must come before items_ is
  // overwritten.
  const bool reload = key(items) != key(items_) || task_.key() == std::nullopt;
  items_ = items;
  emit itemsChanged();
  if (reload) load();
}

// Only stores the value. load() copies it when it runs, so the change reaches the thumbnails with
// the next load; the same holds for the pixel scale.
void DiagnosticMotionPreviewModel::setAccessPath(const QString& path) {
  if (path == accessPath_) return;
  accessPath_ = path;
  emit itemsChanged();
}

void DiagnosticMotionPreviewModel::setPixelScale(double scale) {
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // scales.
  if (!(scale > 0) || scale == pixelScale_) return;
  pixelScale_ = scale;
  emit itemsChanged();
}

void DiagnosticMotionPreviewModel::load() {
  // The old frames go at once, so the view does not show the previous issue's photos while the
  // worker runs.
  frames_.clear();
  activeIndex_ = 0;
  emit framesChanged();
  emit activeIndexChanged();
  QStringList ids;
  // A plain copy of the items for the worker, which must not read items_ while the model's own
  // thread may replace it.
  std::vector<Frame> wanted;
  for (const auto& value : items_) {
    const QVariantMap map = value.toMap();
    ids.push_back(map.value("id").toString());
    wanted.push_back({map.value("id").toString().toStdString(), map.value("path").toString(), map.value("isFocus").toBool()});
  }
  const std::optional<fs::path> access =
      accessPath_.isEmpty() ? std::nullopt : std::optional<fs::path>(accessPath_.toStdString());
  task_.restart(
      ids.join('|').toStdString(),
      [wanted = std::move(wanted), access, scale = pixelScale_, loader = loader_](const CancellationToken& token) {
        std::vector<Frame> frames;
        for (const Frame& frame : wanted) {
          // Cancellation is checked between photos, so a thumbnail already being loaded is
          // finished first.
          if (token.isCancelled()) break;
          if (frame.path.isEmpty()) continue;
          // The image is only tested here, not kept: a photo that cannot be loaded drops out, and
          // frameCount() can be lower than the number of items.
          if (!loader(frame.path.toStdString(), access, 720, 420, scale)) continue;
          frames.push_back(frame);
        }
        return frames;
      },
      [this](std::vector<Frame> frames) {
        frames_ = std::move(frames);
        activeIndex_ = 0;
        // The first focus photo among those that loaded becomes active, or the first photo if none
        // is marked. With A, B (focus) and C where A failed, the frames are B and C and the active
        // index is 0, not 1.
        for (std::size_t i = 0; i < frames_.size(); ++i)
          if (frames_[i].isFocus) {
            activeIndex_ = static_cast<int>(i);
            break;
          }
        emit framesChanged();
        // Sent even if the index is still 0, because stack, counterText and the other derived
        // properties announce their changes through this signal.
        emit activeIndexChanged();
      });
}

QVariantList DiagnosticMotionPreviewModel::stack() const {
  QVariantList list;
  for (const auto& [index, depth] : motionStack(frameCount(), activeIndex_)) {
    const Frame& frame = frames_[static_cast<std::size_t>(index)];
    list.push_back(QVariantMap{{"index", index}, {"depth", depth}, {"path", frame.path}, {"isFocus", frame.isFocus}});
  }
  return list;
}

bool DiagnosticMotionPreviewModel::activeIsFocus() const {
  // The range check comes first because the index is 0 even when there are no frames to read.
  return activeIndex_ >= 0 && activeIndex_ < frameCount() && frames_[static_cast<std::size_t>(activeIndex_)].isFocus;
}

QString DiagnosticMotionPreviewModel::counterText() const {
  // The index counts from 0 and the text from 1, so index 2 among 5 frames reads "3 of 5".
  return QStringLiteral("%1 of %2").arg(activeIndex_ + 1).arg(frameCount());
}

QString DiagnosticMotionPreviewModel::accessibilityValue() const {
  return text(motionAccessibilityValue(activeIndex_, frameCount(), activeIsFocus()));
}

void DiagnosticMotionPreviewModel::step(int direction) {
  const int next = motionStep(activeIndex_, direction, frameCount());
  // A step that lands on the same photo sends no signal.
  if (next == activeIndex_) return;
  activeIndex_ = next;
  emit activeIndexChanged();
}

QVariantMap DiagnosticLayout::columns(double width, double minimum, double maximum, double spacing) const {
  const AdaptiveColumns columns = adaptiveColumns(width, minimum, maximum, spacing);
  return {{"count", columns.count}, {"columnWidth", columns.columnWidth}};
}

void useDiagnosticViews() {
  usePhotoViews();
  // Taking the address through a volatile variable makes the linker keep the registration code,
  // which a static library could otherwise drop because nothing else refers to it.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Diagnostics;
  (void)registration;
}

}  // namespace ot
