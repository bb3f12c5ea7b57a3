/*
 * Turns one photo into a file in the staging folder, or into a sentence saying why it is left out.
 * The header is read first and decides the route: a picture that fits is decoded once as a check
 * and then hard linked, and the rest are rewritten as JPEG under a shared memory budget. Both
 * routes clear the destination before they write to it.
 */
#include "app/reconstruction/runner/staged_picture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/jpeg_conversion.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The what() of a filesystem_error also carries the paths involved, so only the system's own
// message is taken for the line a person reads.
std::string causeOf(const std::exception& error) {
  if (const auto* file = dynamic_cast<const fs::filesystem_error*>(&error)) return file->code().message();
  return error.what();
}

// The size of the picture the tool is given, from the header's size.
std::pair<int, int> boundedSize(int width, int height, int maxPixelSize) {
  const int longer = std::max(width, height);
  if (longer <= maxPixelSize) return {width, height};
  const double scale = static_cast<double>(maxPixelSize) / longer;
  // 8000 x 6000 has scale 0.8 and gives 6400 x 4800. The floor of 1 matters for thin strips: 20000
  // x 1 has scale 0.32, and its height would round to 0.
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

std::expected<StagedPicture, std::string> linkPicture(const fs::path& source, const fs::path& destination,
                                                      const PictureHeader& header, const CancellationToken& cancel) {
  if (auto problem = pictureDecodeProblem(source, cancel)) return std::unexpected(std::move(*problem));
  try {
    std::error_code linkError;
    fs::create_hard_link(source, destination, linkError);
    // Hard links fail across file systems, for example, so a copy is tried next; only a failure of
    // the copy throws.
    if (linkError) fs::copy_file(source, destination);
  } catch (const std::exception& error) {
    // A copy that broke off may have left part of a file, which must not be taken for a staged
    // photo.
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

std::expected<StagedPicture, std::string> stagePicture(const fs::path& source, const fs::path& folder,
                                                       const std::string& name, DecodeMemoryBudget& conversions,
                                                       const CancellationToken& cancel) {
  std::error_code sizeError;
  // When the size cannot be read, sizeError is set and the header read below supplies the reason.
  if (fs::file_size(source, sizeError) == 0 && !sizeError) return std::unexpected("the file is empty");
  const auto header = readPictureHeader(source, cancel);
  if (!header) return std::unexpected(header.error().reason);

  if (stagedPictureForm(*header) == StagedPictureForm::linked) {
    const auto destination = folder / name;
    removeItemQuietly(destination);
    return linkPicture(source, destination, *header, cancel);
  }

  const auto destination = folder / fs::path(name).replace_extension(".jpg");
  removeItemQuietly(destination);
  // The decoded pixels and the JPEG writer's copy of them, at the size they are reduced to.
  const auto [width, height] = boundedSize(header->width, header->height, kStagedPictureMaxPixelSize);
  // Eight bytes a pixel, so 6400 x 6400 reserves about 328 MB. The reservation is held until this
  // function returns, which covers the whole conversion.
  const auto reservation =
      conversions.reserve(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8, cancel);
  const auto converted = convertPictureToJpeg(source, destination, kStagedPictureMaxPixelSize,
                                              ImageOrientation::upright, cancel);
  if (!converted) return std::unexpected(converted.error());
  return StagedPicture{destination.filename().string(), StagedPictureForm::convertedToJpeg, converted->width,
                       converted->height, std::max(header->width, header->height) > kStagedPictureMaxPixelSize};
}

}  // namespace ot
