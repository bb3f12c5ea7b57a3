#pragma once
// PhotoThumbnailItem: one photo file from disk, shown decoded at a bounded size by the shared
// thumbnail service. The decode runs on a worker through the keyed task helper; the picture on
// show stays until the newest load answers (then it is replaced, or emptied when nothing could
// be decoded), and an answer for a source that is no longer current is dropped. The training
// inspector's strip and comparison, the diagnostic report and the health views all show their
// photos with it; the placeholder around it is the QML component PhotoThumbnail.

#include <QImage>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/common/keyed_task.h"
#include "app/media/capture/thumbnails.h"

namespace ot {

class PhotoThumbnailItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // The photo: a local path or a file URL; empty shows nothing.
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  // The location whose access covers the photo (the project folder); may be empty.
  Q_PROPERTY(QString accessPath READ accessPath WRITE setAccessPath NOTIFY sourceChanged)
  // The decoded picture's bound in points; with `pixelScale` its longer side is at most
  // max(width, height) x pixelScale pixels.
  Q_PROPERTY(QSizeF requestSize READ requestSize WRITE setRequestSize NOTIFY sourceChanged)
  Q_PROPERTY(double pixelScale READ pixelScale WRITE setPixelScale NOTIFY sourceChanged)
  // Fill covers the whole item (the overflow is clipped); fit lies inside it.
  Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
  // When not empty, a load that yields no picture writes one error line in this log category.
  Q_PROPERTY(QString logCategory READ logCategory WRITE setLogCategory NOTIFY logCategoryChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
  Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

 public:
  // The blocking decode a load runs on its worker; the thumbnail service unless a test swaps it.
  using Loader = std::function<ThumbnailImage(const std::filesystem::path& file,
                                              const std::optional<std::filesystem::path>& access,
                                              double width, double height, double scale)>;

  explicit PhotoThumbnailItem(QQuickItem* parent = nullptr);

  QString source() const { return source_; }
  void setSource(const QString& source);
  QString accessPath() const { return accessPath_; }
  void setAccessPath(const QString& path);
  QSizeF requestSize() const { return requestSize_; }
  void setRequestSize(const QSizeF& size);
  double pixelScale() const { return pixelScale_; }
  void setPixelScale(double scale);
  bool fill() const { return fill_; }
  void setFill(bool fill);
  QString logCategory() const { return logCategory_; }
  void setLogCategory(const QString& category);
  bool hasImage() const { return !image_.isNull(); }
  QSize imageSize() const { return image_.size(); }
  bool loading() const { return task_.isRunning(); }
  const QImage& image() const { return image_; }

  // The load's identity: the photo's path, the access path and the requested pixel bound.
  std::string loadIdentity() const;
  // Where the picture is drawn inside an item of `itemSize` (centred; fill or fit).
  static QRectF placement(QSizeF imageSize, QSizeF itemSize, bool fill);
  // A local path from a path or a file URL text.
  static std::filesystem::path localPath(const QString& source);

  void paint(QPainter* painter) override;

  static void setLoaderForTesting(Loader loader);

 signals:
  void sourceChanged();
  void fillChanged();
  void logCategoryChanged();
  void imageChanged();
  void loadingChanged();

 protected:
  void componentComplete() override;

 private:
  void reload();
  void setImage(QImage image);

  QString source_;
  QString accessPath_;
  QSizeF requestSize_{384, 384};
  double pixelScale_ = 1;
  bool fill_ = true;
  QString logCategory_;
  QImage image_;
  KeyedTask task_;
};

// The picture of a decoded thumbnail as an image that owns its pixels; null for none.
QImage photoThumbnailImage(const ThumbnailImage& picture);

// Makes the QML module OrvaleTamrik.Photos available; call before loading QML that imports it.
void usePhotoViews();

}  // namespace ot
