#pragma once
// Encodes small JPEG and PNG images for the tests.

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrenna::dataset::testing {

// A smooth pattern, so JPEG round trips stay close.
inline std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, int channels) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(c == 3 ? 200 : (x * 255 / std::max(w, 1u) + c * 40 + y * 100 / std::max(h, 1u)) % 256);
  return px;
}

inline std::string make_jpeg(std::uint32_t w, std::uint32_t h, int channels = 3) {
  auto px = pattern(w, h, channels);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), int(w), 0, int(h), channels == 1 ? TJPF_GRAY : TJPF_RGB, &out, &size,
              channels == 1 ? TJSAMP_GRAY : TJSAMP_420, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

inline std::string make_png(std::uint32_t w, std::uint32_t h, int channels, const std::vector<std::uint8_t>& px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 2 ? PNG_FORMAT_GA : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string s(size, '\0');
  png_image_write_to_memory(&img, s.data(), &size, 0, px.data(), 0, nullptr);
  s.resize(size);
  return s;
}

inline std::string make_png(std::uint32_t w, std::uint32_t h, int channels) { return make_png(w, h, channels, pattern(w, h, channels)); }

}  // namespace vrenna::dataset::testing
