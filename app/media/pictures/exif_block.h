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
// The block of a JPEG file, read from its head segment by segment (however many segments come
// before it, each costs its own bytes and no more); none for any other file.
std::optional<std::string> jpegFileExifBlock(const std::filesystem::path& file);
// The block of a JPEG or HEIF file, whichever it holds. Reader program only.
std::optional<std::string> pictureFileExifBlock(const std::filesystem::path& file);

// What a block tells of the camera and of the picture's turn, read by our own bounds-checked walk
// of its directories: the values OpenImageIO gives as "Orientation", "Make", "Model",
// "Exif:LensModel", "Exif:FocalLength" and "Exif:FocalLengthIn35mmFilm". Each is absent when the
// block lacks it or holds it in another type.
struct ExifFacts {
  std::optional<int> orientation;  // IFD0's, as stored
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lensModel;
  std::optional<double> focalLength;      // millimetres
  std::optional<double> focalLength35mm;  // millimetres
};
ExifFacts readExifFacts(std::string_view tiff);

}  // namespace ot
