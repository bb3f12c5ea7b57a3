#pragma once
// Decodes a video file through FFmpeg, inside a reader process only (the application asks a
// reader through VideoReader): its duration, its stored picture size and orientation, and single
// frames at requested times, delivered upright (as the display matrix says the video is shown)
// and scaled down to fit a box. Requests for increasing times reuse the decoder's position
// instead of seeking, so sampling a clip from start to end decodes it about once.
//
// Only containers of an allowed list of video formats are opened (a GIF, an animated PNG or an
// icon named as a video is refused, and so is every still picture). The decoder runs on its share
// of the cores and of the decode budget (see decoder_threads.h), and what its frames take, one
// for each thread among them, is reserved from the process's decode budget from its first frame
// for as long as it is open; a video whose frames could not fit that budget is refused with its
// size as the reason.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/common/cancellation.h"
#include "app/media/video/video_codec.h"
#include "app/media/video/video_frames.h"

namespace ot {

class VideoDecoder final : public VideoFrameSource {
 public:
  // Throws MediaError, whose text is the reason in a person's words ("it is a still picture, not
  // a video"), when the file cannot be opened or holds no video stream that can be decoded.
  // `videosDecoding`: how many videos the readers decode at once, this one included, which
  // share the cores (0: FFmpeg's own choice of one thread per core whatever else runs, as a
  // decoder in the application's own process once ran, which a benchmark compares with).
  explicit VideoDecoder(const std::filesystem::path& path, int videosDecoding = 1);
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // As VideoReader's, which asks a reader for these.
  double durationSeconds() const override;
  std::optional<double> statedDurationSeconds() const override;
  std::optional<std::int64_t> frameCount() const override;
  std::vector<VideoTimeSpan> clockJumps() const override;
  std::optional<std::int64_t> unreadableStartBytes() const override;
  std::optional<std::int64_t> unreadableEndBytes() const override;
  PixelSize storedSize() const;
  int rotationDegrees() const;
  VideoCodec codec() const;
  // As VideoReader's; the decoding is reserved from the process's decode budget, and stays
  // reserved until the decoder goes (a larger box than before grows it).
  RasterImage frameAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token = {}) override;

  // A player's frames (see VideoReader): the frame shown at `seconds`, and the frames after the
  // last one handed, in turn, decoded on without seeking; nothing past the last frame.
  TimedFrame frameShownAt(double seconds, int maxWidth, int maxHeight, const CancellationToken& token = {});
  std::optional<TimedFrame> nextFrame(int maxWidth, int maxHeight, const CancellationToken& token = {});

  // Takes back a picture it handed out that is needed no more (a reader's, once handed over):
  // the next frame is written into its memory. A reader whose memory is given back to the system
  // after every request would otherwise take and fault in new pages for every frame.
  void recycle(RasterImage picture);

  // Decodes on towards the frame frameAt(seconds) gives, until `stop` (asked between frames) says
  // to: a reader does it between requests for evenly spaced times, so the next frame decodes while
  // the application looks at the last. frameAt gives what it would have given without it.
  void decodeAhead(double seconds, const std::function<bool()>& stop);

  // How many of the video's packets have gone into its decoder since it was opened: what its
  // requests cost in decoding.
  std::uint64_t packetsDecoded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ot
