#pragma once
// Where a picture file keeps its Exif block (the TIFF bytes, "II*\0" or "MM\0*" first): a JPEG's
// APP1 "Exif" segment, found by our own bounds-checked walk of the segment headers, or a HEIF
// image's Exif item, which only libheif finds. The HEIF road parses outside bytes with a format
// library, so only the picture-reader program takes it; the application gets a HEIF's block from
// a reader's header answer (PictureHeader::exif).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ot {

// The largest block carried: a JPEG segment holds at most this much, so a larger block could
// not be kept in a converted copy either.
inline constexpr std::size_t kMaxExifBlockBytes = 65533 - 6;

// The block in a JPEG's head (its segments before the image data); none when there is none.
std::optional<std::string> jpegExifBlock(std::string_view jpeg);
// The block of a JPEG file, read from its head; none for any other file.
std::optional<std::string> jpegFileExifBlock(const std::filesystem::path& file);
// The block of a JPEG or HEIF file, whichever it holds. Reader program only.
std::optional<std::string> pictureFileExifBlock(const std::filesystem::path& file);

}  // namespace ot
