#pragma once
// The summary of one sparse model that the 3D views draw: registered cameras with their centres
// and axes, every 3D point, a stride sample of the points to draw and the numbers that frame the
// view. Built from a dataset's "sparse" folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {

struct SparseReconstruction {
  struct Camera {
    std::int64_t id = 0;
    std::string imageName;
    Vector3 position{};
    Vector3 right{};
    Vector3 up{};
    Vector3 forward{};
    bool operator==(const Camera&) const = default;
  };
  struct Point {
    std::int64_t id = 0;
    Vector3 position{};
    Vector3 color{};  // each channel in 0..1
    bool operator==(const Point&) const = default;
  };

  std::vector<Camera> cameras;  // "images.bin" order
  std::vector<Point> points;    // "points3D.bin" order
  std::optional<std::int64_t> inputImageCount;
  std::vector<Point> renderPoints;
  Vector3 sceneCenter{};
  Vector3 cameraCenter{};
  double sceneRadius = 0.001;
  double viewRadius = 0.001;
  std::int64_t pointCount = 0;

  bool operator==(const SparseReconstruction&) const = default;
};

// The largest number of points the views draw, up to rounding of the stride.
inline constexpr std::size_t kSparseRenderPointTarget = 12000;

// None when there is no model folder or it lacks "images.bin" or "points3D.bin"; the choice of
// the folder and the readers throw their errors.
std::optional<SparseReconstruction> loadSparseReconstruction(const std::filesystem::path& sparseFolder);
std::vector<SparseReconstruction::Camera> readSparseCameras(const std::filesystem::path& imagesFile);
std::vector<SparseReconstruction::Point> readSparsePoints(const std::filesystem::path& pointsFile);
// Image files directly in the "images" folder beside the sparse folder; none when unlistable.
std::optional<std::int64_t> countInputImages(const std::filesystem::path& sparseFolder);
SparseReconstruction makeSparseReconstruction(std::vector<SparseReconstruction::Camera> cameras,
                                              std::vector<SparseReconstruction::Point> points,
                                              std::optional<std::int64_t> inputImageCount);
// All points when there are at most `target` (or target < 2); else every k-th point with
// k = count / target rounded down.
std::vector<SparseReconstruction::Point> strideSample(const std::vector<SparseReconstruction::Point>& points,
                                                      std::size_t target);
// The value at round-half-away((n - 1) * clamp(q, 0, 1)) of an ascending list; 0 when empty.
double sortedQuantile(const std::vector<double>& ascending, double q);

}  // namespace ot
