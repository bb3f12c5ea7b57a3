#pragma once
// GaussianSplatPreviewModel: the logic of the preview view that shows one splat checkpoint of a
// project. It loads the checkpoint with the project's scene context and stored scene transform
// on a worker thread, keeps the previous splat of the same export folder on screen while a newer
// one loads, and tells the view which of its states to show: the viewer (with or without the
// failure badge), the loading view, the waiting view or the failure view.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/common/keyed_task.h"
#include "app/viewer/scene_context.h"
#include "app/viewer/scene_transform.h"
#include "app/viewer/splat_cloud.h"
#include "app/viewer/splat_view_item.h"

namespace ot {


struct LoadedGaussianSplat {
  std::filesystem::path url;
  std::shared_ptr<const GaussianSplatCloud> cloud;
  std::optional<GaussianSplatSceneContext> sceneContext;
  GaussianSplatSceneTransform sceneTransform;
};

// Thrown by the background load when the checkpoint is not usable when it starts.
class GaussianSplatPreviewLoadError : public std::runtime_error {
 public:
  GaussianSplatPreviewLoadError() : std::runtime_error("The splat checkpoint is missing.") {}
};

// True for a missing file (ENOENT), directly or as the nested cause, or the vanished checkpoint.
bool isMissingFileError(std::exception_ptr error);

using GaussianSplatPreviewLoader = std::function<LoadedGaussianSplat(
    const std::filesystem::path& project, const std::filesystem::path& checkpoint, const CancellationToken& cancel)>;

// The PLY, the scene context (none when it fails to load; its alignment replaces the cloud's)
// and the stored transform.
LoadedGaussianSplat loadGaussianSplatPreview(const std::filesystem::path& project, const std::filesystem::path& checkpoint,
                                             const CancellationToken& cancel);

class GaussianSplatPreviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString projectPath READ projectPath WRITE setProjectPath NOTIFY projectPathChanged)
  Q_PROPERTY(QString checkpointPath READ checkpointPath WRITE setCheckpointPath NOTIFY checkpointPathChanged)
  Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
  Q_PROPERTY(QString message READ message NOTIFY stateChanged)
  Q_PROPERTY(bool hasDisplayedSplat READ hasDisplayedSplat NOTIFY stateChanged)
  Q_PROPERTY(QString checkpointFileName READ checkpointFileName NOTIFY checkpointPathChanged)
  Q_PROPERTY(ot::GaussianSplatViewItem* viewItem READ viewItem WRITE setViewItem NOTIFY viewItemChanged)
  Q_PROPERTY(ot::GaussianSplatSceneTransformPreviewController* sceneTransformPreviewController MEMBER previewController_
                 WRITE setSceneTransformPreviewController NOTIFY viewItemChanged)
  // A GaussianSplatSceneTransform that replaces the loaded one while set (the editor's live
  // value), or nothing: the loaded transform is shown.
  Q_PROPERTY(QVariant sceneTransform READ sceneTransformValue WRITE setSceneTransformValue NOTIFY sceneTransformChanged)

 public:
  enum class State { idle, loading, ready, failed };
  explicit GaussianSplatPreviewModel(QObject* parent = nullptr);
  ~GaussianSplatPreviewModel() override;

  void setLoader(GaussianSplatPreviewLoader loader) { loader_ = std::move(loader); }
  QString projectPath() const { return projectPath_; }
  void setProjectPath(const QString& path);
  QString checkpointPath() const { return checkpointPath_; }
  void setCheckpointPath(const QString& path);
  State state() const { return state_; }
  QString stateName() const;
  QString message() const { return message_; }
  QString checkpointFileName() const;
  bool hasDisplayedSplat() const { return displayed_ != nullptr; }
  const LoadedGaussianSplat* displayedSplat() const { return displayed_.get(); }
  GaussianSplatViewItem* viewItem() const { return viewItem_; }
  void setViewItem(GaussianSplatViewItem* item);
  void setSceneTransformPreviewController(GaussianSplatSceneTransformPreviewController* controller);
  // The editor's live transform, replacing the loaded one while set.
  void setSceneTransformOverride(std::optional<GaussianSplatSceneTransform> transform);
  QVariant sceneTransformValue() const;
  void setSceneTransformValue(const QVariant& transform);

 signals:
  void projectPathChanged();
  void checkpointPathChanged();
  void stateChanged();
  void viewItemChanged();
  void sceneTransformChanged();

 private:
  void startLoad();
  std::shared_ptr<const LoadedGaussianSplat> keptSplat(const std::filesystem::path& checkpoint) const;
  void setState(State state, std::shared_ptr<const LoadedGaussianSplat> displayed, QString message = {});
  void pushToView();

  QString projectPath_, checkpointPath_;
  State state_ = State::idle;
  QString message_;
  std::shared_ptr<const LoadedGaussianSplat> displayed_;
  std::shared_ptr<const LoadedGaussianSplat> ready_;  // the splat of a ready state
  GaussianSplatPreviewLoader loader_ = loadGaussianSplatPreview;
  KeyedTask task_;
  QPointer<GaussianSplatViewItem> viewItem_;
  QPointer<GaussianSplatSceneTransformPreviewController> previewController_;
  std::optional<GaussianSplatSceneTransform> transformOverride_;
};

}  // namespace ot
