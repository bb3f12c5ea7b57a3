/*
 * Loads a COLMAP binary sparse model into the in-memory form that reconstruction health is judged
 * from. The entry point picks a model folder, then reads cameras, images and points in turn, each
 * with its own cursor over the file's bytes. The three readers share one pattern: read a count,
 * decode that many records in their on-disk field order, refuse a repeated ID, and require the end
 * of the data. Nothing is cross-checked between the files, so an image may name a camera, or a
 * track an image, that the model does not hold.
 */
#include "app/reconstruction/health/health_model.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/include/orvale_vrenna_cameras.h"

namespace ot {

namespace fs = std::filesystem;

ReconstructionHealthError ReconstructionHealthError::unsupportedCameraModel(std::int64_t modelID) {
  return ReconstructionHealthError(Kind::unsupportedCameraModel, modelID,
                                   fmt::format("Unsupported COLMAP camera model id {}.", modelID));
}

ReconstructionHealthError ReconstructionHealthError::noSparseModel() {
  return ReconstructionHealthError(Kind::noSparseModel, 0,
                                   "No COLMAP binary sparse model was found for reconstruction health analysis.");
}

// `what` has to complete the sentence "Camera N has ...", so callers pass a noun phrase such as "a
// focal length of 0".
ReconstructionHealthError ReconstructionHealthError::invalidCamera(std::int64_t cameraID, const std::string& what) {
  return ReconstructionHealthError(Kind::invalidCamera, 0, fmt::format("Camera {} has {}.", cameraID, what));
}

namespace {

std::string numberText(double value) { return fmt::format("{}", value); }

// Throws on the first bad value, checking the size before the parameters. A model absent from the
// camera table gets just the finiteness check, as none of its parameters is known to be a focal
// length.
void checkCamera(const COLMAPHealthCamera& camera) {
  if (!(camera.width > 0) || !(camera.height > 0))
    throw ReconstructionHealthError::invalidCamera(
        camera.cameraID, "a size of " + numberText(camera.width) + " x " + numberText(camera.height) + " pixels");
  // The focal lengths by the camera table training reads them by.
  const auto* model = orvale_vrenna::colmapCameraModel(static_cast<std::uint64_t>(camera.modelID));
  for (std::size_t p = 0; p < camera.params.size(); ++p) {
    const double value = camera.params[p];
    const bool focal = model && model->isFocalLength(p);
    // Zero and negative values are refused for focal lengths alone; principal points and
    // distortion terms may legitimately hold them. The message counts other parameters from one,
    // so a NaN at index 2 is reported as parameter 3.
    if (!std::isfinite(value) || (focal && !(value > 0)))
      throw ReconstructionHealthError::invalidCamera(
          camera.cameraID, (focal ? "a focal length of " : "parameter " + std::to_string(p + 1) + " of ") +
                               numberText(value));
  }
}

}  // namespace

std::unordered_map<std::int64_t, COLMAPHealthCamera> readCOLMAPHealthCameras(const fs::path& file) {
  const auto bytes = readSparseModelFile(file);
  COLMAPBinaryCursor cursor(bytes, file);
  const auto count = cursor.readCount();
  std::unordered_map<std::int64_t, COLMAPHealthCamera> cameras;
  // 24 bytes are the fixed fields of a camera record: two 4-byte IDs and two 8-byte sizes.
  cameras.reserve(cursor.reservation(count, 4096, 24));
  for (std::int64_t i = 0; i < count; ++i) {
    COLMAPHealthCamera camera;
    camera.cameraID = cursor.readLittleEndianUInt32();
    const auto modelID = cursor.readLittleEndianUInt32();
    camera.width = static_cast<double>(cursor.readLittleEndianUInt64());
    camera.height = static_cast<double>(cursor.readLittleEndianUInt64());
    // The record stores no parameter count; it follows from the model ID. With an unknown model
    // the start of the next camera cannot be found, so reading stops here instead of skipping the
    // record.
    const auto parameters = colmapCameraParameterCount(modelID);
    if (!parameters) throw ReconstructionHealthError::unsupportedCameraModel(modelID);
    camera.modelID = modelID;
    camera.params.reserve(*parameters);
    for (std::size_t p = 0; p < *parameters; ++p) camera.params.push_back(cursor.readDouble());
    checkCamera(camera);
    // Two records of one camera: readers that keep the first and those that keep the last
    // would train the views through different cameras.
    const auto id = camera.cameraID;
    if (!cameras.try_emplace(id, std::move(camera)).second)
      throw ColmapCorruptFileError(file, fmt::format("it holds camera {} twice", id));
  }
  cursor.requireEnd();
  return cameras;
}

std::vector<COLMAPHealthImage> readCOLMAPHealthImages(const fs::path& file) {
  const auto bytes = readSparseModelFile(file);
  COLMAPBinaryCursor cursor(bytes, file);
  const auto count = cursor.readCount();
  std::vector<COLMAPHealthImage> images;
  images.reserve(cursor.reservation(count, 8192, 65));
  std::unordered_set<std::int64_t> ids;
  for (std::int64_t i = 0; i < count; ++i) {
    auto record = readImageRecord(cursor);
    // The points' tracks name images by id: two images of one id leave them naming either.
    if (!ids.insert(record.imageID).second)
      throw ColmapCorruptFileError(file, fmt::format("it holds image {} twice", record.imageID));
    COLMAPHealthImage image;
    image.imageID = record.imageID;
    image.quaternion = {record.qw, record.qx, record.qy, record.qz};
    image.translation = {record.tx, record.ty, record.tz};
    image.cameraID = record.cameraID;
    image.imageName = decodeUtf8Lossy(record.imageName);  // shown and stored in the UTF-8 report
    image.observations.reserve(record.observations.size());
    // A negative point ID marks a keypoint without a 3D point. COLMAP writes the largest unsigned
    // 64-bit value for this, which is -1 when signed. Such keypoints stay in the list with an
    // empty ID.
    for (const auto& o : record.observations)
      image.observations.push_back({o.x, o.y, o.pointID >= 0 ? std::optional(o.pointID) : std::nullopt});
    // COLMAP stores world-to-camera poses, so the translation is not the camera's position; the
    // centre has to be derived from rotation and translation together.
    image.center = colmapCameraCenter(image.quaternion, image.translation);
    images.push_back(std::move(image));
  }
  cursor.requireEnd();
  return images;
}

std::unordered_map<std::int64_t, COLMAPHealthPoint> readCOLMAPHealthPoints(const fs::path& file) {
  const auto bytes = readSparseModelFile(file);
  COLMAPBinaryCursor cursor(bytes, file);
  const auto count = cursor.readCount();
  std::unordered_map<std::int64_t, COLMAPHealthPoint> points;
  // 51 bytes are a point with an empty track: ID 8, position 24, colour 3, error 8, track length
  // 8.
  points.reserve(cursor.reservation(count, 500000, 51));
  for (std::int64_t i = 0; i < count; ++i) {
    COLMAPHealthPoint point;
    point.pointID = static_cast<std::int64_t>(cursor.readLittleEndianUInt64());
    for (auto& x : point.position) x = cursor.readDouble();
    // The RGB colour, one byte per channel, is not kept, but must be stepped over to reach the
    // error.
    cursor.skipBytes(3);
    point.reprojectionError = cursor.readDouble();
    const auto length = cursor.readCount();
    point.trackImageIDs.reserve(cursor.reservation(length, 256, 8));
    for (std::int64_t t = 0; t < length; ++t) {
      // One entry per track element, not per distinct image: an image that observes the point
      // through two keypoints appears twice.
      point.trackImageIDs.push_back(cursor.readLittleEndianUInt32());
      // Skips the keypoint's index within the image, the second half of each 8-byte track element.
      cursor.skipBytes(4);
    }
    // Copied first because the point is moved from in the next statement, while the error message
    // still needs its ID.
    const auto id = point.pointID;
    if (!points.try_emplace(id, std::move(point)).second)
      throw ColmapCorruptFileError(file, fmt::format("it holds point {} twice", id));
  }
  cursor.requireEnd();
  return points;
}

// Returns nothing when no model folder is found or its images or points file is absent; a file
// that is present but malformed throws from its reader instead.
std::optional<COLMAPHealthModel> readCOLMAPHealthModel(const fs::path& folder) {
  const auto modelFolder = ReconstructionSparseModelResolver::bestSparseModelDirectory(folder);
  if (!modelFolder) return std::nullopt;
  const auto camerasFile = *modelFolder / "cameras.bin";
  const auto imagesFile = *modelFolder / "images.bin";
  const auto pointsFile = *modelFolder / "points3D.bin";
  std::error_code error;
  // With the error code overload, a failed existence check counts as a missing file rather than
  // throwing.
  if (!fs::exists(imagesFile, error) || !fs::exists(pointsFile, error)) return std::nullopt;
  COLMAPHealthModel model;
  model.modelURL = *modelFolder;
  // Cameras are optional: without the file the map stays empty, and lookups by an image's camera
  // ID must allow for no match.
  if (fs::exists(camerasFile, error)) model.cameras = readCOLMAPHealthCameras(camerasFile);
  model.images = readCOLMAPHealthImages(imagesFile);
  model.points = readCOLMAPHealthPoints(pointsFile);
  return model;
}

}  // namespace ot
