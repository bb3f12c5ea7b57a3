/*
 * Loads the chosen model's two binary files and derives the numbers that frame it in a view.
 * Loading asks the resolver for the folder, reads cameras and points with a cursor over each file,
 * and hands both lists to makeSparseReconstruction, which does no file access. Fields are taken in
 * file order, so unused ones must still be read or skipped at their exact size, or later fields
 * would come from the wrong bytes.
 */
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/common/ascii_text.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

double distance(const Vector3& a, const Vector3& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

template <typename Item>
std::optional<Vector3> meanPosition(const std::vector<Item>& items) {
  // None rather than a division by zero; the callers supply their own fallback centre.
  if (items.empty()) return std::nullopt;
  Vector3 sum{};
  for (const auto& item : items)
    for (int k = 0; k < 3; ++k) sum[k] += item.position[k];
  const double n = static_cast<double>(items.size());
  return Vector3{sum[0] / n, sum[1] / n, sum[2] / n};
}

bool isModelImageExtension(std::string_view raw) {
  const auto extension = asciiLowercased(raw);
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".heic" ||
         extension == ".tif" || extension == ".tiff";
}

}  // namespace

std::vector<SparseReconstruction::Camera> readSparseCameras(const fs::path& imagesFile) {
  const auto bytes = readSparseModelFile(imagesFile);
  COLMAPBinaryCursor cursor(bytes, imagesFile);
  const auto count = cursor.readCount();
  std::vector<SparseReconstruction::Camera> cameras;
  // An image record takes at least 65 bytes: id 4, seven doubles 56, camera_id 4 and the name's
  // terminator 1, before its point list.
  cameras.reserve(cursor.reservation(count, 4096, 65));
  for (std::int64_t i = 0; i < count; ++i) {
    SparseReconstruction::Camera camera;
    camera.id = cursor.readLittleEndianUInt32();
    std::array<double, 4> q{};
    for (auto& v : q) v = cursor.readDouble();
    Vector3 t{};
    for (auto& v : t) v = cursor.readDouble();
    cursor.readLittleEndianUInt32();  // camera_id
    camera.imageName = decodeUtf8Lossy(cursor.readName());  // shown, and kept in UTF-8 records
    // Each 2D point is 24 bytes: x and y as doubles and a 64-bit 3D point id.
    cursor.skipRecords(cursor.readCount(), 24);
    // COLMAP stores the world-to-camera pose, so t is not the camera's place in the scene; the
    // centre needs the rotation too.
    camera.position = colmapCameraCenter(q, t);
    const auto axes = colmapCameraAxes(q[0], q[1], q[2], q[3]);
    camera.right = axes.right;
    camera.up = axes.up;
    camera.forward = axes.forward;
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

std::vector<SparseReconstruction::Point> readSparsePoints(const fs::path& pointsFile) {
  const auto bytes = readSparseModelFile(pointsFile);
  COLMAPBinaryCursor cursor(bytes, pointsFile);
  const auto count = cursor.readCount();
  std::vector<SparseReconstruction::Point> points;
  // Bounded by the bytes left (51 per point at least), so a garbage count cannot reserve more than
  // the file could hold, and a large model is not copied over as the list grows.
  points.reserve(cursor.reservation(count, SIZE_MAX, 51));
  for (std::int64_t i = 0; i < count; ++i) {
    SparseReconstruction::Point point;
    point.id = static_cast<std::int64_t>(cursor.readLittleEndianUInt64());
    for (auto& v : point.position) v = cursor.readDouble();
    // A byte of 255 becomes 1.0 and 51 becomes 0.2.
    for (auto& c : point.color) c = cursor.readUInt8() / 255.0;
    // The reprojection error, one double; the track after it holds an image id and a 2D point
    // index of 4 bytes each.
    cursor.skipBytes(8);
    cursor.skipRecords(cursor.readCount(), 8);
    points.push_back(point);
  }
  return points;
}

std::optional<std::int64_t> countInputImages(const fs::path& sparseFolder) {
  std::error_code error;
  // For "data/sparse" this lists "data/images". A trailing slash changes parent_path, so
  // "data/sparse/" would lead to "data/sparse/images".
  fs::directory_iterator it(sparseFolder.parent_path() / "images", error);
  if (error) return std::nullopt;
  std::int64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    if (isModelImageExtension(it->path().extension().string())) ++count;
  }
  return count;
}

std::vector<SparseReconstruction::Point> strideSample(const std::vector<SparseReconstruction::Point>& points,
                                                      std::size_t target) {
  if (target < 2 || points.size() <= target) return points;
  // With a target of 12000, 23999 points give stride 1 and all are kept, 24000 give stride 2 and
  // 12000 points, and 30000 give 15000.
  const std::size_t stride = std::max<std::size_t>(points.size() / target, 1);
  std::vector<SparseReconstruction::Point> sample;
  sample.reserve(points.size() / stride + 1);
  for (std::size_t i = 0; i < points.size(); i += stride) sample.push_back(points[i]);
  return sample;
}

double sortedQuantile(const std::vector<double>& ascending, double q) {
  // Must come first: size() - 1 would wrap around on an empty list.
  if (ascending.empty()) return 0;
  const double n1 = static_cast<double>(ascending.size() - 1);
  // Ten values at q 0.9 give 8.1, so index 8, the ninth; six values give 4.5, which rounds to 5,
  // the last.
  const double index = std::round(std::clamp(q, 0.0, 1.0) * n1);  // std::round: halves away from zero
  return ascending[static_cast<std::size_t>(std::clamp(index, 0.0, n1))];
}

SparseReconstruction makeSparseReconstruction(std::vector<SparseReconstruction::Camera> cameras,
                                              std::vector<SparseReconstruction::Point> points,
                                              std::optional<std::int64_t> inputImageCount) {
  SparseReconstruction model;
  model.renderPoints = strideSample(points, kSparseRenderPointTarget);
  model.cameraCenter = meanPosition(cameras).value_or(Vector3{0, 0, 0});
  // The mean of the drawn sample, not of all points; without points the scene centres on the
  // cameras.
  model.sceneCenter = meanPosition(model.renderPoints).value_or(model.cameraCenter);

  std::vector<double> all;
  all.reserve(model.renderPoints.size() + cameras.size());
  for (const auto& p : model.renderPoints) all.push_back(distance(p.position, model.sceneCenter));
  for (const auto& c : cameras) all.push_back(distance(c.position, model.sceneCenter));
  // Reaches the farthest drawn point or camera. The floor of 0.001 keeps the radius positive when
  // everything coincides or there is nothing.
  const double rawScene = all.empty() ? 0 : *std::ranges::max_element(all);
  model.sceneRadius = rawScene <= 0.001 ? 0.001 : rawScene;

  std::vector<double> framing;
  // Cameras frame the view only when there are no points. The 0.9 quantile keeps a few far
  // outliers from widening it: sorted distances 1 to 10 give 9.
  if (!model.renderPoints.empty()) {
    for (const auto& p : model.renderPoints) framing.push_back(distance(p.position, model.sceneCenter));
  } else {
    for (const auto& c : cameras) framing.push_back(distance(c.position, model.sceneCenter));
  }
  std::ranges::sort(framing);
  const double rawView = sortedQuantile(framing, 0.9);
  model.viewRadius = rawView <= 0.001 ? 0.001 : rawView;

  // Taken before `points` is moved from.
  model.pointCount = static_cast<std::int64_t>(points.size());
  model.cameras = std::move(cameras);
  model.points = std::move(points);
  model.inputImageCount = inputImageCount;
  return model;
}

std::optional<SparseReconstruction> loadSparseReconstruction(const fs::path& sparseFolder) {
  const auto model = ReconstructionSparseModelResolver::bestSparseModelDirectory(sparseFolder);
  if (!model) return std::nullopt;
  std::error_code error;
  if (!fs::exists(*model / "images.bin", error) || !fs::exists(*model / "points3D.bin", error)) return std::nullopt;
  auto cameras = readSparseCameras(*model / "images.bin");
  auto points = readSparsePoints(*model / "points3D.bin");
  // The sparse folder is passed, not the model folder: from "sparse/0" the images would be looked
  // for inside "sparse".
  return makeSparseReconstruction(std::move(cameras), std::move(points), countInputImages(sparseFolder));
}

}  // namespace ot
