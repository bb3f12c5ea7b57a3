#pragma once
// The turn an Exif orientation (1 to 8) asks for, done on interleaved pixels by the standard's own
// definition of each value: where the stored picture's first row and first column belong in the
// picture a person sees. 2 and 4 are mirrors, 3 is a half turn, 6 and 8 quarter turns clockwise and
// anticlockwise, 5 the transpose (the mirror about the top-left to bottom-right diagonal) and 7
// the transverse (about the top-right to bottom-left diagonal).
#include <cstdint>
#include <vector>

namespace ot {

struct TurnedPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The upright picture of `pixels` (width x height x channels, rows top first) stored with
// `orientation`; a value outside 1 to 8 leaves the picture as stored.
TurnedPixels uprightPixels(const std::vector<std::uint8_t>& pixels, int width, int height, int channels,
                           int orientation);

}  // namespace ot
