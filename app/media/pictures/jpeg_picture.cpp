#include "app/media/pictures/jpeg_picture.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/pictures/exif_block.h"
#include "app/media/pictures/jpeg_scaled_decode.h"
#include "app/media/pictures/jpeg_segments.h"

namespace ot {

namespace {

bool startsAsJpeg(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[3] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The sample precision the file's frame header states (8 bits in nearly every JPEG; 12 in some
// medical and camera files, which this build's libjpeg cannot decode and refuses with the head),
// segment by segment up to its first frame header; none when there is no frame header before the
// image data.
std::optional<int> statedSamplePrecision(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // SOF0..SOF15, less the tables and the arithmetic-coding conditioning that share the range.
  const auto frameHeader = [](unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
  };
  std::optional<int> precision;
  walkJpegHead(
      stream, [&](unsigned char marker) { return frameHeader(marker) ? std::size_t{1} : 0; },
      [&](const JpegSegment& segment) {
        if (!frameHeader(segment.marker)) return true;
        if (!segment.payload.empty()) precision = static_cast<unsigned char>(segment.payload[0]);
        return false;
      });
  return precision;
}

// Why libjpeg refused the head of `file`, where the file itself says: its samples are not of 8
// bits. None for any other refusal.
std::optional<std::string> refusedPrecisionReason(const std::filesystem::path& file) {
  const auto precision = statedSamplePrecision(file);
  if (!precision || *precision == 8) return std::nullopt;
  return "it is a JPEG of " + std::to_string(*precision) +
         "-bit samples, a kind the JPEG decoder here cannot read (it reads 8-bit JPEGs)";
}

// The orientation as OpenImageIO reads it (1 when the Exif block has none), within 1 to 8.
int storedOrientation(const std::optional<std::string>& exif) {
  const auto orientation = exif ? readExifFacts(*exif).orientation : std::nullopt;
  return std::clamp(orientation.value_or(1), 1, 8);
}

std::expected<RasterImage, std::string> decode(const std::filesystem::path& file, const JpegFrameHeader& frame,
                                               std::optional<int> maxPixelSize, ImageOrientation orientation) {
  const int channels = frame.components == 1 ? 1 : 3;
  const int longer = std::max(frame.width, frame.height);
  // Asked for at half its size or less, it is reduced while it decodes, by the DCT scale.
  const bool reduced = maxPixelSize && *maxPixelSize > 0 && longer / *maxPixelSize >= 2;
  const int requested = reduced ? *maxPixelSize : longer;
  const auto whole = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) * channels;
  if (!reduced && whole > kMaxWholeDecodeBytes) return std::unexpected(tooLargePictureReason(frame.width, frame.height));
  const int denominator = jpegDctScaleDenominator(frame.width, frame.height, requested);
  const auto scaled = [&](int size) { return static_cast<std::uint64_t>((size + denominator - 1) / denominator); };
  // libjpeg reads the file a buffer at a time: the decoded picture and what finishing it takes.
  const auto reservation = DecodeMemoryBudget::shared().reserve(
      scaled(frame.width) * scaled(frame.height) * channels +
      finishingCostBytes(frame.width, frame.height, channels, maxPixelSize));
  auto pixels = decodeJpegAtDctScale(file, requested, kMaxWholeDecodeBytes);
  if (!pixels) {
    switch (pixels.error()) {
      case JpegDecodeFailure::cutShort: return std::unexpected(std::string(kCutShortPictureReason));
      case JpegDecodeFailure::damaged: return std::unexpected(std::string(kPartlyUnreadablePictureReason));
      // libjpeg read the head and then gave up on the data.
      case JpegDecodeFailure::notDecoded: return std::unexpected(std::string(kPartlyUnreadablePictureReason));
    }
  }
  return finishDecodedPicture(DecodedPixels{pixels->width, pixels->height, std::move(pixels->pixels)}, pixels->channels,
                              storedOrientation(jpegFileExifBlock(file)), maxPixelSize, orientation);
}

}  // namespace

std::expected<PictureHeader, PictureReadFailure> readJpegHeader(const std::filesystem::path& file) {
  const auto frame = readJpegFrameHeader(file);
  if (!frame) return std::unexpected(PictureReadFailure{refusedPrecisionReason(file).value_or(std::string(kNotAPictureReason))});
  PictureHeader header;
  header.format = "jpeg";
  header.width = frame->width;
  header.height = frame->height;
  header.channels = frame->components == 1 ? 1 : 3;
  header.bitsPerSample = 8;
  header.colourModel = frame->components == 1 ? "grey" : frame->components == 4 ? "cmyk" : "rgb";
  header.exif = jpegFileExifBlock(file);
  if (header.exif) {
    const auto exif = readExifFacts(*header.exif);
    header.orientation = std::clamp(exif.orientation.value_or(1), 1, 8);
    header.make = exif.make;
    header.model = exif.model;
    header.lensModel = exif.lensModel;
    header.focalLength = exif.focalLength;
    header.focalLength35mm = exif.focalLength35mm;
  }
  return header;
}

std::optional<std::expected<RasterImage, std::string>> decodeJpegPicture(const std::filesystem::path& file,
                                                                        std::optional<int> maxPixelSize,
                                                                        ImageOrientation orientation) {
  if (!startsAsJpeg(file)) return std::nullopt;
  const auto frame = readJpegFrameHeader(file);
  if (!frame) {
    if (auto reason = refusedPrecisionReason(file)) return std::unexpected(std::move(*reason));
    return std::nullopt;
  }
  try {
    return decode(file, *frame, maxPixelSize, orientation);
  } catch (const DecodeTooLargeError& refused) {
    return std::unexpected(std::string(refused.what()));  // more than all decodes together may take
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemoryPictureReason));
  }
}

}  // namespace ot
