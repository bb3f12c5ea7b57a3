/*
 * Decodes pictures held in memory into interleaved 8-bit Images and prepares them for use as
 * views. load_view_image drives the main path: it reads the file, decodes it, writes a mask into
 * the alpha channel and shrinks the result. decode_image tries a scaled JPEG decode for JPEG file
 * names and otherwise lets the leading bytes choose the decoder. The decoders check the declared
 * size against a shared limit before they allocate pixels, and failures travel back as result
 * values. ViewImage::dimensions takes a shorter path that reads no more of a file than it needs to
 * find the size.
 */
#include "engine/dataset/image.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <ImfFrameBuffer.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfArray.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PNM
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_ONLY_HDR
// stb refuses pictures wider or higher than this, 65536 pixels. Like the other STBI macros it must
// be defined before the include, because stb reads it while being compiled.
#define STBI_MAX_DIMENSIONS (1 << 16)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <fmt/format.h>

#include "engine/include/orvale_vrenna_pictures.h"

namespace vrenna::dataset {

namespace {

// One value per decoder rather than per file type: Stb stands for the several formats handed to
// stb_image.
enum class Format { Jpeg, Png, Webp, Exr, Stb, Unknown };

// Goes by the leading bytes and ignores the file name. Each test checks the length first, so empty
// or very short input ends as Unknown without a read past the end.
Format sniff(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
  // RIFF is a container shared with other kinds of file, so the form type at byte 8 must match
  // too, which takes 12 bytes.
  if (b.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return Format::Webp;
  if (starts({0x76, 0x2F, 0x31, 0x01})) return Format::Exr;
  if (starts({'B', 'M'}) || starts({'G', 'I', 'F', '8'}) || starts({'8', 'B', 'P', 'S'}) || starts({'#', '?'}) ||
      (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6'))
    return Format::Stb;
  return Format::Unknown;
}

// Shortens the error return of functions that yield an Image; those with another result type build
// the ImageError themselves.
ImageResult<Image> fail(std::string m) { return std::unexpected(ImageError{std::move(m)}); }

namespace rule = orvale_vrenna;

// The facts of a still picture of `channels` 8-bit samples, for the shared rule's limit.
rule::PictureFacts plain_facts(std::uint64_t w, std::uint64_t h, int channels) {
  return {.format = rule::PictureFormat::other, .channels = channels, .width = w, .height = h};
}

// Empty pictures are refused first, so code after this check can divide by the sides and index the
// first pixel. jpeg_target lets the limit take a scaled-down JPEG decode into account; other
// formats keep the full-size default.
ImageResult<void> check_limit(const rule::PictureFacts& facts, std::uint32_t jpeg_target = rule::kFullSizeJpegTarget) {
  if (facts.width == 0 || facts.height == 0) return std::unexpected(ImageError{"The image has no pixels"});
  if (!rule::withinDecodeLimit(facts, jpeg_target))
    return std::unexpected(ImageError{fmt::format("The image is too large ({} x {}) to decode", facts.width, facts.height)});
  return {};
}

// Owns the decompressor, so every early return in decode_jpeg releases it. h is null if turbojpeg
// could not start, which the user must test. A copy would destroy the same handle twice.
struct TjHandle {
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// The shared rule's facts of a JPEG, PNG or WebP, read from its bytes as the dataset import reads
// them, and the decoder's verdict on them.
ImageResult<rule::PictureFacts> facts_of(std::span<const std::uint8_t> bytes, std::string_view format) {
  const auto scan = rule::readPictureFacts(bytes);
  if (scan.state != rule::PictureHeaderState::read)
    return std::unexpected(ImageError{fmt::format("Format error decoding {}: the header is damaged or of a coding that is not supported", format)});
  return scan.facts;
}

// A decoder that reads another size than the header's is not trusted with the buffer sized by it.
ImageResult<void> same_size(const rule::PictureFacts& facts, int w, int h, std::string_view format) {
  // A negative size from a decoder becomes a huge unsigned number in the cast and so counts as a
  // mismatch.
  if (facts.width == static_cast<std::uint64_t>(w) && facts.height == static_cast<std::uint64_t>(h)) return {};
  return std::unexpected(ImageError{fmt::format("Format error decoding {}: the header gives two sizes", format)});
}

// Decodes at a reduced scale when target allows it, which saves both time and memory for large
// photos. The order matters: the kind and the limit are checked on the header facts before
// turbojpeg is started and before the pixel buffer is sized.
ImageResult<Image> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t target) {
  const auto facts = facts_of(bytes, "Jpeg");
  if (!facts) return std::unexpected(facts.error());
  if (!rule::trainingDecodesKind(*facts)) return fail("Format error decoding Jpeg: CMYK is not supported");
  if (auto c = check_limit(*facts, target); !c) return std::unexpected(c.error());
  TjHandle tj;
  if (!tj.h) return fail("cannot start the JPEG decoder");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &colorspace) != 0)
    return fail(fmt::format("Format error decoding Jpeg: {}", tjGetErrorStr2(tj.h)));
  if (auto c = same_size(*facts, w, h, "Jpeg"); !c) return std::unexpected(c.error());
  const bool gray = facts->colourModel == rule::PictureColourModel::grey;
  const int channels = facts->channels;
  const int den = static_cast<int>(rule::jpegScaleDenominator(facts->width, facts->height, target));
  // Rounds up as turbojpeg does: w = 4001 with den = 4 gives 1001. tjDecompress2 picks its largest
  // scaling factor that fits the size passed in, so with 1000 it would drop to a smaller factor
  // and fill only part of the buffer.
  const int ow = (w + den - 1) / den;
  const int oh = (h + den - 1) / den;
  Image img{static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), channels, {}};
  // The buffer is sized by channels while the pixel format below follows gray, so the two must
  // agree: 1 sample for grey, 3 for RGB.
  img.pixels.resize(static_cast<std::size_t>(ow) * oh * channels);
  // The pitch of 0 means rows without padding. A nonzero return also covers warnings, for example
  // about damaged data, after which the decoded pixels are kept; a fatal error discards them.
  if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), img.pixels.data(), ow, 0, oh,
                    gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.h) == TJERR_FATAL)
    return fail(fmt::format("Format error decoding Jpeg: {}", tjGetErrorStr2(tj.h)));
  return img;
}

// Uses libpng's simplified interface in two stages: the begin call reads the header, then the
// finish call converts the pixels into a buffer sized in between.
ImageResult<Image> decode_png(std::span<const std::uint8_t> bytes) {
  const auto facts = facts_of(bytes, "Png");
  if (!facts) return std::unexpected(facts.error());
  if (auto c = check_limit(*facts); !c) return std::unexpected(c.error());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return fail(fmt::format("Format error decoding Png: {}", png.message));
  if (auto c = same_size(*facts, static_cast<int>(png.width), static_cast<int>(png.height), "Png"); !c) {
    // Leaving between the begin and finish calls requires an explicit free; png_image_finish_read
    // releases the state itself, whether it succeeds or not.
    png_image_free(&png);
    return std::unexpected(c.error());
  }
  const int channels = facts->channels;
  const bool alpha = channels == 2 || channels == 4;
  const bool color = facts->colourModel == rule::PictureColourModel::rgb;
  // libpng converts to the 8-bit layout asked for, so palette and 16-bit files arrive as plain
  // bytes. The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it,
  // and must have as many samples as channels says.
  png.format = color ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
  Image img{png.width, png.height, channels, {}};
  img.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr))
    return fail(fmt::format("Format error decoding Png: {}", png.message));
  return img;
}

ImageResult<Image> decode_webp(std::span<const std::uint8_t> bytes) {
  const auto facts = facts_of(bytes, "WebP");
  if (!facts) return std::unexpected(facts.error());
  if (!rule::trainingDecodesKind(*facts)) return fail("Format error decoding WebP: animated pictures are not supported");
  if (auto c = check_limit(*facts); !c) return std::unexpected(c.error());
  WebPBitstreamFeatures f;
  // The features are read again by libwebp itself, so that the size used for the buffer and the
  // stride is the one the decoder will work with.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return fail("Format error decoding WebP");
  if (auto c = same_size(*facts, f.width, f.height, "WebP"); !c) return std::unexpected(c.error());
  const int channels = facts->channels;
  Image img{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), channels, {}};
  img.pixels.resize(static_cast<std::size_t>(f.width) * f.height * channels);
  // WebP sides are at most 16383 pixels, so the stride stays within 65532 bytes and fits an int.
  const int stride = f.width * channels;
  const bool ok = channels == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.pixels.data(), img.pixels.size(), stride)
                                : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.pixels.data(), img.pixels.size(), stride);
  if (!ok) return fail("Format error decoding WebP");
  return img;
}

// Lets OpenEXR read from a span. The bytes are not copied, so they must outlive both the stream
// and the Imf file that reads from it.
class MemoryIStream : public Imf::IStream {
 public:
  explicit MemoryIStream(std::span<const std::uint8_t> b) : Imf::IStream("memory"), b_(b) {}
  bool read(char c[], int n) override {
    // OpenEXR expects a stream to report a short read by throwing; decode_exr and image_dimensions
    // catch it.
    if (n < 0 || pos_ + static_cast<std::size_t>(n) > b_.size()) throw std::runtime_error("unexpected end of file");
    std::memcpy(c, b_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // The result tells OpenEXR whether bytes remain, so a read that ends exactly at the last byte
    // succeeds and still returns false.
    return pos_ < b_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }
  void clear() override {}

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// OpenEXR reports errors as exceptions, which the catch at the end turns into an ImageError. The
// stream is declared before the file so that it is destroyed after it.
ImageResult<Image> decode_exr(std::span<const std::uint8_t> bytes) {
  try {
    MemoryIStream stream(bytes);
    Imf::RgbaInputFile file(stream);
    const auto dw = file.dataWindow();
    // The data window includes both corners, so 0 to 1919 is 1920 pixels, and it may start at a
    // negative coordinate. The 64-bit arithmetic keeps the difference of two extreme ints from
    // overflowing.
    const std::int64_t w = std::int64_t(dw.max.x) - dw.min.x + 1, h = std::int64_t(dw.max.y) - dw.min.y + 1;
    const bool alpha = file.channels() & Imf::WRITE_A;
    const int channels = alpha ? 4 : 3;
    if (w <= 0 || h <= 0) return fail("The image has no pixels");
    // The facts count 32 samples per pixel with alpha and 24 without. That is more than the 8
    // bytes of an Imf::Rgba plus the 4 or 3 output bytes that are held at the same time.
    if (auto c = check_limit(plain_facts(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), channels * 8)); !c)
      return std::unexpected(c.error());
    Imf::Array2D<Imf::Rgba> px(h, w);
    // OpenEXR finds pixel (x, y) at base + x + y * w, using the file's own coordinates. The base
    // is shifted so that the window's first corner lands on px[0][0]: with min (10, 20) and w =
    // 100 it lies 2010 elements before the array.
    file.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * w, 1, w);
    file.readPixels(dw.min.y, dw.max.y);
    Image img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), channels, {}};
    img.pixels.reserve(static_cast<std::size_t>(w * h * channels));
    auto q = [](float v) {
      // Written as a negated comparison so that NaN, like negative values, becomes 0. Values above
      // 1, infinity included, are cut to 255, and 0.5 becomes 128. No transfer curve is applied.
      if (!(v > 0)) return std::uint8_t(0);
      return static_cast<std::uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
    };
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        const auto& p = px[y][x];
        img.pixels.push_back(q(p.r));
        img.pixels.push_back(q(p.g));
        img.pixels.push_back(q(p.b));
        if (alpha) img.pixels.push_back(q(p.a));
      }
    return img;
  } catch (const std::exception& e) {
    return fail(fmt::format("Format error decoding OpenEXR: {}", e.what()));
  }
}

// Asks stb for the header first, so the size is checked before the load allocates and decodes the
// picture.
ImageResult<Image> decode_stb(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0, n = 0;
  // stb takes the length as an int, so a longer input could not be passed on intact.
  if (bytes.size() > INT32_MAX) return fail("The image is too large to decode");
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n))
    return fail(fmt::format("Format error decoding image: {}", stbi_failure_reason()));
  if (auto c = check_limit(plain_facts(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), n)); !c)
    return std::unexpected(c.error());
  // The final 0 keeps the file's own channel count, which the call writes to n.
  stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 0);
  if (!data) return fail(fmt::format("Format error decoding image: {}", stbi_failure_reason()));
  Image img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), n, {}};
  // stb owns its buffer, so the pixels are copied out before it is freed.
  img.pixels.assign(data, data + static_cast<std::size_t>(w) * h * n);
  stbi_image_free(data);
  return img;
}

// Resampling kernels.
float lanczos3(float x) {
  x = std::abs(x);
  // The formula is 0 / 0 at the centre; its limit there is 1. Elsewhere the kernel can be
  // negative, about -0.135 at x = 1.5, so resized values can leave the 0 to 255 range.
  if (x < 1e-7f) return 1.0f;
  if (x >= 3.0f) return 0.0f;
  const float px = std::numbers::pi_v<float> * x;
  return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
}
// Linear falloff that reaches 0 at distance 1, matching the support make_taps assumes for it. It
// has no negative part, so it cannot overshoot.
float triangle(float x) {
  x = std::abs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// The resampling recipe for one axis. Output o is the weighted sum of count[o] inputs from
// start[o] on, with its weights beginning at o * max; unused slots stay 0.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `max` per output
  std::uint32_t max = 0;
};

// Computes which inputs feed each output and how strongly. Halving with the triangle filter puts
// output 0 at centre (0 + 0.5) * 2 = 1.0; inputs 0, 1 and 2 get 0.75, 0.75 and 0.25, which become
// 3/7, 3/7 and 1/7 after division by their sum. Both sizes must be at least 1.
Taps make_taps(std::uint32_t src, std::uint32_t dst, ResizeFilter filter) {
  const float support = filter == ResizeFilter::Lanczos3 ? 3.0f : 1.0f;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // When shrinking, the kernel is stretched by the ratio so that every input contributes, which
  // prevents aliasing. When enlarging, it keeps its natural width.
  const float sratio = std::max(ratio, 1.0f);
  const float src_support = support * sratio;
  Taps t;
  // The 2 extra slots make room for rounding the window outwards at both ends.
  t.max = static_cast<std::uint32_t>(std::ceil(src_support * 2.0f)) + 2;
  t.start.resize(dst);
  t.count.resize(dst);
  t.weights.assign(static_cast<std::size_t>(dst) * t.max, 0.0f);
  for (std::uint32_t o = 0; o < dst; ++o) {
    const float center = (static_cast<float>(o) + 0.5f) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(center - src_support));
    std::int64_t right = static_cast<std::int64_t>(std::ceil(center + src_support));
    left = std::clamp<std::int64_t>(left, 0, src - 1);
    // Keeps at least one input per output; the next line keeps the weights inside this output's
    // slots.
    right = std::clamp<std::int64_t>(right, left + 1, src);
    right = std::min<std::int64_t>(right, left + t.max);
    float sum = 0.0f;
    float* w = &t.weights[static_cast<std::size_t>(o) * t.max];
    for (std::int64_t i = left; i < right; ++i) {
      const float x = (static_cast<float>(i) + 0.5f - center) / sratio;
      const float k = filter == ResizeFilter::Lanczos3 ? lanczos3(x) : triangle(x);
      w[i - left] = k;
      sum += k;
    }
    // Windows cut off at the border have a smaller sum. Dividing by it keeps a flat area at its
    // brightness up to the edge.
    if (sum != 0.0f)
      for (std::int64_t i = 0; i < right - left; ++i) w[i] /= sum;
    t.start[o] = static_cast<std::uint32_t>(left);
    t.count[o] = static_cast<std::uint32_t>(right - left);
  }
  return t;
}

}  // namespace

// Goes through RGBA for each pixel: grey is copied to all three colours and a missing alpha
// becomes 255. Alpha that the target has no room for is dropped, not blended in. Expects 1 to 4
// channels and a pixel buffer that matches the image's size.
Image convert_channels(const Image& in, int channels) {
  if (in.channels == channels) return in;
  Image out{in.width, in.height, channels, {}};
  const std::size_t n = static_cast<std::size_t>(in.width) * in.height;
  out.pixels.resize(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* s = &in.pixels[i * in.channels];
    std::uint8_t r, g, b, a = 255;
    if (in.channels <= 2) {
      r = g = b = s[0];
      if (in.channels == 2) a = s[1];
    } else {
      r = s[0];
      g = s[1];
      b = s[2];
      if (in.channels == 4) a = s[3];
    }
    std::uint8_t* d = &out.pixels[i * channels];
    switch (channels) {
      // The weights add up to 10000 and the 5000 rounds to nearest: pure red gives (255 * 2126 +
      // 5000) / 10000 = 54. Grey input comes back unchanged.
      case 1: d[0] = static_cast<std::uint8_t>((r * 2126 + g * 7152 + b * 722 + 5000) / 10000); break;
      case 2: d[0] = static_cast<std::uint8_t>((r * 2126 + g * 7152 + b * 722 + 5000) / 10000); d[1] = a; break;
      case 3: d[0] = r; d[1] = g; d[2] = b; break;
      default: d[0] = r; d[1] = g; d[2] = b; d[3] = a; break;
    }
  }
  return out;
}

// Resamples each axis on its own, which costs far fewer multiplications than a two-dimensional
// kernel. Sides of 0 are raised to 1. The source must not be empty.
Image resize_image(const Image& in, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const int c = in.channels;
  // Horizontal pass into floats, then the vertical pass rounds back to bytes.
  const Taps tx = make_taps(in.width, width, filter);
  // Has the new width but still the old height. Values stay unclamped floats, so overshoot and
  // fractions from the first pass reach the second one intact.
  std::vector<float> mid(static_cast<std::size_t>(width) * in.height * c);
  auto horizontal = [&]<int C>() {
    for (std::uint32_t y = 0; y < in.height; ++y) {
      const std::uint8_t* row = &in.pixels[static_cast<std::size_t>(y) * in.width * C];
      float* out = &mid[static_cast<std::size_t>(y) * width * C];
      for (std::uint32_t x = 0; x < width; ++x) {
        const float* w = &tx.weights[static_cast<std::size_t>(x) * tx.max];
        const std::uint8_t* src = row + static_cast<std::size_t>(tx.start[x]) * C;
        float acc[C] = {};
        const std::uint32_t taps = tx.count[x];
        for (std::uint32_t k = 0; k < taps; ++k)
          for (int ch = 0; ch < C; ++ch) acc[ch] += w[k] * static_cast<float>(src[k * C + ch]);
        for (int ch = 0; ch < C; ++ch) out[x * C + ch] = acc[ch];
      }
    }
  };
  // The channel count as a constant lets the compiler unroll the per-pixel loops.
  switch (c) {
    // The lambda has no argument from which C could be deduced, hence the explicit call syntax.
    case 1: horizontal.template operator()<1>(); break;
    case 2: horizontal.template operator()<2>(); break;
    case 3: horizontal.template operator()<3>(); break;
    default: horizontal.template operator()<4>(); break;
  }
  const Taps ty = make_taps(in.height, height, filter);
  Image out{width, height, c, {}};
  out.pixels.resize(static_cast<std::size_t>(width) * height * c);
  const std::size_t stride = static_cast<std::size_t>(width) * c;
  std::vector<float> acc(stride);
  // Adds up whole rows instead of walking down columns, so memory is read in order.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &ty.weights[static_cast<std::size_t>(y) * ty.max];
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* src = &mid[(static_cast<std::size_t>(ty.start[y]) + k) * stride];
      const float wk = w[k];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += wk * src[i];
    }
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * stride];
    // Clamping comes first because Lanczos can overshoot and casting an out-of-range float is
    // undefined. Adding 0.5 then rounds: 127.6 becomes 128, and 255 becomes 255.5, which is cut
    // back to 255.
    for (std::size_t i = 0; i < stride; ++i) dst[i] = static_cast<std::uint8_t>(std::clamp(acc[i], 0.0f, 255.0f) + 0.5f);
  }
  return out;
}

// Chooses by content alone and decodes JPEGs at full size. Masks come through here directly,
// without regard to their file name.
ImageResult<Image> decode_image_any(std::span<const std::uint8_t> bytes) {
  switch (sniff(bytes)) {
    case Format::Jpeg: return decode_jpeg(bytes, rule::kFullSizeJpegTarget);
    case Format::Png: return decode_png(bytes);
    case Format::Webp: return decode_webp(bytes);
    case Format::Exr: return decode_exr(bytes);
    case Format::Stb: return decode_stb(bytes);
    case Format::Unknown: break;
  }
  return fail("The image format could not be determined");
}

// A JPEG file name allows a scaled decode towards max_resolution. If that fails, the content
// decides, so a PNG named ".jpg" still loads; the error a caller sees then comes from the second
// attempt. JPEG data under another name is decoded at full size and shrunk later.
ImageResult<Image> decode_image(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                                std::uint32_t max_resolution) {
  if (rule::isJpegFileName(path.filename().string())) {
    auto img = decode_jpeg(bytes, rule::jpegDecodeTarget(path.filename().string(), max_resolution));
    if (img) return img;
  }
  return decode_image_any(bytes);
}

// Finds the size from the header without decoding pixels. nullopt can also mean that the bytes end
// too early, which ViewImage::dimensions uses by calling this on growing prefixes of a file.
std::optional<std::array<std::uint32_t, 2>> image_dimensions(std::span<const std::uint8_t> bytes) {
  switch (sniff(bytes)) {
    case Format::Jpeg:
    case Format::Png:
    case Format::Webp: {
      const auto scan = rule::readPictureFacts(bytes);
      if (scan.state != rule::PictureHeaderState::read || scan.facts.width == 0 || scan.facts.height == 0) return std::nullopt;
      return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(scan.facts.width), static_cast<std::uint32_t>(scan.facts.height)};
    }
    case Format::Exr: {
      try {
        MemoryIStream stream(bytes);
        Imf::RgbaInputFile file(stream);
        const auto dw = file.dataWindow();
        return std::array<std::uint32_t, 2>{std::uint32_t(dw.max.x - dw.min.x + 1), std::uint32_t(dw.max.y - dw.min.y + 1)};
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    case Format::Stb: {
      int w = 0, h = 0, n = 0;
      if (bytes.size() <= INT32_MAX && stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n))
        return std::array<std::uint32_t, 2>{std::uint32_t(w), std::uint32_t(h)};
      return std::nullopt;
    }
    case Format::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

// Returns known_size without touching the file if it is set. Otherwise it reads 64 KiB at a time
// and stops as soon as the size shows; with full chunks the attempts come at 64, 128, 256 KiB and
// so on.
IoResult<std::array<std::uint32_t, 2>> ViewImage::dimensions() const {
  if (known_size) return *known_size;
  auto reader = vfs->open_reader(path);
  if (!reader) return splat_files::io_fail(reader.error());
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk(65536);
  // The header is tried again each time the bytes have doubled, so a file whose size never
  // shows costs time in proportion to its length, not to its square.
  std::size_t next_try = 0;
  for (;;) {
    auto n = (*reader)->read(chunk);
    if (!n) return splat_files::io_fail(n.error());
    // A read of 0 bytes marks the end and forces one last attempt on the whole file.
    const bool end = *n == 0;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    if (end || bytes.size() >= next_try) {
      if (auto d = image_dimensions(bytes)) return *d;
      next_try = bytes.size() * 2;
    }
    if (end)
      return splat_files::io_fail(IoError::invalid_data(
          fmt::format("could not determine image dimensions for {}", splat_files::utf8_lossy(path.string()))));
  }
}

namespace {
// Reads a whole file and reduces an I/O error to its message, so callers deal with ImageError
// alone.
ImageResult<std::vector<std::uint8_t>> read_file(const VrennaVfs& vfs, const std::filesystem::path& path) {
  auto reader = vfs.open_reader(path);
  if (!reader) return std::unexpected(ImageError{reader.error().message});
  auto bytes = splat_files::read_to_end(**reader);
  if (!bytes) return std::unexpected(ImageError{bytes.error().message});
  return std::move(*bytes);
}
}  // namespace

// The mask goes in before the final resize, so colours and alpha are shrunk together and stay
// aligned.
ImageResult<Image> load_view_image(const ViewImage& view) {
  auto bytes = read_file(*view.vfs, view.path);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = decode_image(*bytes, view.path, view.max_resolution);
  if (!decoded) return decoded;
  Image img = std::move(*decoded);
  if (view.mask_path) {
    // Guarantees an alpha slot at index 3 of each pixel for the mask to be written to.
    img = convert_channels(img, 4);
    auto mask_bytes = read_file(*view.vfs, *view.mask_path);
    if (!mask_bytes) return std::unexpected(mask_bytes.error());
    auto mask = decode_image_any(*mask_bytes);
    if (!mask) return mask;
    // Sizes can differ even for matching files, because the picture may have been decoded at a
    // reduced scale while the mask was not.
    if (mask->width != img.width || mask->height != img.height)
      *mask = resize_image(*mask, img.width, img.height, ResizeFilter::Triangle);
    const bool alpha = mask->has_alpha();
    const Image m = convert_channels(*mask, alpha ? 4 : 3);
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    // A mask with alpha supplies that channel; otherwise its red one is used, which for a grey
    // mask is the grey value. Either replaces the alpha the picture had.
    for (std::size_t i = 0; i < n; ++i) img.pixels[i * 4 + 3] = alpha ? m.pixels[i * 4 + 3] : m.pixels[i * 3];
  }
  const float M = static_cast<float>(view.max_resolution);
  // Including M keeps the quotient below at 1 or less, so small pictures are not enlarged. A 4096
  // x 3072 picture with M = 2048 and image_scale 1 gets f = 0.5 and ends as 2048 x 1536;
  // image_scale 0.5 makes it 1024 x 768.
  const float biggest = std::max({static_cast<float>(img.width), static_cast<float>(img.height), M});
  const float f = std::min(view.image_scale * (M / biggest), 1.0f);
  if (f < 1.0f) {
    const auto w = static_cast<std::uint32_t>(std::max(f * static_cast<float>(img.width), 1.0f));
    const auto h = static_cast<std::uint32_t>(std::max(f * static_cast<float>(img.height), 1.0f));
    img = resize_image(img, w, h, ResizeFilter::Lanczos3);
  }
  return img;
}

// Returns the image untouched when not asked to multiply or without alpha; otherwise the result
// has four channels, even for grey with alpha. Applying it twice would darken translucent pixels.
Image premultiply_alpha(Image image, bool premultiply) {
  if (!premultiply || !image.has_alpha()) return image;
  image = convert_channels(image, 4);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned a = image.pixels[i + 3];
    // Adding 127 rounds the division: 200 at alpha 128 gives 25727 / 255 = 100, and alpha 255
    // leaves the colour as it was.
    for (int c = 0; c < 3; ++c) image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + 127) / 255);
  }
  return image;
}

PackedImage sample_to_packed(const Image& image) {
  // The alpha flag is taken from the source image, because the converted copy has four channels in
  // every case.
  PackedImage p{image.width, image.height, {}, image.has_alpha()};
  const Image rgba = convert_channels(image, 4);
  p.data.resize(static_cast<std::size_t>(image.width) * image.height);
  // Copies four bytes, in R, G, B, A memory order, into each element of data, which relies on
  // those elements being 4 bytes wide.
  std::memcpy(p.data.data(), rgba.pixels.data(), p.data.size() * 4);
  return p;
}

}  // namespace vrenna::dataset
