#pragma once
// Dataset readers (COLMAP, nerfstudio, RealityCapture) and the detection that tries them in turn.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/colmap_reader.h"
#include "engine/dataset/config.h"
#include "engine/dataset/loaded.h"

namespace vrenna::dataset {

using VfsPtr = std::shared_ptr<const VrennaVfs>;

// Tries COLMAP, nerfstudio and RealityCapture in that order; a PLY file of the dataset
// ("init.ply" first) becomes the initial point cloud.
std::expected<LoadedDataset, DatasetError> load_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config);

ReaderResult load_colmap_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config);
ReaderResult load_nerfstudio_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config);
ReaderResult load_realitycapture_dataset(const VfsPtr& vfs, const LoadDatasetConfig& config);

CameraModel camera_model_from_colmap(const ColmapCamera& camera);
// World-to-camera (COLMAP quaternion w, x, y, z and translation) to the camera's world position
// and camera-to-world rotation (x, y, z, w).
CameraPose colmap_pose(const std::array<float, 4>& rotation, const std::array<float, 3>& translation);

// The COLMAP points of the model folder as the initial point cloud (every `subsample`-th point).
std::optional<splat_files::SplatImportUpdate> load_colmap_points(const VrennaVfs& vfs,
                                                                 const std::filesystem::path& model_folder,
                                                                 std::optional<std::uint32_t> subsample);

std::expected<CameraModel, std::string> camera_model_from_nerfstudio(const std::optional<std::string>& model,
                                                                     std::optional<double> k1, std::optional<double> k2,
                                                                     std::optional<double> k3, std::optional<double> k4,
                                                                     std::optional<double> p1, std::optional<double> p2);

using RealityCaptureHeader = std::vector<std::pair<std::string, std::size_t>>;
std::optional<RealityCaptureHeader> parse_realitycapture_header(std::string_view line);
Camera realitycapture_camera(const std::vector<std::string_view>& fields, const RealityCaptureHeader& header,
                             std::uint32_t width, std::uint32_t height);

// Shared by the readers: a view's alpha mode from the option, else from whether it has a mask.
inline AlphaMode view_alpha_mode(const LoadDatasetConfig& config, bool has_mask) {
  if (config.alpha_mode) return *config.alpha_mode;
  return has_mask ? AlphaMode::Masked : AlphaMode::Transparent;
}
bool camera_is_finite(const Camera& camera);

}  // namespace vrenna::dataset
