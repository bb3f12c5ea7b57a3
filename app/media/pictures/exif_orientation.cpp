/*
 * Turns a stored picture upright by walking the result and fetching, for each of its pixels, the
 * stored pixel that belongs there. `pixels` must hold width x height x channels bytes, since the
 * copies are not bounds-checked.
 */
#include "app/media/pictures/exif_orientation.h"

#include <algorithm>
#include <cstddef>

namespace ot {

TurnedPixels uprightPixels(const std::vector<std::uint8_t>& pixels, int width, int height, int channels,
                           int orientation) {
  if (orientation < 2 || orientation > 8) return {width, height, pixels};
  // Values 5 to 8 swap rows and columns, so the sides trade places.
  const bool quarter = orientation >= 5;
  TurnedPixels upright{quarter ? height : width, quarter ? width : height, {}};
  upright.pixels.resize(pixels.size());
  const auto stride = static_cast<std::size_t>(channels);
  for (int y = 0; y < upright.height; ++y) {
    for (int x = 0; x < upright.width; ++x) {
      // The stored pixel that shows at (x, y).
      int sx = x, sy = y;
      // With 6 and a stored 3 x 2 picture the result is 2 x 3: its (0, 0) reads stored (0, 1), the
      // bottom-left pixel, and its (1, 2) reads stored (2, 0).
      switch (orientation) {
        case 2: sx = width - 1 - x; break;
        case 3: sx = width - 1 - x, sy = height - 1 - y; break;
        case 4: sy = height - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = height - 1 - x; break;
        case 7: sx = width - 1 - y, sy = height - 1 - x; break;
        case 8: sx = width - 1 - y, sy = x; break;
      }
      const auto from = pixels.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(sy) * width + sx) * stride);
      std::copy_n(from, stride,
                  upright.pixels.begin() +
                      static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * upright.width + x) * stride));
    }
  }
  return upright;
}

}  // namespace ot
