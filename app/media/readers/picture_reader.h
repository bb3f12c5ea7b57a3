#pragma once
// The one way to read a picture that came from outside the application: a person's photo, a
// dataset's image, anything under a project's media. Decoders of outside bytes can crash, hang or
// exhaust memory on a damaged file, so these reads run in picture-reader processes; a file that
// ends or stalls its reader costs that file alone, never the caller's process.
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/common/cancellation.h"
#include "app/media/pictures/image_io.h"
#include "app/media/decoding/raster_image.h"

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

// No reader could be started at all (its program or a library it needs is missing): one error
// for the whole batch that names the cause. No file is blamed for it.
class PictureReaderUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both block until a reader has answered; callers with a window call them off the main thread.
// Throw PictureReaderUnavailable as above, and CancellationError when `cancel` is cancelled before
// the answer (the reader in the middle of the file is ended rather than waited for).
std::expected<PictureHeader, PictureReadFailure> readPictureHeader(const std::filesystem::path& file,
                                                                   const CancellationToken& cancel = {});
std::expected<RasterImage, PictureReadFailure> readPicture(const std::filesystem::path& file,
                                                           std::optional<int> maxPixelSize = std::nullopt,
                                                           ImageOrientation orientation = ImageOrientation::upright,
                                                           const CancellationToken& cancel = {});

}  // namespace ot
