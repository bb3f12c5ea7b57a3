#pragma once
// Makes the pictures a video decoder hands out of its decoded frames: scaled to fit a box,
// converted to RGBA and turned upright. The scaler and its picture are kept while the sizes stay,
// and a picture given back takes the next one.
#include <cstdint>

#include "app/media/video/picture_turning.h"
#include "app/media/video/video_frames.h"

struct AVFrame;
struct SwsContext;

namespace ot {

class VideoFramePictures {
 public:
  VideoFramePictures() = default;
  ~VideoFramePictures();
  VideoFramePictures(const VideoFramePictures&) = delete;
  VideoFramePictures& operator=(const VideoFramePictures&) = delete;

  // The picture of `frame` shown as `turn` says, fitted inside the box. Throws MediaError.
  RasterImage convert(const AVFrame* frame, DisplayTurn turn, int maxWidth, int maxHeight);
  // A picture handed out and given back, whose memory takes the next frame.
  void recycle(RasterImage picture) { spare_ = std::move(picture); }

 private:
  SwsContext* scaler_ = nullptr;  // owned; reused while the sizes stay the same
  // The scaler's picture, kept while its size stays. The scaler writes whole vectors: the lines
  // are aligned and padded as FFmpeg's own buffers are, never a picture's exact bytes (a 4 x 4
  // picture's last line would be written past its end), and the picture is copied out of it.
  struct ScaledPicture {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    PixelSize size;
    ~ScaledPicture();
  } scaled_;
  RasterImage spare_;
};

}  // namespace ot
