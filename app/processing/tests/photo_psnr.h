#pragma once
// Peak signal-to-noise ratio of an RGBA render's colour against a photo of the same size, for the
// tests that compare what a trained capture shows with the photos it was trained on.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "app/media/decoding/raster_image.h"

namespace ot::testing {

inline double photoPsnr(const std::uint8_t* render, int width, int height, const RasterImage& photo) {
  if (width != photo.width || height != photo.height) return -std::numeric_limits<double>::infinity();
  double sum = 0;
  for (std::size_t p = 0, n = std::size_t(width) * std::size_t(height); p < n; ++p)
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = double(render[p * 4 + c]) - double(photo.rgba[p * 4 + c]);
      sum += d * d;
    }
  const double mse = std::max(sum / (double(width) * height * 3), 1e-9);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace ot::testing
