#include "app/media/capture/thumbnails.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/common/number_format.h"
#include "app/media/media_error.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/video_reader.h"

namespace ot {

namespace {

constexpr double kReferenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

// Where in a video its still thumbnail is taken: early, but past a fade-in from black.
constexpr double kVideoThumbnailFraction = 0.1;

// The last frame the data holds before `seconds`, where it holds none at `seconds` (a file cut
// short, a damaged stretch): steps back, each twice as far as the one before, to a time that holds
// one, then halves the gap to half a frame's length. Nothing when no earlier time holds one.
std::optional<RasterImage> nearestEarlierFrame(VideoReader& video, double seconds, int maxWidth, int maxHeight,
                                               const CancellationToken& cancel) {
  const double duration = video.durationSeconds();
  const auto frames = video.frameCount();
  const double frameLength = frames && *frames > 0 ? duration / static_cast<double>(*frames) : 1.0 / 30;
  double missing = seconds;  // a time that holds no frame
  std::optional<RasterImage> found;
  double foundAt = 0;
  for (double step = frameLength; !found; step *= 2) {
    const double at = std::max(seconds - step, 0.0);
    found = frameIfPresent(video, at, maxWidth, maxHeight, cancel);
    if (found) {
      foundAt = at;
    } else {
      missing = at;
      if (at == 0) return std::nullopt;
    }
  }
  while (missing - foundAt > frameLength / 2) {
    const double middle = (foundAt + missing) / 2;
    if (auto frame = frameIfPresent(video, middle, maxWidth, maxHeight, cancel)) {
      found = std::move(frame);
      foundAt = middle;
    } else {
      missing = middle;
    }
  }
  return found;
}

enum class WhereMissing { firstFrame, nearestEarlierFrame };

// The frame at `fraction` of the video's length. When its length is unknown, its first frame
// that decodes; when its data holds no frame there, the first frame or the nearest earlier one.
ThumbnailImage videoFrame(const std::filesystem::path& path, double fraction, int maxWidth, int maxHeight,
                          WhereMissing whereMissing, const CancellationToken& cancel) {
  try {
    VideoReader video(path, cancel);
    const double duration = video.durationSeconds();
    if (std::isfinite(duration) && duration > 0) {
      const double seconds = duration * std::clamp(fraction, 0.0, 1.0);
      if (auto frame = frameIfPresent(video, seconds, maxWidth, maxHeight, cancel))
        return std::make_shared<const RasterImage>(std::move(*frame));
      if (whereMissing == WhereMissing::nearestEarlierFrame) {
        if (auto frame = nearestEarlierFrame(video, seconds, maxWidth, maxHeight, cancel))
          return std::make_shared<const RasterImage>(std::move(*frame));
      } else {
        // A start that is damaged (a download that never got there) holds no frame to show: a
        // tile shows one from further on.
        for (const double later : {0.3, 0.5, 0.7, 0.9}) {
          if (auto frame = frameIfPresent(video, duration * later, maxWidth, maxHeight, cancel))
            return std::make_shared<const RasterImage>(std::move(*frame));
        }
      }
    }
    return std::make_shared<const RasterImage>(video.frameAt(0, maxWidth, maxHeight, cancel));
  } catch (const MediaError&) {
    return nullptr;
  }
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::size_t countLimit, std::uint64_t costLimit)
    : countLimit_(countLimit), costLimit_(costLimit) {}

ThumbnailCache& ThumbnailCache::shared() {
  static ThumbnailCache cache;
  return cache;
}

std::uint64_t ThumbnailCache::costOf(const RasterImage& image) {
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(image.width, 0)) *
                                     static_cast<std::uint64_t>(std::max(image.height, 0)) * 4,
                                 1);
}

ThumbnailImage ThumbnailCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->image;
}

void ThumbnailCache::store(const std::string& key, ThumbnailImage image) {
  if (!image) return;
  const std::uint64_t cost = costOf(*image);
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    totalCost_ -= it->second->cost;
    order_.erase(it->second);
    entries_.erase(it);
  }
  if (cost > costLimit_) return;  // would push out everything else and still not fit
  order_.push_front({key, std::move(image), cost});
  entries_[key] = order_.begin();
  totalCost_ += cost;
  evictLocked();
}

void ThumbnailCache::evictLocked() {
  while (!order_.empty() && (order_.size() > countLimit_ || totalCost_ > costLimit_)) {
    totalCost_ -= order_.back().cost;
    entries_.erase(order_.back().key);
    order_.pop_back();
  }
}

std::size_t ThumbnailCache::count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t ThumbnailCache::totalCost() const {
  std::lock_guard lock(mutex_);
  return totalCost_;
}

std::string thumbnailCacheKey(const std::filesystem::path& file, double width, double height, double scale) {
  std::string size = "-1";
  std::string modified = "-1";
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    size = formatInteger(static_cast<std::int64_t>(info.st_size));
    const double seconds = static_cast<double>(info.st_mtim.tv_sec) +
                           static_cast<double>(info.st_mtim.tv_nsec) / 1e9 - kReferenceDateUnixSeconds;
    modified = formatShortest(seconds);
  }
  return fmt::format("{}|{}|{}|{}x{}", file.string(), size, modified, std::llround(width * scale),
                     std::llround(height * scale));
}

ThumbnailImage thumbnail(const std::filesystem::path& file, const std::optional<std::filesystem::path>& /*accessURL*/,
                         double width, double height, double scale, ThumbnailCache& cache,
                         const CancellationToken& cancel) {
  const std::string key = thumbnailCacheKey(file, width, height, scale);
  if (auto cached = cache.find(key)) return cached;
  const double longest = scale * std::max(width, height);
  const int maxPixels = std::isfinite(longest) ? static_cast<int>(std::clamp(longest, 1.0, 65536.0)) : 1;
  // A photo is read by a picture reader; one the reader fails on goes to no other decoder in
  // this process (FFmpeg reads TIFF too). Anything else is first taken for a video, which gives
  // one of its frames, as a file browser shows it.
  const auto asPicture = [&]() -> ThumbnailImage {
    auto decoded = readPicture(file, maxPixels, ImageOrientation::upright, cancel);
    return decoded ? std::make_shared<const RasterImage>(std::move(*decoded)) : nullptr;
  };
  ThumbnailImage image;
  if (isListedImageExtension(file.extension().string())) {
    image = asPicture();
  } else {
    image = videoFrame(file, kVideoThumbnailFraction, maxPixels, maxPixels, WhereMissing::firstFrame, cancel);
    if (!image) image = asPicture();
  }
  if (image) cache.store(key, image);
  return image;
}

ThumbnailImage scrubFrameThumbnail(const std::filesystem::path& video,
                                   const std::optional<std::filesystem::path>& /*accessURL*/, double fraction,
                                   int maxWidth, int maxHeight, const CancellationToken& cancel) {
  if (!std::isfinite(fraction)) fraction = 0;
  // The pointer stands for a time: where the data holds no frame, the picture is the one that
  // was last on show before it, not the video's start.
  return videoFrame(video, fraction, std::max(maxWidth, 1), std::max(maxHeight, 1), WhereMissing::nearestEarlierFrame,
                    cancel);
}

std::string mediaThumbnailLoadIdentity(const CapturePreviewItem& item, std::optional<double> scrubFraction) {
  if (item.kind != CapturePreviewItemKind::video || !scrubFraction) return item.id;
  const double position = std::isfinite(*scrubFraction) ? *scrubFraction * 24.0 : 0.0;
  return fmt::format("{}|{}", item.id, std::llround(std::clamp(position, -1e9, 1e9)));
}

}  // namespace ot
