#pragma once
// The review screen behind its QML: the inputs its creator hands over (project folder, sparse
// model, progress, image folder, excluded photos, the exclusion and reconstruct actions), the
// screen's own state (mode, loaded health report, 3D navigation mode, reset token) and the path
// review's frames with their selection, built off the main thread and dropped when overtaken.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/common/keyed_task.h"
#include "app/reconstruction/health/health_records.h"
#include "app/ui/diagnostics/diagnostic_loader.h"
#include "app/ui/review/review_frame_rows.h"
#include "app/ui/review/photo_names.h"
#include "app/ui/review/review_frames.h"
#include "app/ui/review/sparse_scene.h"

namespace ot {

class ReconstructionReviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The review's creator makes its model.")
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(QString navigationMode READ navigationModeName WRITE setNavigationModeName NOTIFY navigationModeChanged)
  Q_PROPERTY(QString resetToken READ resetToken NOTIFY resetTokenChanged)
  Q_PROPERTY(bool hasProject READ hasProject NOTIFY inputsChanged)
  Q_PROPERTY(double progress READ progress NOTIFY inputsChanged)
  Q_PROPERTY(bool hasHealthReport READ hasHealthReport NOTIFY healthReportChanged)
  Q_PROPERTY(QVariantList frames READ frames NOTIFY framesChanged)
  // The same frames as rows that persist through rebuilds (for the strip's delegates).
  Q_PROPERTY(QAbstractListModel* frameRows READ frameRows CONSTANT)
  Q_PROPERTY(bool isPreparingFrames READ isPreparingFrames NOTIFY framesChanged)
  Q_PROPERTY(QVariantMap selectedFrame READ selectedFrame NOTIFY selectionChanged)
  // Ids keep their 64 bits (COLMAP image ids are unsigned 32-bit); -1 when none is selected.
  Q_PROPERTY(qint64 selectedFrameID READ selectedFrameID NOTIFY selectionChanged)
  Q_PROPERTY(int flaggedCount READ flaggedCount NOTIFY framesChanged)
  // The project folder for the report mode; empty without a project.
  Q_PROPERTY(QString projectPath READ projectPath NOTIFY inputsChanged)
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  using ExcludeImage = std::function<void(const std::filesystem::path&)>;

  explicit ReconstructionReviewModel(QObject* parent = nullptr);
  ~ReconstructionReviewModel() override;

  // Inputs.
  void setProjectFolder(std::optional<std::filesystem::path> folder);
  void setReconstruction(std::shared_ptr<const SparseReconstruction> reconstruction);
  void setProgress(double progress);
  void setImageDirectory(std::optional<std::filesystem::path> folder);
  void setExcludedImageNames(std::set<std::string> names);
  void setExcludeImage(ExcludeImage action) { excludeImage_ = std::move(action); }
  void setReconstruct(std::function<void()> action) { reconstruct_ = std::move(action); }
  // How a project's health report is read (tests slow it down); by default the stored file.
  using HealthReportLoader = std::function<std::optional<ReconstructionHealthReport>(const std::filesystem::path&)>;
  void setHealthReportLoader(HealthReportLoader loader) { loadReport_ = std::move(loader); }

  const std::optional<std::filesystem::path>& projectFolder() const { return projectFolder_; }
  const std::optional<std::filesystem::path>& imageDirectory() const { return imageDirectory_; }
  const SparseReconstruction* reconstruction() const { return reconstruction_.get(); }
  const std::shared_ptr<const SparseReconstruction>& sharedReconstruction() const { return reconstruction_; }
  // The 3D view's frame of the model, which the route map shares.
  const SceneDisplayFrame& displayFrame() const { return displayFrame_; }
  bool hasProject() const { return projectFolder_.has_value(); }
  QString projectPath() const { return projectFolder_ ? QString::fromStdString(projectFolder_->string()) : QString(); }
  // A progress that is not finite counts as 0.
  double progress() const { return progress_; }

  QString mode() const { return mode_; }
  void setMode(const QString& mode);
  SceneNavigationMode navigationMode() const { return navigationMode_; }
  QString navigationModeName() const;
  void setNavigationModeName(const QString& name);
  QString resetToken() const { return resetToken_; }
  Q_INVOKABLE void resetScene();
  Q_INVOKABLE void reconstructAgain();

  // Health report: loaded per project path; a load overtaken by a newer project is dropped.
  static std::string healthTaskKey(const std::optional<std::filesystem::path>& project);
  bool hasHealthReport() const { return healthReport_.has_value(); }
  const std::optional<ReconstructionHealthReport>& healthReport() const { return healthReport_; }
  // The photos' own names by staged name, read from the run's manifest with the health report.
  const PhotoNames& photoNames() const { return photoNames_; }

  // Path review.
  const std::vector<ReconstructionReviewFrame>& frameList() const { return frames_; }
  QVariantList frames() const { return frameValues_; }
  QAbstractListModel* frameRows() { return &frameRows_; }
  bool isPreparingFrames() const { return preparing_; }
  std::string framesTaskKey() const;
  QVariantMap selectedFrame() const;
  qint64 selectedFrameID() const;
  std::optional<std::int64_t> selectedFrameIdentifier() const;
  int flaggedCount() const;
  Q_INVOKABLE void selectFrame(qint64 id);
  Q_INVOKABLE void jumpToFirstFlagged();
  // Hands the shown photo's file to the exclusion action; nothing for a frame without a file.
  Q_INVOKABLE void discardSelected();
  // Layout of the path review at a size: isWide, heroHeight, routeWidth, routeHeight, stripHeight.
  Q_INVOKABLE QVariantMap pathLayout(double width, double height) const;
  // The route's markers for an area of this size: id, x, y, state, imageName, isSelected.
  // `revision` only ties the caller's binding to frame and selection changes.
  Q_INVOKABLE QVariantList routeMarkers(double width, double height, int revision = 0) const;
  int revision() const { return revision_; }
  // The photo file of a camera for the 3D preview, as a local path ("" for none).
  QString previewImagePath(const std::string& imageName) const;
  QString previewAccessPath() const;

 signals:
  void modeChanged();
  void navigationModeChanged();
  void resetTokenChanged();
  void inputsChanged();
  void reconstructionChanged();
  void healthReportChanged();
  void framesChanged();
  void selectionChanged();
  void revisionChanged();

 private:
  void loadHealthReport();
  void rebuildFrames();
  void framesBuilt(std::vector<ReconstructionReviewFrame> frames);
  // "photoName" is the name to show; "imageName" the staged one that finds the file.
  static QVariantMap frameValue(const ReconstructionReviewFrame& frame, const PhotoNames& names);

  std::optional<std::filesystem::path> projectFolder_;
  std::shared_ptr<const SparseReconstruction> reconstruction_;
  SceneDisplayFrame displayFrame_;
  double progress_ = 0;
  std::optional<std::filesystem::path> imageDirectory_;
  std::set<std::string> excluded_;
  ExcludeImage excludeImage_;
  std::function<void()> reconstruct_;
  HealthReportLoader loadReport_ = loadProjectHealthReport;

  QString mode_ = QStringLiteral("review");
  SceneNavigationMode navigationMode_ = SceneNavigationMode::orbit;
  QString resetToken_;
  std::optional<ReconstructionHealthReport> healthReport_;
  PhotoNames photoNames_;

  std::vector<ReconstructionReviewFrame> frames_;
  QVariantList frameValues_;
  ReviewFrameRows frameRows_;
  bool preparing_ = true;
  std::optional<std::int64_t> selectedCameraID_;
  int revision_ = 0;

  KeyedTask healthTask_;
  KeyedTask framesTask_;
};

}  // namespace ot
