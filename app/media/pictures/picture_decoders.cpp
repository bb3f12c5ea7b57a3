#include "app/media/pictures/picture_decoders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <OpenImageIO/imageio.h>
#include <webp/decode.h>

#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/pictures/exif_orientation.h"
#include "app/media/pictures/exif_block.h"
#include "app/media/pictures/heif_picture.h"
#include "app/media/pictures/jpeg_picture.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

namespace {

// A WebP file larger than this is left to the general decoder rather than read into memory whole.
constexpr std::uint64_t kMaxScaledWebpFileBytes = std::uint64_t{256} << 20;

std::optional<std::string> textAttribute(const OIIO::ImageSpec& spec, const char* name) {
  const auto* value = spec.find_attribute(name);
  if (!value || value->type() != OIIO::TypeString) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<double> numberAttribute(const OIIO::ImageSpec& spec, const char* name) {
  const auto* value = spec.find_attribute(name);
  if (!value || value->type().aggregate != OIIO::TypeDesc::SCALAR || value->type().arraylen != 0) return std::nullopt;
  if (value->type().basetype == OIIO::TypeDesc::STRING || value->type().basetype == OIIO::TypeDesc::UNKNOWN)
    return std::nullopt;
  const double number = value->get_float();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string colourModelOf(const OIIO::ImageSpec& spec) {
  const auto stored = spec.get_string_attribute("jpeg:ColorSpace");
  if (stored == "CMYK" || stored == "YCbCrK") return "cmyk";
  return spec.nchannels <= 2 ? "grey" : "rgb";
}

PictureHeader headerOf(const OIIO::ImageSpec& spec, std::string format, const std::filesystem::path& file,
                       int frames = 1) {
  PictureHeader header;
  header.width = spec.width;
  header.height = spec.height;
  header.channels = spec.nchannels;
  header.bitsPerSample = static_cast<int>(spec.format.size() * 8);
  header.sampleKind = spec.format.is_floating_point() ? PictureHeader::SampleKind::floatingPoint
                      : spec.format.is_signed()       ? PictureHeader::SampleKind::signedInteger
                                                      : PictureHeader::SampleKind::unsignedInteger;
  if (const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0); bits > 0) header.bitsPerSample = bits;
  header.format = std::move(format);
  header.colourModel = colourModelOf(spec);
  header.frames = frames;
  header.orientation = std::clamp(spec.get_int_attribute("Orientation", 1), 1, 8);
  header.make = textAttribute(spec, "Make");
  header.model = textAttribute(spec, "Model");
  header.lensModel = textAttribute(spec, "Exif:LensModel");
  header.focalLength = numberAttribute(spec, "Exif:FocalLength");
  header.focalLength35mm = numberAttribute(spec, "Exif:FocalLengthIn35mmFilm");
  header.exif = pictureFileExifBlock(file);
  return header;
}

// The shared picture rule's facts of the file, read from its first bytes: more of them while its
// header runs on (a JPEG's frame header follows its metadata segments), the whole file at most.
orvale_vrenna::PictureHeaderScan trainingFactsOf(const std::filesystem::path& file) {
  namespace rule = orvale_vrenna;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  for (std::size_t wanted = 64 * 1024;; wanted *= 2) {
    const auto had = bytes.size();
    bytes.resize(wanted);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(wanted - had));
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
    const auto scan = rule::readPictureFacts(bytes);
    if (scan.state != rule::PictureHeaderState::cutShort) return scan;
    if (!in) return bytes.size() < 12 ? rule::PictureHeaderScan{} : rule::PictureHeaderScan{rule::PictureHeaderState::unreadable, {}};
  }
}

// The facts training's decoders read, in the header's words, so that the dataset import asks the
// shared rule about the same facts training decides by.
void takeTrainingFacts(PictureHeader& header, const orvale_vrenna::PictureFacts& facts) {
  namespace rule = orvale_vrenna;
  header.format = facts.format == rule::PictureFormat::jpeg ? "jpeg" : facts.format == rule::PictureFormat::png ? "png" : "webp";
  header.colourModel = facts.colourModel == rule::PictureColourModel::cmyk   ? "cmyk"
                       : facts.colourModel == rule::PictureColourModel::grey ? "grey"
                                                                             : "rgb";
  header.channels = facts.channels;
  header.bitsPerSample = facts.bitsPerSample;
  header.sampleKind = PictureHeader::SampleKind::unsignedInteger;
  header.frames = facts.frames;
  header.width = static_cast<int>(facts.width);
  header.height = static_cast<int>(facts.height);
}

std::expected<PictureHeader, PictureReadFailure> readHeader(const std::filesystem::path& file) {
  // A HEIF's header from its boxes: OpenImageIO would decode the whole picture to open it.
  if (auto heif = readHeifSpec(file)) {
    if (!*heif) return std::unexpected(PictureReadFailure{std::move(heif->error())});
    return headerOf(**heif, "heif", file);
  }
  namespace rule = orvale_vrenna;
  const auto training = trainingFactsOf(file);
  if (training.state == rule::PictureHeaderState::read && training.facts.format == rule::PictureFormat::jpeg) {
    auto header = readJpegHeader(file);
    if (header) takeTrainingFacts(*header, training.facts);
    return header;
  }
  if (auto problem = gifScreenProblem(file)) return std::unexpected(PictureReadFailure{std::move(*problem)});
  auto input = openImageInput(file);
  if (!input) return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
  if (input->spec().width <= 0 || input->spec().height <= 0)
    return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
  // Seeking to the second picture is enough to tell an animation from a still one.
  const auto spec = input->spec();
  const int frames = input->seek_subimage(1, 0) ? 2 : 1;
  if (frames == 1) (void)input->geterror();
  auto header = headerOf(spec, input->format_name(), file, frames);
  if (training.state == rule::PictureHeaderState::read) takeTrainingFacts(header, training.facts);
  else if (training.state == rule::PictureHeaderState::unreadable)
    return std::unexpected(PictureReadFailure{"its header is damaged or of a coding that cannot be read"});
  return header;
}

bool startsAsWebp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::string_view(head, 4) == "RIFF" && std::string_view(head + 8, 4) == "WEBP";
}

// Turns RGBA pixels by an EXIF orientation.
RasterImage turned(RasterImage image, int orientation) {
  if (orientation == 1 || !image.isConsistent()) return image;
  TurnedPixels upright = uprightPixels(image.rgba, image.width, image.height, 4, orientation);
  return RasterImage{.width = upright.width, .height = upright.height, .rgba = std::move(upright.pixels)};
}

// A WebP decoded by libwebp straight to the requested size: its rescaler works a few rows at a
// time, so memory follows the result and the compressed file, never the header's claim. Nothing
// when this road does not apply (no WebP, an animation, not asked at half its size or less).
std::optional<std::expected<RasterImage, PictureReadFailure>> decodeWebpScaled(const std::filesystem::path& file,
                                                                               int maxPixelSize,
                                                                               ImageOrientation orientation) {
  if (!startsAsWebp(file)) return std::nullopt;
  std::error_code error;
  const auto fileBytes = std::filesystem::file_size(file, error);
  if (error || fileBytes > kMaxScaledWebpFileBytes) return std::nullopt;
  WebPBitstreamFeatures features;
  {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(fileBytes, 4096));
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (WebPGetFeatures(head.data(), static_cast<std::size_t>(in.gcount()), &features) != VP8_STATUS_OK)
      return std::nullopt;
  }
  if (features.has_animation || features.width <= 0 || features.height <= 0) return std::nullopt;
  const int longer = std::max(features.width, features.height);
  if (longer / maxPixelSize < 2) return std::nullopt;
  const double scale = static_cast<double>(maxPixelSize) / longer;
  const int width = std::max(1, static_cast<int>(std::lround(features.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(features.height * scale)));
  // The file, the rescaler's rows of the source and the result with its turned copy. A lossless
  // picture is held whole while it decodes, whatever the output size (its backward references
  // may reach far back): its full size is what it costs.
  const auto sourcePixels = static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
  const std::uint64_t heldBytes =
      features.format == 2 ? sourcePixels * 4 : static_cast<std::uint64_t>(features.width) * 4 * 32;
  const auto reservation = DecodeMemoryBudget::shared().reserve(
      fileBytes + heldBytes + static_cast<std::uint64_t>(width) * height * 12);
  std::vector<std::uint8_t> bytes(fileBytes);
  {
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.options.use_scaling = 1;
  config.options.scaled_width = width;
  config.options.scaled_height = height;
  config.output.colorspace = MODE_RGBA;
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.rgba.data();
  config.output.u.RGBA.stride = width * 4;
  config.output.u.RGBA.size = image.rgba.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
  if (orientation == ImageOrientation::asStored) return image;
  // The orientation as the general decoder reads it, so both roads turn a picture alike.
  int stored = 1;
  if (auto input = openImageInput(file)) stored = std::clamp(input->spec().get_int_attribute("Orientation", 1), 1, 8);
  return turned(std::move(image), stored);
}

// A still WebP with alpha decoded whole by libwebp, which gives the colours as stored: OpenImageIO
// 2.4's WebP reader multiplies them by alpha whatever it is asked. The resize and the turn are
// the general decoder's. Nothing when this road does not apply, or when libwebp cannot decode it
// (the general decoder then names what is wrong with the file).
std::optional<std::expected<RasterImage, PictureReadFailure>> decodeWebpWithAlpha(const std::filesystem::path& file,
                                                                                  std::optional<int> maxPixelSize,
                                                                                  ImageOrientation orientation) {
  if (!startsAsWebp(file)) return std::nullopt;
  std::error_code error;
  const auto fileBytes = std::filesystem::file_size(file, error);
  if (error || fileBytes > kMaxScaledWebpFileBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(fileBytes);
  {
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return std::nullopt;
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation || !features.has_alpha || features.width <= 0 || features.height <= 0)
    return std::nullopt;
  const auto pixelBytes = static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) * 4;
  if (pixelBytes > kMaxWholeDecodeBytes) return std::nullopt;
  const auto reservation = DecodeMemoryBudget::shared().reserve(
      fileBytes + pixelBytes + finishingCostBytes(features.width, features.height, 4, maxPixelSize));
  DecodedPixels pixels{.width = features.width, .height = features.height};
  pixels.pixels.resize(pixelBytes);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.pixels.data(), pixels.pixels.size(), features.width * 4))
    return std::nullopt;
  // The orientation as the general decoder reads it, so both roads turn a picture alike.
  int stored = 1;
  if (orientation == ImageOrientation::upright)
    if (auto input = openImageInput(file)) stored = std::clamp(input->spec().get_int_attribute("Orientation", 1), 1, 8);
  auto finished = finishDecodedPicture(std::move(pixels), 4, stored, maxPixelSize, orientation);
  if (!finished) return std::unexpected(PictureReadFailure{std::move(finished.error())});
  return std::move(*finished);
}

std::expected<RasterImage, PictureReadFailure> readPixels(const std::filesystem::path& file,
                                                          std::optional<int> maxPixelSize,
                                                          ImageOrientation orientation) {
  if (maxPixelSize && *maxPixelSize > 0) {
    if (auto scaled = decodeWebpScaled(file, *maxPixelSize, orientation)) return std::move(*scaled);
  }
  if (auto webp = decodeWebpWithAlpha(file, maxPixelSize, orientation)) return std::move(*webp);
  if (auto jpeg = decodeJpegPicture(file, maxPixelSize, orientation)) {
    if (!*jpeg) return std::unexpected(PictureReadFailure{std::move(jpeg->error())});
    return std::move(**jpeg);
  }
  auto image = decodePicture(file, maxPixelSize, orientation);
  if (!image) return std::unexpected(PictureReadFailure{std::move(image.error())});
  return std::move(*image);
}

}  // namespace

PictureDecoders standardPictureDecoders() { return {.header = readHeader, .pixels = readPixels}; }

std::optional<PictureReadFailure> notAPictureFile(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PictureReadFailure{"the file cannot be found"};
    return PictureReadFailure{std::string("the file cannot be read: ") + std::strerror(errno)};
  }
  if (!S_ISREG(info.st_mode)) return PictureReadFailure{"it is not a regular file"};
  if (info.st_size == 0) return PictureReadFailure{"the file is empty"};
  return std::nullopt;
}

}  // namespace ot
