#include "app/reconstruction/sfm-database/jpeg_conversion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/file_error.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The longer side a picture is decoded to when it is checked: small enough to be cheap, large
// enough that a JPEG is read at its smallest DCT scale.
constexpr int kDecodeCheckPixelSize = 32;

// By the system's cause alone: the words of a file error name the copy's path, which lies in the
// import's own hidden folder.
std::string causeOf(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& code = system->code();
    if (code.category() == std::generic_category() || code.category() == std::system_category())
      if (auto cause = fileFaultCause(code.value(), FileAction::save)) return *cause;
    return code.message();
  }
  return error.what();
}

// An Exif block (little-endian TIFF) with what the header tells of the camera: make, model and
// focal lengths, the tool's prior for its cameras, and `orientation`. For a converted picture
// that carries no Exif block of its own (TIFF, PNG, camera RAW); nothing when the header tells
// nothing of its camera and the orientation is 1.
std::optional<std::string> cameraExifBlock(const PictureHeader& header, std::uint16_t orientation) {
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
  if (main.empty() && exif.empty() && orientation == 1) return std::nullopt;
  main.push_back({0x0112, 3, 1, le(orientation, 2)});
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

}  // namespace

std::optional<std::string> pictureDecodeProblem(const fs::path& file, const CancellationToken& cancel) {
  if (auto check = readPicture(file, kDecodeCheckPixelSize, ImageOrientation::asStored, cancel); !check)
    return check.error().reason;
  return std::nullopt;
}

std::expected<ConvertedJpeg, std::string> convertPictureToJpeg(const fs::path& source, const fs::path& destination,
                                                               std::optional<int> maxPixelSize,
                                                               ImageOrientation orientation,
                                                               const CancellationToken& cancel) {
  // A name a folder cannot hold is refused before anything is read, in words about the picture
  // rather than about a file the person never made.
  if (const auto length = destination.filename().string().size(); length > NAME_MAX)
    return std::unexpected("the name of its JPEG copy, " + std::to_string(length) +
                           " bytes long, would be longer than a file name can be (" + std::to_string(NAME_MAX) +
                           " bytes)");
  // The picture as the decoder gives it, never the size its header claims: that is what the tool
  // and training then read.
  auto picture = readPicture(source, maxPixelSize, orientation, cancel);
  if (!picture) return std::unexpected(picture.error().reason);
  if (auto problem = jpegSizeProblem(picture->width, picture->height)) return std::unexpected(std::move(*problem));
  const auto encoded = hiddenPathBeside(destination, ".encoding.jpg");
  try {
    std::string jpeg;
    try {
      writeJpeg(*picture, encoded, 95);
      jpeg = readFile(encoded);
    } catch (...) {
      removeItemQuietly(encoded);
      throw;
    }
    removeItemQuietly(encoded);
    const bool upright = orientation == ImageOrientation::upright;
    auto exif = readExifBlock(source);
    if (exif) {
      if (upright) exif = exifWithOrientation(*exif, 1);
    } else if (const auto header = readPictureHeader(source, cancel)) {
      exif = cameraExifBlock(*header, upright ? 1 : static_cast<std::uint16_t>(header->orientation));
    }
    if (exif) jpeg = jpegWithExif(jpeg, *exif);
    writeFileAtomically(destination, jpeg);
  } catch (const PictureReaderUnavailable&) {
    removeItemQuietly(destination);
    throw;
  } catch (const CancellationError&) {
    removeItemQuietly(destination);
    throw;
  } catch (const std::exception& error) {
    removeItemQuietly(destination);
    return std::unexpected("it could not be written as a JPEG for the reconstruction (" + causeOf(error) + ")");
  }
  return ConvertedJpeg{picture->width, picture->height};
}

}  // namespace ot
