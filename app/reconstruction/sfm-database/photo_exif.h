#pragma once
// The Exif block of a photo, read and patched by our own small TIFF walker: the orientation tag
// of the first image directory and the acceleration vector (tag 8) that phones store in their
// maker note. Every offset is checked against the block's size; a malformed block gives nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ot {

// The TIFF bytes ("II*\0" or "MM\0*" first) of a JPEG's APP1 "Exif" segment or a HEIF image's
// Exif item; none when the file has none or cannot be read. A HEIF's is read by a picture reader
// (PictureReaderUnavailable passes through).
std::optional<std::string> readExifBlock(const std::filesystem::path& file);

struct PhotoExif {
  std::optional<std::int64_t> orientation;                  // IFD0 tag 0x0112
  std::optional<std::array<double, 3>> accelerationVector;  // maker note tag 8, as stored
};
PhotoExif parseExif(std::string_view tiff);

// The block with IFD0's orientation set to `orientation` (unchanged when it has no such tag);
// everything else is kept byte for byte.
std::string exifWithOrientation(std::string tiff, std::uint16_t orientation);

// A JPEG's bytes with the given Exif block as its first segment (any APP1 Exif it had removed).
std::string jpegWithExif(std::string_view jpeg, std::string_view tiff);

}  // namespace ot
