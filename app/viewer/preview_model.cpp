/*
 * Loads a splat checkpoint in the background and hands the result to the view item. A new
 * checkpoint path goes through startLoad to the keyed task, whose callbacks end in setState; that
 * stores the state, message and splat together, and pushToView passes a changed splat on. The
 * loaded splat is shared and constant, so the previous one can stay on display while its successor
 * loads.
 */
#include "app/viewer/preview_model.h"

#include <cerrno>
#include <system_error>

#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_view_item.h"

namespace ot {

namespace fs = std::filesystem;

// Walks down the chain of nested exceptions by calling itself on each cause. The specific handlers
// must stay ahead of the std::exception one, which would otherwise catch their types too. A system
// error with another code still has its cause examined.
bool isMissingFileError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const GaussianSplatPreviewLoadError&) {
    return true;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return true;
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      return isMissingFileError(std::current_exception());
    }
    return false;
  } catch (const std::exception& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      return isMissingFileError(std::current_exception());
    }
    return false;
  } catch (...) {
    return false;
  }
}

LoadedGaussianSplat loadGaussianSplatPreview(const fs::path& project, const fs::path& checkpoint,
                                             const CancellationToken& cancel) {
  if (!isUsableSplatCheckpoint(checkpoint)) throw GaussianSplatPreviewLoadError();
  auto cloud = std::make_shared<GaussianSplatCloud>(readSplatPLY(checkpoint, cancel));
  std::optional<GaussianSplatSceneContext> context;
  try {
    context = loadGaussianSplatSceneContext(project, sceneContextTrainingDatasetRoot(project), cancel);
  } catch (const CancellationError&) {
    // Cancellation has to end the whole load; it must not count as a scene that failed to load.
    throw;
  } catch (const std::exception&) {
    context.reset();  // the splat shows without its scene
  }
  // Must happen before the cloud is moved into `loaded`, where it can only be reached as const.
  if (context) cloud->sceneAlignment = context->sceneAlignment;
  LoadedGaussianSplat loaded;
  loaded.url = checkpoint;
  loaded.cloud = std::move(cloud);
  loaded.sceneContext = std::move(context);
  loaded.sceneTransform = GaussianSplatSceneTransformStore::load(project);
  return loaded;
}

GaussianSplatPreviewModel::GaussianSplatPreviewModel(QObject* parent) : QObject(parent), task_(queuedOn(this)) {}

GaussianSplatPreviewModel::~GaussianSplatPreviewModel() = default;

QString GaussianSplatPreviewModel::stateName() const {
  switch (state_) {
    case State::loading: return "loading";
    case State::ready: return "ready";
    case State::failed: return "failed";
    case State::idle: break;
  }
  return "idle";
}

QString GaussianSplatPreviewModel::checkpointFileName() const {
  return QString::fromStdString(fs::path(checkpointPath_.toStdString()).filename().string());
}

// Only stores the path and starts no load. The project is read when startLoad runs, so it has to
// be set before the checkpoint path.
void GaussianSplatPreviewModel::setProjectPath(const QString& path) {
  if (path == projectPath_) return;
  projectPath_ = path;
  emit projectPathChanged();
}

// The displayed splat may stay only if its file lies in the same folder as the new checkpoint:
// out/a.ply is kept while out/b.ply loads, but not for other/b.ply.
std::shared_ptr<const LoadedGaussianSplat> GaussianSplatPreviewModel::keptSplat(const fs::path& checkpoint) const {
  if (displayed_ && displayed_->url.parent_path() == checkpoint.parent_path()) return displayed_;
  return nullptr;
}

void GaussianSplatPreviewModel::setCheckpointPath(const QString& path) {
  if (path == checkpointPath_) return;
  // On the very first path there is nothing to clear, so the extra change to idle is skipped.
  const bool initial = checkpointPath_.isEmpty() && state_ == State::idle && !displayed_;
  checkpointPath_ = path;
  emit checkpointPathChanged();
  if (!initial && !keptSplat(path.toStdString())) setState(State::idle, nullptr);
  startLoad();
}

// The comparison has to come before the move. The view gets its new splat before stateChanged is
// emitted, so handlers of the signal find both in step; a change of state alone pushes nothing.
void GaussianSplatPreviewModel::setState(State state, std::shared_ptr<const LoadedGaussianSplat> displayed, QString message) {
  const bool displayChanged = displayed != displayed_;
  state_ = state;
  message_ = std::move(message);
  displayed_ = std::move(displayed);
  if (displayChanged) pushToView();
  emit stateChanged();
}

void GaussianSplatPreviewModel::startLoad() {
  const fs::path checkpoint = checkpointPath_.toStdString();
  const fs::path project = projectPath_.toStdString();
  if (checkpointPath_.isEmpty()) {
    task_.reset();
    return;
  }
  if (state_ == State::ready && displayed_ && displayed_->url == checkpoint) return;
  auto kept = keptSplat(checkpoint);
  if (!isUsableSplatCheckpoint(checkpoint)) {
    task_.reset();
    setState(kept ? State::ready : State::idle, kept);
    return;
  }
  setState(State::loading, kept);
  // The worker gets copies of the loader and both paths, so it does not read the model's members
  // while they may change.
  auto loader = loader_;
  task_.restart(
      checkpoint.string(),
      [loader, project, checkpoint](const CancellationToken& cancel) {
        return std::make_shared<const LoadedGaussianSplat>(loader(project, checkpoint, cancel));
      },
      [this](std::shared_ptr<const LoadedGaussianSplat> loaded) { setState(State::ready, std::move(loaded)); },
      [this, kept, checkpoint](std::exception_ptr error) {
        // The file is looked at again because one that disappears during the read can surface as
        // some other error.
        if (isMissingFileError(error) || !isUsableSplatCheckpoint(checkpoint)) {
          // A vanished checkpoint is never shown as an error.
          setState(kept ? State::ready : State::idle, kept);
          return;
        }
        QString text = "The splat could not be read.";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        // The kept splat stays displayed beside the failure message; without one, only the failure
        // is left to show.
        setState(State::failed, kept, text);
      });
}

void GaussianSplatPreviewModel::setViewItem(GaussianSplatViewItem* item) {
  if (item == viewItem_) return;
  viewItem_ = item;
  pushToView();
  emit viewItemChanged();
}

void GaussianSplatPreviewModel::setSceneTransformPreviewController(GaussianSplatSceneTransformPreviewController* controller) {
  if (controller == previewController_) return;
  previewController_ = controller;
  pushToView();
  emit viewItemChanged();
}

void GaussianSplatPreviewModel::setSceneTransformOverride(std::optional<GaussianSplatSceneTransform> transform) {
  if (transform == transformOverride_) return;
  transformOverride_ = transform;
  pushToView();
  emit sceneTransformChanged();
}

QVariant GaussianSplatPreviewModel::sceneTransformValue() const {
  return transformOverride_ ? QVariant::fromValue(*transformOverride_) : QVariant();
}

void GaussianSplatPreviewModel::setSceneTransformValue(const QVariant& transform) {
  // A value that does not convert, such as an empty QVariant, removes the override and brings back
  // the loaded transform.
  setSceneTransformOverride(transform.canConvert<GaussianSplatSceneTransform>()
                                ? std::optional(transform.value<GaussianSplatSceneTransform>())
                                : std::nullopt);
}

void GaussianSplatPreviewModel::pushToView() {
  // Called when the item, the controller, the override or the splat changes, so these can arrive
  // in any order. Until both item and splat exist, nothing is pushed.
  if (!viewItem_ || !displayed_) return;
  viewItem_->setCloud(displayed_->cloud, displayed_->sceneContext);
  viewItem_->setSceneTransform(transformOverride_.value_or(displayed_->sceneTransform));
  // The controller's pending transform wins over the view's own on every update.
  if (previewController_) previewController_->connectViewer(viewItem_);
}

}  // namespace ot
