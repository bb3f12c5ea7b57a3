#include "app/media/pictures/image_io.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/pictures/exif_orientation.h"
#include "app/media/pictures/heif_picture.h"
#include "app/media/pictures/jpeg_encoder.h"
#include "app/media/pictures/jpeg_scaled_decode.h"
#include "app/media/media_error.h"
#include "app/media/pictures/raw_picture.h"
#include "app/media/pictures/tiff_layout.h"

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

namespace {
// OpenImageIO can open movies as image sequences; videos go through the video reader instead,
// which knows their orientation and timing.
bool isMovieFormat(std::string_view format) {
  return format == "FFmpeg movie" || format == "ffmpeg";
}

// Whether OpenImageIO would hand the file to its raw reader by its name (.dng, .arw, .cr2, ...).
bool namedAsRaw(const std::filesystem::path& path) {
  const auto byName = OIIO::ImageInput::create(path.string(), /*do_open=*/false);
  if (!byName) (void)OIIO::geterror();
  return byName && byName->format_name() == std::string_view("raw");
}
}  // namespace

std::optional<std::string> gifScreenProblem(const std::filesystem::path& path) {
  // A GIF's logical screen: two little-endian 16-bit sides after its six-byte signature.
  std::ifstream in(path, std::ios::binary);
  unsigned char head[10] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return std::nullopt;
  const std::uint64_t width = head[6] | head[7] << 8, height = head[8] | head[9] << 8;
  if (width * height * 4 <= kMaxWholeDecodeBytes) return std::nullopt;
  return fmt::format("its screen of {} x {} pixels, which the GIF decoder sets aside whole, needs more memory than a "
                     "picture may take",
                     width, height);
}

std::unique_ptr<OIIO::ImageInput> openImageInput(const std::filesystem::path& path) {
  // The TIFF decoder trusts its directory's geometry, and the GIF decoder a screen's size: a file
  // either cannot handle never reaches it.
  if (tiffLayoutProblem(path) || gifScreenProblem(path)) return nullptr;
  static std::mutex opening;
  std::lock_guard lock(opening);
  // A movie is not opened at all: the reader its name picks would only be turned away below, and
  // OpenImageIO's movie reader leaves a block of FFmpeg's behind on every open.
  if (const auto byName = OIIO::ImageInput::create(path.string(), /*do_open=*/false);
      byName && isMovieFormat(byName->format_name()))
    return nullptr;
  // Pixels come out as stored: OpenImageIO would multiply colour by alpha, and RasterImage holds
  // straight alpha (a converted copy or thumbnail would come out darker where it is see-through).
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path.string(), &config);
  if (!input) (void)OIIO::geterror();  // drop the message so it does not pile up in the thread's buffer
  return input;
}

std::optional<PixelSize> readImagePixelSize(const std::filesystem::path& path) {
  auto input = openImageInput(path);
  if (!input) return std::nullopt;
  if (isMovieFormat(input->format_name())) return std::nullopt;
  const auto& spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0) return std::nullopt;
  return PixelSize{spec.width, spec.height};
}

namespace {

constexpr std::uint64_t kMaxDecodedBytes = kMaxWholeDecodeBytes;

// What the decoder itself sets aside to read the file a piece at a time: a strip or a tile, as
// the header claims them. A TIFF's RowsPerStrip may exceed its height (one strip for the whole
// picture), and a 138-byte file claiming 1.7 billion rows per strip of a 1 x 12 picture would have
// the decoder allocate 5 GB for it. The tag is unsigned 32-bit, handed over as an int: 2^32 - 1
// (the whole picture in one strip) reads as -1, and every value from 2^31 up as negative.
std::uint64_t decoderPieceBytes(const OIIO::ImageSpec& spec) {
  const auto scanline = static_cast<std::uint64_t>(spec.scanline_bytes(/*native=*/true));
  const auto rowsPerStrip = static_cast<std::uint32_t>(spec.get_int_attribute("tiff:RowsPerStrip", 0));
  const std::uint64_t stripRows =
      rowsPerStrip == 0xFFFFFFFF ? static_cast<std::uint64_t>(std::max(spec.height, 0)) : rowsPerStrip;
  const auto tile = static_cast<std::uint64_t>(spec.tile_bytes(/*native=*/true));
  return std::max(stripRows * scanline, tile);
}

using Decoded = std::expected<DecodedPixels, std::string>;

// The interlace byte of a PNG's header chunk, which comes first.
bool isInterlacedPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[29] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::string_view(head + 12, 4) == "IHDR" && head[28] != 0;
}

// A read that failed, or that went through while its decoder told of an error (OpenImageIO's
// TIFF reader hands back a picture whose strips ran past the end of the file that way).
bool readFailed(OIIO::ImageInput& input, bool read) {
  const bool failed = !read || input.has_error();
  if (failed) (void)input.geterror();  // drop the message so it does not pile up in the thread's buffer
  return failed;
}

Decoded decodeWhole(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, std::uint64_t bytes) {
  if (bytes > kMaxDecodedBytes) return std::unexpected(tooLargePictureReason(spec.width, spec.height));
  DecodedPixels decoded{spec.width, spec.height, std::vector<std::uint8_t>(bytes)};
  if (readFailed(input, input.read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, decoded.pixels.data())))
    return std::unexpected(std::string(kPartlyUnreadablePictureReason));
  return decoded;
}

// Averages rows of interleaved pixels into boxes of `factor` x `factor`, a row of boxes at a time
// (the last row and column of boxes may be narrower).
class BoxRows {
 public:
  BoxRows(int sourceWidth, int channels, int factor)
      : sourceWidth_(sourceWidth), channels_(channels), factor_(factor),
        sums_(static_cast<std::size_t>((sourceWidth + factor - 1) / factor) * channels),
        counts_(static_cast<std::size_t>((sourceWidth + factor - 1) / factor)) {}
  void add(const std::uint8_t* row) {
    for (int x = 0; x < sourceWidth_; ++x) {
      const auto box = static_cast<std::size_t>(x / factor_);
      for (int c = 0; c < channels_; ++c) sums_[box * channels_ + c] += row[static_cast<std::size_t>(x) * channels_ + c];
      ++counts_[box];
    }
  }
  // Writes the averages to `out` and starts the next row of boxes.
  void emit(std::uint8_t* out) {
    for (std::size_t box = 0; box < counts_.size(); ++box)
      for (int c = 0; c < channels_; ++c)
        out[box * channels_ + c] = static_cast<std::uint8_t>((sums_[box * channels_ + c] + counts_[box] / 2) / counts_[box]);
    std::fill(sums_.begin(), sums_.end(), 0u);
    std::fill(counts_.begin(), counts_.end(), 0u);
  }

 private:
  int sourceWidth_, channels_, factor_;
  std::vector<std::uint32_t> sums_;
  std::vector<std::uint32_t> counts_;
};

// Reads scanline by scanline, averaging every `factor` x `factor` box into one pixel.
// A tiled picture is read a row of tiles at a time (a band), a striped one a row at a time.
Decoded decodeReduced(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, int factor) {
  const int channels = spec.nchannels;
  const int bandRows = spec.tile_width > 0 ? std::max(spec.tile_height, 1) : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(spec.width) * channels;
  if (static_cast<std::uint64_t>(rowBytes) * bandRows > kMaxDecodedBytes)
    return std::unexpected(tooLargePictureReason(spec.width, spec.height));
  const int width = (spec.width + factor - 1) / factor;
  const int height = (spec.height + factor - 1) / factor;
  DecodedPixels decoded{width, height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
  std::vector<std::uint8_t> band(rowBytes * bandRows);
  BoxRows boxes(spec.width, channels, factor);
  for (int y = 0; y < spec.height; ++y) {
    const int inBand = y % bandRows;
    if (inBand == 0) {
      const int end = std::min(y + bandRows, spec.height);
      const bool read = spec.tile_width > 0
                            ? input.read_tiles(0, 0, spec.x, spec.x + spec.width, spec.y + y, spec.y + end, spec.z,
                                               spec.z + 1, 0, channels, OIIO::TypeDesc::UINT8, band.data())
                            : input.read_scanline(spec.y + y, spec.z, OIIO::TypeDesc::UINT8, band.data());
      if (readFailed(input, read)) return std::unexpected(std::string(kPartlyUnreadablePictureReason));
    }
    boxes.add(band.data() + rowBytes * inBand);
    if ((y + 1) % factor != 0 && y + 1 != spec.height) continue;
    boxes.emit(decoded.pixels.data() + static_cast<std::size_t>(y / factor) * width * channels);
  }
  return decoded;
}

// Every `factor` x `factor` box of decoded pixels averaged into one.
DecodedPixels boxReduced(const DecodedPixels& source, int channels, int factor) {
  const int width = (source.width + factor - 1) / factor;
  const int height = (source.height + factor - 1) / factor;
  DecodedPixels reduced{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
  BoxRows boxes(source.width, channels, factor);
  const std::size_t rowBytes = static_cast<std::size_t>(source.width) * channels;
  for (int y = 0; y < source.height; ++y) {
    boxes.add(source.pixels.data() + rowBytes * y);
    if ((y + 1) % factor != 0 && y + 1 != source.height) continue;
    boxes.emit(reduced.pixels.data() + static_cast<std::size_t>(y / factor) * width * channels);
  }
  return reduced;
}

// Lanczos-3, widened by the shrink factor so every source pixel under an output pixel counts.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct ResizeTaps {
  std::vector<int> first;       // first source index of each output sample
  std::vector<int> count;       // taps of each output sample
  std::size_t stride = 0;       // weights per output sample in `weights`
  std::vector<float> weights;   // normalised, `stride` per output sample
};

// Taps along one axis, edges clamped (the border pixel repeats).
ResizeTaps resizeTaps(int source, int target) {
  const double scale = static_cast<double>(source) / target;
  const double widen = std::max(scale, 1.0);
  const double support = 3.0 * widen;
  ResizeTaps taps;
  taps.stride = static_cast<std::size_t>(std::ceil(2 * support)) + 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(taps.stride * target, 0.0f);
  for (int o = 0; o < target; ++o) {
    const double centre = (o + 0.5) * scale;
    const int lo = static_cast<int>(std::floor(centre - support));
    const int hi = std::min(static_cast<int>(std::ceil(centre + support)), lo + static_cast<int>(taps.stride));
    double sum = 0;
    float* w = taps.weights.data() + taps.stride * o;
    for (int s = lo; s < hi; ++s) sum += (w[s - lo] = static_cast<float>(lanczos3((s + 0.5 - centre) / widen)));
    if (std::abs(sum) > 1e-12)
      for (int k = 0; k < hi - lo; ++k) w[k] = static_cast<float>(w[k] / sum);
    taps.first[o] = lo;
    taps.count[o] = hi - lo;
  }
  return taps;
}

// A filtered resize of interleaved 8-bit pixels: across, then down, channel by channel as stored
// (alpha is filtered like the colours). Rows filtered across are kept only while the pass down
// still needs them, so memory follows the filter's height, not the picture's.
std::vector<std::uint8_t> resizeFiltered(const std::vector<std::uint8_t>& source, int sw, int sh, int channels, int dw,
                                         int dh) {
  const auto across = resizeTaps(sw, dw);
  const auto down = resizeTaps(sh, dh);
  const std::size_t rowValues = static_cast<std::size_t>(dw) * channels;
  // Where in a row each tap across reads, clamped at the edges once for all rows.
  std::vector<std::size_t> acrossAt(across.stride * dw);
  for (int x = 0; x < dw; ++x) {
    for (int k = 0; k < across.count[x]; ++k) {
      acrossAt[across.stride * x + k] = static_cast<std::size_t>(std::clamp(across.first[x] + k, 0, sw - 1)) * channels;
    }
  }
  std::vector<float> ring(down.stride * rowValues);
  std::vector<int> ringRow(down.stride, -1);
  auto filteredRow = [&](int y) -> const float* {
    const std::size_t slot = static_cast<std::size_t>(y) % down.stride;
    float* out = ring.data() + slot * rowValues;
    if (ringRow[slot] == y) return out;
    ringRow[slot] = y;
    const std::uint8_t* in = source.data() + static_cast<std::size_t>(y) * sw * channels;
    for (int x = 0; x < dw; ++x) {
      const float* w = across.weights.data() + across.stride * x;
      const std::size_t* at = acrossAt.data() + across.stride * x;
      float* filtered = out + static_cast<std::size_t>(x) * channels;
      if (channels <= 4) {
        // A tap's channels together, each channel still summing its taps in order.
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < across.count[x]; ++k) {
          const std::uint8_t* pixel = in + at[k];
          for (int c = 0; c < channels; ++c) acc[c] += w[k] * pixel[c];
        }
        for (int c = 0; c < channels; ++c) filtered[c] = acc[c];
        continue;
      }
      for (int c = 0; c < channels; ++c) {
        float acc = 0;
        for (int k = 0; k < across.count[x]; ++k) acc += w[k] * in[at[k] + c];
        filtered[c] = acc;
      }
    }
    return out;
  };
  std::vector<std::uint8_t> result(rowValues * dh);
  std::vector<float> acc(rowValues);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = down.weights.data() + down.stride * y;
    for (int k = 0; k < down.count[y]; ++k) {
      const float* row = filteredRow(std::clamp(down.first[y] + k, 0, sh - 1));
      for (std::size_t i = 0; i < rowValues; ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* out = result.data() + static_cast<std::size_t>(y) * rowValues;
    for (std::size_t i = 0; i < rowValues; ++i)
      out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return result;
}

// What a decode sets aside at most, from the header's claims: the decoder's piece, the picture
// (whole, or the reduced one with a row or a band of tiles of the source), and the picture handed
// back with its copies while it is turned and expanded to RGBA. A JPEG is read from the file as
// it decodes, a buffer at a time.
std::uint64_t decodeCostBytes(const OIIO::ImageSpec& spec, std::uint64_t pieceBytes, std::optional<int> maxPixelSize,
                              bool reduced) {
  const auto width = static_cast<std::uint64_t>(spec.width);
  const auto height = static_cast<std::uint64_t>(spec.height);
  const auto channels = static_cast<std::uint64_t>(spec.nchannels);
  std::uint64_t decodeBytes = width * height * channels;
  if (reduced) {
    const auto factor = std::max(width, height) / static_cast<std::uint64_t>(*maxPixelSize);
    const auto bandRows = static_cast<std::uint64_t>(spec.tile_width > 0 ? std::max(spec.tile_height, 1) : 1);
    decodeBytes = width * channels * bandRows + (width / factor + 1) * (height / factor + 1) * channels;
  }
  return pieceBytes + decodeBytes + finishingCostBytes(spec.width, spec.height, spec.nchannels, maxPixelSize);
}

// A JPEG decoded by libjpeg here, which tells a whole picture from one with pixels missing;
// nothing when it is left to OpenImageIO (CMYK, or a file libjpeg gives up on).
std::optional<Decoded> decodeJpeg(const std::filesystem::path& path, int requestedLongerSide, OIIO::ImageSpec& spec) {
  auto jpeg = decodeJpegAtDctScale(path, requestedLongerSide, kMaxDecodedBytes);
  if (jpeg) {
    spec.nchannels = jpeg->channels;
    return DecodedPixels{jpeg->width, jpeg->height, std::move(jpeg->pixels)};
  }
  switch (jpeg.error()) {
    case JpegDecodeFailure::cutShort: return std::unexpected(std::string(kCutShortPictureReason));
    case JpegDecodeFailure::damaged: return std::unexpected(std::string(kPartlyUnreadablePictureReason));
    case JpegDecodeFailure::notDecoded: break;
  }
  return std::nullopt;
}

std::expected<RasterImage, std::string> decodeImage(const std::filesystem::path& path, std::optional<int> maxPixelSize,
                                                    ImageOrientation turn) {
  const auto notAPicture = std::unexpected(std::string(kNotAPictureReason));
  // OpenImageIO would decode a HEIF whole as it opens it, before the picture's size is known.
  if (auto heif = decodeHeifPicture(path, maxPixelSize, turn)) return std::move(*heif);
  // A raw file goes to LibRaw by its name too: where OpenImageIO's raw reader turns a DNG down, its
  // TIFF reader would take the mosaic for a grey picture.
  if (namedAsRaw(path)) return decodeRawPicture(path, maxPixelSize, turn);
  if (auto problem = gifScreenProblem(path)) return std::unexpected(std::move(*problem));
  auto input = openImageInput(path);
  if (!input) return notAPicture;
  if (isMovieFormat(input->format_name())) return notAPicture;
  if (input->format_name() == std::string_view("raw")) {
    input.reset();
    return decodeRawPicture(path, maxPixelSize, turn);
  }
  OIIO::ImageSpec spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth != 1) return notAPicture;
  (void)input->geterror();  // what opening it noted is no fault of its pixels
  const std::uint64_t bytes = static_cast<std::uint64_t>(spec.width) * static_cast<std::uint64_t>(spec.height) *
                              static_cast<std::uint64_t>(spec.nchannels);
  const auto tooLarge = std::unexpected(tooLargePictureReason(spec.width, spec.height));
  std::uint64_t pieceBytes = decoderPieceBytes(spec);
  // OpenImageIO reads an interlaced PNG whole, at its stored depth, on the first row asked for.
  if (input->format_name() == std::string_view("png") && isInterlacedPng(path))
    pieceBytes = std::max(pieceBytes, static_cast<std::uint64_t>(spec.scanline_bytes(/*native=*/true)) *
                                          static_cast<std::uint64_t>(spec.height));
  if (pieceBytes > kMaxDecodedBytes) return tooLarge;
  const int longer = std::max(spec.width, spec.height);
  // A picture asked for at half its size or less is reduced while it is read: a JPEG by the
  // decoder's own DCT scaling, other formats a row (or a row of tiles) at a time by the largest
  // whole box that keeps the requested size (memory then follows the result, not the header's claim). The filtered
  // resize below works on the small picture only.
  const bool reduced = maxPixelSize && *maxPixelSize > 0 && longer / *maxPixelSize >= 2;
  // A whole decode the header claims to be too large fails before it waits for memory.
  if (!reduced && bytes > kMaxDecodedBytes) return tooLarge;
  const auto reservation = DecodeMemoryBudget::shared().reserve(decodeCostBytes(spec, pieceBytes, maxPixelSize, reduced));
  std::optional<Decoded> decoded;
  if (input->format_name() == std::string_view("jpeg")) decoded = decodeJpeg(path, reduced ? *maxPixelSize : longer, spec);
  if (!decoded) decoded = reduced ? decodeReduced(*input, spec, longer / *maxPixelSize) : decodeWhole(*input, spec, bytes);
  if (!*decoded) return std::unexpected(std::move(decoded->error()));
  input->close();
  return finishDecodedPicture(std::move(**decoded), spec.nchannels, spec.get_int_attribute("Orientation", 1),
                              maxPixelSize, turn);
}

}  // namespace

std::string tooLargePictureReason(int width, int height) {
  return fmt::format("it is too large to decode ({} x {} pixels)", width, height);
}

std::uint64_t finishingCostBytes(int width, int height, int channels, std::optional<int> maxPixelSize) {
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(height, 0));
  std::uint64_t resultPixels = w * h;
  if (maxPixelSize && *maxPixelSize > 0 && std::max(w, h) > static_cast<std::uint64_t>(*maxPixelSize))
    resultPixels = std::min(resultPixels, static_cast<std::uint64_t>(*maxPixelSize) * static_cast<std::uint64_t>(*maxPixelSize));
  return resultPixels * (2 * static_cast<std::uint64_t>(std::max(channels, 1)) + 4);
}

std::expected<RasterImage, std::string> finishDecodedPicture(DecodedPixels pixels, int channels, int orientation,
                                                            std::optional<int> maxPixelSize, ImageOrientation turn) {
  // A decoder that gave the whole picture for a small one (libheif, LibRaw): reduced by whole
  // boxes first, as the other decoders reduce while they read, so the filter below works on a
  // picture less than twice the size asked for.
  if (maxPixelSize && *maxPixelSize > 0 && std::max(pixels.width, pixels.height) / *maxPixelSize >= 2)
    pixels = boxReduced(pixels, channels, std::max(pixels.width, pixels.height) / *maxPixelSize);
  // The resize works in the stored frame and the turn comes last, on the small picture: the
  // longer side is the same either way.
  const int decodedLonger = std::max(pixels.width, pixels.height);
  if (maxPixelSize && decodedLonger > *maxPixelSize) {
    const double scale = static_cast<double>(std::max(*maxPixelSize, 1)) / decodedLonger;
    const int width = std::max(1, static_cast<int>(std::lround(pixels.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(pixels.height * scale)));
    pixels = DecodedPixels{width, height,
                            resizeFiltered(pixels.pixels, pixels.width, pixels.height, channels, width, height)};
  }
  if (pixels.pixels.size() != static_cast<std::size_t>(pixels.width) * pixels.height * channels)
    return std::unexpected(std::string(kNotAPictureReason));
  const TurnedPixels out = uprightPixels(pixels.pixels, pixels.width, pixels.height, channels,
                                         turn == ImageOrientation::upright ? orientation : 1);
  const std::vector<std::uint8_t>& finalPixels = out.pixels;
  RasterImage image{.width = out.width, .height = out.height};
  image.rgba.assign(image.byteCount(), 255);
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = finalPixels.data() + i * channels;
    std::uint8_t* q = image.rgba.data() + i * 4;
    if (channels >= 3) {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      if (channels >= 4) q[3] = p[3];
    } else {
      q[0] = q[1] = q[2] = p[0];
      if (channels == 2) q[3] = p[1];
    }
  }
  return image;
}

std::expected<RasterImage, std::string> decodePicture(const std::filesystem::path& path,
                                                      std::optional<int> maxPixelSize, ImageOrientation orientation) {
  try {
    return decodeImage(path, maxPixelSize, orientation);
  } catch (const DecodeTooLargeError& refused) {
    return std::unexpected(std::string(refused.what()));  // more than all decodes together may take
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemoryPictureReason));  // larger than the memory there is
  } catch (const std::length_error&) {
    return std::unexpected(std::string(kOutOfMemoryPictureReason));
  }
}

std::optional<RasterImage> loadImage(const std::filesystem::path& path, std::optional<int> maxPixelSize,
                                     ImageOrientation orientation) {
  auto picture = decodePicture(path, maxPixelSize, orientation);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

void writeJpeg(const RasterImage& image, const std::filesystem::path& path, int quality) {
  auto fail = [&](const std::string& why) {
    throw MediaError(fmt::format("The JPEG file \"{}\" could not be written: {}", path.string(), why));
  };
  // Encoded by our own encoder, never OpenImageIO's: its libjpeg error handler ends the process.
  const auto jpeg = encodeJpeg(image, quality);
  if (!jpeg) fail(jpeg.error());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) fail(std::strerror(errno));
  file.write(jpeg->data(), static_cast<std::streamsize>(jpeg->size()));
  file.close();
  if (!file) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    fail("it could not be written whole");
  }
}

}  // namespace ot
