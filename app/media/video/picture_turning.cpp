#include "app/media/video/picture_turning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

namespace ot {

DisplayTurn displayTurn(const AVStream* stream) {
  const auto* side = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (side == nullptr) return {};
  std::array<int32_t, 9> matrix{};
  std::copy_n(side, matrix.size(), matrix.begin());
  DisplayTurn turn;
  // A mirroring matrix turns the picture's handedness: its determinant is negative. Its angle is
  // that of the matrix without the mirror, which would otherwise read as a half turn.
  turn.mirrored = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3] < 0;
  if (turn.mirrored) av_display_matrix_flip(matrix.data(), 1, 0);
  // The matrix holds the counter-clockwise angle; pictures are turned the other way to show.
  const double quarters = -av_display_rotation_get(matrix.data()) / 90.0;
  if (!std::isfinite(quarters)) return turn;
  // The nearest quarter turn. No camera writes other angles; one right between two (45 degrees)
  // is shown as the smaller turn, so tiles, frames and playback all follow one rule.
  double nearest = std::round(quarters);
  if (std::abs(std::abs(quarters - std::trunc(quarters)) - 0.5) < 1e-6) nearest = std::trunc(quarters);
  long quarter = std::lround(nearest) % 4;
  if (quarter < 0) quarter += 4;
  turn.clockwise = static_cast<int>(quarter * 90);
  return turn;
}

void mirrorLeftToRight(RasterImage& image) {
  auto* pixels = reinterpret_cast<std::uint32_t*>(image.rgba.data());
  for (int y = 0; y < image.height; ++y) {
    auto* line = pixels + static_cast<std::size_t>(y) * image.width;
    std::reverse(line, line + image.width);
  }
}

void turnInto(const std::uint8_t* source, int stride, PixelSize size, int quarter, RasterImage& out) {
  const int w = size.width;
  const int h = size.height;
  out.width = quarter % 2 == 0 ? w : h;
  out.height = quarter % 2 == 0 ? h : w;
  out.rgba.resize(out.byteCount());
  if (quarter == 0) {
    av_image_copy_plane(out.rgba.data(), w * 4, source, stride, w * 4, h);
    return;
  }
  auto* dst = reinterpret_cast<std::uint32_t*>(out.rgba.data());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(source + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      int ox = x;
      int oy = y;
      if (quarter == 1) {
        ox = h - 1 - y;
        oy = x;
      } else if (quarter == 2) {
        ox = w - 1 - x;
        oy = h - 1 - y;
      } else {
        ox = y;
        oy = w - 1 - x;
      }
      dst[static_cast<std::size_t>(oy) * out.width + ox] = line[x];
    }
  }
}

PixelSize fitInside(PixelSize size, int maxWidth, int maxHeight) {
  if (size.width <= 0 || size.height <= 0) return {1, 1};
  const double scale = std::min({1.0, static_cast<double>(maxWidth) / size.width,
                                 static_cast<double>(maxHeight) / size.height});
  return {std::max(1, static_cast<int>(std::lround(size.width * scale))),
          std::max(1, static_cast<int>(std::lround(size.height * scale)))};
}

RasterImage rotateClockwise(const RasterImage& image, int degrees) {
  const int quarter = ((degrees / 90) % 4 + 4) % 4;
  RasterImage out;
  turnInto(image.rgba.data(), image.width * 4, {image.width, image.height}, quarter, out);
  return out;
}

}  // namespace ot
