#pragma once
// The picture reader's side of the video requests (see picture_reader_protocol.h): the one video
// a reader holds open between "video-open" and "video-close", and the frames asked of it.
#include <functional>
#include <memory>
#include <optional>

#include "app/media/picture_reader_protocol.h"
#include "app/media/raster_image.h"
#include "app/media/video_frames.h"

namespace ot {

class VideoDecoder;

class VideoRequests {
 public:
  // Hands a decoded frame over as a picture's pixels are (to the request's pixel file).
  using HandOver = std::function<picture_reader::Answer(const RasterImage&, const std::filesystem::path&)>;

  explicit VideoRequests(HandOver handOver);
  ~VideoRequests();
  VideoRequests(const VideoRequests&) = delete;
  VideoRequests& operator=(const VideoRequests&) = delete;

  picture_reader::Answer answer(const picture_reader::Request& request);
  // Lets the open video go (its decoder's frames with it), if one is open.
  void close();

 private:
  HandOver handOver_;
  std::unique_ptr<VideoDecoder> open_;
  // The next frame whose pixels could not be handed over (the memory file system full): the
  // request's retry through disk gets this one, not the one after it.
  std::optional<TimedFrame> unhanded_;
};

}  // namespace ot
