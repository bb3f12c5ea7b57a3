/*
 * Decodes picture files into 8-bit RGBA and writes RGBA out as JPEG, both through OpenImageIO.
 * loadImage wraps decodeImage, which checks the header, picks a whole or a streamed decode, then
 * turns, scales and widens the pixels to four channels, in that order. A picture that cannot be
 * decoded comes back as an empty optional, while writeJpeg throws MediaError.
 */
#include "app/media/image_io.h"

#include <algorithm>
#include <cmath>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include "app/media/media_error.h"

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

namespace {
// OpenImageIO can open movies as image sequences; videos go through the video reader instead,
// which knows their orientation and timing.
bool isMovieFormat(std::string_view format) {
  return format == "FFmpeg movie" || format == "ffmpeg";
}
}  // namespace

// Opens the file and looks at its header without decoding pixels. The size is the stored one: an
// Orientation tag that swaps the sides is not applied.
std::optional<PixelSize> readImagePixelSize(const std::filesystem::path& path) {
  auto input = OIIO::ImageInput::open(path.string());
  if (!input) {
    (void)OIIO::geterror();  // drop the message so it does not pile up in the thread's buffer
    return std::nullopt;
  }
  if (isMovieFormat(input->format_name())) return std::nullopt;
  const auto& spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0) return std::nullopt;
  return PixelSize{spec.width, spec.height};
}

namespace {

// A decode of the whole picture may take at most this many bytes of pixels (some 170 million
// RGB pixels): the header's size is a claim, and a 69-byte PNG can claim 23000 x 23000.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{512} << 20;
// Above this many bytes a scaled-down decode reads the picture a row at a time and averages
// boxes of rows and columns as it goes, so memory follows the result, not the claim.
constexpr std::uint64_t kStreamedDecodeAboveBytes = std::uint64_t{64} << 20;

struct DecodedPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels
};

// The caller passes width * height * channels as bytes, one byte per sample. The limit is tested
// before the vector is allocated, so an oversized claim costs no memory.
std::optional<DecodedPixels> decodeWhole(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, std::uint64_t bytes) {
  if (bytes > kMaxDecodedBytes) return std::nullopt;
  DecodedPixels decoded{spec.width, spec.height, std::vector<std::uint8_t>(bytes)};
  if (!input.read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, decoded.pixels.data())) {
    (void)input.geterror();
    return std::nullopt;
  }
  return decoded;
}

// Reads scanline by scanline, averaging every `factor` x `factor` box into one pixel (the last
// row and column of boxes may be narrower).
std::optional<DecodedPixels> decodeReduced(OIIO::ImageInput& input, const OIIO::ImageSpec& spec, int factor) {
  const int channels = spec.nchannels;
  // The streamed path still holds one full source row, so a single row has to stay within the
  // limit too.
  if (static_cast<std::uint64_t>(spec.width) * channels > kMaxDecodedBytes) return std::nullopt;
  // Rounds up so leftover pixels get a box of their own: 1001 columns at factor 4 give 251 boxes,
  // the last one column wide.
  const int width = (spec.width + factor - 1) / factor;
  const int height = (spec.height + factor - 1) / factor;
  DecodedPixels decoded{width, height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
  std::vector<std::uint8_t> row(static_cast<std::size_t>(spec.width) * channels);
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(width) * channels);
  // Pixels gathered per box, shared by its channels; edge boxes hold fewer than factor * factor,
  // so the divisor has to be counted.
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(width));
  for (int y = 0; y < spec.height; ++y) {
    // Scanlines are numbered from the data window's origin, which need not be 0, hence the spec.y
    // offset.
    if (!input.read_scanline(spec.y + y, spec.z, OIIO::TypeDesc::UINT8, row.data())) {
      (void)input.geterror();
      return std::nullopt;
    }
    for (int x = 0; x < spec.width; ++x) {
      const auto box = static_cast<std::size_t>(x / factor);
      for (int c = 0; c < channels; ++c) sums[box * channels + c] += row[static_cast<std::size_t>(x) * channels + c];
      ++counts[box];
    }
    // Boxes are written out once their last row is in, or at the end of the picture: 10 rows at
    // factor 4 flush after rows 3, 7 and 9, into output rows 0, 1 and 2.
    if ((y + 1) % factor != 0 && y + 1 != spec.height) continue;
    std::uint8_t* out = decoded.pixels.data() + static_cast<std::size_t>(y / factor) * width * channels;
    for (std::size_t box = 0; box < counts.size(); ++box) {
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
      for (int c = 0; c < channels; ++c)
        out[box * channels + c] = static_cast<std::uint8_t>((sums[box * channels + c] + counts[box] / 2) / counts[box]);
    }
    // The sums start again from zero for the next row of boxes; otherwise the rows above would
    // bleed into it.
    std::fill(sums.begin(), sums.end(), 0u);
    std::fill(counts.begin(), counts.end(), 0u);
  }
  return decoded;
}

std::optional<RasterImage> decodeImage(const std::filesystem::path& path, std::optional<int> maxPixelSize,
                                       ImageOrientation turn) {
  auto input = OIIO::ImageInput::open(path.string());
  if (!input) {
    (void)OIIO::geterror();
    return std::nullopt;
  }
  if (isMovieFormat(input->format_name())) return std::nullopt;
  OIIO::ImageSpec spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth != 1) return std::nullopt;
  // Widened to 64 bits before multiplying, since the product of three ints from a header can
  // overflow.
  const std::uint64_t bytes = static_cast<std::uint64_t>(spec.width) * static_cast<std::uint64_t>(spec.height) *
                              static_cast<std::uint64_t>(spec.nchannels);
  const int longer = std::max(spec.width, spec.height);
  std::optional<DecodedPixels> decoded;
  // The factor is rounded down, so the reduced picture is never smaller than the limit and the
  // exact size is left to the resize below. 10000 x 8000 RGB with a limit of 3000 takes factor 3
  // and gives 3334 x 2667. The test for a positive limit comes before the division, and tiled
  // files are decoded whole because read_scanline needs scanline storage.
  if (maxPixelSize && *maxPixelSize > 0 && longer / *maxPixelSize >= 2 && bytes > kStreamedDecodeAboveBytes &&
      spec.tile_width == 0) {
    decoded = decodeReduced(*input, spec, longer / *maxPixelSize);
  } else {
    decoded = decodeWhole(*input, spec, bytes);
  }
  if (!decoded) return std::nullopt;
  input->close();
  std::vector<std::uint8_t>& pixels = decoded->pixels;
  spec.width = decoded->width;
  spec.height = decoded->height;
  const int orientation = spec.get_int_attribute("Orientation", 1);
  // A fresh spec describes the pixels as they now lie in memory: 8-bit, tightly packed, starting
  // at 0, 0. Orientation is carried over because reorient reads the turn from it.
  OIIO::ImageSpec stored(spec.width, spec.height, spec.nchannels, OIIO::TypeDesc::UINT8);
  stored.attribute("Orientation", orientation);
  // The buffer wraps the decoded pixels without copying them, so decoded has to outlive source.
  OIIO::ImageBuf source(stored, pixels.data());

  // Buffers are filled in place rather than assigned, one step after the other.
  OIIO::ImageBuf upright;
  // Points at the newest result; upright and resized are declared in this scope so that they live
  // until the pixels are copied out.
  const OIIO::ImageBuf* current = &source;
  if (orientation != 1 && turn == ImageOrientation::upright) {
    if (OIIO::ImageBufAlgo::reorient(upright, source)) {
      current = &upright;
    } else {
      (void)upright.geterror();
    }
  }
  // Measured after the turn, so width and height here are those of the picture as it will be
  // returned.
  const OIIO::ImageSpec& shown = current->spec();
  OIIO::ImageBuf resized;
  if (maxPixelSize && std::max(shown.width, shown.height) > *maxPixelSize) {
    // Scales the longer side to the limit and the other in proportion: 3334 x 2667 at 3000 becomes
    // 3000 x 2400. A limit of zero or less counts as 1.
    const double scale = static_cast<double>(std::max(*maxPixelSize, 1)) / std::max(shown.width, shown.height);
    // A very thin picture would round to nothing, so each side keeps at least one pixel: 5000 x 1
    // at a limit of 100 becomes 100 x 1.
    const int width = std::max(1, static_cast<int>(std::lround(shown.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(shown.height * scale)));
    if (!OIIO::ImageBufAlgo::resize(resized, *current, "", 0,
                                    OIIO::ROI(0, width, 0, height, 0, 1, 0, shown.nchannels))) {
      (void)resized.geterror();
      return std::nullopt;
    }
    current = &resized;
  }
  const OIIO::ImageSpec& out = current->spec();
  const int channels = out.nchannels;
  std::vector<std::uint8_t> finalPixels(static_cast<std::size_t>(out.width) * out.height * channels);
  if (!current->get_pixels(OIIO::ROI(0, out.width, 0, out.height, 0, 1, 0, channels), OIIO::TypeDesc::UINT8,
                           finalPixels.data())) {
    return std::nullopt;
  }
  RasterImage image{.width = out.width, .height = out.height};
  // Alpha starts opaque and is overwritten only when the source has 2 channels or at least 4.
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
      // One or two channels are read as grey, with the second as alpha. Channels past the fourth
      // are dropped above.
      q[0] = q[1] = q[2] = p[0];
      if (channels == 2) q[3] = p[1];
    }
  }
  return image;
}

}  // namespace

// Turns running out of memory into an empty result; other exceptions pass through to the caller.
std::optional<RasterImage> loadImage(const std::filesystem::path& path, std::optional<int> maxPixelSize,
                                     ImageOrientation orientation) {
  try {
    return decodeImage(path, maxPixelSize, orientation);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // a picture too large for the memory there is: not an image to show
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

// Drops alpha without blending and clamps quality to 1 to 100. The fail helper always throws, so
// the code after each check can rely on it having passed.
void writeJpeg(const RasterImage& image, const std::filesystem::path& path, int quality) {
  auto fail = [&](const std::string& why) {
    throw MediaError(fmt::format("The JPEG file \"{}\" could not be written: {}", path.string(), why));
  };
  if (!image.isConsistent()) fail("the picture is empty");
  // The format is chosen by name, so the path's extension does not decide what is written.
  auto output = OIIO::ImageOutput::create("jpeg");
  if (!output) fail(OIIO::geterror());
  OIIO::ImageSpec spec(image.width, image.height, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Compression", fmt::format("jpeg:{}", std::clamp(quality, 1, 100)));
  if (!output->open(path.string(), spec)) fail(output->geterror());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i) {
    std::copy_n(image.rgba.data() + i * 4, 3, rgb.data() + i * 3);
  }
  if (!output->write_image(OIIO::TypeDesc::UINT8, rgb.data())) {
    // The message is fetched before close(), which could replace it with one of its own.
    const auto why = output->geterror();
    output->close();
    fail(why);
  }
  // Closing finishes the file, so a write error may show up only here and counts as a failure as
  // well.
  if (!output->close()) fail(output->geterror());
}

}  // namespace ot
