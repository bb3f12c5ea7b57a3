#pragma once
// Encodes small JPEG, PNG and WebP images for the tests (the WebP writers need libwebpmux).

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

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

// A CMYK JPEG, as print workflows write them: of the pattern, or of these RGB pixels.
inline std::string make_cmyk_jpeg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb = {}) {
  auto px = pattern(w, h, 4);
  if (!rgb.empty())
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
      for (int c = 0; c < 3; ++c) px[i * 4 + c] = static_cast<std::uint8_t>(255 - rgb[i * 3 + c]);
      px[i * 4 + 3] = 0;
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), int(w), 0, int(h), TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// An animated WebP of `frames` lossless frames, the first of the pattern (or of these RGB
// pixels), the others darker.
inline std::string make_animated_webp(std::uint32_t w, std::uint32_t h, int frames = 2,
                                      const std::vector<std::uint8_t>& rgb = {}) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(w), int(h), &options);
  const auto px = rgb.empty() ? pattern(w, h, 3) : rgb;
  for (int f = 0; f < frames; ++f) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = int(w);
    picture.height = int(h);
    picture.use_argb = 1;
    std::vector<std::uint8_t> frame(px);
    for (auto& v : frame) v = static_cast<std::uint8_t>(v / (f + 1));
    WebPPictureImportRGB(&picture, frame.data(), int(w) * 3);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPAnimEncoderAdd(encoder, &picture, f * 100, &config);
    WebPPictureFree(&picture);
  }
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string s(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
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
