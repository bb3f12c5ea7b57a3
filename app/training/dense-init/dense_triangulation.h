#pragma once
// Extra coloured 3D points for the engine's initial point cloud, triangulated from verified
// matches the sparse model did not use: bounded pairs around the best-observed images, a
// spread-out subset of each pair's matches, tracks of at least three images, and checks of
// parallax, ray gap, depth and reprojection; one point per voxel, none where a sparse point lies.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/common/cancellation.h"
#include "app/reconstruction/health/health_model.h"
#include "app/training/dense-init/dense_colors.h"
#include "app/training/dense-init/dense_database.h"

namespace ot {

struct DenseInitializationSettings {
  std::int64_t referenceImageCount = 96;
  std::int64_t pairsPerReferenceImage = 2;
  std::int64_t maxMatchesPerPair = 3000;
  std::int64_t maxOutputPoints = 1500000;
  std::int64_t minimumAcceptedDensePoints = 500;
  std::int64_t minimumDenseTrackLength = 3;
  std::int64_t minimumSparseTrackLength = 3;
  double maxReprojectionErrorPixels = 1.5;
  double maxSparseReprojectionErrorPixels = 2.0;
  double minimumParallaxDegrees = 0.5;
  double maxRayGapSceneFraction = 0.003;
  double voxelSizeSceneFraction = 0.0008;
  int colorSampleMaxPixelSize = 1600;

  // No budget: 1,500,000 points; a budget is raised to 50,000 and capped at 1,500,000.
  static DenseInitializationSettings make(std::optional<std::int64_t> pointBudget);
};

struct DenseCameraIntrinsics {
  double fx = 0, fy = 0, cx = 0, cy = 0, width = 0, height = 0;
  bool operator==(const DenseCameraIntrinsics&) const = default;
};

using DenseMatrix3 = std::array<std::array<double, 3>, 3>;

struct DenseCameraGeometry {
  const COLMAPHealthImage* image = nullptr;
  DenseCameraIntrinsics intrinsics;
  DenseMatrix3 rotation{};  // world to camera
  std::array<double, 3> translation{};
};

struct DenseTrackObservation {
  std::int64_t imageID = 0;
  std::int64_t keypointIndex = 0;
  auto operator<=>(const DenseTrackObservation&) const = default;
};

std::vector<DenseCOLMAPPairSummary> selectDensePairs(std::vector<DenseCOLMAPPairSummary> pairs,
                                                     const std::vector<COLMAPHealthImage>& images,
                                                     const DenseInitializationSettings& settings);
// Pinhole intrinsics; none for fisheye models (5, 8, 9, 10), which a pinhole would misplace,
// for unknown models and for too few or non-positive parameters.
std::optional<DenseCameraIntrinsics> denseCameraIntrinsics(const COLMAPHealthCamera& camera);
std::unordered_map<std::int64_t, DenseCameraGeometry> denseCameraGeometries(const COLMAPHealthModel& model);
std::vector<std::pair<std::int64_t, std::int64_t>> stratifiedMatchSubset(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
    const std::vector<std::pair<double, double>>& firstImageKeypoints, const DenseCameraIntrinsics& firstCamera,
    std::int64_t limit);
std::map<DenseTrackObservation, std::int64_t> buildDenseTrackLengths(const std::vector<DenseCOLMAPPairMatches>& pairs);
// Sorted by score, best first. Throws CancellationError.
std::vector<DensePLYPoint> triangulateDensePoints(const COLMAPHealthModel& model, const SparseReconstruction& sparse,
                                                  const DenseKeypoints& keypoints,
                                                  const std::vector<DenseCOLMAPPairMatches>& pairMatches,
                                                  const std::filesystem::path& imagesFolder,
                                                  const DenseInitializationSettings& settings,
                                                  const CancellationToken& cancellation = {});

}  // namespace ot
