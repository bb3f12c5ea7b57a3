#pragma once
// A decoded picture as the media code passes it around: 8-bit RGBA, straight (not premultiplied)
// alpha, rows top first without padding. Decoders (images and video frames) produce it; quality
// measurement, JPEG writing and thumbnails consume it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ot {

struct RasterImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
  std::size_t byteCount() const { return static_cast<std::size_t>(width) * height * 4; }
  bool isConsistent() const { return !empty() && rgba.size() == byteCount(); }

  static RasterImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                            std::uint8_t a = 255);
};

}  // namespace ot
