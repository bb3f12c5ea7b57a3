#include "app/reconstruction/runner/staged_picture.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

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

// An Exif block (little-endian TIFF) with what the header tells of the camera: make, model and
// focal lengths, the tool's prior for its cameras, and orientation 1. For a converted picture
// that carries no Exif block of its own (TIFF, PNG, camera RAW); nothing when the header tells
// nothing of its camera.
std::optional<std::string> cameraExifBlock(const PictureHeader& header) {
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    std::uint32_t count;
    std::string bytes;  // the value, little-endian
  };
  const auto le = [](std::uint64_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  const auto text = [](std::uint16_t tag, const std::string& value) {
    return Entry{tag, 2, static_cast<std::uint32_t>(value.size() + 1), value + '\0'};
  };
  std::vector<Entry> main, exif;
  if (header.make && !header.make->empty()) main.push_back(text(0x010F, *header.make));
  if (header.model && !header.model->empty()) main.push_back(text(0x0110, *header.model));
  if (header.focalLength && *header.focalLength > 0 && *header.focalLength < 1e5)
    exif.push_back({0x920A, 5, 1, le(static_cast<std::uint32_t>(std::lround(*header.focalLength * 1000)), 4) + le(1000, 4)});
  if (header.focalLength35mm && *header.focalLength35mm >= 1 && *header.focalLength35mm < 65535)
    exif.push_back({0xA405, 3, 1, le(static_cast<std::uint16_t>(std::lround(*header.focalLength35mm)), 2)});
  if (main.empty() && exif.empty()) return std::nullopt;
  main.push_back({0x0112, 3, 1, le(1, 2)});
  if (!exif.empty()) main.push_back({0x8769, 4, 1, {}});  // its offset is known below
  std::ranges::sort(main, {}, &Entry::tag);

  const auto directoryBytes = [](const std::vector<Entry>& entries) {
    return static_cast<std::uint32_t>(2 + 12 * entries.size() + 4);
  };
  const std::uint32_t mainAt = 8;
  const std::uint32_t exifAt = mainAt + directoryBytes(main);
  const std::uint32_t dataAt = exifAt + (exif.empty() ? 0 : directoryBytes(exif));
  std::string data;
  const auto directory = [&](std::vector<Entry>& entries) {
    std::string out = le(entries.size(), 2);
    for (auto& entry : entries) {
      if (entry.tag == 0x8769) entry.bytes = le(exifAt, 4);
      out += le(entry.tag, 2) + le(entry.type, 2) + le(entry.count, 4);
      if (entry.bytes.size() <= 4) {
        out += entry.bytes + std::string(4 - entry.bytes.size(), '\0');
      } else {
        out += le(dataAt + data.size(), 4);
        data += entry.bytes;
        if (data.size() % 2) data += '\0';
      }
    }
    return out + le(0, 4);
  };
  std::string block = std::string("II*\0", 4) + le(mainAt, 4);
  block += directory(main);
  if (!exif.empty()) block += directory(exif);
  return block + data;
}

std::expected<StagedPicture, std::string> linkPicture(const fs::path& source, const fs::path& destination,
                                                      const PictureHeader& header, const CancellationToken& cancel) {
  // The header alone does not show a picture whose data is damaged.
  if (auto check = readPicture(source, kDecodeCheckPixelSize, ImageOrientation::asStored, cancel); !check)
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
                                                               int maxPixelSize, const CancellationToken& cancel) {
  // The picture as the decoder gives it, never the size its header claims: that is what the tool
  // and training then read.
  auto upright = readPicture(source, maxPixelSize, ImageOrientation::upright, cancel);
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
    auto exif = readExifBlock(source);
    if (exif) {
      exif = exifWithOrientation(*exif, 1);
    } else if (const auto header = readPictureHeader(source, cancel)) {
      exif = cameraExifBlock(*header);
    }
    if (exif) jpeg = jpegWithExif(jpeg, *exif);
    writeFileAtomically(destination, jpeg);
  } catch (const std::exception& error) {
    removeItemQuietly(destination);
    return std::unexpected("it could not be written as a JPEG for the reconstruction (" + causeOf(error) + ")");
  }
  return StagedPicture{destination.filename().string(), StagedPictureForm::convertedToJpeg, upright->width,
                       upright->height, false};
}

std::expected<StagedPicture, std::string> stagePicture(const fs::path& source, const fs::path& folder,
                                                       const std::string& name, DecodeMemoryBudget& conversions,
                                                       const CancellationToken& cancel) {
  std::error_code sizeError;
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
  const auto reservation =
      conversions.reserve(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8, cancel);
  auto converted = convertPictureToJpeg(source, destination, kStagedPictureMaxPixelSize, cancel);
  if (converted) converted->reduced = std::max(header->width, header->height) > kStagedPictureMaxPixelSize;
  return converted;
}

}  // namespace ot
