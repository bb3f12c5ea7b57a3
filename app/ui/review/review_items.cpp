/*
 * Paints the review's route, its 3D scene and its photos as Qt Quick items. The route and scene
 * items follow a shared review model through its signals; in the scene, pointer and key callbacks
 * also move camera_, and changed() then brings hit targets, signals and picture up to date
 * together. The photo item instead loads a thumbnail through a task keyed by its inputs, so
 * repeated property changes do not start the same load twice. Theme changes repaint the two drawn
 * views.
 */
#include "app/ui/review/review_items.h"

#include "app/ui/diagnostics/diagnostic_report_model.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "app/media/capture/thumbnails.h"
#include "app/ui/review/route_canvas.h"
#include "app/ui/shell/theme/tamrik_theme.h"

// Declared outside the namespace because the registration function is global; inside ot this would
// name a different function.
void qml_register_types_OrvaleTamrik_Review();

namespace ot {
namespace fs = std::filesystem;

namespace {
bool themeIsDark() { return TamrikTheme::instance()->dark(); }
}  // namespace

RouteCanvasItem::RouteCanvasItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(TamrikTheme::instance(), &TamrikTheme::schemeChanged, this, [this] { update(); });
}

void RouteCanvasItem::setReview(ReconstructionReviewModel* review) {
  if (review == review_) return;
  // The old model is disconnected before the pointer is replaced, or its later changes would go on
  // repainting this item.
  if (review_) disconnect(review_, nullptr, this, nullptr);
  review_ = review;
  if (review_) {
    connect(review_, &ReconstructionReviewModel::framesChanged, this, [this] { update(); });
    connect(review_, &ReconstructionReviewModel::selectionChanged, this, [this] { update(); });
  }
  emit reviewChanged();
  update();
}

void RouteCanvasItem::paint(QPainter* painter) {
  if (!review_) return;
  const auto& frames = review_->frameList();
  // The layout is worked out anew on each paint from the current frames and size, so no stored
  // layout has to be kept in step with either.
  drawRouteCanvas(*painter, size(), frames, review_->selectedFrameIdentifier(),
                  makeRouteLayout(frames, review_->displayFrame(), width(), height()), themeIsDark());
}

SparseSceneItem::SparseSceneItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), capture_(new SceneInteractionItem(this)) {
  setAntialiasing(true);
  // Puts the input item above its siblings at the default depth, so that it gets the pointer
  // first.
  capture_->setZ(1);
  connect(TamrikTheme::instance(), &TamrikTheme::schemeChanged, this, [this] { update(); });
  // Each callback that alters the view must end in changed(); otherwise the picture and the hit
  // targets would lag behind camera_. Ending a drag only tells camera_ that the gesture is over.
  SceneInteractionCallbacks& c = capture_->capture().callbacks;
  c.onPrimaryDragChanged = [this](QPointF t) {
    camera_.rotate(t.x(), t.y());
    changed();
  };
  c.onSecondaryDragChanged = [this](QPointF t) {
    camera_.secondaryDrag(t.x(), t.y(), size(),
                          review_ ? review_->navigationMode() : SceneNavigationMode::orbit);
    changed();
  };
  c.onPanDragChanged = [this](QPointF t) {
    camera_.pan(t.x(), t.y(), size());
    changed();
  };
  c.onDragEnded = [this] { camera_.dragEnded(); };
  c.onScroll = [this](double delta) {
    camera_.scroll(delta);
    changed();
  };
  c.onMagnify = [this](double m) {
    camera_.magnify(m);
    changed();
  };
  c.onKeyCommand = [this](SceneViewportKeyCommand command, double) {
    // Reset is the one command acted on here; movement keys arrive through onKeyMovement with
    // their time step.
    if (command == SceneViewportKeyCommand::reset) camera_.reset();
    changed();
  };
  c.onKeyMovement = [this](const std::set<SceneViewportKeyCommand>& commands, double dt, double multiplier) {
    camera_.keyMovement(commands, dt, multiplier);
    changed();
  };
  c.onHoverCameraID = [this](std::optional<std::int64_t> id) {
    camera_.hover(id);
    changed();
  };
  c.onSelectCameraID = [this](std::int64_t id) {
    camera_.select(id);
    changed();
  };
}

void SparseSceneItem::setReview(ReconstructionReviewModel* review) {
  if (review == review_) return;
  if (review_) disconnect(review_, nullptr, this, nullptr);
  review_ = review;
  // Without a review the camera gets a null reconstruction, so it does not keep the previous
  // model's.
  camera_.setReconstruction(review_ ? review_->reconstruction() : nullptr);
  if (review_) {
    lastResetToken_ = review_->resetToken();  // the first token does not reset
    // The handlers read review_ rather than the argument, which holds because setReview()
    // disconnects the old model first.
    connect(review_, &ReconstructionReviewModel::reconstructionChanged, this, [this] {
      camera_.setReconstruction(review_->reconstruction());
      changed();
    });
    connect(review_, &ReconstructionReviewModel::inputsChanged, this, [this] { changed(); });
    connect(review_, &ReconstructionReviewModel::resetTokenChanged, this, [this] {
      // Only a token that differs from the last one seen resets the view, so a repeated signal
      // leaves the person's viewpoint alone.
      if (review_->resetToken() == lastResetToken_) return;
      lastResetToken_ = review_->resetToken();
      camera_.reset();
      changed();
    });
  }
  emit reviewChanged();
  changed();
}

// Targets are refreshed before the signals go out, so that listeners find them matching the new
// view. previewChanged is sent only when the previewed id differs, which spares the preview a
// reload on each drag step; viewChanged and the repaint follow every time.
void SparseSceneItem::changed() {
  refreshTargets();
  const auto preview = camera_.previewCamera() ? std::optional(camera_.previewCamera()->id) : std::nullopt;
  if (preview != lastPreview_) {
    lastPreview_ = preview;
    emit previewChanged();
  }
  emit viewChanged();
  update();
}

// Targets are positions in the item's current size, so they go stale with each camera move or
// resize, and hovering or clicking would then hit the wrong camera.
void SparseSceneItem::refreshTargets() {
  capture_->setSize(size());
  capture_->capture().cameraTargets = camera_.hitTargets(size());
}

void SparseSceneItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  // The base class must see the change too: it emits the width and height signals that bindings
  // depend on.
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  refreshTargets();
}

void SparseSceneItem::paint(QPainter* painter) {
  drawSparseScene(*painter, size(), camera_, review_ ? review_->progress() : 0, themeIsDark());
}

QString SparseSceneItem::previewImageName() const {
  const auto* camera = camera_.previewCamera();
  if (!camera) return {};
  // The name shown is the person's own, while previewImagePath() looks the file up by the model's
  // name; the two must not be swapped.
  return QString::fromStdString(review_ ? photoDisplayName(review_->photoNames(), camera->imageName) : camera->imageName);
}

QString SparseSceneItem::previewImagePath() const {
  const auto* camera = camera_.previewCamera();
  return camera && review_ ? review_->previewImagePath(camera->imageName) : QString();
}

QString SparseSceneItem::previewAccessPath() const { return review_ ? review_->previewAccessPath() : QString(); }

QPointF SparseSceneItem::cameraPoint(qint64 id) const {
  for (const auto& target : camera_.hitTargets(size()))
    if (target.id == id) return target.point;
  // This point, outside the item, marks an id that has no target in the current view.
  return {-1, -1};
}

ReviewImageItem::ReviewImageItem(QQuickItem* parent) : QQuickPaintedItem(parent), task_(queuedOn(this)) {
  setAntialiasing(true);
  setVisible(true);
  // Each setter emits sourceChanged only for a new value, and this one connection turns them all
  // into a reload.
  connect(this, &ReviewImageItem::sourceChanged, this, &ReviewImageItem::reload);
}

void ReviewImageItem::setImagePath(const QString& path) {
  if (path == imagePath_) return;
  imagePath_ = path;
  emit sourceChanged();
}

void ReviewImageItem::setAccessPath(const QString& path) {
  if (path == accessPath_) return;
  accessPath_ = path;
  emit sourceChanged();
}

void ReviewImageItem::setTargetSize(const QSizeF& size) {
  if (size == targetSize_) return;
  targetSize_ = size;
  emit sourceChanged();
}

void ReviewImageItem::setFill(bool fill) {
  if (fill == fill_) return;
  fill_ = fill;
  emit sourceChanged();
}

void ReviewImageItem::setMissingIsFailure(bool value) {
  if (value == missingIsFailure_) return;
  missingIsFailure_ = value;
  emit sourceChanged();
}

// Sizes are cut to whole numbers, so going from 120.4 to 120.9 wide loads nothing new. "/a/b.jpg"
// without an access path at 120 by 80 gives "/a/b.jpg---120-80-fit". The fill and strict flags
// belong to the key so that switching them gets past the early return in reload().
std::string ReviewImageItem::loadIdentity() const {
  return (imagePath_.isEmpty() ? std::string("-") : imagePath_.toStdString()) + "-" +
         (accessPath_.isEmpty() ? std::string("-") : accessPath_.toStdString()) + "-" +
         std::to_string(static_cast<long long>(targetSize_.width())) + "-" +
         std::to_string(static_cast<long long>(targetSize_.height())) + "-" + (fill_ ? "fill" : "fit") +
         (missingIsFailure_ ? "-strict" : "");
}

double ReviewImageItem::displayScale() {
  // primaryScreen() needs a GUI application, so the cast comes first; without one, or without a
  // screen, the scale is 2.
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->devicePixelRatio() : 2;
}

void ReviewImageItem::setStatus(const QString& status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void ReviewImageItem::reload() {
  const std::string identity = loadIdentity();
  if (task_.key() == identity) return;
  // The old picture goes at once, so the previous photo is not shown under the new path while
  // loading.
  image_ = QImage();
  update();
  if (imagePath_.isEmpty()) {
    task_.reset();
    setStatus(missingIsFailure_ ? QStringLiteral("failed") : QStringLiteral("idle"));
    return;
  }
  setStatus(QStringLiteral("loading"));
  // The loader gets copies of the inputs, so a setter called meanwhile cannot alter a load under
  // way.
  const fs::path file = imagePath_.toStdString();
  const std::optional<fs::path> access =
      accessPath_.isEmpty() ? std::nullopt : std::optional<fs::path>(accessPath_.toStdString());
  const QSizeF target = targetSize_;
  const double scale = displayScale();
  task_.run(
      identity,
      [file, access, target, scale](const CancellationToken&) -> QImage {
        const ThumbnailImage picture = thumbnail(file, access, target.width(), target.height(), scale);
        if (!picture || !picture->isConsistent()) return {};
        // This constructor only wraps the thumbnail's pixels, four bytes each in rows without
        // padding. The deep copy below must be made while picture still holds them.
        QImage image(picture->rgba.data(), picture->width, picture->height, picture->width * 4,
                     QImage::Format_RGBA8888);
        return image.copy();  // the cache keeps its own pixels
      },
      [this](QImage image) {
        image_ = std::move(image);
        // A null image stands for any failed load, whether the thumbnail was absent or
        // inconsistent.
        setStatus(image_.isNull() ? QStringLiteral("failed") : QStringLiteral("shown"));
        update();
      });
}

void ReviewImageItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QSizeF imageSize = image_.size();
  const double sx = width() / imageSize.width(), sy = height() / imageSize.height();
  // The larger ratio covers the item and the smaller fits inside it. A 4000 by 3000 photo in a 200
  // by 200 item fills it at about 267 by 200, starting at x = -33, or fits at 200 by 150, starting
  // at y = 25.
  const double s = fill_ ? std::max(sx, sy) : std::min(sx, sy);
  const QSizeF drawn = imageSize * s;
  const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
  // In fill mode the target reaches past the item's edges, so the clip keeps the overhang off its
  // neighbours.
  painter->setClipRect(QRectF(0, 0, width(), height()));
  painter->drawImage(target, image_);
}

void useReviewViews() {
  useTamrikTheme();
  useDiagnosticViews();
  // Taking the address through a volatile keeps a reference to the registration function, so the
  // linker does not drop it from a static library as unused.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Review;
  (void)registration;
}

}  // namespace ot
