#pragma once
// The training stage's other models and painted items: the registered training cameras of the
// inspector and the running review (loaded off the main thread, the selection kept in the
// stage), the reconstruction progress panel, the idle canvas and the engine's live frame.

#include <QAbstractListModel>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

#include "app/common/keyed_task.h"
#include "app/ui/training/training_view_rules.h"
#include "app/ui/review/photo_names.h"
#include "app/ui/training/training_workspace_model.h"
#include "app/viewer/scene_context.h"

namespace ot {

// The registered training cameras of a project that have a photo, for one inspector or review.
// The selection is the stage's inspected training image; the reveal fraction is this view's own.
class TrainingCameraListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged)
  Q_PROPERTY(ot::TrainingWorkspaceModel* stage READ stage WRITE setStage NOTIFY stageChanged)
  // The inspector logs its loads; the running review does not.
  Q_PROPERTY(bool logsLoads MEMBER logsLoads_ NOTIFY projectPathChanged)
  Q_PROPERTY(int count READ count NOTIFY camerasChanged)
  Q_PROPERTY(double revealFraction READ revealFraction WRITE setRevealFraction NOTIFY revealFractionChanged)
  Q_PROPERTY(QString selectedCameraID READ selectedCameraID NOTIFY selectionChanged)
  Q_PROPERTY(bool hasSelectedCamera READ hasSelectedCamera NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedImagePath READ selectedImagePath NOTIFY selectionChanged)
  Q_PROPERTY(double selectedAspect READ selectedAspect NOTIFY selectionChanged)
  // The selected camera for a viewer to look through (a GaussianSplatRegisteredCamera), or nothing.
  Q_PROPERTY(QVariant selectedInspectionCamera READ selectedInspectionCamera NOTIFY selectionChanged)
  Q_PROPERTY(QString revealLabel READ revealLabel NOTIFY revealFractionChanged)

 public:
  // imageName: the camera's staged name, its identity; photoName: the person's file it came from.
  enum Role { ImageNameRole = Qt::UserRole + 1, PhotoNameRole, ImagePathRole, SelectedRole };
  using Loader = std::function<std::optional<GaussianSplatSceneContext>(const std::filesystem::path& projectFolder,
                                                                        const CancellationToken& token)>;

  explicit TrainingCameraListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QString projectPath() const { return projectPath_; }
  void setProjectPath(const QString& path);
  TrainingWorkspaceModel* stage() const { return stage_; }
  void setStage(TrainingWorkspaceModel* stage);
  int count() const { return static_cast<int>(cameras_.size()); }
  const std::vector<GaussianSplatRegisteredCamera>& cameras() const { return cameras_; }
  double revealFraction() const { return revealFraction_; }
  void setRevealFraction(double fraction);
  QString selectedCameraID() const;
  const GaussianSplatRegisteredCamera* selectedCamera() const;
  bool hasSelectedCamera() const { return selectedCamera() != nullptr; }
  QString selectedImagePath() const;
  double selectedAspect() const;
  QString revealLabel() const { return QString::fromStdString(comparisonLabelText(revealFraction_)); }

  // A pick in the strip: the camera's image name becomes the stage's selection.
  Q_INVOKABLE void select(int row);
  // A press or drag at x in a canvas of `canvasWidth` whose comparison is `comparisonWidth` wide.
  Q_INVOKABLE void dragTo(double x, double canvasWidth, double comparisonWidth);
  QVariant selectedInspectionCamera() const;
  Q_INVOKABLE QRectF comparisonFrame(double width, double height) const;

  static void setLoaderForTesting(Loader loader);

 signals:
  void projectPathChanged();
  void stageChanged();
  void camerasChanged();
  void revealFractionChanged();
  void selectionChanged();
  void loadFinished();

 private:
  void reload();
  void stageSelectionChanged();
  void clearSelectionUnlessListed();

  QString projectPath_;
  QPointer<TrainingWorkspaceModel> stage_;
  bool logsLoads_ = false;
  std::vector<GaussianSplatRegisteredCamera> cameras_;
  PhotoNames photoNames_;
  double revealFraction_ = kInitialRevealFraction;
  QString lastSelection_;
  KeyedTask task_;
};

// The one-row status bar of the reconstruct step.
class ReconstructionProgressPanelModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY changed)
  Q_PROPERTY(bool isFailed READ isFailed WRITE setFailed NOTIFY changed)
  Q_PROPERTY(bool isRunning READ isRunning WRITE setRunning NOTIFY changed)
  Q_PROPERTY(bool isStopping READ isStopping WRITE setStopping NOTIFY changed)
  // The workspace's detail text; it tells a stopped run from one that was never started.
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY changed)
  // The raw name of the current tool step's stage ("photos", "solving", ...); empty for none.
  Q_PROPERTY(QString subprocessStage READ subprocessStage WRITE setSubprocessStage NOTIFY changed)
  Q_PROPERTY(QDateTime startedAt READ startedAt WRITE setStartedAt NOTIFY changed)
  Q_PROPERTY(QDateTime finishedAt READ finishedAt WRITE setFinishedAt NOTIFY changed)
  Q_PROPERTY(qint64 imageCount READ imageCount WRITE setImageCount NOTIFY changed)
  Q_PROPERTY(bool canExportCOLMAPDataset READ canExportCOLMAPDataset WRITE setCanExportCOLMAPDataset NOTIFY changed)
  Q_PROPERTY(bool canStartReconstruction MEMBER canStartReconstruction_ NOTIFY changed)
  // The panel's once-a-second timeline runs while it is shown.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
  Q_PROPERTY(QString stageTitle READ stageTitle NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY timeChanged)
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
  Q_PROPERTY(double displayedFraction READ displayedFraction NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(QString startTitle READ startTitle NOTIFY changed)

 public:
  using Clock = std::function<Timestamp()>;
  explicit ReconstructionProgressPanelModel(QObject* parent = nullptr);

  void setInputs(const ReconstructionPanelInputs& inputs);
  const ReconstructionPanelInputs& inputs() const { return inputs_; }
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // One tick of the timeline.
  void tick() { emit timeChanged(); }

  double progress() const { return inputs_.progress; }
  void setProgress(double value);
  bool isFailed() const { return inputs_.isFailed; }
  void setFailed(bool value);
  bool isRunning() const { return inputs_.isRunning; }
  void setRunning(bool value);
  bool isStopping() const { return inputs_.isStopping; }
  void setStopping(bool value);
  QString detail() const { return QString::fromStdString(inputs_.detail); }
  void setDetail(const QString& value);
  QString subprocessStage() const;
  void setSubprocessStage(const QString& stage);
  QDateTime startedAt() const;
  void setStartedAt(const QDateTime& date);
  QDateTime finishedAt() const;
  void setFinishedAt(const QDateTime& date);
  qint64 imageCount() const { return inputs_.imageCount; }
  void setImageCount(qint64 value);
  bool canExportCOLMAPDataset() const { return inputs_.canExportCOLMAPDataset; }
  void setCanExportCOLMAPDataset(bool value);
  bool active() const { return timer_.isActive(); }
  void setActive(bool on);

  QString stageTitle() const { return QString::fromStdString(reconstructionStageTitle(inputs_)); }
  QString timeText() const;
  bool showsProgress() const { return inputs_.isRunning || inputs_.isStopping; }
  double displayedFraction() const { return reconstructionDisplayedFraction(inputs_); }
  QString percentText() const { return QString::fromStdString(reconstructionPercentText(displayedFraction())); }
  QString startTitle() const {
    return QString::fromStdString(reconstructionStartTitle(inputs_.progress, inputs_.canExportCOLMAPDataset));
  }

 signals:
  void changed();
  void timeChanged();

 private:
  void edited();
  ReconstructionPanelInputs inputs_;
  bool canStartReconstruction_ = false;
  Clock clock_;
  QTimer timer_;
};

// The idle stage's still pattern: a dark backdrop, diagonal and horizontal lines and 48 dots.
class TrainingIdleCanvasItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
 public:
  explicit TrainingIdleCanvasItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

// The engine's latest preview picture, fitted to the item on black with smooth scaling.
class TrainingLivePreviewFrameItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
 public:
  explicit TrainingLivePreviewFrameItem(QQuickItem* parent = nullptr);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  bool hasImage() const { return !image_.isNull(); }
  // Where the picture lies in the item: fitted, centred.
  QRectF imageRect() const;
  void paint(QPainter* painter) override;
 signals:
  void imageChanged();

 private:
  QImage image_;
};

}  // namespace ot
