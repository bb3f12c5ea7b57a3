#pragma once
// The picture reader's side of the video requests (see picture_reader_protocol.h): the one video
// a reader holds open between "video-open" and "video-close", and the frames asked of it.
#include <functional>
#include <memory>
#include <optional>

#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/readers/pixel_handover.h"
#include "app/media/decoding/raster_image.h"
#include "app/media/video/video_frames.h"

namespace ot {

class VideoDecoder;

class VideoRequests {
 public:
  explicit VideoRequests(PixelRegions& regions);
  ~VideoRequests();
  VideoRequests(const VideoRequests&) = delete;
  VideoRequests& operator=(const VideoRequests&) = delete;

  // `handedFile` is the descriptor of the file a "video-open" names.
  picture_reader::Answer answer(const picture_reader::Request& request, int handedFile = -1);
  bool isOpen() const { return open_ != nullptr; }
  // After a frame of evenly spaced ones (an extraction's candidates), decodes on towards the next
  // while the application looks at this one, until `requestWaiting` says its next request came.
  void decodeAhead(const std::function<bool()>& requestWaiting);
  // Lets the open video go (its decoder's frames with it), if one is open.
  void close();

 private:
  void noteFrameTime(double seconds);

  // Its frames are handed over as a picture's pixels are.
  PixelHandover handover_;
  std::unique_ptr<VideoDecoder> open_;
  // The next frame whose pixels could not be handed over (the application had no memory for
  // them): the request's retry gets this one, not the one after it.
  std::optional<TimedFrame> unhanded_;
  // The times of the frames asked for in turn ("video-frame"), and the step between the last two.
  std::optional<double> lastFrameSeconds_;
  std::optional<double> lastStep_;
  std::optional<double> expectedNext_;  // where evenly spaced requests go next
};

}  // namespace ot
