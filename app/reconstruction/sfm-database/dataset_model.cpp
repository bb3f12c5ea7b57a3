/*
 * Loads a COLMAP binary model in a fixed order, cameras, images, then points, and turns the damage
 * it finds into one error type that names the file. Cameras come first because the image loop
 * checks each camera id against them and takes the image's size from its camera. The name helpers
 * below work on text alone and never touch the disk; imageNameStaysInside builds on the split that
 * imageNameParts makes.
 */
#include "app/reconstruction/sfm-database/dataset_model.h"

#include <algorithm>
#include <array>
#include <cmath>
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
  // Tracks the file being read, so that the catch blocks can name it. It has to move on before
  // each reader is called, or a fault in images.bin would be told as one in cameras.bin.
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
    // The points are read for the reader's checks alone, and what it returns is dropped.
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

std::string_view nameExtension(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

std::vector<std::string_view> imageNameParts(std::string_view name) {
  std::vector<std::string_view> parts;
  // Without a further separator, `end` is the name's size, so the next start lies past it and ends
  // the loop. A trailing separator yields one empty part, which is dropped: "a//b/./c/" gives a, b
  // and c.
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
    // Depth counts folders below the image folder: "a/../b.jpg" runs 1, 0, 1 and stays inside,
    // "a/../../b.jpg" reaches -1 and is refused at once. "a/.." ends at 0, which names the image
    // folder itself and no picture, so it fails too.
    if (part != "..") ++depth;
    else if (--depth < 0) return false;
  }
  return depth > 0;
}

}  // namespace ot::COLMAPDatasetTransfer
