/*
 * Decodes a photo in the background when one of its inputs changes and paints the newest result.
 * The setters for the source, access path and pixel bound end in reload(), which copies the
 * inputs, hands a decode to task_ and gets the picture back through setImage(), which schedules
 * paint(). The fill and log category setters leave the load alone. Decodes run on workers, so the
 * process-wide test loader is read and written under one mutex.
 */
#include "app/ui/photos/photo_thumbnail_item.h"

#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/common/logger.h"
#include "app/platform/bundle_info.h"
#include "app/platform/local_file_url.h"
#include "app/ui/shell/theme/tamrik_theme.h"

extern void qml_register_types_OrvaleTamrik_Photos();

namespace ot {
namespace fs = std::filesystem;

namespace {

std::mutex& loaderMutex() {
  static std::mutex mutex;
  return mutex;
}

PhotoThumbnailItem::Loader& testLoader() {
  static PhotoThumbnailItem::Loader loader;
  return loader;
}

ThumbnailImage runLoader(const fs::path& file, const std::optional<fs::path>& access, double width, double height,
                         double scale) {
  // Copied under the lock but called after its release, so a slow decode does not block other
  // workers and keeps its loader when a test swaps it.
  PhotoThumbnailItem::Loader loader;
  {
    std::lock_guard lock(loaderMutex());
    loader = testLoader();
  }
  if (loader) return loader(file, access, width, height, scale);
  return thumbnail(file, access, width, height, scale);
}

}  // namespace

QImage photoThumbnailImage(const ThumbnailImage& picture) {
  if (!picture || !picture->isConsistent()) return {};
  // Borrows the thumbnail's bytes, four per pixel with no row padding, so this view must not
  // outlive the picture.
  const QImage view(picture->rgba.data(), picture->width, picture->height, picture->width * 4,
                    QImage::Format_RGBA8888);
  return view.copy();  // the cache keeps its own pixels
}

PhotoThumbnailItem::PhotoThumbnailItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), task_(queuedOn(this)) {
  setAntialiasing(true);
}

void PhotoThumbnailItem::setLoaderForTesting(Loader loader) {
  std::lock_guard lock(loaderMutex());
  testLoader() = std::move(loader);
}

fs::path PhotoThumbnailItem::localPath(const QString& source) { return localFilePath(source); }

void PhotoThumbnailItem::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  reload();
}

void PhotoThumbnailItem::setAccessPath(const QString& path) {
  if (path == accessPath_) return;
  accessPath_ = path;
  emit sourceChanged();
  reload();
}

void PhotoThumbnailItem::setRequestSize(const QSizeF& size) {
  if (size == requestSize_) return;
  requestSize_ = size;
  emit sourceChanged();
  reload();
}

void PhotoThumbnailItem::setPixelScale(double scale) {
  if (scale == pixelScale_) return;
  pixelScale_ = scale;
  emit sourceChanged();
  reload();
}

void PhotoThumbnailItem::setFill(bool fill) {
  if (fill == fill_) return;
  fill_ = fill;
  emit fillChanged();
  update();
}

void PhotoThumbnailItem::setLogCategory(const QString& category) {
  if (category == logCategory_) return;
  logCategory_ = category;
  emit logCategoryChanged();
}

std::string PhotoThumbnailItem::loadIdentity() const {
  // Only the longer side counts: 384 x 200 and 384 x 384 at scale 2 both give 768, hence the same
  // identity. The clamp keeps llround in range, and a product that is not finite counts as 0.
  const double pixels = std::max(requestSize_.width(), requestSize_.height()) * pixelScale_;
  return localPath(source_).string() + "|" + accessPath_.toStdString() + "|" +
         std::to_string(std::isfinite(pixels) ? std::llround(std::clamp(pixels, 0.0, 1e9)) : 0);
}

void PhotoThumbnailItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  reload();
}

void PhotoThumbnailItem::setImage(QImage image) {
  // False only when there was no picture and there still is none; a new picture of the same size
  // counts as a change.
  const bool changed = image.isNull() != image_.isNull() || image.size() != image_.size() || !image.isNull();
  image_ = std::move(image);
  if (changed) emit imageChanged();
  update();
}

void PhotoThumbnailItem::reload() {
  // QML sets the properties one by one: the load starts once they are all there.
  if (!isComponentComplete()) return;
  const bool wasLoading = task_.isRunning();
  if (source_.isEmpty()) {
    task_.reset();
    setImage({});
    if (wasLoading) emit loadingChanged();
    return;
  }
  const fs::path file = localPath(source_);
  const std::optional<fs::path> access =
      accessPath_.isEmpty() ? std::nullopt : std::optional<fs::path>(localPath(accessPath_));
  const double width = requestSize_.width(), height = requestSize_.height(), scale = pixelScale_;
  // The worker works on copies and does not touch the item; only the answer's callback does.
  const bool started = task_.run(
      loadIdentity(),
      [file, access, width, height, scale](const CancellationToken&) {
        return photoThumbnailImage(runLoader(file, access, width, height, scale));
      },
      [this, file](QImage image) {
        // The picture on show stays until here: the newest answer replaces it, none included.
        if (image.isNull() && !logCategory_.isEmpty()) {
          static const std::string subsystem =
              BundleInfo::main().bundleIdentifier().value_or("app.orvale.tamrik");
          Logger(subsystem, logCategory_.toStdString())
              .error("Failed to decode source image " + file.filename().string());
        }
        setImage(std::move(image));
        emit loadingChanged();
      });
  // A load that replaces a running one leaves `loading` true, so only the step from idle to
  // running is announced here.
  if (started && !wasLoading) emit loadingChanged();
}

QRectF PhotoThumbnailItem::placement(QSizeF imageSize, QSizeF itemSize, bool fill) {
  if (imageSize.isEmpty() || itemSize.isEmpty()) return {};
  // A 400 x 300 picture in a 112 x 62 item has ratios 0.28 and 0.207: fill takes 0.28 and draws
  // 112 x 84 from y = -11, fit takes 0.207 and draws 82.7 x 62 from x = 14.7.
  const double sx = itemSize.width() / imageSize.width(), sy = itemSize.height() / imageSize.height();
  const double s = fill ? std::max(sx, sy) : std::min(sx, sy);
  const QSizeF drawn = imageSize * s;
  return {(itemSize.width() - drawn.width()) / 2, (itemSize.height() - drawn.height()) / 2, drawn.width(),
          drawn.height()};
}

void PhotoThumbnailItem::paint(QPainter* painter) {
  const QRectF target = placement(image_.size(), size(), fill_);
  if (image_.isNull() || target.isEmpty()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  // In fill mode the target reaches past the item, and without the clip the overflow would be
  // painted over its neighbours.
  painter->setClipRect(QRectF(QPointF(0, 0), size()));
  painter->drawImage(target, image_);
}

void usePhotoViews() {
  useTamrikTheme();
  // The volatile keeps a reference to the registration function, so a linker that drops
  // unreferenced objects from static libraries keeps the QML module.
  volatile auto registration = &qml_register_types_OrvaleTamrik_Photos;
  (void)registration;
}

}  // namespace ot
