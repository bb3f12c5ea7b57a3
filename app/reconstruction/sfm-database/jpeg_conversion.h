#pragma once
// Copies the application writes of outside pictures that its tools cannot read as they are: every
// pixel comes from a picture reader, so the copy is a file the application wrote itself. Staging
// converts a capture's photos this way for the structure-from-motion tool, and a dataset import
// the images training cannot read.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/media/pictures/image_io.h"
#include "app/media/pictures/jpeg_encoder.h"

namespace ot {

// Why `file` does not decode through, read small by a picture reader: its header alone does not
// show a picture whose data is damaged. Nothing when it decodes. Throws PictureReaderUnavailable,
// and CancellationError when `cancel` is cancelled while it is read.
std::optional<std::string> pictureDecodeProblem(const std::filesystem::path& file, const CancellationToken& cancel = {});

struct ConvertedJpeg {
  int width = 0;  // of the written picture
  int height = 0;
  bool operator==(const ConvertedJpeg&) const = default;
};

// Writes `source` as a JPEG at `destination`, reduced to `maxPixelSize` on its longer side where
// larger, with its Exif block kept (a picture without one, such as a TIFF or a camera RAW, gets
// one with its camera's make, model and focal lengths). Upright, the pixels are turned and the
// orientation set to 1; as stored, they and the orientation stay as the file keeps them. Returns
// the written size, or why it could not be made (jpegSizeProblem of the decoded picture, before
// any encoder sees it, among them); nothing is left at `destination` then. Throws
// PictureReaderUnavailable, and CancellationError when `cancel` is cancelled while it is read.
std::expected<ConvertedJpeg, std::string> convertPictureToJpeg(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    std::optional<int> maxPixelSize = std::nullopt, ImageOrientation orientation = ImageOrientation::upright,
    const CancellationToken& cancel = {});

}  // namespace ot
