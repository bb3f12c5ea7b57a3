#pragma once
// The health views' host: one health report, its sparse model and image folder, and the state the
// views share (the selected photo, the browser's filter, search text and paging). The browser's
// tiles come from a list model whose rows are made only when the grid shows them; the timeline
// and the map are painted items whose geometry is the plain functions of health_view_rules.h.
// The map paints its backdrop and point cloud once per model and size into an image, so a new
// selection repaints only the path, the bands and the markers.

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/ui/health/health_view_rules.h"
#include "app/ui/review/photo_names.h"

namespace ot {

class ReconstructionReviewModel;
class HealthFrameListModel;

class ReconstructionHealthHostModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The review whose health report, sparse model and image folder the host shows (the review's
  // Health mode); the C++ setters below serve other hosts and tests.
  Q_PROPERTY(QObject* review READ review WRITE setReview NOTIFY reviewChanged)
  Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
  Q_PROPERTY(QString projectPath READ projectPath NOTIFY reportChanged)
  // Overall, Photo Detail, Camera Path, Training Risk, Next Step: label and value each.
  Q_PROPERTY(QVariantList summary READ summary NOTIFY reportChanged)
  Q_PROPERTY(double overallScore READ overallScore NOTIFY reportChanged)
  Q_PROPERTY(QString overallPillText READ overallPillText NOTIFY reportChanged)
  Q_PROPERTY(QString overallPillColor READ overallPillColor NOTIFY reportChanged)
  Q_PROPERTY(QString loadError READ loadError NOTIFY reconstructionChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(double selectedImageID READ selectedImageIDValue NOTIFY selectionChanged)
  // The inspector's content for the selected photo (empty without one).
  Q_PROPERTY(QVariantMap inspector READ inspector NOTIFY selectionChanged)
  Q_PROPERTY(QString frameFilter READ frameFilter WRITE setFrameFilter NOTIFY browserChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY browserChanged)
  Q_PROPERTY(bool showAllFrames READ showAllFrames WRITE setShowAllFrames NOTIFY browserChanged)
  Q_PROPERTY(QVariantList filters READ filters CONSTANT)
  Q_PROPERTY(QString browserTitle READ browserTitle NOTIFY browserChanged)
  Q_PROPERTY(int matchingCount READ matchingCount NOTIFY browserChanged)
  // "showMore", "showLess" or "".
  Q_PROPERTY(QString pagingButton READ pagingButtonName NOTIFY browserChanged)
  Q_PROPERTY(QAbstractListModel* frames READ frames CONSTANT)
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  explicit ReconstructionHealthHostModel(QObject* parent = nullptr);
  ~ReconstructionHealthHostModel() override;

  QObject* review() const;
  void setReview(QObject* review);
  void setReport(std::optional<ReconstructionHealthReport> report);
  void setReconstruction(std::shared_ptr<const SparseReconstruction> reconstruction, QString loadError = {});
  void setImageDirectory(std::optional<std::filesystem::path> folder);
  void setProjectFolder(std::optional<std::filesystem::path> folder);
  // The photos' own names by staged name; the views show and search these.
  void setPhotoNames(PhotoNames names);
  // A photo's name as its owner knows it (the report holds the staged one).
  std::string photoName(std::string_view stagedName) const { return photoDisplayName(photoNames_, stagedName); }

  bool hasReport() const { return report_.has_value(); }
  const ReconstructionHealthReport* report() const { return report_ ? &*report_ : nullptr; }
  const SparseReconstruction* reconstruction() const { return reconstruction_.get(); }
  // The report's images in registered order, as the timeline plots them.
  const std::vector<const ReconstructionImageHealth*>& timelineImages() const { return timelineImages_; }
  const std::vector<std::int64_t>& suspiciousIDs() const { return suspicious_; }
  bool isSuspicious(std::int64_t id) const;
  QString projectPath() const;
  QVariantList summary() const;
  double overallScore() const { return report_ ? report_->global.overallHealthScore : 0; }
  QString overallPillText() const;
  QString overallPillColor() const;
  QString loadError() const { return loadError_; }

  bool hasSelection() const { return selected_.has_value(); }
  const std::optional<std::int64_t>& selectedImageID() const { return selected_; }
  double selectedImageIDValue() const { return selected_ ? static_cast<double>(*selected_) : -1; }
  Q_INVOKABLE void selectImage(double imageID);
  void select(std::optional<std::int64_t> imageID);
  QVariantMap inspector() const;

  QString frameFilter() const;
  // Picking another filter or typing shows the first page again.
  void setFrameFilter(const QString& name);
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  bool showAllFrames() const { return showAll_; }
  void setShowAllFrames(bool showAll);
  QVariantList filters() const;
  QString browserTitle() const;
  int matchingCount() const { return static_cast<int>(matching_.size()); }
  QString pagingButtonName() const;
  QAbstractListModel* frames() const;
  const std::vector<const ReconstructionImageHealth*>& matchingImages() const { return matching_; }
  std::optional<std::filesystem::path> imageFile(const ReconstructionImageHealth& image) const;
  int revision() const { return revision_; }
  // Grows with every new report.
  int reportGeneration() const { return reportGeneration_; }

 signals:
  void reviewChanged();
  void reportChanged();
  void reconstructionChanged();
  void selectionChanged();
  void browserChanged();
  void revisionChanged();

 private:
  void pullFromReview();
  void refilter();
  void bump();

  QPointer<ReconstructionReviewModel> review_;
  std::optional<ReconstructionHealthReport> report_;
  PhotoNames photoNames_;
  std::vector<std::string> foldedNames_;
  std::vector<const ReconstructionImageHealth*> timelineImages_;
  std::vector<std::int64_t> suspicious_;
  std::shared_ptr<const SparseReconstruction> reconstruction_;
  QString loadError_;
  std::optional<std::filesystem::path> imageDirectory_;
  std::optional<std::filesystem::path> projectFolder_;
  std::optional<std::int64_t> selected_;
  HealthFrameFilter filter_ = HealthFrameFilter::problem;
  QString searchText_;
  bool showAll_ = false;
  std::vector<const ReconstructionImageHealth*> matching_;
  HealthFrameListModel* frames_ = nullptr;
  int revision_ = 0;
  int reportGeneration_ = 0;
};

// The browser's visible tiles: imageID, name, path, pillText, colorName, reasonSummary,
// isSuspicious, isSelected.
class HealthFrameListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { imageIDRole = Qt::UserRole + 1, nameRole, pathRole, pillTextRole, colorNameRole, reasonRole,
              suspiciousRole, selectedRole };
  explicit HealthFrameListModel(ReconstructionHealthHostModel* host);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void reset();
  void selectionMoved();

 private:
  ReconstructionHealthHostModel* host_;
  int rows_ = 0;
};

// The capture-confidence timeline of the host's images.
class HealthTimelineItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ReconstructionHealthHostModel* host READ host WRITE setHost NOTIFY hostChanged)
 public:
  explicit HealthTimelineItem(QQuickItem* parent = nullptr);
  ReconstructionHealthHostModel* host() const { return host_; }
  void setHost(ReconstructionHealthHostModel* host);
  void paint(QPainter* painter) override;
  // A click at x selects the nearest image by position along the line.
  Q_INVOKABLE void clickAt(double x);

 signals:
  void hostChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointer<ReconstructionHealthHostModel> host_;
};

// The top-down map of the sparse model with the camera path coloured by health.
class HealthMapItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ReconstructionHealthHostModel* host READ host WRITE setHost NOTIFY hostChanged)
  Q_PROPERTY(bool hasScene READ hasScene NOTIFY sceneChanged)
 public:
  explicit HealthMapItem(QQuickItem* parent = nullptr);
  ReconstructionHealthHostModel* host() const { return host_; }
  void setHost(ReconstructionHealthHostModel* host);
  bool hasScene() const;
  void paint(QPainter* painter) override;
  Q_INVOKABLE void clickAt(double x, double y);
  // How many times the point layer was painted (tests: a selection must not repaint it).
  int layerPaintCount() const { return layerPaints_; }

 signals:
  void hostChanged();
  void sceneChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void paintLayer(const QSize& size, qreal ratio);
  void drawOverlay(QPainter& painter, const SparseReconstruction& model, QSizeF size, bool selectedOnly) const;

  QPointer<ReconstructionHealthHostModel> host_;
  QImage layer_;
  const SparseReconstruction* layerModel_ = nullptr;
  QSizeF layerSize_;
  int layerPaints_ = 0;
  QImage overlay_;
  int overlayReport_ = -1;
  bool overlayDark_ = false;
};

// Makes the QML module OrvaleTamrik.Health available; call before loading QML that imports it.
void useHealthViews();

}  // namespace ot
