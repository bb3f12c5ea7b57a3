#pragma once
// What a playback test reads off a frame view: the frame on show as an RGBA picture.
#include <QImage>

#include <cstring>
#include <optional>

#include "app/media/decoding/raster_image.h"
#include "app/ui/media/video_frame_view.h"

namespace ot::testing {

// Nothing while the view shows no frame.
inline std::optional<RasterImage> shownPicture(const VideoFrameView* view) {
  if (!view || !view->hasFrame()) return std::nullopt;
  const QImage frame = view->frame().convertToFormat(QImage::Format_RGBA8888);
  RasterImage image{.width = frame.width(), .height = frame.height()};
  image.rgba.resize(image.byteCount());
  for (int y = 0; y < frame.height(); ++y)
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * frame.width() * 4, frame.constScanLine(y),
                static_cast<std::size_t>(frame.width()) * 4);
  return image;
}

}  // namespace ot::testing
