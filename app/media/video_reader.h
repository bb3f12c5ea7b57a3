#pragma once
// Reads a video file through FFmpeg: its duration, its stored picture size and orientation, and
// single frames at requested times, delivered upright (as the display matrix says the video is
// shown) and scaled down to fit a box. Requests for increasing times reuse the decoder's
// position instead of seeking, so sampling a clip from start to end decodes it about once.
#include <filesystem>
#include <memory>
#include <optional>

#include "app/common/cancellation.h"
#include "app/media/media_error.h"
#include "app/media/raster_image.h"

namespace ot {

// No frame of the file's data is at the time asked for: the data ends or breaks off before it
// (a file cut short, a copy that stopped halfway) though the video's index lists frames there,
// or no frame decodes at all.
class VideoFrameMissingError : public MediaError {
 public:
  using MediaError::MediaError;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

class VideoReader {
 public:
  // Throws MediaError when the file cannot be opened or holds no decodable video stream.
  explicit VideoReader(const std::filesystem::path& path);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The container's duration in seconds; NaN when the file does not say.
  double durationSeconds() const;
  // The first video stream's stored size, before any rotation.
  PixelSize storedSize() const;
  // Clockwise rotation that makes the stored picture upright: 0, 90, 180 or 270.
  int rotationDegrees() const;

  // The frame whose presentation time is nearest to `seconds` (the earlier one on a tie; the
  // last frame past the end), upright, scaled down with its aspect ratio kept to fit
  // maxWidth x maxHeight and never enlarged. A frame the decoder marks as corrupt (its data cut
  // off) counts as missing. Throws VideoFrameMissingError when the frames there are missing
  // from the file's data, MediaError when decoding fails otherwise and CancellationError when
  // the token is cancelled while it decodes.
  RasterImage frameAt(double seconds, int maxWidth, int maxHeight,
                      const CancellationToken& token = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens a file only to read its duration and stored size; nothing when it is not a video.
struct VideoProbe {
  double durationSeconds = 0;       // NaN when unknown
  std::optional<PixelSize> storedSize;  // absent without a video stream
};
std::optional<VideoProbe> probeVideo(const std::filesystem::path& path);

// The largest size with the aspect ratio of `size` inside maxWidth x maxHeight, never larger
// than `size` itself; each side at least 1.
PixelSize fitInside(PixelSize size, int maxWidth, int maxHeight);

// Rotates an RGBA picture clockwise by 0, 90, 180 or 270 degrees.
RasterImage rotateClockwise(const RasterImage& image, int degrees);

}  // namespace ot
