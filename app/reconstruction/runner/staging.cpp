#include "app/reconstruction/runner/staging.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "app/common/ascii_text.h"
#include "app/common/atomic_file.h"
#include "app/media/capture_media.h"
#include "app/media/image_io.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/input_manifest_builder.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/picture_check.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

bool isHeic(const fs::path& file) {
  const auto extension = asciiLowercased(file.extension().string());
  return extension == ".heic" || extension == ".heif";
}

std::string sourceKindOf(const CapturePreviewItem& item) {
  if (item.isGeneratedFrame) return "video";
  return item.isFromFolder ? "imageFolder" : "imageFile";
}

// Why each photo cannot be used (nothing for one that decodes). A photo the tool could not read
// (empty, cut short, random bytes or another kind of file under a picture's name) would still
// count as an input of the run, and a run whose every readable photo registered would then fail
// its acceptance. The check decodes it small, in child processes (a decoder that crashes on a
// photo ends its child, and the photo is left out), batches of photos on several threads at
// once: decoding is most of staging's time (tens of milliseconds for a 12-megapixel JPEG).
// Staging takes the photos in order as their checks finish, so its progress moves while they
// are checked. The application's own video frames are known pictures, and a HEIC photo is
// decoded by its conversion.
class DecodeChecks {
 public:
  DecodeChecks(const std::vector<CapturePreviewItem>& items, const CancellationToken& cancellation)
      : items_(items),
        cancellation_(cancellation),
        forwardCancellation_(cancellation, [this] { stop_.cancel(); }),
        reasons_(items.size()),
        checked_(items.size(), false) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].isGeneratedFrame || isHeic(items[i].url)) {
        checked_[i] = true;
      } else {
        toCheck_.push_back(i);
      }
    }
    const auto threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), toCheck_.size());
    batchSize_ = std::clamp<std::size_t>((toCheck_.size() + threads - 1) / std::max<std::size_t>(threads, 1), 1, 64);
    for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { check(); });
  }

  ~DecodeChecks() { stop_.cancel(); }

  // Waits until photo i is checked; throws CancellationError when the run is cancelled first.
  std::optional<std::string> reasonFor(std::size_t i) {
    std::unique_lock lock(mutex_);
    checkedOne_.wait(lock, cancellation_.stopToken(), [&] { return static_cast<bool>(checked_[i]); });
    cancellation_.throwIfCancelled();
    return reasons_[i];
  }

 private:
  void check() {
    const auto stop = stop_.token();
    for (std::size_t batch = nextBatch_++; batch * batchSize_ < toCheck_.size() && !stop.isCancelled();
         batch = nextBatch_++) {
      const auto begin = toCheck_.begin() + static_cast<std::ptrdiff_t>(batch * batchSize_);
      const std::vector<std::size_t> indices(begin, begin + static_cast<std::ptrdiff_t>(std::min(
                                                              batchSize_, toCheck_.size() - batch * batchSize_)));
      std::vector<fs::path> photos;
      for (const auto i : indices) photos.push_back(items_[i].url);
      checkPicturesInChildProcesses(
          program_, photos,
          [&](std::size_t k, std::optional<std::string> reason) {
            {
              std::lock_guard lock(mutex_);
              reasons_[indices[k]] = std::move(reason);
              checked_[indices[k]] = true;
            }
            checkedOne_.notify_all();
          },
          stop);
    }
  }

  const std::vector<CapturePreviewItem>& items_;
  const fs::path program_ = pictureCheckProgram();
  CancellationToken cancellation_;
  CancellationSource stop_;  // the run's cancellation, or the end of staging
  CancellationCallback forwardCancellation_;
  std::mutex mutex_;
  std::condition_variable_any checkedOne_;
  std::vector<std::optional<std::string>> reasons_;
  std::vector<bool> checked_;
  std::vector<std::size_t> toCheck_;
  // Photos one child process checks: starting one costs about as much as checking a few dozen
  // photos, so each thread takes an even share, at most 64 at a time.
  std::size_t batchSize_ = 1;
  std::atomic<std::size_t> nextBatch_{0};
  std::vector<std::jthread> workers_;  // last: joined first, while the rest still lives
};

// Places one image; throws the error of the last way tried.
void placeImage(const fs::path& source, const fs::path& destination) {
  if (isHeic(source)) {
    convertHeicToJpeg(source, destination);
    return;
  }
  std::error_code linkError;
  fs::create_hard_link(source, destination, linkError);
  if (!linkError) return;
  fs::copy_file(source, destination);
}

}  // namespace

void convertHeicToJpeg(const fs::path& source, const fs::path& destination) {
  // Decoded like every other picture of the application, through the one guarded open.
  const auto upright = loadImage(source);
  if (!upright) throw std::runtime_error("The photo could not be decoded: " + source.filename().string());
  const auto encoded = destination.parent_path() / ("." + destination.filename().string() + ".encoding.jpg");
  std::string jpeg;
  try {
    writeJpeg(*upright, encoded, 95);
    jpeg = readFile(encoded);
  } catch (...) {
    std::error_code ignored;
    fs::remove(encoded, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove(encoded, ignored);
  if (const auto exif = readExifBlock(source)) jpeg = jpegWithExif(jpeg, exifWithOrientation(*exif, 1));
  writeFileAtomically(destination, jpeg);
}

StagedReconstructionImages stageInputImages(const OrvaleProject& project, const fs::path& workingFolder,
                                            const ReconstructionEventHandler& onEvent,
                                            const CancellationToken& cancellation) {
  const auto snapshot = makeCaptureMediaSnapshot(project.sources, project.url);
  std::vector<CapturePreviewItem> items;
  for (const auto& item : snapshot.items)
    if (item.kind == CapturePreviewItemKind::image) items.push_back(item);
  const auto n = static_cast<std::int64_t>(items.size());
  if (n == 0) throw ReconstructionRunnerError::noImages();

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

  DecodeChecks checks(items, cancellation);
  std::map<std::string, std::string> names;
  std::set<std::string> failed;
  staged.images.reserve(items.size());
  for (std::int64_t i = 0; i < n; ++i) {
    cancellation.throwIfCancelled();
    const auto& item = items[static_cast<std::size_t>(i)];
    auto name = stagedImageFileName(item, i);
    if (isHeic(item.url)) name = fs::path(name).replace_extension(".jpg").string();
    const auto destination = staged.directoryURL / name;
    const double f = std::clamp(static_cast<double>(i + 1) / static_cast<double>(n), 0.0, 1.0);
    removeItemQuietly(destination);
    // Either way the photo is left out of the run and marked in its manifest; the message names
    // the file: one that does not decode is left out before anything is placed, one that could
    // not be placed (or converted) is a staging failure.
    std::optional<std::string> failure;
    if (const auto reason = checks.reasonFor(static_cast<std::size_t>(i))) {
      failure = "Left out " + item.url.filename().string() + ": " + *reason;
    } else {
      try {
        placeImage(item.url, destination);
      } catch (const std::exception& error) {
        failure = "Could not stage " + item.url.filename().string() + ": " + error.what();
      }
    }
    if (failure) {
      failed.insert(item.id);
      event(0.04 + 0.1 * f, std::move(*failure), i + 1, std::max(f, 0.02));
      continue;
    }
    staged.images.push_back({destination, item.id,
                             {name, destination, item.url, item.sourcePath, sourceKindOf(item), item.isGeneratedFrame}});
    names[item.id] = name;
    if (i % 10 == 0 || i == n - 1)
      event(0.04 + 0.1 * f, std::to_string(i + 1) + " of " + std::to_string(n) + " prepared", i + 1, std::max(f, 0.02));
  }

  staged.inputManifest = makeInputManifest(project, items, names, failed, std::chrono::system_clock::now());
  writeInputManifest(workingFolder, staged.inputManifest);
  if (staged.images.empty()) throw ReconstructionRunnerError::noImages();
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
