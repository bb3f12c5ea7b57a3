/*
 * Keeps a snapshot of what the stage shows about a workspace, so that views are not told of
 * workspace changes that leave it the same. Each change goes through refresh, which compares the
 * snapshot and then starts a keyed load of the image items. When a load arrives, the items are
 * replaced first, then their maps and the snapshot, because both are computed from the items.
 */
#include "app/ui/workspace/processing_stage_model.h"

#include <QPointer>

#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/ui/health/result_preview_model.h"
#include "app/ui/workspace/workspace_model.h"
#include "app/ui/workspace/workspace_rules.h"

namespace ot {

ProcessingStageModel::ProcessingStageModel(QObject* parent) : QObject(parent) {}

QObject* ProcessingStageModel::workspace() const { return workspace_; }

void ProcessingStageModel::setWorkspace(QObject* workspace) {
  // An object of another type casts to null, so passing one detaches the current workspace.
  setWorkspace(qobject_cast<ProjectWorkspaceModel*>(workspace));
}

void ProcessingStageModel::setWorkspace(ProjectWorkspaceModel* workspace) {
  if (workspace == workspace_) return;
  // Drops both connections made below, the lambda's too, since it is connected with this object as
  // its context. Otherwise the former workspace would go on triggering refreshes here.
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) {
    connect(workspace_, &ProjectWorkspaceModel::changed, this, &ProcessingStageModel::refresh);
    // A picture check alters isPicture in the item maps, which are not part of Shown.
    // announceIfChanged would see no difference, so the signal is sent directly.
    connect(workspace_, &ProjectWorkspaceModel::pictureChecksChanged, this, [this] {
      rebuildItemMaps();
      emit stateChanged();
    });
  }
  // Maps and snapshot are both up to date before the signals go out, as handlers read them at
  // once.
  rebuildItemMaps();
  shown_ = computeShown();
  emit workspaceChanged();
  emit stateChanged();
  refresh();
}

ProcessingStageModel::Shown ProcessingStageModel::computeShown() const {
  Shown shown;
  if (!workspace_) return shown;
  const OrvaleProject& project = workspace_->currentProject();
  for (const std::string& name : excludedTrainingImageNames(project.sources))
    shown.excludedImageNames << QString::fromStdString(name);
  // The same names in another order then compare equal and cause no announcement.
  shown.excludedImageNames.sort();
  shown.imageCount = processingImageCount(items_.size(), project.sources);
  // Without a processing model the task ID stays empty and showsProgressPanel keeps its default,
  // true.
  if (!workspace_->processing()) return shown;
  const auto& recon = workspace_->processing()->reconstructionState();
  shown.sourceImageTaskID = QString::fromStdString(
      ot::sourceImageTaskID(project.sources, recon.processSubprocess, recon.processState.isRunning()));
  shown.showsProgressPanel = ot::showsProgressPanel(recon.processState, recon.isStoppingProcess,
                                                    recon.processOutputURL.has_value(), recon.processProgress);
  return shown;
}

void ProcessingStageModel::announceIfChanged() {
  Shown now = computeShown();
  if (now == shown_) return;
  shown_ = std::move(now);
  emit stateChanged();
}

void ProcessingStageModel::rebuildItemMaps() {
  QVariantList list;
  for (const CapturePreviewItem& item : items_) {
    // Without a workspace each item counts as a picture. accessPath falls back to the item's own
    // path when it has no separate access URL.
    list << QVariantMap{{QStringLiteral("id"), QString::fromStdString(item.id)},
                        {QStringLiteral("kind"), QStringLiteral("image")},
                        {QStringLiteral("displayName"), QString::fromStdString(item.displayName)},
                        {QStringLiteral("isPicture"), !workspace_ || !workspace_->isKnownNotPicture(item.id)},
                        {QStringLiteral("path"), QString::fromStdString(item.url.string())},
                        {QStringLiteral("accessPath"), QString::fromStdString(item.accessURL.value_or(item.url).string())}};
  }
  ++itemMapBuilds_;
  itemMaps_ = std::move(list);
}

void ProcessingStageModel::bindResultPreview(QObject* previewModel) {
  auto* preview = qobject_cast<ReconstructionResultPreviewModel*>(previewModel);
  if (!preview) return;
  // The preview may keep the callback longer than this model lives. The guarded pointer then turns
  // null and the call does nothing.
  QPointer<ProcessingStageModel> self(this);
  preview->setExcludeImage([self](const std::filesystem::path& image) {
    if (self && self->workspace_) self->workspace_->excludeReconstructionImage(QString::fromStdString(image.string()));
  });
}

void ProcessingStageModel::refresh() {
  announceIfChanged();
  if (!workspace_ || !workspace_->processing() || !workspace_->mediaServices()) return;
  const OrvaleProject project = workspace_->currentProject();
  std::shared_ptr<port::MediaServices> media = workspace_->mediaServices();
  // announceIfChanged has just brought the task ID up to date, so the load runs under the current
  // identity. The job holds its own copies of sources and folder and a share in the media
  // services, so it does not touch the workspace.
  loads_.run(
      sourceImageTaskID().toStdString(),
      [media, sources = project.sources, folder = project.url](const CancellationToken& token) {
        // Only the images: a video's own item is no input of the run.
        std::vector<CapturePreviewItem> images;
        for (CapturePreviewItem& item : media->makeSnapshot(sources, folder, token).items) {
          if (item.kind == CapturePreviewItemKind::image) images.push_back(std::move(item));
        }
        return images;
      },
      [this](std::vector<CapturePreviewItem> images) {
        items_ = std::move(images);
        ++listings_;
        rebuildItemMaps();
        shown_ = computeShown();
        // Sent without comparing: a new listing can change the maps while Shown stays equal.
        emit stateChanged();
      });
}

}  // namespace ot
