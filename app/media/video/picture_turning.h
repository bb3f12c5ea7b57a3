#pragma once
// Turns and mirrors decoded pictures upright, as a video's display matrix says it is shown.
#include <cstdint>

#include "app/media/video/video_frames.h"

struct AVStream;

namespace ot {

// How the display matrix says the stored picture is shown: turned clockwise by a quarter turn or
// more, then mirrored left to right when the matrix mirrors.
struct DisplayTurn {
  int clockwise = 0;
  bool mirrored = false;
};

DisplayTurn displayTurn(const AVStream* stream);

void mirrorLeftToRight(RasterImage& image);

// Writes the RGBA picture of `size` at `source` (lines `stride` bytes apart) into `out`, turned
// clockwise by `quarter` quarter turns. `out` keeps its memory when it has room enough.
void turnInto(const std::uint8_t* source, int stride, PixelSize size, int quarter, RasterImage& out);

}  // namespace ot
