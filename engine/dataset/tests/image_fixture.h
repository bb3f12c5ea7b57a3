#pragma once
// Encodes small JPEG, PNG and WebP images for the tests (the WebP writers need libwebpmux, the
// PNG chunk writer zlib).

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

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

// A 16-bit RGB PNG.
inline std::string make_deep_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 2777);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_LINEAR_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string s(size, '\0');
  png_image_write_to_memory(&img, s.data(), &size, 0, px.data(), 0, nullptr);
  s.resize(size);
  return s;
}

// A PNG of these header fields and chunks before its picture data (each a type and its data),
// its rows of zero bytes: palette, low-depth and transparency-chunk pictures the simplified
// writer does not make.
inline std::string make_png_of(std::uint32_t w, std::uint32_t h, int depth, int colour_type,
                               const std::vector<std::pair<std::string, std::string>>& chunks = {}) {
  const auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(static_cast<std::uint32_t>(crc));
  };
  const int samples = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  const std::size_t row = 1 + (static_cast<std::size_t>(w) * samples * depth + 7) / 8;
  const std::string raw(row * h, '\0');
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  std::string s = std::string("\x89PNG\r\n\x1a\n", 8) +
                  chunk("IHDR", be(w) + be(h) + std::string{char(depth), char(colour_type), 0, 0, 0});
  for (const auto& [type, data] : chunks) s += chunk(type, data);
  return s + chunk("IDAT", packed) + chunk("IEND", "");
}

// A still WebP: lossy, or lossless with or without alpha.
inline std::string make_webp(std::uint32_t w, std::uint32_t h, bool lossless, bool alpha = false) {
  const int channels = alpha ? 4 : 3;
  const auto px = pattern(w, h, channels);
  std::uint8_t* out = nullptr;
  const int stride = int(w) * channels;
  const std::size_t size = lossless ? (alpha ? WebPEncodeLosslessRGBA(px.data(), int(w), int(h), stride, &out)
                                             : WebPEncodeLosslessRGB(px.data(), int(w), int(h), stride, &out))
                                    : (alpha ? WebPEncodeRGBA(px.data(), int(w), int(h), stride, 90, &out)
                                             : WebPEncodeRGB(px.data(), int(w), int(h), stride, 90, &out));
  std::string s(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return s;
}

// A WebP stored as an animation of a single frame, which the animation encoders never write (they
// store one frame as a still picture) but other programs do: the extended header's animation flag
// set, one ANMF chunk holding the lossless picture.
inline std::string make_single_frame_animation_webp(std::uint32_t w, std::uint32_t h) {
  const auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return type + le(static_cast<std::uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  };
  const std::string still = make_webp(w, h, /*lossless=*/true);
  const std::string image = still.substr(12);  // its VP8L chunk
  const std::string body = "WEBP" + chunk("VP8X", std::string(1, '\x02') + std::string(3, '\0') + le(w - 1, 3) + le(h - 1, 3)) +
                           chunk("ANIM", le(0, 4) + le(0, 2)) +
                           chunk("ANMF", le(0, 3) + le(0, 3) + le(w - 1, 3) + le(h - 1, 3) + le(100, 3) + std::string(1, '\0') + image);
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

}  // namespace vrenna::dataset::testing
