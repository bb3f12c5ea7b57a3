#pragma once
// Reads a video file: its duration, its stored picture size and orientation, and single frames
// at requested times, delivered upright (as the display matrix says the video is shown) and
// scaled down to fit a box. The decoding runs in a picture-reader process (see VideoDecoder),
// which keeps the video open for as long as this object lives, so requests for increasing times
// decode on from the last one instead of seeking: sampling a clip from start to end decodes it
// about once. A video that crashes or stalls its decoder costs that video, never the caller. A
// reader that ends while the video is open (the system short of memory, a person's kill) costs
// nothing: a fresh one opens the video again and is asked once more, a player's frames going on
// after the last one handed; only a second death on the same request is the file's.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/common/cancellation.h"
#include "app/media/media_error.h"
#include "app/media/decoding/raster_image.h"
#include "app/media/video/video_codec.h"
#include "app/media/video/video_frames.h"

namespace ot {

class PictureReaderPool;

class VideoReader final : public VideoFrameSource {
 public:
  // Throws MediaError when the file cannot be opened or holds no decodable video stream (a
  // picture, a format no camera writes, frames too large to decode), PictureReaderUnavailable
  // when no reader can be started and CancellationError when the token is cancelled first (while
  // it waits for a free reader, too).
  // A length, frame count or frame time the reader states is checked before it is used: a length
  // no video runs (a thousand years, 1e300 s) fails the opening as the reader's fault, a frame
  // time outside the video fails that frame.
  explicit VideoReader(const std::filesystem::path& path, const CancellationToken& token = {});
  // The same with a reader of `pool` (a test's stand-in readers).
  VideoReader(PictureReaderPool& pool, const std::filesystem::path& path, const CancellationToken& token = {});
  ~VideoReader() override;
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The video's length in seconds: its video stream's (an audio track that runs on does not
  // count), no longer than its data holds frames (a file cut short is as long as what is left of
  // it); NaN when neither the header nor the data tells.
  double durationSeconds() const override;
  // The length the file states when its data ends before it: the file was cut short, and the
  // frames from durationSeconds() up to this are lost. Nothing for a whole file.
  std::optional<double> statedDurationSeconds() const override;
  // How many frames the video holds over its length, at its frame rate; nothing when unknown.
  std::optional<std::int64_t> frameCount() const override;
  // Where its clock jumps over time without a frame, in order, within its length.
  std::vector<VideoTimeSpan> clockJumps() const override;
  // As VideoFrameSource's; a count the reader states past the file's size is none.
  std::optional<std::int64_t> unreadableStartBytes() const override;
  std::optional<std::int64_t> unreadableEndBytes() const override;
  // The first video stream's stored size, before any rotation.
  PixelSize storedSize() const;
  // Clockwise rotation that makes the stored picture upright: 0, 90, 180 or 270.
  int rotationDegrees() const;

  // The frame whose presentation time is nearest to `seconds` (the earlier one on a tie; the
  // last frame past the end), upright, scaled down with its aspect ratio kept to fit
  // maxWidth x maxHeight and never enlarged. A time within the video's length past the last frame
  // its data holds is missing. Throws VideoFrameMissingError when the frames there are missing
  // from the file's data, VideoFrameDamagedError when the decoder reports the frame there
  // damaged (a player's frames are given damaged or not), MediaError when decoding fails
  // otherwise (its reader ended on it twice, too) and
  // CancellationError when the token is cancelled while it decodes (the reader is stopped).
  // A frame its reader could not give (it stalled or ended on it twice, or did what it was not
  // asked) throws VideoFrameUnreadableError, a MediaError: the video's other frames may read.
  RasterImage frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token = {}) override;
  // The time of the frame shown at durationSeconds(), as its reader states it; nothing when the
  // length is unknown or the reader gives no frame there (CancellationError when cancelled).
  std::optional<double> lastFrameSeconds(const CancellationToken& token = {}) override;

  // What a player asks for. The frame shown at `seconds` (the last one whose presentation time
  // is not later, the first one for a time before it), with its time; then the frames after the
  // last one handed, in turn, each decoded on from the one before without seeking; nothing past
  // the last frame. Throws as frameAt does.
  TimedFrame frameShownAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token = {});
  std::optional<TimedFrame> nextFrame(int maxWidth, int maxHeight, const CancellationToken& token = {});
  // A player that pauses keeps its reader for a while; meanwhile its video does not count among
  // those sharing the cores. Counted as decoding from the start.
  void setDecoding(bool decoding);
  // How many times a fresh reader took the video up after the one before it ended.
  int readersReplaced() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a video's last frame, shown at `lastFrameSeconds`, bears out the length `seconds` its
// reader gives: it is that near the end, less the time a last frame may be held.
bool lastFrameBearsOut(double lastFrameSeconds, double seconds);

// Opens a file only to read its duration and stored size. When the readers refuse it (no video,
// a container that is not read, a damaged file) the answer is why, in the reader's words ("it is
// a still picture, not a video"). Throws PictureReaderUnavailable when no reader can be started and
// CancellationError when the token is cancelled first.
struct VideoProbe {
  double durationSeconds = 0;           // NaN when unknown
  std::optional<PixelSize> storedSize;  // absent without a video stream
  std::optional<VideoCodec> codec;      // absent when the reader does not tell it
};
std::expected<VideoProbe, std::string> probeVideo(const std::filesystem::path& path,
                                                  const CancellationToken& token = {});

}  // namespace ot
