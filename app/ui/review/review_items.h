#pragma once
// The painted Qt Quick items of the review: the route map canvas, the sparse scene with its input
// capture, and the photo cell that loads a thumbnail off the main thread.

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "app/common/keyed_task.h"
#include "app/ui/review/review_model.h"
#include "app/ui/review/scene_capture.h"
#include "app/ui/review/sparse_scene.h"

namespace ot {

class RouteCanvasItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ot::ReconstructionReviewModel* review READ review WRITE setReview NOTIFY reviewChanged)

 public:
  explicit RouteCanvasItem(QQuickItem* parent = nullptr);
  ReconstructionReviewModel* review() const { return review_; }
  void setReview(ReconstructionReviewModel* review);
  void paint(QPainter* painter) override;

 signals:
  void reviewChanged();

 private:
  QPointer<ReconstructionReviewModel> review_;
};

class SparseSceneItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ot::ReconstructionReviewModel* review READ review WRITE setReview NOTIFY reviewChanged)
  Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
  Q_PROPERTY(QString previewImageName READ previewImageName NOTIFY previewChanged)
  Q_PROPERTY(QString previewImagePath READ previewImagePath NOTIFY previewChanged)
  Q_PROPERTY(QString previewAccessPath READ previewAccessPath NOTIFY previewChanged)
  Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
  Q_PROPERTY(double yaw READ yaw NOTIFY viewChanged)
  Q_PROPERTY(double pitch READ pitch NOTIFY viewChanged)

 public:
  explicit SparseSceneItem(QQuickItem* parent = nullptr);
  ReconstructionReviewModel* review() const { return review_; }
  void setReview(ReconstructionReviewModel* review);
  void paint(QPainter* painter) override;

  SparseSceneCamera& camera() { return camera_; }
  SceneInteractionItem* capture() { return capture_; }
  bool hasPreview() const { return camera_.previewCamera() != nullptr; }
  QString previewImageName() const;
  QString previewImagePath() const;
  QString previewAccessPath() const;
  double zoom() const { return camera_.zoom(); }
  double yaw() const { return camera_.yaw(); }
  double pitch() const { return camera_.pitch(); }
  // Centre of a camera's marker in the item, for tests and tools; (-1, -1) when not drawn.
  Q_INVOKABLE QPointF cameraPoint(qint64 id) const;

 signals:
  void reviewChanged();
  void previewChanged();
  void viewChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void changed();
  void refreshTargets();

  QPointer<ReconstructionReviewModel> review_;
  SparseSceneCamera camera_;
  SceneInteractionItem* capture_;
  QString lastResetToken_;
  std::optional<std::int64_t> lastPreview_;
};

class ReviewImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString imagePath READ imagePath WRITE setImagePath NOTIFY sourceChanged)
  Q_PROPERTY(QString accessPath READ accessPath WRITE setAccessPath NOTIFY sourceChanged)
  Q_PROPERTY(QSizeF targetSize READ targetSize WRITE setTargetSize NOTIFY sourceChanged)
  Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY sourceChanged)
  // Whether a missing file is shown as a failure (the camera preview) or as the plain placeholder.
  Q_PROPERTY(bool missingIsFailure READ missingIsFailure WRITE setMissingIsFailure NOTIFY sourceChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)  // idle, loading, shown, failed

 public:
  explicit ReviewImageItem(QQuickItem* parent = nullptr);
  QString imagePath() const { return imagePath_; }
  void setImagePath(const QString& path);
  QString accessPath() const { return accessPath_; }
  void setAccessPath(const QString& path);
  QSizeF targetSize() const { return targetSize_; }
  void setTargetSize(const QSizeF& size);
  bool fill() const { return fill_; }
  void setFill(bool fill);
  bool missingIsFailure() const { return missingIsFailure_; }
  void setMissingIsFailure(bool value);
  QString status() const { return status_; }
  void paint(QPainter* painter) override;

  // The load's identity: image path, access path, whole target width and height, fit or fill.
  std::string loadIdentity() const;
  static double displayScale();

 signals:
  void sourceChanged();
  void statusChanged();

 private:
  void reload();
  void setStatus(const QString& status);

  QString imagePath_;
  QString accessPath_;
  QSizeF targetSize_{420, 236};
  bool fill_ = true;
  bool missingIsFailure_ = false;
  QString status_ = QStringLiteral("idle");
  QImage image_;
  KeyedTask task_;
  bool completed_ = false;
};

// Makes the review's QML module (OrvaleTamrik.Review) available; call before loading its QML.
void useReviewViews();

}  // namespace ot
