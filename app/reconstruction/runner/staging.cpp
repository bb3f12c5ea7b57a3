#include "app/reconstruction/runner/staging.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/media/readers/video_frame_check.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/staged_picture.h"
#include "app/reconstruction/runner/tool_runner.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::string sourceKindOf(const CapturePreviewItem& item) {
  if (item.isGeneratedFrame) return "video";
  return item.isFromFolder ? "imageFolder" : "imageFile";
}

// Decoded pixels that conversions may hold at once (beside what the decodes themselves set
// aside): one conversion of a photo at the tool's bound (6400 x 6400, about 330 MB with the JPEG
// writer's copy) or several of common sizes, so the process stays under 2 GB however many threads
// prepare photos.
constexpr std::uint64_t kConversionBudgetBytes = std::uint64_t{512} << 20;

// Prepares the photos on several threads at once, each placed as it is or converted (see
// stagePicture): reading is most of staging's time (tens of milliseconds for a 12-megapixel
// JPEG, far more for a conversion). Staging takes the photos in order as they are ready, so its
// progress moves while they are prepared. The application's own video frames are known JPEGs and
// are linked without a look. A picture reader that cannot start ends the preparation: the run
// fails with its cause, no photo is blamed.
class PhotoPreparations {
 public:
  using Outcome = std::expected<StagedPicture, std::string>;

  PhotoPreparations(const std::vector<CapturePreviewItem>& items, std::vector<std::string> names,
                    const fs::path& folder, const CancellationToken& cancellation)
      : items_(items),
        names_(std::move(names)),
        folder_(folder),
        cancellation_(cancellation),
        forwardCancellation_(cancellation, [this] { stop_.cancel(); }),
        outcomes_(items.size()) {
    const auto threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), items.size());
    for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }

  ~PhotoPreparations() { stop_.cancel(); }

  // Waits until photo i is prepared; throws CancellationError when the run is cancelled first,
  // and the reader's error when none could be started.
  Outcome outcomeFor(std::size_t i) {
    std::unique_lock lock(mutex_);
    preparedOne_.wait(lock, cancellation_.stopToken(), [&] { return outcomes_[i].has_value() || unavailable_; });
    if (unavailable_) std::rethrow_exception(unavailable_);
    cancellation_.throwIfCancelled();
    return *outcomes_[i];
  }

 private:
  Outcome prepare(std::size_t i) {
    const auto& item = items_[i];
    if (!item.isGeneratedFrame) return stagePicture(item.url, folder_, names_[i], conversions_, stop_.token());
    const auto destination = folder_ / names_[i];
    removeItemQuietly(destination);
    try {
      std::error_code linkError;
      fs::create_hard_link(item.url, destination, linkError);
      if (linkError) fs::copy_file(item.url, destination);
    } catch (const fs::filesystem_error& error) {
      removeItemQuietly(destination);
      return std::unexpected("it could not be copied into the run's folder (" + error.code().message() + ")");
    }
    return StagedPicture{names_[i]};
  }

  void work() {
    const auto stop = stop_.token();
    for (std::size_t i = next_++; i < items_.size() && !stop.isCancelled(); i = next_++) {
      std::optional<Outcome> outcome;
      try {
        outcome = prepare(i);
      } catch (const CancellationError&) {
        return;  // the run stopped: the reads in flight were ended, not waited for
      } catch (const PictureReaderUnavailable&) {
        {
          std::lock_guard lock(mutex_);
          if (!unavailable_) unavailable_ = std::current_exception();
        }
        stop_.cancel();
        preparedOne_.notify_all();
        return;
      } catch (const std::exception& error) {
        outcome = std::unexpected(std::string(error.what()));
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_[i] = std::move(outcome);
      }
      preparedOne_.notify_all();
    }
  }

  const std::vector<CapturePreviewItem>& items_;
  const std::vector<std::string> names_;
  const fs::path folder_;
  CancellationToken cancellation_;
  CancellationSource stop_;  // the run's cancellation, the end of staging, or no reader
  CancellationCallback forwardCancellation_;
  DecodeMemoryBudget conversions_{kConversionBudgetBytes};
  std::mutex mutex_;
  std::condition_variable_any preparedOne_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::exception_ptr unavailable_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> workers_;  // last: joined first, while the rest still lives
};

// The project's videos that give no picture (the readers refuse the file, or no frame of its data
// decodes), each with the reason.
std::vector<std::pair<CapturePreviewItem, std::string>> videosTheReadersRefuse(
    const std::vector<CapturePreviewItem>& items) {
  std::vector<std::pair<CapturePreviewItem, std::string>> refused;
  for (const auto& item : items) {
    if (item.kind != CapturePreviewItemKind::video) continue;
    if (auto reason = videoWithoutPictureReason(item.url)) refused.emplace_back(item, std::move(*reason));
  }
  return refused;
}

}  // namespace

StagedReconstructionImages stageInputImages(const OrvaleProject& project, const fs::path& workingFolder,
                                            const ReconstructionEventHandler& onEvent,
                                            const CancellationToken& cancellation) {
  const auto snapshot = makeCaptureMediaSnapshot(project.sources, project.url);
  std::vector<CapturePreviewItem> items;
  for (const auto& item : snapshot.items)
    if (item.kind == CapturePreviewItemKind::image) items.push_back(item);
  const auto n = static_cast<std::int64_t>(items.size());
  const auto refusedVideos = videosTheReadersRefuse(snapshot.items);
  // What the run leaves out, as the log and the manifest name it: the message of a run left
  // with no photo says it first.
  std::vector<std::string> leftOutLines;
  const auto leaveOut = [&leftOutLines](const CapturePreviewItem& item, const std::string& reason) {
    return leftOutLines.emplace_back("Left out " + item.url.filename().string() + ": " + reason);
  };
  if (n == 0) {
    for (const auto& [video, reason] : refusedVideos) leaveOut(video, reason);
    throw ReconstructionRunnerError::noImages(std::move(leftOutLines));
  }

  StagedReconstructionImages staged;
  staged.directoryURL = workingFolder / "images";
  fs::create_directories(staged.directoryURL);
  writeInputManifest(workingFolder, makeInputManifest(project, items, {}, {}, std::chrono::system_clock::now()));

  const auto startedAt = std::chrono::system_clock::now();
  const double expected = std::clamp(0.12 * static_cast<double>(n) + 8, 12.0, 180.0);
  const auto event = [&](double progress, std::string logLine, std::int64_t completed, double fraction) {
    onEvent({progress, "Preparing images", std::move(logLine),
             ReconstructionSubprocessProgress{
                 .id = "prepare-images",
                 .stage = ReconstructionProcessStage::photos,
                 .title = "Preparing images",
                 .detail = formatLocaleInteger(completed) + " of " + formatLocaleInteger(n),
                 .fraction = fraction,
                 .completedUnitCount = completed,
                 .totalUnitCount = n,
                 .startedAt = startedAt,
                 .updatedAt = std::chrono::system_clock::now(),
                 .estimatedDurationSeconds = expected}});
  };
  event(0.04, std::to_string(n) + " images ready", 0, 0.02);

  std::vector<std::string> plannedNames;
  plannedNames.reserve(items.size());
  for (std::int64_t i = 0; i < n; ++i) plannedNames.push_back(stagedImageFileName(items[static_cast<std::size_t>(i)], i));
  PhotoPreparations preparations(items, plannedNames, staged.directoryURL, cancellation);
  std::map<std::string, std::string> names;
  std::set<std::string> failed;
  std::map<std::string, std::string> failureReasons;
  staged.images.reserve(items.size());
  for (std::int64_t i = 0; i < n; ++i) {
    cancellation.throwIfCancelled();
    const auto& item = items[static_cast<std::size_t>(i)];
    const double f = std::clamp(static_cast<double>(i + 1) / static_cast<double>(n), 0.0, 1.0);
    const auto outcome = preparations.outcomeFor(static_cast<std::size_t>(i));
    // A photo that could not be read, placed or converted is left out of the run and marked in
    // its manifest with the reason; the line names the file.
    if (!outcome) {
      failed.insert(item.id);
      failureReasons[item.id] = outcome.error();
      event(0.04 + 0.1 * f, leaveOut(item, outcome.error()), i + 1, std::max(f, 0.02));
      continue;
    }
    const auto destination = staged.directoryURL / outcome->name;
    staged.images.push_back({destination, item.id,
                             {outcome->name, destination, item.url, item.sourcePath, sourceKindOf(item),
                              item.isGeneratedFrame}});
    names[item.id] = outcome->name;
    if (outcome->form == StagedPictureForm::convertedToJpeg)
      event(0.04 + 0.1 * f,
            "Staged " + item.url.filename().string() + " as a JPEG of " + std::to_string(outcome->width) + " x " +
                std::to_string(outcome->height) +
                (outcome->reduced ? " (reduced to " + std::to_string(kStagedPictureMaxPixelSize) +
                                        " pixels on its longer side)"
                                  : ""),
            i + 1, std::max(f, 0.02));
    if (i % 10 == 0 || i == n - 1)
      event(0.04 + 0.1 * f, std::to_string(i + 1) + " of " + std::to_string(n) + " prepared", i + 1, std::max(f, 0.02));
  }

  // A video the readers refuse gave no frames; the manifest lists it as left out, after the
  // images so their order within its source stays what the frames' own is.
  for (const auto& [video, reason] : refusedVideos) {
    items.push_back(video);
    failed.insert(video.id);
    failureReasons[video.id] = reason;
    event(0.14, leaveOut(video, reason), n, 1);
  }
  staged.inputManifest = makeInputManifest(project, items, names, failed, std::chrono::system_clock::now(), failureReasons);
  writeInputManifest(workingFolder, staged.inputManifest);
  if (staged.images.empty()) throw ReconstructionRunnerError::noImages(std::move(leftOutLines));
  return staged;
}

void reportDenseVideoFrameProgress(std::int64_t completed, std::int64_t total, const std::string& label,
                                   const ReconstructionEventHandler& onEvent) {
  const auto now = std::chrono::system_clock::now();
  const double ratio = total < 1 ? 0 : static_cast<double>(completed) / static_cast<double>(total);
  const double progress = total < 1 || completed <= 0 ? 0.02 : 0.02 + 0.08 * std::min(ratio, 1.0);
  onEvent({progress, "Preparing dense video frames",
           std::to_string(completed) + " of " + std::to_string(total) + " " + label,
           ReconstructionSubprocessProgress{
               .id = "dense-video-frames",
               .stage = ReconstructionProcessStage::photos,
               .title = "Preparing video frames",
               .detail = label,
               .fraction = total < 1 ? 0.02 : std::max(ratio, 0.02),
               .completedUnitCount = completed,
               .totalUnitCount = total,
               .startedAt = now,
               .updatedAt = now,
               .estimatedDurationSeconds =
                   std::clamp(0.12 * static_cast<double>(std::max<std::int64_t>(total, 0)) + 8, 12.0, 180.0)}});
}

}  // namespace ot
