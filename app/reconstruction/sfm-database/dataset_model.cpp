#include "app/reconstruction/sfm-database/dataset_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <charconv>
#include <unordered_set>

#include "app/common/atomic_file.h"

#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/sfm-database/dataset_import.h"

namespace ot::COLMAPDatasetTransfer {

namespace fs = std::filesystem;

namespace {

bool finite(const auto& values) {
  for (const double value : values)
    if (!std::isfinite(value)) return false;
  return true;
}

}  // namespace

std::vector<ModelImage> readWholeModel(const fs::path& folder, std::string_view shownExtension) {
  const auto cause = [&](const fs::path& file, const std::string& why) {
    return COLMAPDatasetTransferError::damagedModel(file.stem().string() + std::string(shownExtension), why);
  };
  fs::path reading = folder / "cameras.bin";
  try {
    // The health report's readers: each reads every record to its end and refuses a count that
    // the bytes left cannot hold, and the camera reader refuses impossible cameras.
    const auto cameras = readCOLMAPHealthCameras(reading);
    reading = folder / "images.bin";
    // Names as stored, byte for byte: they must still name their files.
    const auto bytes = readSparseModelFile(reading);
    COLMAPBinaryCursor cursor(bytes, reading);
    const auto count = cursor.readCount();
    std::vector<ModelImage> names;
    names.reserve(cursor.reservation(count, 8192, 65));
    std::unordered_set<std::uint32_t> ids;
    for (std::int64_t i = 0; i < count; ++i) {
      const auto image = readImageRecord(cursor);
      const auto name = "image " + std::to_string(image.imageID) + " (" + decodeUtf8Lossy(image.imageName) + ")";
      // The points' tracks name images by id: two images of one id leave them naming either.
      if (!ids.insert(image.imageID).second)
        throw cause(reading, "it holds image " + std::to_string(image.imageID) + " twice");
      if (!cameras.contains(image.cameraID))
        throw cause(reading, name + " names camera " + std::to_string(image.cameraID) + ", which cameras" +
                                 std::string(shownExtension) + " does not hold");
      if (!finite(std::array{image.qw, image.qx, image.qy, image.qz, image.tx, image.ty, image.tz}))
        throw cause(reading, name + " has a pose that is not a finite number");
      const auto& camera = cameras.at(image.cameraID);
      names.push_back({image.imageID, image.imageName, static_cast<std::uint64_t>(camera.width),
                       static_cast<std::uint64_t>(camera.height)});
    }
    cursor.requireEnd();
    reading = folder / "points3D.bin";
    readCOLMAPHealthPoints(reading);
    return names;
  } catch (const ColmapCorruptFileError& error) {
    throw cause(reading, error.cause());
  } catch (const ReconstructionHealthError& error) {
    std::string why = error.what();
    if (why.ends_with('.')) why.pop_back();
    throw cause(reading, why);
  }
}

void prepareTextModel(const fs::path& folder) {
  for (const char* name : {"cameras.txt", "images.txt", "points3D.txt"}) {
    const auto file = folder / name;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    auto text = readFile(file);
    if (text.starts_with(kUtf8ByteOrderMark)) {
      text.erase(0, kUtf8ByteOrderMark.size());
      writeFileAtomically(file, text);
    }
    if (std::string_view(name) != "images.txt") continue;
    // As the converter reads it: a line that is neither empty nor a comment is an image, and the
    // line after it holds its points, whatever that line is.
    std::unordered_set<std::string> ids;
    std::size_t at = 0;
    bool pointsLine = false;
    while (at < text.size()) {
      const auto end = std::min(text.find('\n', at), text.size());
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (pointsLine) {
        pointsLine = false;
        continue;
      }
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
      if (line.empty() || line.front() == '#') continue;
      pointsLine = true;
      // The converter reads the id as a number: "05" is image 5.
      auto id = std::string(line.substr(0, line.find_first_of(" \t\r")));
      std::uint64_t number = 0;
      if (const auto [end, failure] = std::from_chars(id.data(), id.data() + id.size(), number);
          failure == std::errc() && end == id.data() + id.size())
        id = std::to_string(number);
      if (!ids.insert(id).second)
        throw COLMAPDatasetTransferError::damagedModel("images.txt", "it holds image " + decodeUtf8Lossy(id) + " twice");
    }
  }
}

std::vector<std::string_view> imageNameParts(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= name.size();) {
    const auto end = std::min(name.find_first_of("/\\", start), name.size());
    if (const auto part = name.substr(start, end - start); !part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool imageNameStaysInside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  int depth = 0;
  for (const auto part : imageNameParts(name)) {
    if (part != "..") ++depth;
    else if (--depth < 0) return false;
  }
  return depth > 0;
}

}  // namespace ot::COLMAPDatasetTransfer
