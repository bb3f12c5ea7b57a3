/*
 * Reads a picture's header fields or its pixels, and reports failures of either with one fixed
 * reason. The header path opens the file through OpenImageIO and copies values from its spec
 * without asking for pixels; the pixel path hands everything to loadImage. Neither needs the other
 * to have run first.
 */
#include "app/media/picture_reader.h"

#include <OpenImageIO/imageio.h>

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

namespace {

constexpr const char* kUnreadable = "it is damaged or not a picture";

std::optional<std::string> textAttribute(const OIIO::ImageSpec& spec, const char* name) {
  const auto* value = spec.find_attribute(name);
  // An attribute stored under this name with another type counts as absent.
  if (!value || value->type() != OIIO::TypeString) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<double> numberAttribute(const OIIO::ImageSpec& spec, const char* name) {
  const auto* value = spec.find_attribute(name);
  // Vectors and arrays are refused, so only a single value is converted.
  if (!value || value->type().aggregate != OIIO::TypeDesc::SCALAR || value->type().arraylen != 0) return std::nullopt;
  if (value->type().basetype == OIIO::TypeDesc::STRING || value->type().basetype == OIIO::TypeDesc::UNKNOWN)
    return std::nullopt;
  // The value passes through float before it widens to double: 4.2 comes back as about 4.1999998.
  return value->get_float();
}

}  // namespace

// Reads in this process for now; the reader processes take this over.
std::expected<PictureHeader, PictureReadFailure> readPictureHeader(const std::filesystem::path& file) {
  auto input = openImageInput(file);
  if (!input) return std::unexpected(PictureReadFailure{kUnreadable});
  const auto& spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0) return std::unexpected(PictureReadFailure{kUnreadable});
  PictureHeader header;
  header.width = spec.width;
  header.height = spec.height;
  header.channels = spec.nchannels;
  header.bitsPerSample = static_cast<int>(spec.format.size() * 8);
  // Floating point is tested first because is_signed also holds for floating types.
  header.sampleKind = spec.format.is_floating_point() ? PictureHeader::SampleKind::floatingPoint
                      : spec.format.is_signed()       ? PictureHeader::SampleKind::signedInteger
                                                      : PictureHeader::SampleKind::unsignedInteger;
  // The format above is the one samples are delivered in, which can be wider than the file's own.
  // A 12-bit file delivered as 16-bit gets 12 here; without the attribute the 16 stays.
  if (const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0); bits > 0) header.bitsPerSample = bits;
  header.format = input->format_name();
  // A file without the tag counts as orientation 1, upright as stored.
  header.orientation = spec.get_int_attribute("Orientation", 1);
  header.make = textAttribute(spec, "Make");
  header.model = textAttribute(spec, "Model");
  header.lensModel = textAttribute(spec, "Exif:LensModel");
  header.focalLength = numberAttribute(spec, "Exif:FocalLength");
  header.focalLength35mm = numberAttribute(spec, "Exif:FocalLengthIn35mmFilm");
  return header;
}

std::expected<RasterImage, PictureReadFailure> readPicture(const std::filesystem::path& file,
                                                           std::optional<int> maxPixelSize,
                                                           ImageOrientation orientation) {
  // Moved out of the optional, so the pixels need not be copied.
  if (auto image = loadImage(file, maxPixelSize, orientation)) return std::move(*image);
  return std::unexpected(PictureReadFailure{kUnreadable});
}

}  // namespace ot
