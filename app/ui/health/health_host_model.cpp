/*
 * Feeds reconstruction health results to QML and paints them as a score timeline and a camera map.
 * The host pulls its inputs from a review model, derives index-aligned and sorted helper lists
 * from the report, and keeps the filter, search and selection that the tile list and both painted
 * items read. Clicks in the timeline or the map go back through the host's select(), so all views
 * share one selection. The painted items repaint on revisionChanged, while the tile list is reset
 * or told that its selected role moved. Several lists hold pointers into the current report, so
 * replacing the report means rebuilding them.
 */
#include "app/ui/health/health_host_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>

#include "app/ui/review/disc_splatter.h"
#include "app/ui/review/review_items.h"
#include "app/ui/review/review_model.h"
#include "app/ui/shell/theme/palette.h"
#include "app/ui/shell/theme/tamrik_theme.h"

// Declared at global scope because the registration function lives there; inside namespace ot the
// name would refer to a different symbol.
void qml_register_types_OrvaleTamrik_Health();

namespace ot {
namespace fs = std::filesystem;
namespace {

// Passes the length along, so the view does not need to be null-terminated.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Looks up the palette on each call, so the result follows the current light or dark scheme. A
// caller that caches pixels drawn with these colors has to redraw them when the scheme changes, as
// the map does with overlayDark_.
QColor colorOf(HealthColor color) {
  const auto& palette = theme::palette(TamrikTheme::instance()->dark());
  switch (color) {
    case HealthColor::neutral: return theme::white(0.42);
    case HealthColor::red: return palette.systemRed;
    case HealthColor::orange: return palette.systemOrange;
    case HealthColor::green: return palette.systemGreen;
    case HealthColor::blue: return palette.systemBlue;
  }
  // Reached only for a value outside the enumerators; the result is then an invalid QColor.
  return {};
}

// Scales the alpha the color already has instead of replacing it: a color at alpha 0.5 with
// opacity 0.86 ends at 0.43.
QColor withAlpha(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

}  // namespace

// Host ---------------------------------------------------------------------------------------------

ReconstructionHealthHostModel::ReconstructionHealthHostModel(QObject* parent)
    : QObject(parent), frames_(new HealthFrameListModel(this)) {}

ReconstructionHealthHostModel::~ReconstructionHealthHostModel() = default;

QObject* ReconstructionHealthHostModel::review() const { return review_.data(); }

// An object of another type casts to null and so counts as clearing the review. Clearing stops
// further updates but leaves the last pulled report, names and reconstruction in place, because
// pullFromReview() returns early without a review.
void ReconstructionHealthHostModel::setReview(QObject* review) {
  auto* model = qobject_cast<ReconstructionReviewModel*>(review);
  if (model == review_) return;
  // Without this the previous review would go on triggering pulls after it has been replaced.
  if (review_) disconnect(review_, nullptr, this, nullptr);
  review_ = model;
  if (review_) {
    connect(review_, &ReconstructionReviewModel::healthReportChanged, this, &ReconstructionHealthHostModel::pullFromReview);
    connect(review_, &ReconstructionReviewModel::reconstructionChanged, this, &ReconstructionHealthHostModel::pullFromReview);
    connect(review_, &ReconstructionReviewModel::inputsChanged, this, &ReconstructionHealthHostModel::pullFromReview);
  }
  emit reviewChanged();
  pullFromReview();
}

// Runs for each of the three review signals, so one signal may find most inputs unchanged. The
// folder setters compare for themselves; the reconstruction and the report are compared here
// because their setters always store, emit and repaint.
void ReconstructionHealthHostModel::pullFromReview() {
  if (!review_) return;
  setProjectFolder(review_->projectFolder());
  setImageDirectory(review_->imageDirectory());
  if (review_->sharedReconstruction() != reconstruction_) setReconstruction(review_->sharedReconstruction());
  if (review_->photoNames() != photoNames_) setPhotoNames(review_->photoNames());
  if (review_->healthReport() != report_) setReport(review_->healthReport());
}

// Replaces the report and everything derived from it. The selection survives a new report only if
// its image ID is still present.
void ReconstructionHealthHostModel::setReport(std::optional<ReconstructionHealthReport> report) {
  report_ = std::move(report);
  // Lets the map notice a new report by comparing one number instead of the report's contents.
  ++reportGeneration_;
  // These lists are emptied together with the report change: timelineImages_ points into
  // report_->images, and foldedNames_ must match it index for index.
  foldedNames_.clear();
  timelineImages_.clear();
  suspicious_.clear();
  if (report_) {
    foldedNames_.reserve(report_->images.size());
    for (const auto& image : report_->images) {
      foldedNames_.push_back(foldedImageName(photoName(image.imageName)));
      timelineImages_.push_back(&image);
    }
    // The timeline runs in registration order. The stable sort keeps images with equal
    // registeredIndex in report order, so their positions do not change from one run to the next.
    std::stable_sort(timelineImages_.begin(), timelineImages_.end(),
                     [](const auto* a, const auto* b) { return a->registeredIndex < b->registeredIndex; });
    for (const auto& entry : report_->suspiciousImages) suspicious_.push_back(entry.imageID);
    // isSuspicious() does a binary search, which needs this order.
    std::sort(suspicious_.begin(), suspicious_.end());
  }
  // Drops a selection whose image is gone, so that the inspector and the tiles do not refer to an
  // ID the new report lacks.
  if (selected_ && (!report_ || std::none_of(report_->images.begin(), report_->images.end(),
                                             [&](const auto& image) { return image.imageID == *selected_; })))
    selected_.reset();
  emit reportChanged();
  emit selectionChanged();
  refilter();
  bump();
}

// Display names feed the folded search names, the inspector, the tiles and the map label, so a
// change recomputes the first and refreshes the rest.
void ReconstructionHealthHostModel::setPhotoNames(PhotoNames names) {
  if (names == photoNames_) return;
  photoNames_ = std::move(names);
  // foldedNames_ already has one entry per image from setReport(), so entries are overwritten in
  // place and keep their index.
  if (report_) {
    for (std::size_t i = 0; i < report_->images.size(); ++i)
      foldedNames_[i] = foldedImageName(photoName(report_->images[i].imageName));
  }
  emit reportChanged();
  emit selectionChanged();
  refilter();
  bump();
}

// Stores and announces without comparing, even when the same pointer comes in again;
// pullFromReview() does the comparison first.
void ReconstructionHealthHostModel::setReconstruction(std::shared_ptr<const SparseReconstruction> reconstruction,
                                                      QString loadError) {
  reconstruction_ = std::move(reconstruction);
  loadError_ = std::move(loadError);
  emit reconstructionChanged();
  bump();
}

// Tile paths and the inspector's path are resolved against this folder, so both are refreshed.
// There is no bump(), since neither the timeline nor the map draws file paths.
void ReconstructionHealthHostModel::setImageDirectory(std::optional<fs::path> folder) {
  if (folder == imageDirectory_) return;
  imageDirectory_ = std::move(folder);
  frames_->reset();
  emit selectionChanged();
}

void ReconstructionHealthHostModel::setProjectFolder(std::optional<fs::path> folder) {
  if (folder == projectFolder_) return;
  projectFolder_ = std::move(folder);
  emit reportChanged();
}

// Relies on suspicious_ being sorted, which setReport() ensures. It is called for each timeline
// point on every paint, so the lookup has to stay cheap.
bool ReconstructionHealthHostModel::isSuspicious(std::int64_t id) const {
  return std::binary_search(suspicious_.begin(), suspicious_.end(), id);
}

QString ReconstructionHealthHostModel::projectPath() const {
  return projectFolder_ ? QString::fromStdString(projectFolder_->string()) : QString();
}

// Yields an empty list without a report, otherwise five label and value cells in display order.
QVariantList ReconstructionHealthHostModel::summary() const {
  if (!report_) return {};
  const HealthSummary s = healthSummary(*report_);
  const auto cell = [](const char* label, const std::string& value) {
    return QVariantMap{{"label", label}, {"value", text(value)}};
  };
  return {cell("Overall", s.overall), cell("Photo Detail", s.photoDetail), cell("Camera Path", s.cameraPath),
          cell("Training Risk", s.trainingRisk), cell("Next Step", s.nextStep)};
}

// With a report, both text and color come from its overall pill; without one, both fall back to
// the overall score. The two getters must branch alike or the pill's color would contradict its
// text.
QString ReconstructionHealthHostModel::overallPillText() const {
  return report_ ? text(overallHealthPill(*report_).text) : text(scorePillText(overallScore()));
}
QString ReconstructionHealthHostModel::overallPillColor() const {
  return text(healthColorName(report_ ? overallHealthPill(*report_).color : scorePillColor(overallScore())));
}

void ReconstructionHealthHostModel::selectImage(double imageID) {
  select(imageID < 0 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(imageID)));
}

// The single route for changing the selection from tiles, timeline and map. The ID is not checked
// against the report, so a camera the report does not cover can be selected; the inspector is then
// empty.
void ReconstructionHealthHostModel::select(std::optional<std::int64_t> imageID) {
  if (imageID == selected_) return;
  selected_ = imageID;
  // Only the selected role changes here, so the tiles are updated without a model reset.
  frames_->selectionMoved();
  emit selectionChanged();
  bump();
}

std::optional<fs::path> ReconstructionHealthHostModel::imageFile(const ReconstructionImageHealth& image) const {
  return healthImageFile(imageDirectory_, image.imageName);
}

// Builds the whole detail panel as one map. It is empty when there is no report, no selection, or
// a selected ID that the report does not contain.
QVariantMap ReconstructionHealthHostModel::inspector() const {
  if (!report_ || !selected_) return {};
  const auto it = std::find_if(report_->images.begin(), report_->images.end(),
                               [&](const auto& image) { return image.imageID == *selected_; });
  if (it == report_->images.end()) return {};
  const ReconstructionImageHealth& image = *it;
  const auto connections = selectedConnections(*report_, image.imageID);
  const auto verdict = healthVerdict(image);
  QVariantList chips;
  for (const auto& chip : reasonChips(image))
    chips.push_back(QVariantMap{{"title", text(chip.title)}, {"color", text(healthColorName(chip.color))}});
  QVariantList metrics;
  // The connection count comes from the same list that supplies the link rows below, which keeps
  // the figure and the rows based on the same data.
  for (const auto& [label, value] : developerMetrics(image, connections.size()))
    metrics.push_back(QVariantMap{{"label", text(label)}, {"value", text(value)}});
  QStringList links;
  for (const auto& name : connectionRowNames(image, connections)) links << text(photoName(name));
  const auto file = imageFile(image);
  return {{"imageID", static_cast<double>(image.imageID)},
          {"name", text(photoName(image.imageName))},
          {"path", file ? QString::fromStdString(file->string()) : QString()},
          {"color", text(healthColorName(imageHealthColor(&image)))},
          {"score", image.healthScore},
          {"pillText", text(scorePillText(image.healthScore))},
          {"pillColor", text(healthColorName(scorePillColor(image.healthScore)))},
          {"chips", chips},
          {"verdictTitle", text(verdict.title)},
          {"verdictExplanation", text(verdict.explanation)},
          {"verdictSymbol", text(verdict.symbol)},
          {"facts", QVariantList{QVariantMap{{"label", "Useful detail"}, {"value", text(usefulDetailFact(image))}},
                                 QVariantMap{{"label", "Camera path"}, {"value", text(cameraPathLevel(image))}},
                                 QVariantMap{{"label", "Best action"}, {"value", text(bestAction(image))}}}},
          {"poseJump", image.poseJumpFromPrevious.has_value() || image.poseJumpToNext.has_value()},
          {"links", links},
          {"metrics", metrics}};
}

QString ReconstructionHealthHostModel::frameFilter() const { return text(frameFilterName(filter_)); }

// An unknown name is ignored and the current filter stays. A real change also collapses the list
// to its short form, so showing all frames does not carry over to the new set of matches.
void ReconstructionHealthHostModel::setFrameFilter(const QString& name) {
  const auto filter = frameFilterFromName(name.toStdString());
  if (!filter || *filter == filter_) return;
  filter_ = *filter;
  showAll_ = false;
  refilter();
}

void ReconstructionHealthHostModel::setSearchText(const QString& value) {
  if (value == searchText_) return;
  searchText_ = value;
  showAll_ = false;
  refilter();
}

// Only the number of visible rows changes, not which images match, so the tiles are reset without
// filtering again.
void ReconstructionHealthHostModel::setShowAllFrames(bool showAll) {
  if (showAll == showAll_) return;
  showAll_ = showAll;
  frames_->reset();
  emit browserChanged();
}

QVariantList ReconstructionHealthHostModel::filters() const {
  QVariantList list;
  for (const auto filter : {HealthFrameFilter::problem, HealthFrameFilter::all, HealthFrameFilter::weak,
                            HealthFrameFilter::bridge, HealthFrameFilter::poseJump})
    list.push_back(QVariantMap{{"name", text(frameFilterName(filter))}, {"title", text(frameFilterTitle(filter))}});
  return list;
}

QString ReconstructionHealthHostModel::browserTitle() const { return text(ot::browserTitle(filter_)); }

// An empty string tells QML to show no paging button. The choice depends on the number of matches
// and on whether all are shown.
QString ReconstructionHealthHostModel::pagingButtonName() const {
  switch (pagingButton(matching_.size(), showAll_)) {
    case PagingButton::none: return {};
    case PagingButton::showMore: return QStringLiteral("showMore");
    case PagingButton::showLess: return QStringLiteral("showLess");
  }
  return {};
}

QAbstractListModel* ReconstructionHealthHostModel::frames() const { return frames_; }

// Rebuilds the matches for the current report, filter and search text. It must run after the
// report or the folded names change, because both are inputs here.
void ReconstructionHealthHostModel::refilter() {
  matching_.clear();
  // foldedNames_ is passed along so that names are folded once per report or name change, not on
  // each keystroke in the search field.
  if (report_) matching_ = filterHealthImages(*report_, filter_, searchText_.toStdString(), &foldedNames_);
  frames_->reset();
  emit browserChanged();
}

// Signals that something painted has changed. The timeline and the map repaint on this signal, so
// a new setter that affects their look has to call it.
void ReconstructionHealthHostModel::bump() {
  ++revision_;
  emit revisionChanged();
}

// Browser tiles -------------------------------------------------------------------------------------

HealthFrameListModel::HealthFrameListModel(ReconstructionHealthHostModel* host) : QAbstractListModel(host), host_(host) {}

// The list is flat: a valid parent has no children, as Qt expects of a list model.
int HealthFrameListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

// rows_ is a cached count that changes only between the begin and end calls, so views never see it
// move without notice. It has to be refreshed whenever matchingImages() changes, because data()
// uses it as its bound.
void HealthFrameListModel::reset() {
  beginResetModel();
  rows_ = static_cast<int>(visibleFrameCount(host_->matchingImages().size(), host_->showAllFrames()));
  endResetModel();
}

// Covers every row because the previously selected row is not known here; naming just selectedRole
// spares views from reloading images and text. With zero rows there is no valid index range to
// report.
void HealthFrameListModel::selectionMoved() {
  if (rows_ > 0) emit dataChanged(index(0), index(rows_ - 1), {selectedRole});
}

QVariant HealthFrameListModel::data(const QModelIndex& index, int role) const {
  // Row numbers are checked against the visible count, which may be smaller than the number of
  // matches while the list is collapsed.
  if (!index.isValid() || index.row() >= rows_) return {};
  const ReconstructionImageHealth& image = *host_->matchingImages()[static_cast<std::size_t>(index.row())];
  switch (role) {
    case imageIDRole: return static_cast<double>(image.imageID);
    case nameRole: return text(host_->photoName(image.imageName));
    case pathRole: {
      const auto file = host_->imageFile(image);
      return file ? QString::fromStdString(file->string()) : QString();
    }
    case pillTextRole: return text(tilePillText(image));
    case colorNameRole: return text(healthColorName(imageHealthColor(&image)));
    case reasonRole: return text(reasonSummary(image));
    case suspiciousRole: return host_->isSuspicious(image.imageID);
    // With no selection the comparison of the empty optional with an ID is false, so no tile is
    // marked.
    case selectedRole: return host_->selectedImageID() == image.imageID;
    default: return {};
  }
}

QHash<int, QByteArray> HealthFrameListModel::roleNames() const {
  return {{imageIDRole, "imageID"},  {nameRole, "name"},         {pathRole, "path"},
          {pillTextRole, "pillText"}, {colorNameRole, "colorName"}, {reasonRole, "reasonSummary"},
          {suspiciousRole, "isSuspicious"}, {selectedRole, "isSelected"}};
}

// Timeline -----------------------------------------------------------------------------------------

HealthTimelineItem::HealthTimelineItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAntialiasing(true);
}

// Disconnecting first keeps the old host from repainting this item. The update at the end also
// clears what the old host had drawn when the new one is null.
void HealthTimelineItem::setHost(ReconstructionHealthHostModel* host) {
  if (host == host_) return;
  if (host_) disconnect(host_, nullptr, this, nullptr);
  host_ = host;
  if (host_) connect(host_, &ReconstructionHealthHostModel::revisionChanged, this, [this] { update(); });
  emit hostChanged();
  update();
}

// Draws from back to front: suspicious dots, the selection line, the score curve, then the guide
// lines. Each point matches the image at the same index, so scores must keep the order of
// timelineImages().
void HealthTimelineItem::paint(QPainter* painter) {
  if (!host_) return;
  const auto& images = host_->timelineImages();
  if (images.empty()) return;
  const double w = width(), h = height();
  std::vector<double> scores;
  scores.reserve(images.size());
  for (const auto* image : images) scores.push_back(image->healthScore);
  const auto points = timelinePoints(scores, w, h);
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Thousands of short strokes: blended straight into the item's pixels where it can.
  DiscSplatter splatter(*painter);
  const QColor dot = withAlpha(colorOf(HealthColor::red), 0.95);
  std::optional<double> selectedX;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (host_->isSuspicious(images[i]->imageID)) splatter.disc(QPointF(points[i].x, points[i].y), 3, dot);
    if (host_->selectedImageID() == images[i]->imageID) selectedX = points[i].x;
  }
  if (selectedX) splatter.segment(QPointF(*selectedX, 24), QPointF(*selectedX, h - 14), 1.5, theme::white(0.9));
  const QColor line = theme::white(0.55);
  // Up to two points per pixel are drawn as single strokes. At width 300 that means 600 points;
  // the 601st switches to the column form. The max keeps the limit at two points for a very narrow
  // item.
  if (points.size() <= 2 * static_cast<std::size_t>(std::max(w, 1.0))) {
    for (std::size_t i = 1; i < points.size(); ++i)
      splatter.segment(QPointF(points[i - 1].x, points[i - 1].y), QPointF(points[i].x, points[i].y), 1.5, line);
  } else {
    // More points than pixels: per pixel column the line covers the span of its points, so the
    // column's extent and the joins between columns draw the very same pixels.
    struct Column {
      // first and last are the y values where the curve enters and leaves the column, low and high
      // its smallest and largest y. For y values 40, 10, 70, 30 the column is joined at 40, covers
      // 10 to 70, and continues from 30.
      double first = 0, last = 0, low = 0, high = 0, x = 0;
      bool used = false;
    };
    // Two spare columns cover the largest index the clamp below allows: at width 300 that is 301,
    // and there are 302 columns. At width 300.5 it is also 301, with 303 columns.
    std::vector<Column> columns(static_cast<std::size_t>(std::ceil(w)) + 2);
    for (const auto& point : points) {
      auto& c = columns[static_cast<std::size_t>(std::clamp(point.x, 0.0, w + 1))];
      if (!c.used) {
        c = {point.y, point.y, point.y, point.y, point.x, true};
      } else {
        c.last = point.y;
        c.low = std::min(c.low, point.y);
        c.high = std::max(c.high, point.y);
      }
    }
    const Column* previous = nullptr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      // Columns without points are skipped, so the next join spans the gap instead of dropping to
      // zero.
      if (!c.used) continue;
      const double x = static_cast<double>(i) + 0.5;
      if (previous) splatter.segment(QPointF(previous->x, previous->last), QPointF(x, c.first), 1.5, line);
      splatter.segment(QPointF(x, c.low), QPointF(x, c.high), 1.5, line);
      // Replaces the first point's x with the column centre, so that the next join starts exactly
      // where this column's stroke was drawn.
      columns[i].x = x;
      previous = &columns[i];
    }
  }
  for (const double score : {0.4, 0.7, 0.9}) {
    const double y = timelineScoreY(score, h);
    splatter.segment(QPointF(12, y), QPointF(w - 12, y), 1, theme::white(0.1));
  }
}

// Uses the same width and image count as paint(), so a click maps to the image drawn at that
// position. If no index comes back, the selection stays.
void HealthTimelineItem::clickAt(double x) {
  if (!host_) return;
  const auto& images = host_->timelineImages();
  if (const auto index = timelineIndexAt(x, width(), images.size())) host_->select(images[*index]->imageID);
}

// The press has to be accepted, because Qt Quick sends the release, which does the selecting, only
// to an item that accepted the press.
void HealthTimelineItem::mousePressEvent(QMouseEvent* event) { event->accept(); }
void HealthTimelineItem::mouseReleaseEvent(QMouseEvent* event) { clickAt(event->position().x()); }

// Map ------------------------------------------------------------------------------------------------

HealthMapItem::HealthMapItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  setAntialiasing(true);
}

// Besides repainting on each revision, a changed reconstruction is passed on as sceneChanged,
// since hasScene() depends on it.
void HealthMapItem::setHost(ReconstructionHealthHostModel* host) {
  if (host == host_) return;
  if (host_) disconnect(host_, nullptr, this, nullptr);
  host_ = host;
  if (host_) {
    connect(host_, &ReconstructionHealthHostModel::revisionChanged, this, [this] { update(); });
    connect(host_, &ReconstructionHealthHostModel::reconstructionChanged, this, &HealthMapItem::sceneChanged);
  }
  emit hostChanged();
  emit sceneChanged();
  update();
}

// A reconstruction with neither cameras nor points counts as no scene; the map then shows just its
// grid.
bool HealthMapItem::hasScene() const {
  const SparseReconstruction* model = host_ ? host_->reconstruction() : nullptr;
  return model && (!model->cameras.empty() || !model->points.empty());
}

// Paints the slow part, grid and point cloud, into a cached image. The image is sized in device
// pixels, while its pixel ratio lets the drawing code keep using item coordinates.
void HealthMapItem::paintLayer(const QSize& size, qreal ratio) {
  const SparseReconstruction* model = host_ ? host_->reconstruction() : nullptr;
  layer_ = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
  layer_.setDevicePixelRatio(ratio);
  layer_.fill(Qt::black);
  QPainter painter(&layer_);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double w = size.width(), h = size.height();
  painter.setPen(QPen(theme::white(0.055), 1));
  for (int k = 0;; ++k) {
    // Each diagonal drops by h while moving right by h, so the first starts at -h to reach the
    // lower left corner. For 300 by 200 the starts run from -200 to 460, which makes 16 lines.
    const double x = -h + 44.0 * k;
    if (x > w + h) break;
    painter.drawLine(QPointF(x, 0), QPointF(x + h, h));
  }
  painter.setPen(QPen(theme::white(0.045), 1));
  for (int k = 0;; ++k) {
    const double y = 44.0 * k;
    if (y > h) break;
    painter.drawLine(QPointF(0, y), QPointF(w, y));
  }
  if (model && hasScene()) {
    const MapFrame frame = mapFrame(*model, w, h);
    // A million points: blended straight into the layer's pixels.
    DiscSplatter splatter(painter);
    for (const auto& point : model->points) {
      const auto [px, py] = frame.project(point.position);
      // The low opacity makes dense areas stand out: one point covers 0.22 of the background, two
      // on the same spot about 0.39.
      splatter.disc(QPointF(px, py), 0.75,
                    QColor::fromRgbF(float(point.color[0]), float(point.color[1]), float(point.color[2]), 0.22f));
    }
  }
  // Records what the layer was painted for; paint() compares these values to decide whether it can
  // be reused.
  layerModel_ = model;
  layerSize_ = QSizeF(size);
  ++layerPaints_;
}

void HealthMapItem::paint(QPainter* painter) {
  const QSizeF size(width(), height());
  const SparseReconstruction* model = host_ ? host_->reconstruction() : nullptr;
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // The overlay starts as a copy of the layer, so a repainted layer also invalidates it.
  if (layer_.isNull() || layerModel_ != model || layerSize_ != size || layer_.devicePixelRatio() != ratio) {
    paintLayer(size.toSize(), ratio);
    overlay_ = QImage();
  }
  // drawOverlay() dereferences both the model and the host, so it must not be reached without
  // them.
  if (!model || !hasScene() || !host_) {
    painter->drawImage(QPointF(0, 0), layer_);
    return;
  }
  // The path, the bands and every marker in its resting look change only with the report (and
  // the scheme); a new selection draws just its marker over them.
  const bool dark = TamrikTheme::instance()->dark();
  if (overlay_.isNull() || overlayReport_ != host_->reportGeneration() || overlayDark_ != dark) {
    // Painting on a copy leaves the layer free of markers, so a new report or scheme redraws only
    // the overlay and not the point cloud.
    overlay_ = layer_.copy();
    QPainter layerPainter(&overlay_);
    drawOverlay(layerPainter, *model, size, false);
    overlayReport_ = host_->reportGeneration();
    overlayDark_ = dark;
  }
  painter->drawImage(QPointF(0, 0), overlay_);
  drawOverlay(*painter, *model, size, true);
}

// Works in two passes. With selectedOnly false it draws the path, bad segments and all markers for
// the cached overlay; with true it draws just the highlighted marker and its name, fresh on each
// paint.
void HealthMapItem::drawOverlay(QPainter& painter, const SparseReconstruction& scene, QSizeF size,
                                bool selectedOnly) const {
  const SparseReconstruction* model = &scene;
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double w = size.width(), h = size.height();
  const MapFrame frame = mapFrame(*model, w, h);
  // Stands in when there is no report, so the code below needs no separate case and cameras are
  // simply drawn without health data.
  static const ReconstructionHealthReport empty;
  const ReconstructionHealthReport& report = host_->report() ? *host_->report() : empty;
  const HealthImageTable table = healthImageTable(report);
  // Gives null for a camera whose ID the report does not list, so callers have to allow for a
  // missing image.
  const auto imageOf = [&](std::size_t camera) -> const ReconstructionImageHealth* {
    const auto it = table.find(model->cameras[camera].id);
    return it == table.end() ? nullptr : it->second;
  };
  const auto at = [&](std::size_t camera) {
    const auto [x, y] = frame.project(model->cameras[camera].position);
    return QPointF(x, y);
  };
  const auto selected = host_->selectedImageID();
  if (selectedOnly) {
    if (!selected) return;
    for (std::size_t camera = 0; camera < model->cameras.size(); ++camera) {
      if (model->cameras[camera].id != *selected) continue;
      const QPointF p = at(camera);
      if (p.x() < 0 || p.x() > w || p.y() < 0 || p.y() > h) continue;
      const auto* image = imageOf(camera);
      const QColor color = colorOf(imageHealthColor(image));
      const double r = mapMarkerRadius(true, image);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(p, r, r);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(theme::white(0.95), 1.8));
      painter.drawEllipse(p, r + 2, r + 2);
      if (image) {
        QFont font = painter.font();
        font.setPixelSize(TamrikTheme::instance()->captionSize());
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QFontMetricsF metrics(font);
        // Centres the text vertically 14 above the marker. drawText takes a baseline: with ascent
        // 12 and descent 4 it lies at y - 10, and the text spans y - 22 to y - 6.
        painter.drawText(QPointF(p.x() + 8, p.y() - 14 + (metrics.ascent() - metrics.descent()) / 2),
                         text(host_->photoName(image->imageName)));
      }
    }
    return;
  }
  const auto order = orderedCameras(*model, table);
  DiscSplatter splatter(painter);
  // Each stretch takes its color and weight from the camera it leads to, so a pose inconsistency
  // shows as a thick line into the affected camera.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto* image = imageOf(order[i]);
    const bool heavy = image && std::find(image->reasonCodes.begin(), image->reasonCodes.end(),
                                          ReconstructionHealthReasonCode::localPoseInconsistency) != image->reasonCodes.end();
    splatter.segment(at(order[i - 1]), at(order[i]), heavy ? 2.8 : 1.4, withAlpha(colorOf(imageHealthColor(image)), 0.74));
  }
  if (!order.empty()) {
    painter.setPen(QPen(withAlpha(colorOf(HealthColor::red), 0.42), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const auto& segment : report.badSegments) {
      QPolygonF band;
      for (const std::size_t camera : order) {
        const auto* image = imageOf(camera);
        // Both ends of the range are included: a segment from 4 to 6 gathers the cameras with
        // registered index 4, 5 and 6, in path order.
        if (image && image->registeredIndex >= segment.startIndex && image->registeredIndex <= segment.endIndex)
          band << at(camera);
      }
      // A single point gives no line, so a band needs at least two matched cameras.
      if (band.size() >= 2) painter.drawPolyline(band);
    }
  }
  for (const std::size_t camera : order) {
    const QPointF p = at(camera);
    // Markers are left out by their centre; the path strokes above are still drawn toward cameras
    // outside the item.
    if (p.x() < 0 || p.x() > w || p.y() < 0 || p.y() > h) continue;
    const auto* image = imageOf(camera);
    const QColor color = colorOf(imageHealthColor(image));
    const double r = mapMarkerRadius(false, image);
    splatter.disc(p, r, withAlpha(color, 0.86));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(color, 0.28), 1));
    painter.drawEllipse(p, r + 2, r + 2);
  }
}

// Builds the frame from the item's current size, as painting does, so that hit testing agrees with
// the drawn markers. The camera's ID doubles as the image ID used for selection.
void HealthMapItem::clickAt(double x, double y) {
  const SparseReconstruction* model = host_ ? host_->reconstruction() : nullptr;
  if (!model) return;
  const MapFrame frame = mapFrame(*model, width(), height());
  if (const auto camera = mapCameraAt(*model, frame, x, y)) host_->select(model->cameras[*camera].id);
}

void HealthMapItem::mousePressEvent(QMouseEvent* event) { event->accept(); }
void HealthMapItem::mouseReleaseEvent(QMouseEvent* event) { clickAt(event->position().x(), event->position().y()); }

}  // namespace ot

namespace ot {

// Taking the function's address makes the linker keep the QML type registration, which nothing
// else here refers to. The volatile variable stops the compiler from dropping that reference; the
// function itself is not called.
void useHealthViews() {
  useReviewViews();
  volatile auto registration = &qml_register_types_OrvaleTamrik_Health;
  (void)registration;
}

}  // namespace ot
