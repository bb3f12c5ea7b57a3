#pragma once
// What a picture's header says, and why a file is no picture: the words the decoders give and the
// readers hand back, shared by both sides of a reader's socket.
#include <optional>
#include <string>

namespace ot {

// What a picture's header says.
struct PictureHeader {
  enum class SampleKind { unsignedInteger, signedInteger, floatingPoint };

  int width = 0;  // as stored, before its orientation turns it
  int height = 0;
  int channels = 0;
  int bitsPerSample = 0;
  SampleKind sampleKind = SampleKind::unsignedInteger;
  std::string format;  // the decoder's name for it: "jpeg", "png", "tiff", "heif", "raw", "webp", ...
  // How its samples are stored, whatever the reader turns them into: "grey", "rgb" or "cmyk" (a
  // CMYK or YCCK JPEG, which the reader gives as RGB).
  std::string colourModel = "rgb";
  // 1, or 2 for an animation or a file of several pictures: frames past the second are not counted.
  // A WebP stored as an animation is one, even of a single frame, as training's decoder takes it.
  int frames = 1;
  int orientation = 1;  // EXIF orientation, 1..8
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lensModel;
  std::optional<double> focalLength;
  std::optional<double> focalLength35mm;
  // Its Exif block (TIFF bytes, no more than one JPEG segment holds), when it has one: the application
  // cannot take a HEIF's from the file without a format library.
  std::optional<std::string> exif;

  bool operator==(const PictureHeader&) const = default;
};

// Why a file could not be read as a picture, in the words of a "Left out NAME: ..." line.
struct PictureReadFailure {
  std::string reason;
  bool operator==(const PictureReadFailure&) const = default;
};

}  // namespace ot
