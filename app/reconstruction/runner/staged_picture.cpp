#include "app/reconstruction/runner/staged_picture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/media/image_io.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The longer side a linked photo is decoded to when it is checked: small enough to be cheap,
// large enough that a JPEG is read at its smallest DCT scale.
constexpr int kDecodeCheckPixelSize = 32;

std::string causeOf(const std::exception& error) {
  if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) return file->code().message();
  return error.what();
}

// The size of the picture the tool is given, from the header's size.
std::pair<int, int> boundedSize(int width, int height, int maxPixelSize) {
  const int longer = std::max(width, height);
  if (longer <= maxPixelSize) return {width, height};
  const double scale = static_cast<double>(maxPixelSize) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

std::expected<StagedPicture, std::string> linkPicture(const fs::path& source, const fs::path& destination,
                                                      const PictureHeader& header) {
  // The header alone does not show a picture whose data is damaged.
  if (auto check = readPicture(source, kDecodeCheckPixelSize, ImageOrientation::asStored); !check)
    return std::unexpected(check.error().reason);
  try {
    std::error_code linkError;
    fs::create_hard_link(source, destination, linkError);
    if (linkError) fs::copy_file(source, destination);
  } catch (const std::exception& error) {
    removeItemQuietly(destination);
    return std::unexpected("it could not be copied into the run's folder (" + causeOf(error) + ")");
  }
  return StagedPicture{destination.filename().string(), StagedPictureForm::linked, header.width, header.height,
                       false};
}

}  // namespace

StagedPictureForm stagedPictureForm(const PictureHeader& header) {
  if (std::max(header.width, header.height) > kStagedPictureMaxPixelSize) return StagedPictureForm::convertedToJpeg;
  if (header.bitsPerSample != 8 || header.sampleKind != PictureHeader::SampleKind::unsignedInteger)
    return StagedPictureForm::convertedToJpeg;
  if (header.format == "jpeg" && (header.channels == 1 || header.channels == 3)) return StagedPictureForm::linked;
  if (header.format == "png" && header.channels >= 1 && header.channels <= 4) return StagedPictureForm::linked;
  return StagedPictureForm::convertedToJpeg;
}

std::expected<StagedPicture, std::string> convertPictureToJpeg(const fs::path& source, const fs::path& destination,
                                                               int maxPixelSize) {
  // The picture as the decoder gives it, never the size its header claims: that is what the tool
  // and training then read.
  auto upright = readPicture(source, maxPixelSize, ImageOrientation::upright);
  if (!upright) return std::unexpected(upright.error().reason);
  const auto encoded = destination.parent_path() / ("." + destination.filename().string() + ".encoding.jpg");
  try {
    std::string jpeg;
    try {
      writeJpeg(*upright, encoded, 95);
      jpeg = readFile(encoded);
    } catch (...) {
      removeItemQuietly(encoded);
      throw;
    }
    removeItemQuietly(encoded);
    if (const auto exif = readExifBlock(source)) jpeg = jpegWithExif(jpeg, exifWithOrientation(*exif, 1));
    writeFileAtomically(destination, jpeg);
  } catch (const std::exception& error) {
    removeItemQuietly(destination);
    return std::unexpected("it could not be written as a JPEG for the reconstruction (" + causeOf(error) + ")");
  }
  return StagedPicture{destination.filename().string(), StagedPictureForm::convertedToJpeg, upright->width,
                       upright->height, false};
}

std::expected<StagedPicture, std::string> stagePicture(const fs::path& source, const fs::path& folder,
                                                       const std::string& name, DecodeMemoryBudget& conversions) {
  std::error_code sizeError;
  if (fs::file_size(source, sizeError) == 0 && !sizeError) return std::unexpected("the file is empty");
  const auto header = readPictureHeader(source);
  if (!header) return std::unexpected(header.error().reason);

  if (stagedPictureForm(*header) == StagedPictureForm::linked) {
    const auto destination = folder / name;
    removeItemQuietly(destination);
    return linkPicture(source, destination, *header);
  }

  const auto destination = folder / fs::path(name).replace_extension(".jpg");
  removeItemQuietly(destination);
  // The decoded pixels and the JPEG writer's copy of them, at the size they are reduced to.
  const auto [width, height] = boundedSize(header->width, header->height, kStagedPictureMaxPixelSize);
  const auto reservation = conversions.reserve(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8);
  auto converted = convertPictureToJpeg(source, destination, kStagedPictureMaxPixelSize);
  if (converted) converted->reduced = std::max(header->width, header->height) > kStagedPictureMaxPixelSize;
  return converted;
}

}  // namespace ot
