#pragma once
// Datasets, scenes and views, and the lookups the readers share.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/fatal.h"
#include "engine/dataset/camera.h"
#include "engine/dataset/vfs.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace vrenna::dataset {

// Invariants that outside input cannot break end the program.
using core::fatal;

enum class AlphaMode { Masked, Transparent };

struct ViewImage {
  std::filesystem::path path;
  std::optional<std::filesystem::path> mask_path;
  std::shared_ptr<const VrennaVfs> vfs;
  std::optional<std::array<std::uint32_t, 2>> known_size;
  std::uint32_t max_resolution = orvale_vrenna::kDefaultMaxResolution;
  float image_scale = 1.0f;
  AlphaMode alpha_mode = AlphaMode::Transparent;

  // The stored image's (width, height): the known size, else read from the file's header.
  IoResult<std::array<std::uint32_t, 2>> dimensions() const;
};

struct SceneView {
  ViewImage image;
  Camera camera;
  // The file name of the image, for naming saved evaluation images.
  std::string eval_image_name() const;
};

// An immutable, shared list of views; a view is identified by its index.
struct Scene {
  std::vector<SceneView> views;
  // A scene whose views carry `scale` as their image scale (replacing, not multiplying).
  static std::shared_ptr<const Scene> with_image_scale(std::shared_ptr<const Scene> scene, float scale);
};
using ScenePtr = std::shared_ptr<const Scene>;

struct Dataset {
  ScenePtr train;
  std::optional<ScenePtr> eval;

  static Dataset from_views(std::vector<SceneView> train_views, std::vector<SceneView> eval_views);
  std::array<float, 3> estimate_up_axis() const;
};

struct TrainEvalSplit {
  std::vector<SceneView> train;
  std::vector<SceneView> eval;
};
// Views numbered from 0; with an interval n, every view whose number is a multiple of n is an
// evaluation view. An interval of 0 is refused when options are read; here it means no split.
TrainEvalSplit split_train_eval(std::vector<SceneView> views, std::optional<std::uint64_t> eval_split_every);

std::optional<std::filesystem::path> find_file_by_suffix(const VrennaVfs& vfs, std::string_view relative);
// The first file, in lookup order, that passes for the image's mask by the rule of
// engine/include/orvale_vrenna_masks.h, which the dataset import checks its masks by.
std::optional<std::filesystem::path> find_mask_path(const VrennaVfs& vfs, const std::filesystem::path& image);

struct CameraPose {
  std::array<float, 3> position;
  std::array<float, 4> rotation;  // x, y, z, w
};
// From a camera-to-world matrix (m[row][col]) in the x right, y up, z backward convention.
CameraPose camera_pose_from_gl_transform(const std::array<std::array<float, 4>, 4>& m);
// Rotation matrix (rows) to unit quaternion (x, y, z, w).
std::array<float, 4> quat_from_matrix(const std::array<std::array<float, 3>, 3>& r);

// The file stem as the name before its last '.', a leading-dot-only name being its own stem.
std::string file_stem(std::string_view file_name);

}  // namespace vrenna::dataset
