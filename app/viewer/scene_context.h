#pragma once
// The scene a splat came from: the capture cameras the reconstruction registered (drawn as
// overlay lines, looked through, toured) and the scene alignment; and the loading of it from a
// project's COLMAP model.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/sparse-model/scene_alignment_records.h"

namespace ot {

struct GaussianSplatCameraIntrinsics {
  float width = 0, height = 0, fx = 0, fy = 0, cx = 0, cy = 0;
  friend bool operator==(const GaussianSplatCameraIntrinsics&, const GaussianSplatCameraIntrinsics&) = default;
};

struct GaussianSplatRegisteredCamera {
  std::string imageName;
  std::optional<std::filesystem::path> imageURL;
  Float3 position;
  Float3 right, up, forward;  // unit, or zero when degenerate
  std::optional<GaussianSplatCameraIntrinsics> intrinsics;
  std::optional<std::int64_t> exifOrientation;
  friend bool operator==(const GaussianSplatRegisteredCamera&, const GaussianSplatRegisteredCamera&) = default;
};

// The camera's up as its photo is displayed: EXIF 3/4 -> -up, 5/8 -> -right, 6/7 -> right.
Float3 displayUp(const GaussianSplatRegisteredCamera& camera);

struct GaussianSplatSceneContext {
  std::vector<GaussianSplatRegisteredCamera> cameras;  // natural order of image names
  GaussianSplatSceneAlignment sceneAlignment;
  // "count:first:last", with "-" for both names of an empty list.
  std::string identity() const;
  friend bool operator==(const GaussianSplatSceneContext&, const GaussianSplatSceneContext&) = default;
};

enum class GaussianSplatControlMode { orbit, fly, walk };
std::string_view controlModeRawValue(GaussianSplatControlMode mode);
std::optional<GaussianSplatControlMode> controlModeFromRawValue(std::string_view raw);

// The loading below lives in ot_viewer_scene, on the sparse-model services.
// True only for an existing, readable regular file of size > 0 whose extension is "ply" in any case.
bool isUsableSplatCheckpoint(const std::filesystem::path& checkpoint);

// The training context's dataset folder (when the project has one), then
// Reconstruction/GLOMAP, Reconstruction/COLMAP and Reconstruction, duplicates dropped.
// The dataset folder of the project's training context (from its decision report), if any.
std::optional<std::filesystem::path> sceneContextTrainingDatasetRoot(const std::filesystem::path& projectFolder);
std::vector<std::filesystem::path> sceneContextDatasetRoots(
    const std::filesystem::path& projectFolder, const std::optional<std::filesystem::path>& trainingDatasetRoot);

// Camera model id -> intrinsics; none for an unknown id, too few parameters or a focal length
// that is not finite and positive.
std::optional<GaussianSplatCameraIntrinsics> makeCameraIntrinsics(std::uint32_t modelID, std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  const std::vector<double>& parameters);
// <model>/cameras.bin; an empty table when the file is missing. Throws the model reader's errors.
std::unordered_map<std::int32_t, GaussianSplatCameraIntrinsics> readCameraIntrinsics(
    const std::filesystem::path& modelFolder);

// The orientation property of the image file, none when it has none or cannot be read.
std::optional<std::int64_t> imageEXIFOrientation(const std::filesystem::path& image);

std::vector<GaussianSplatRegisteredCamera> loadRegisteredCameras(
    const std::filesystem::path& imagesFile, const std::filesystem::path& imageFolder,
    const std::unordered_map<std::int32_t, GaussianSplatCameraIntrinsics>& intrinsics,
    const CancellationToken& cancel = {});

// The first dataset root with registered cameras gives the context, with the stored alignment
// or, when none is stored, the estimate from the cameras.
std::optional<GaussianSplatSceneContext> loadGaussianSplatSceneContext(const std::filesystem::path& projectFolder,
                                                                       const std::optional<std::filesystem::path>& trainingDatasetRoot,
                                                                       const CancellationToken& cancel = {});

}  // namespace ot
