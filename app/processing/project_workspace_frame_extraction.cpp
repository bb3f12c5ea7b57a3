// ProjectWorkspaceProcessing: extracting a video's frames, its status texts, its cancel and
// the removal of extracted frames.
#include "app/processing/project_workspace_processing.h"

#include <utility>

#include "app/common/atomic_file.h"
#include "app/processing/workspace_processing_support.h"

namespace ot {

using namespace workspace_processing;

// ---- Frame extraction ----------------------------------------------------------------------------

VideoFrameExtractionProgressHandler ProjectWorkspaceProcessing::extractionProgress(
    std::optional<TaskHandle> ProjectWorkspaceProcessing::*task, std::uint64_t runId) {
  // The handler touches no member itself: it copies the report into a posted call, and the state
  // is read there. Passing the task as a member pointer lets a plain extraction and full auto
  // share this handler, because the handle is looked up when the report arrives, not when the
  // handler is made.
  return [this, task, runId](const VideoFrameExtractionProgress& progress) {
    post([this, task, runId, progress] {
      if (!holds(this->*task, runId)) return;  // a report of an extraction that is no longer shown
      setFrameExtraction(frameExtractionItemID_,
                         std::to_string(progress.completedFrames) + " of " + std::to_string(progress.totalFrames) +
                             " " + progress.detail,
                         progress);
    });
  };
}

void ProjectWorkspaceProcessing::setFrameExtraction(std::optional<std::string> itemID, std::string message,
                                                    std::optional<VideoFrameExtractionProgress> progress) {
  // A call that changes none of the three values emits nothing, so callers may repeat a state
  // freely.
  if (frameExtractionItemID_ == itemID && frameExtractionMessage_ == message && frameExtractionProgress_ == progress)
    return;
  // Callers often pass frameExtractionItemID_ or frameExtractionProgress_ back in; the parameters
  // are taken by value, so these moves never read from the member being assigned.
  frameExtractionItemID_ = std::move(itemID);
  frameExtractionMessage_ = std::move(message);
  frameExtractionProgress_ = std::move(progress);
  emit frameExtractionChanged();
}

// Returns nullopt without saving when the project lists no extracted-frames folder, which tells
// the caller that its copy of the project still stands. Only the store is changed here; updating
// shown_ is left to the caller, as is handling an exception from the save.
std::optional<OrvaleProject> ProjectWorkspaceProcessing::removeFramesFolderSource(const OrvaleProject& project) {
  std::vector<CaptureSource> kept;
  bool removed = false;
  for (const CaptureSource& source : project.sources) {
    if (source.isExtractedFramesFolder(project.url)) {
      removed = true;
    } else {
      kept.push_back(source);
    }
  }
  if (!removed) return std::nullopt;
  return store_.saveSources(project.id, std::move(kept));
}

// A video that already has frames, say 120, is not extracted at once: the request is parked in
// pendingFrameReplacement_ with that count until confirmFrameReplacement or cancelFrameReplacement
// settles it. No processing activity is held while it waits.
void ProjectWorkspaceProcessing::extractFrames(const CapturePreviewItem& item, VideoFrameExtractionPreset preset,
                                               std::optional<std::int64_t> maxFrameCount) {
  if (item.kind != CapturePreviewItemKind::video) return;
  const OrvaleProject project = currentProject();
  const std::int64_t existing = services_.media->countExtractedFrames(item.url, project.url);
  if (existing > 0) {
    pendingFrameReplacement_ = PendingFrameExtraction{item, preset, maxFrameCount, existing};
    emit pendingChanged();
    return;
  }
  // The activity comes before any visible change, so a refusal leaves the shown state alone. Once
  // granted, it is held until endFrameExtraction gives it back.
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  setFrameExtraction(item.id, "Extracting frames", std::nullopt);
  runFrameExtraction(project, item, preset, maxFrameCount, false);
}

void ProjectWorkspaceProcessing::confirmFrameReplacement() {
  if (!pendingFrameReplacement_) return;
  // Copied before the reset, which destroys the stored request that the rest of the method still
  // needs.
  const PendingFrameExtraction pending = *pendingFrameReplacement_;
  pendingFrameReplacement_.reset();
  emit pendingChanged();
  // The pending request carries no project, so the one current at confirmation is used.
  const OrvaleProject project = currentProject();
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  setFrameExtraction(pending.item.id, "Replacing frames", std::nullopt);
  runFrameExtraction(project, pending.item, pending.preset, pending.maxFrameCount, true);
}

void ProjectWorkspaceProcessing::cancelFrameReplacement() {
  if (!pendingFrameReplacement_) return;
  pendingFrameReplacement_.reset();
  emit pendingChanged();
}

void ProjectWorkspaceProcessing::runFrameExtraction(const OrvaleProject& project, const CapturePreviewItem& item,
                                                    VideoFrameExtractionPreset preset,
                                                    std::optional<std::int64_t> maxFrameCount, bool replacing) {
  const TaskHandle task = newTask();
  // Stored before the work is spawned, so that the reports and the result find their run id in
  // frameExtractionTask_ when they arrive.
  frameExtractionTask_ = task;
  const std::uint64_t runId = task.id;
  spawn(task, [this, runId, project, item, preset, maxFrameCount, replacing](const CancellationToken& token) {
    std::exception_ptr error;
    std::string spans;
    // Any exception, a cancellation included, travels as a pointer to endFrameExtraction, which
    // tells the cases apart. Letting one escape would skip the post below, and with it the release
    // of the activity.
    try {
      spans = videoSpansText(services_.media->extractVideoKeyframes(
          item, project.url, preset, maxFrameCount,
          extractionProgress(&ProjectWorkspaceProcessing::frameExtractionTask_, runId), token));
    } catch (...) {
      error = std::current_exception();
    }
    post([this, runId, project, item, replacing, spans = std::move(spans), error]() mutable {
      endFrameExtraction(runId, project, item, replacing, std::move(spans), error);
    });
  });
  notifyShown();
}

void ProjectWorkspaceProcessing::endFrameExtraction(std::uint64_t runId, const OrvaleProject& given,
                                                    const CapturePreviewItem& item, bool replacing,
                                                    std::string spansText, std::exception_ptr error) {
  // A result whose run is no longer the held one changes nothing, not even the activity.
  if (!holds(frameExtractionTask_, runId)) return;
  const OrvaleProject project = currentProjectOr(given);
  std::optional<OrvaleProject> saved;
  if (!error) {
    // A save that throws turns the finished extraction into the error case below, so the workflow
    // is not reset.
    try {
      saved = removeFramesFolderSource(project);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (!error) {
    // Another project may have been opened during the extraction; shown_ must not be overwritten
    // with this one then.
    if (saved && saved->id == shown_.id) {
      shown_ = *saved;
      emit projectSelectionRequested(QString::fromStdString(saved->id.toString()));
    }
    std::string done = replacing ? "Frames replaced" : "Frames added";
    if (!spansText.empty()) done += ". " + spansText;
    setFrameExtraction(frameExtractionItemID_, std::move(done), std::nullopt);
    mediaRefreshToken_ = Uuid::random();
    // Only a completed extraction resets the later steps; a cancelled or failed one leaves them as
    // they are.
    resetProjectWorkflow(project.id);
  } else if (isCancellation(error)) {
    // The extraction swaps new frames in only when it completes, so a cancelled replacement
    // still has the old frames: only a cancelled first extraction leaves a folder to remove.
    if (!replacing) {
      // Removal is best effort: a file that cannot be deleted must not keep the cancel from
      // finishing and the activity from ending.
      try {
        removeScopedItemIfExists(videoFramesFolderPath(item.url, project.url), project.url);
      } catch (const std::exception&) {
      }
    }
    setFrameExtraction(frameExtractionItemID_, "Frame extraction cancelled", std::nullopt);
    mediaRefreshToken_ = Uuid::random();
  } else {
    setFrameExtraction(frameExtractionItemID_, "Could not extract frames", std::nullopt);
    setError(describe(error));
  }
  // Success, cancel and failure all pass through here; returning early from a branch above would
  // leave the activity held.
  frameExtractionTask_.reset();
  store_.endProcessingActivity(project.id);
  notifyShown();
}

void ProjectWorkspaceProcessing::cancelFrameExtraction() {
  if (!frameExtractionTask_) return;
  // This only asks the worker to stop. The handle and the activity stay in place until
  // endFrameExtraction handles the outcome.
  frameExtractionTask_->cancel();
  setFrameExtraction(frameExtractionItemID_, "Cancelling frame extraction...", frameExtractionProgress_);
}

// The counterpart for full auto's media stage: the shown item, text and progress are the same
// fields, but the task is fullAutoTask_, and its outcome goes to endFullAutoMediaStage.
void ProjectWorkspaceProcessing::cancelFullAutoFrameExtraction() {
  if (!fullAutoTask_) return;
  setFrameExtraction(frameExtractionItemID_, "Cancelling frame extraction...", frameExtractionProgress_);
  fullAutoTask_->cancel();
}

// Deletes the frames folder of the first source with this path, and only if it is a video; an
// unknown path does nothing. The project's source list is not changed.
void ProjectWorkspaceProcessing::removeExtractedFrames(const std::string& sourcePath) {
  const OrvaleProject project = currentProject();
  for (const CaptureSource& source : project.sources) {
    if (source.path != sourcePath) continue;
    if (source.kind != CaptureSourceKind::video) return;
    removeScopedItemIfExists(videoFramesFolderPath(source.resolvedURL(), project.url), project.url);
    return;
  }
}

}  // namespace ot
