/*
 * Scales a decoded frame to RGBA as it is stored, then turns the result and mirrors it last. The
 * scaler, its buffer and the spare picture carry over between calls, so calls on one object must
 * not overlap.
 */
#include "app/media/video/video_frame_pictures.h"

#include <utility>

#include "app/media/media_error.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace ot {

VideoFramePictures::~VideoFramePictures() { sws_freeContext(scaler_); }

VideoFramePictures::ScaledPicture::~ScaledPicture() { av_freep(&planes[0]); }

RasterImage VideoFramePictures::convert(const AVFrame* frame, DisplayTurn turn, int maxWidth, int maxHeight) {
  const bool quarterTurn = turn.clockwise == 90 || turn.clockwise == 270;
  // The box bounds the picture as shown, but scaling precedes turning: a 1920 x 1080 frame turned
  // by 90 is fitted as 1080 x 1920, and a fit of 540 x 960 is scaled as 960 x 540.
  const PixelSize upright = quarterTurn ? PixelSize{frame->height, frame->width}
                                        : PixelSize{frame->width, frame->height};
  const PixelSize fitted = fitInside(upright, maxWidth, maxHeight);
  const PixelSize size = quarterTurn ? PixelSize{fitted.height, fitted.width} : fitted;
  // This frees the old context when a parameter differs, so the result must replace the pointer,
  // even when null.
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height,
                                 static_cast<AVPixelFormat>(frame->format), size.width,
                                 size.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) throw MediaError("unsupported pixel format");
  if (scaled_.size != size) {
    av_freep(&scaled_.planes[0]);
    // Cleared before allocating: if that fails, a later call with the old size must not skip
    // allocation and scale into no buffer.
    scaled_.size = {};
    if (av_image_alloc(scaled_.planes, scaled_.strides, size.width, size.height, AV_PIX_FMT_RGBA, 64) < 0)
      throw MediaError("there is not enough memory for the frame");
    scaled_.size = size;
  }
  sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, scaled_.planes, scaled_.strides);
  RasterImage image = std::exchange(spare_, RasterImage{});
  turnInto(scaled_.planes[0], scaled_.strides[0], size, turn.clockwise / 90, image);
  if (turn.mirrored) mirrorLeftToRight(image);
  return image;
}

}  // namespace ot
