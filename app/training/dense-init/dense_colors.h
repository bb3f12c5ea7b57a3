#pragma once
// Colours of keypoints sampled from a dataset's photos (one downscaled photo in memory at a
// time), and the initial point cloud written as "init.ply" for the engine.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/logger.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"

namespace ot {

// The log of the dense initial point cloud ("DenseInitialization").
const Logger& denseInitializationLogger();

struct DenseRGB {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const DenseRGB&) const = default;
};

struct DensePLYPoint {
  std::array<float, 3> position{};
  std::uint8_t red = 0, green = 0, blue = 0;
  double score = 0;  // lower is better; never written
  bool operator==(const DensePLYPoint&) const = default;
};

// One decoded photo, downscaled, in the frame its pixels are stored in: COLMAP and the engine
// measure keypoints there, so the orientation tag is not applied.
class DenseImageSampler {
 public:
  // None when the photo cannot be decoded.
  static std::shared_ptr<const DenseImageSampler> make(const std::filesystem::path& file, int maxPixelSize);
  // The colour at the pixel position (x, y) of the full-size photo; none when it is not inside.
  std::optional<DenseRGB> sample(double x, double y) const;

  std::vector<std::uint8_t> pixels;  // RGBA, premultiplied alpha, top row first
  std::int64_t width = 0;
  std::int64_t height = 0;
  double originalWidth = 0;
  double originalHeight = 0;
  std::int64_t bytesPerRow = 0;
};

using DenseKeypoints = std::unordered_map<std::int64_t, std::vector<std::pair<double, double>>>;

// Sparse points enter "init.ply" with their stored colour.
DensePLYPoint densePLYPoint(const SparseReconstruction::Point& point);
// Relative paths and plain file names of the photos below a folder (hidden ones skipped).
std::map<std::string, std::filesystem::path> indexDenseImageFiles(const std::filesystem::path& imagesFolder);
// Per image ID, one optional colour per keypoint; images that cannot be found or decoded get none.
std::unordered_map<std::int64_t, std::vector<std::optional<DenseRGB>>> sampleKeypointColors(
    const std::map<std::int64_t, std::string>& imageNames, const DenseKeypoints& keypoints,
    const std::filesystem::path& imagesFolder, int maxPixelSize);

// The file's bytes as they go out: the header, then the 15-byte records in chunks of 61,440 bytes.
void encodeDenseInitPLY(const std::vector<DensePLYPoint>& points, const std::function<void(std::string_view)>& write);
// Writes "init.ply" atomically, creating its folder. Throws the file-system error.
void writeDenseInitPLY(const std::vector<DensePLYPoint>& points, const std::filesystem::path& file);

}  // namespace ot
