#pragma once
// What both sides of a video read share: the application, which asks a reader for a video's
// frames, and the reader process, which decodes them.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/media_error.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

// No frame of the file's data is at the time asked for: the data ends or breaks off before it
// (a file cut short, a copy that stopped halfway) though the video's index or its stated length
// has frames there, or no frame decodes at all.
class VideoFrameMissingError : public MediaError {
 public:
  using MediaError::MediaError;
};

// What is said of a video whose header is sound but whose data holds no frame that decodes.
inline constexpr const char* kVideoWithoutFrameReason = "its video data is damaged, so no frame could be decoded";

// The decoder reports the frame nearest the time asked for as damaged (its coded data is broken,
// or it is decoded from a frame that is): what it shows is the decoder's patchwork, no picture
// of the scene. A player may show it; nothing keeps it as a frame of the video.
class VideoFrameDamagedError : public VideoFrameMissingError {
 public:
  using VideoFrameMissingError::VideoFrameMissingError;
};

// The frame at the time asked for could not be read: its reader stalled or ended on it twice,
// did what it was not asked, or its decoder failed there. The frame is lost; the video's other
// frames may read.
class VideoFrameUnreadableError : public MediaError {
 public:
  VideoFrameUnreadableError(const std::string& message, std::string reason)
      : MediaError(message), reason_(std::move(reason)) {}
  // Why, in a few words ("it took longer than 20 seconds to read").
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A stretch of a video's timeline, in seconds from its start.
struct VideoTimeSpan {
  double startSeconds = 0;
  double endSeconds = 0;
  bool operator==(const VideoTimeSpan&) const = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// A frame of a video with the time it is shown at (its presentation time, in seconds from the
// video stream's start), as the playback view takes them in turn.
struct TimedFrame {
  RasterImage image;
  double seconds = 0;
};

// A video's frames at times, wherever they are decoded: frame extraction takes them from a
// reader through VideoReader; a benchmark compares that with a decoder in its own process.
class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  // The video's length in seconds (see VideoReader): as far as its data holds frames; NaN when
  // unknown.
  virtual double durationSeconds() const = 0;
  // The length the file states, when its data ends before it (the file cut short: the frames
  // from durationSeconds on are lost); nothing for a whole file.
  virtual std::optional<double> statedDurationSeconds() const { return std::nullopt; }
  // How many frames the video holds over that length; nothing when unknown.
  virtual std::optional<std::int64_t> frameCount() const = 0;
  // Where its clock jumps over time that holds no frame (see video_clock_jumps.h), in order.
  virtual std::vector<VideoTimeSpan> clockJumps() const { return {}; }
  // How many bytes at the file's start, and at its end, hold nothing that can be read, where the
  // container keeps no clock that says how long the video there ran (a transport stream's): the
  // frames there are lost, and the video's times run from the first frame after them. Nothing
  // where there are none.
  virtual std::optional<std::int64_t> unreadableStartBytes() const { return std::nullopt; }
  virtual std::optional<std::int64_t> unreadableEndBytes() const { return std::nullopt; }
  // The frame nearest `seconds`, upright, fitted to maxWidth x maxHeight (see VideoReader).
  virtual RasterImage frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token) = 0;
  // The time of the frame shown at the video's end, its data's last: what a stated length must
  // bear out. Nothing where that cannot be told (no frame there, a source that tells no frame's
  // time).
  virtual std::optional<double> lastFrameSeconds(const CancellationToken&) { return std::nullopt; }
};

// The frame nearest `seconds` (see frameAt), or nothing when the video's data holds no frame there
// (cut off, or damaged).
std::optional<RasterImage> frameIfPresent(VideoFrameSource& video, double seconds, int maxWidth, int maxHeight,
                                          const CancellationToken& token);

// The largest size with the aspect ratio of `size` inside maxWidth x maxHeight, never larger
// than `size` itself; each side at least 1.
PixelSize fitInside(PixelSize size, int maxWidth, int maxHeight);

// Rotates an RGBA picture clockwise by 0, 90, 180 or 270 degrees.
RasterImage rotateClockwise(const RasterImage& image, int degrees);

}  // namespace ot
