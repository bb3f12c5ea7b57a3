#pragma once
// Thumbnails of photos and videos for the media grid, the inspector and the report screens: one
// process-wide cache keyed by the file's path, size, modification time and the requested pixel
// size (a file changed on disk gets a new key), and the frame under the pointer while it scrubs
// across a video tile (never cached).
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/common/cancellation.h"
#include "app/media/capture/capture_media.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

using ThumbnailImage = std::shared_ptr<const RasterImage>;

// An in-memory cache that evicts the least recently used entries beyond a count and a total cost.
class ThumbnailCache {
 public:
  static constexpr std::size_t kDefaultCountLimit = 512;
  static constexpr std::uint64_t kDefaultCostLimit = 268435456;  // 256 MiB

  ThumbnailCache(std::size_t countLimit = kDefaultCountLimit, std::uint64_t costLimit = kDefaultCostLimit);

  ThumbnailImage find(const std::string& key);
  void store(const std::string& key, ThumbnailImage image);
  std::size_t count() const;
  std::uint64_t totalCost() const;

  // The one cache of the process, created on first use.
  static ThumbnailCache& shared();
  // Pixel count times 4, at least 1.
  static std::uint64_t costOf(const RasterImage& image);

 private:
  struct Entry {
    std::string key;
    ThumbnailImage image;
    std::uint64_t cost = 0;
  };
  void evictLocked();

  mutable std::mutex mutex_;
  std::size_t countLimit_;
  std::uint64_t costLimit_;
  std::uint64_t totalCost_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

// "<path>|<bytes or -1>|<modification seconds since 2001-01-01 or -1>|<w>x<h>", with the pixel
// size being the point size times the scale, rounded.
std::string thumbnailCacheKey(const std::filesystem::path& file, double width, double height, double scale);

// The picture upright with its longer side at most scale x max(width, height) pixels, from the
// shared cache or decoded (photos by a picture reader, reduced while they are decoded; videos as
// an early frame). Nothing when no thumbnail can be made. Throws PictureReaderUnavailable when no
// picture reader can be started, and CancellationError when `cancel` is cancelled first (while it
// waits for a free reader, too). Blocking: callers with a window run it off their main thread.
ThumbnailImage thumbnail(const std::filesystem::path& file, const std::optional<std::filesystem::path>& accessURL,
                         double width, double height, double scale, ThumbnailCache& cache = ThumbnailCache::shared(),
                         const CancellationToken& cancel = {});

// The video frame at `fraction` (clamped to 0..1) of the duration, upright, fitting
// maxWidth x maxHeight pixels; where the video's data holds no frame at that time (cut short,
// damaged there), the nearest earlier frame it holds. Nothing when the video cannot be read. Cancelled as thumbnail is.
ThumbnailImage scrubFrameThumbnail(const std::filesystem::path& video,
                                   const std::optional<std::filesystem::path>& accessURL, double fraction,
                                   int maxWidth, int maxHeight, const CancellationToken& cancel = {});

// The identity of one thumbnail load of a media tile: the item's id, and for a video being
// scrubbed "|" and one of 25 positions, so small pointer moves do not start new loads.
std::string mediaThumbnailLoadIdentity(const CapturePreviewItem& item, std::optional<double> scrubFraction);

}  // namespace ot
