#pragma once
// The reconstruct stage's own state: the image items of the project's sources, listed on a
// worker whenever the sources, their exclusions, the run's phase or the photo-staging count
// change (a load of an older identity never replaces a newer one), and the stage's decisions
// that read them: whether the progress panel shows and how many images the run has.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "app/common/keyed_task.h"
#include "app/media/capture/capture_media.h"

namespace ot {

class ProjectWorkspaceModel;

class ProcessingStageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
  Q_PROPERTY(QString sourceImageTaskID READ sourceImageTaskID NOTIFY stateChanged)
  Q_PROPERTY(bool showsProgressPanel READ showsProgressPanel NOTIFY stateChanged)
  Q_PROPERTY(qint64 imageCount READ imageCount NOTIFY stateChanged)
  Q_PROPERTY(int loadedImageCount READ loadedImageCount NOTIFY stateChanged)
  Q_PROPERTY(QStringList excludedImageNames READ excludedImageNames NOTIFY stateChanged)
  // The listed images for the result preview: id, kind, displayName, isPicture (false once the
  // media grid found no reader decodes it), path, accessPath.
  Q_PROPERTY(QVariantList sourceImageItemMaps READ sourceImageItemMaps NOTIFY stateChanged)

 public:
  explicit ProcessingStageModel(QObject* parent = nullptr);
  QObject* workspace() const;
  void setWorkspace(QObject* workspace);
  void setWorkspace(ProjectWorkspaceModel* workspace);

  QString sourceImageTaskID() const { return shown_.sourceImageTaskID; }
  bool showsProgressPanel() const { return shown_.showsProgressPanel; }
  qint64 imageCount() const { return shown_.imageCount; }
  int loadedImageCount() const { return static_cast<int>(items_.size()); }
  const std::vector<CapturePreviewItem>& sourceImageItems() const { return items_; }
  QStringList excludedImageNames() const { return shown_.excludedImageNames; }
  QVariantList sourceImageItemMaps() const { return itemMaps_; }
  // How many times the item maps were built: once per listing or picture check, never per
  // progress step of a run.
  std::uint64_t itemMapBuildCount() const { return itemMapBuilds_; }
  // How many listings of the images have arrived from the worker.
  std::uint64_t listingCount() const { return listings_; }
  // Gives the result preview's model (a ReconstructionResultPreviewModel) the workspace's
  // skip-image action.
  Q_INVOKABLE void bindResultPreview(QObject* previewModel);

 signals:
  void workspaceChanged();
  void stateChanged();

 private:
  // What the stage shows, compared before it tells its views: the workspace announces every
  // progress step of a run, and each announcement to the views costs them a re-evaluation.
  struct Shown {
    QString sourceImageTaskID;
    bool showsProgressPanel = true;
    qint64 imageCount = 0;
    QStringList excludedImageNames;
    bool operator==(const Shown&) const = default;
  };
  Shown computeShown() const;
  void refresh();
  void announceIfChanged();
  void rebuildItemMaps();

  ProjectWorkspaceModel* workspace_ = nullptr;
  std::vector<CapturePreviewItem> items_;
  QVariantList itemMaps_;
  std::uint64_t itemMapBuilds_ = 0;
  std::uint64_t listings_ = 0;
  Shown shown_;
  KeyedTask loads_{queuedOn(this)};
};

}  // namespace ot
