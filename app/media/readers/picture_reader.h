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
#include "app/media/decoding/picture_header.h"
#include "app/media/pictures/image_io.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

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
