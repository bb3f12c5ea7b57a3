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
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The longer side a photo is decoded to when it is checked: small enough to be cheap, large
// enough that a JPEG is read at its smallest DCT scale.
constexpr int kDecodeCheckPixelSize = 32;

bool isHeic(const fs::path& file) {
  const auto extension = asciiLowercased(file.extension().string());
  return extension == ".heic" || extension == ".heif";
}

std::string sourceKindOf(const CapturePreviewItem& item) {
  if (item.isGeneratedFrame) return "video";
  return item.isFromFolder ? "imageFolder" : "imageFile";
}

// A photo the tool could not read (empty, cut short, random bytes or another kind of file under
// a picture's name) would still count as an input of the run, and a run whose every readable
// photo registered would then fail its acceptance. The check decodes it small: a JPEG through the
// decoder's DCT scaling, which reads all of its data at a fraction of a full decode's cost.
std::optional<std::string> undecodableReason(const fs::path& source) {
  std::error_code error;
  if (fs::file_size(source, error) == 0 && !error) return "the file is empty";
  try {
    if (loadImage(source, kDecodeCheckPixelSize, ImageOrientation::asStored)) return std::nullopt;
  } catch (const std::exception&) {
  }
  return "it is damaged or not a picture";
}

// Why each photo cannot be used (nothing for one that decodes), checked on several threads at
// once: decoding is most of staging's time (tens of milliseconds for a 12-megapixel JPEG).
// Staging takes the photos in order as their checks finish, so its progress moves while they
// are checked; the memory the decodes set aside at once is bounded by their shared budget. The
// application's own video frames are known pictures, and a HEIC photo is decoded by its
// conversion.
class DecodeChecks {
 public:
  DecodeChecks(const std::vector<CapturePreviewItem>& items, const CancellationToken& cancellation)
      : items_(items), cancellation_(cancellation), reasons_(items.size()), checked_(items.size(), false) {
    const auto threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), items.size());
    for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this](std::stop_token stop) { check(stop); });
  }

  ~DecodeChecks() {
    for (auto& worker : workers_) worker.request_stop();
  }

  // Waits until photo i is checked; throws CancellationError when the run is cancelled first.
  std::optional<std::string> reasonFor(std::size_t i) {
    std::unique_lock lock(mutex_);
    checkedOne_.wait(lock, cancellation_.stopToken(), [&] { return static_cast<bool>(checked_[i]); });
    cancellation_.throwIfCancelled();
    return reasons_[i];
  }

 private:
  void check(const std::stop_token& stop) {
    for (std::size_t i = next_++; i < items_.size() && !stop.stop_requested() && !cancellation_.isCancelled();
         i = next_++) {
      std::optional<std::string> reason;
      if (!items_[i].isGeneratedFrame && !isHeic(items_[i].url)) reason = undecodableReason(items_[i].url);
      {
        std::lock_guard lock(mutex_);
        reasons_[i] = std::move(reason);
        checked_[i] = true;
      }
      checkedOne_.notify_all();
    }
  }

  const std::vector<CapturePreviewItem>& items_;
  CancellationToken cancellation_;
  std::mutex mutex_;
  std::condition_variable_any checkedOne_;
  std::vector<std::optional<std::string>> reasons_;
  std::vector<bool> checked_;
  std::atomic<std::size_t> next_{0};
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
