// ProjectWorkspaceProcessing: the local-processing request with its large-dataset advisory, and
// full auto with its media stage.
#include "app/processing/project_workspace_processing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/media/media_error.h"
#include "app/platform/host_info.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/workspace_processing_support.h"
#include "app/projects/project_store_error.h"

namespace ot {

using namespace workspace_processing;

// ---- Full auto state -----------------------------------------------------------------------------

void ProjectWorkspaceProcessing::clearFullAutoState() {
  // Neither cancels fullAutoTask_ nor ends the processing activity; callers pair this with their
  // own release of both where needed.
  isFullAutoRunning_ = false;
  fullAutoStage_.reset();
  fullAutoProjectID_.reset();
}

bool ProjectWorkspaceProcessing::advisoryShown() const {
  // Without a settings service the answer is false, so the workload is then estimated on every
  // request.
  return services_.defaults && services_.defaults->value(localProcessingAdvisoryVersionKey).toInt() >= 1;
}

// ---- Local processing and the advisory -----------------------------------------------------------

void ProjectWorkspaceProcessing::performPrimaryAction() {
  // Full auto running for another project does not count: the action then follows the selected
  // step of the shown one.
  if (isFullAutoRunning_ && fullAutoProjectID_ == shown_.id) {
    stopAllProcessing();
  } else if (selectedStep_ != PipelineStep::media) {
    advanceToNextStep();
  } else {
    requestLocalProcessing(LocalProcessingAction::fullAuto);
  }
}

// The project reaches only reconstruction and training; startFullAuto reads the current project
// itself.
void ProjectWorkspaceProcessing::runLocalProcessingAction(LocalProcessingAction action,
                                                          std::optional<OrvaleProject> project) {
  switch (action) {
    case LocalProcessingAction::fullAuto: startFullAuto(); break;
    case LocalProcessingAction::reconstruction: startReconstruction(false, std::move(project)); break;
    case LocalProcessingAction::training: requestTraining(false, std::move(project)); break;
  }
}

// Once the advisory has been shown, the action runs directly. Before that, a worker estimates the
// workload, and the posted result either parks the action in pendingAdvisory_ for an answer or
// runs it at once when no advisory is due.
void ProjectWorkspaceProcessing::requestLocalProcessing(LocalProcessingAction action) {
  if (advisoryShown()) {
    runLocalProcessingAction(action, std::nullopt);
    return;
  }
  const OrvaleProject project = currentProject();
  // The worker gets copies of the items and the view count, so it never reads members that may
  // change while it runs.
  const std::vector<CapturePreviewItem> items = mediaSnapshot_.items;
  const std::int64_t views = training_.trainingViewCount;
  // A newer request supersedes the older one, whose posted result then fails the token and run
  // checks below.
  if (advisoryTask_) advisoryTask_->cancel();
  const TaskHandle task = newTask();
  advisoryTask_ = task;
  spawn(task, [this, task, project, items, views, action](const CancellationToken& token) {
    const LocalProcessingWorkload workload = estimateLocalProcessingWorkload(project, items, views, token);
    post([this, task, project, workload, action, token] {
      if (token.isCancelled() || !holds(advisoryTask_, task.id)) return;
      // Full auto starts on whichever project is current, so an estimate made for one project must
      // not launch it on another.
      if (shown_.id != project.id) return;
      advisoryTask_.reset();
      auto advisory = makeLocalProcessingAdvisory(workload.estimatedImageCount, workload.videoCount,
                                                  workload.physicalMemoryBytes, workload.totalVideoDurationSeconds);
      if (advisory) {
        // Recorded when the advisory is raised, not when it is answered, so cancelling it also
        // counts as having seen it.
        if (services_.defaults) services_.defaults->setValue(localProcessingAdvisoryVersionKey, 1);
        pendingAdvisory_ = PendingLocalProcessingAdvisory{Uuid::random(), action, std::move(*advisory)};
        emit pendingChanged();
        return;
      }
      runLocalProcessingAction(action, action == LocalProcessingAction::fullAuto
                                           ? std::nullopt
                                           : std::optional<OrvaleProject>(project));
    });
  });
}

// The image count is the largest of three figures: the image items listed now, the user's own
// images plus the frames planned from videos, and the training views. With 40 image items of which
// 30 are generated frames, 200 planned frames and no views, it is max(40, 10 + 200, 0) = 210.
LocalProcessingWorkload ProjectWorkspaceProcessing::estimateLocalProcessingWorkload(
    const OrvaleProject& project, const std::vector<CapturePreviewItem>& items, std::int64_t trainingViewCount,
    const CancellationToken& token) const {
  LocalProcessingWorkload workload;
  std::int64_t imageItems = 0;
  std::int64_t ownImages = 0;
  for (const CapturePreviewItem& item : items) {
    if (item.kind != CapturePreviewItemKind::image) continue;
    ++imageItems;
    // Generated frames are left out because the planned video frames are added to this figure, and
    // they would be counted twice.
    if (!item.isGeneratedFrame) ++ownImages;
  }
  std::int64_t videoFrames = 0;
  // Videos are counted in a pass of their own, so one that proves unreadable below still counts as
  // a video.
  for (const CaptureSource& source : project.sources) {
    if (source.kind != CaptureSourceKind::video) continue;
    ++workload.videoCount;
  }
  for (const CaptureSource& source : project.sources) {
    if (source.kind != CaptureSourceKind::video) continue;
    // The totals are partial after this break, but the requester drops the result of a cancelled
    // token.
    if (token.isCancelled()) break;
    double duration = 0;
    try {
      duration = services_.media->videoDurationSeconds(source.resolvedURL());
    } catch (const std::exception&) {
      continue;  // an unreadable video adds nothing
    }
    // A NaN duration would pass a plain comparison with zero and spoil the total, hence the finite
    // test first.
    if (!std::isfinite(duration) || duration <= 0) continue;
    videoFrames += plannedVideoFrameCount(duration);
    workload.totalVideoDurationSeconds += duration;
  }
  workload.estimatedImageCount = std::max({imageItems, ownImages + videoFrames, trainingViewCount});
  workload.physicalMemoryBytes = services_.host ? services_.host->physicalMemoryBytes() : 0;
  return workload;
}

void ProjectWorkspaceProcessing::cancelLocalProcessingAdvisory() {
  if (!pendingAdvisory_) return;
  pendingAdvisory_.reset();
  emit pendingChanged();
}

void ProjectWorkspaceProcessing::continueLocalProcessingLocally() {
  if (!pendingAdvisory_) return;
  // Taken out before the reset destroys the advisory that holds it.
  const LocalProcessingAction action = pendingAdvisory_->action;
  pendingAdvisory_.reset();
  emit pendingChanged();
  runLocalProcessingAction(action, std::nullopt);
}

void ProjectWorkspaceProcessing::useCloudForLocalProcessing() {
  if (!pendingAdvisory_) return;
  // The advisory is dismissed before the checks below, so it goes away even when no page can be
  // opened.
  pendingAdvisory_.reset();
  emit pendingChanged();
  if (!services_.urlOpener || !services_.cloudBaseURL.isValid()) return;
  QUrl url = services_.cloudBaseURL;
  QString path = url.path();
  // A base path of "/app/" and one of "/app" both lead to "/app/splat-gen", without a doubled
  // slash.
  if (path.endsWith('/')) path.chop(1);
  url.setPath(path + "/splat-gen");
  url.setQuery("mode=create");
  services_.urlOpener->openUrl(url);
}

// ---- Full auto -----------------------------------------------------------------------------------

void ProjectWorkspaceProcessing::endFullAuto(const Uuid& id) {
  // Does nothing when full auto belongs to another project; the step change and the notification
  // below happen either way.
  releaseFullAuto(id);
  setSelectedStep(PipelineStep::reconstruct, id);
  notifyShown();
}

void ProjectWorkspaceProcessing::releaseFullAuto(const Uuid& id) {
  // Only this project's full auto ends, and with it the activity its full auto holds; another
  // project's full auto and a plain run's activity stay as they are.
  if (fullAutoProjectID_ != id) return;
  clearFullAutoState();
  store_.endProcessingActivity(id);
}

// Builds the item from the source alone, so full auto does not depend on what mediaSnapshot_ holds
// at that moment. Sources other than videos give nullopt.
std::optional<CapturePreviewItem> ProjectWorkspaceProcessing::videoItemForSource(const CaptureSource& source) {
  if (source.kind != CaptureSourceKind::video) return std::nullopt;
  const std::filesystem::path url = source.resolvedURL();
  CapturePreviewItem item;
  item.id = source.path + "|" + url.string();
  item.sourcePath = source.path;
  item.url = url;
  item.accessURL = url;
  item.displayName = lastPathComponent(url);
  item.kind = CapturePreviewItemKind::video;
  return item;
}

void ProjectWorkspaceProcessing::startFullAuto() {
  if (!canRunFullAuto()) return;
  const OrvaleProject project = currentProject();
  // Asked for before the old task is cancelled or any full auto field is set, so a refusal leaves
  // everything as it was.
  if (!store_.beginProcessingActivity(Kind::preparingMedia, project.id)) return;
  if (fullAutoTask_) fullAutoTask_->cancel();
  isFullAutoRunning_ = true;
  fullAutoProjectID_ = project.id;
  // A finished reconstruction already covers the media and reconstruct stages, so full auto goes
  // straight to training.
  if (recon_.processState.kase == ProjectProcessState::Case::complete) {
    fullAutoStage_ = FullAutoStage::train;
    requestTraining(true, project);
  } else {
    fullAutoStage_ = FullAutoStage::media;
    runFullAutoMediaStage(project);
  }
  notifyShown();
}

// The worker prepares the videos one after another, and its posted block decides how the stage
// ends: stopped, failed, or on to reconstruction. Project and videos are copied into the task,
// since the caller's reference may be gone by the time it runs.
void ProjectWorkspaceProcessing::runFullAutoMediaStage(const OrvaleProject& project) {
  const TaskHandle task = newTask();
  fullAutoTask_ = task;
  std::vector<CapturePreviewItem> videos;
  for (const CaptureSource& source : project.sources) {
    if (auto item = videoItemForSource(source)) videos.push_back(std::move(*item));
  }
  const std::uint64_t id = task.id;
  spawn(task, [this, id, project, videos](const CancellationToken& token) {
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      for (const CapturePreviewItem& item : videos) {
        token.throwIfCancelled();
        double duration = 0;
        try {
          duration = services_.media->videoDurationSeconds(item.url);
        } catch (const MediaError&) {
          continue;  // refused by the readers: the reconstruction names it as left out
        }
        // Unlike in the workload estimate, a video that opens but gives no usable duration fails
        // the whole stage instead of being passed over.
        if (!std::isfinite(duration) || duration <= 0) {
          throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo);
        }
        const std::int64_t count = services_.media->countExtractedFrames(item.url, project.url);
        // Videos with enough frames are kept as they are, so a repeated full auto extracts only
        // what is lacking. With a threshold of 50, a video with 50 frames is skipped and one with
        // 49 is extracted.
        if (count >= preparedVideoFrameThreshold(duration)) continue;
        const std::int64_t target =
            targetFrameCount(VideoFrameExtractionPreset::more, duration, videoFrameCap(duration));
        post([this, id, itemID = item.id] {
          if (holds(fullAutoTask_, id)) setFrameExtraction(itemID, "Extracting frames", std::nullopt);
        });
        services_.media->extractVideoKeyframes(
            item, project.url, VideoFrameExtractionPreset::more, target,
            extractionProgress(&ProjectWorkspaceProcessing::fullAutoTask_, id), token);
      }
    } catch (const CancellationError&) {
      cancelled = true;
    } catch (const std::exception& e) {
      // Cancelling can surface as some other error from the media work; with the token cancelled
      // it counts as a stop and raises no alert.
      if (token.isCancelled()) {
        cancelled = true;
      } else {
        failure = userFacingDescription(e);
      }
    }
    const bool hadVideos = !videos.empty();
    post([this, id, project, failure, cancelled, hadVideos, token] {
      if (!holds(fullAutoTask_, id)) return;
      // The token is tested again because a cancel may arrive after the worker finished but before
      // this block runs. A failure already recorded still wins over such a late cancel and is
      // reported.
      if (cancelled || (token.isCancelled() && !failure)) {
        endFullAutoMediaStage(id, project.id, std::nullopt);
        return;
      }
      if (failure) {
        endFullAutoMediaStage(id, project.id, failure);
        return;
      }
      if (!hadVideos) {
        // With no videos there is nothing to announce, so the frame text is cleared and the media
        // are not refreshed.
        setFrameExtraction(std::nullopt, "", std::nullopt);
      } else {
        try {
          // No update comes back when the project lists no extracted-frames folder. The saved
          // project replaces shown_ only while that project is still on screen.
          if (auto updated = removeFramesFolderSource(project); updated && shown_.id == project.id) {
            shown_ = *updated;
            emit projectSelectionRequested(QString::fromStdString(updated->id.toString()));
          }
        } catch (const std::exception& e) {
          // A failed save ends full auto here; the return keeps reconstruction from starting on
          // sources that were not updated.
          endFullAutoMediaStage(id, project.id, userFacingDescription(e));
          return;
        }
        setFrameExtraction(std::nullopt, "Frames ready", std::nullopt);
        mediaRefreshToken_ = Uuid::random();
      }
      // Only the media task is let go. The running flag, the project id and the activity stay set,
      // because full auto goes on with the reconstruction started below.
      fullAutoTask_.reset();
      fullAutoStage_ = FullAutoStage::reconstruct;
      startReconstruction(true, currentProjectOr(project));
    });
  });
}

void ProjectWorkspaceProcessing::endFullAutoMediaStage(std::uint64_t runId, const Uuid& id,
                                                       std::optional<std::string> failure) {
  // Resetting the handle below also makes a second call for the same run a no-op, so the activity
  // is not ended twice.
  if (!holds(fullAutoTask_, runId)) return;
  // An absent failure means the stage was stopped: the text says so and no error is raised. The
  // selected step is left alone, whereas endFullAuto moves to reconstruct.
  setFrameExtraction(std::nullopt, failure ? "Could not prepare media" : "Full auto stopped", std::nullopt);
  fullAutoTask_.reset();
  clearFullAutoState();
  if (failure) setError(*failure);
  mediaRefreshToken_ = Uuid::random();
  store_.endProcessingActivity(id);
  notifyShown();
}

}  // namespace ot
