#pragma once
// Automatic levelling of a sparse model: the true vertical becomes world +Y. The evidence is the
// gravity that phones record with each photo (combined with each registered image's rotation,
// the accelerometer's axes settled by trying 96 mappings), or else the vertical the registered
// cameras' own up axes imply. Points and camera rotations turn; translations and "cameras.bin"
// stay. The outcome is written to "auto-level.json" beside the model folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/sparse-model/scene_alignment.h"

namespace ot {

using LevelVector = std::array<double, 3>;

struct LevelQuaternion {
  double w = 1, x = 0, y = 0, z = 0;
  bool operator==(const LevelQuaternion&) const = default;
};

struct AutoLevelImageObservation {
  double x = 0;
  double y = 0;
  std::int64_t pointID = -1;
  bool operator==(const AutoLevelImageObservation&) const = default;
};

struct AutoLevelImageRecord {
  std::uint32_t imageID = 0;
  LevelQuaternion q;  // unit after reading
  LevelVector translation{};
  std::uint32_t cameraID = 0;
  std::string imageName;
  std::vector<AutoLevelImageObservation> observations;
  bool operator==(const AutoLevelImageRecord&) const = default;
};

struct ReconstructionAutoLevelMetadata {
  LevelVector accelerationVector{};  // unit
  std::optional<std::int64_t> exifOrientation;
  bool operator==(const ReconstructionAutoLevelMetadata&) const = default;
};

using AutoLevelMetadataReader = std::function<std::optional<ReconstructionAutoLevelMetadata>(const std::filesystem::path&)>;

struct GravitySample {
  AutoLevelImageRecord record;
  ReconstructionAutoLevelMetadata metadata;
};

struct CameraGravityTransform {
  enum class OrientationMode { raw, exifAdjusted };
  int axisForCameraX = 0, axisForCameraY = 1, axisForCameraZ = 2;
  double signX = 1, signY = 1, signZ = 1;
  OrientationMode orientationMode = OrientationMode::raw;
  bool operator==(const CameraGravityTransform&) const = default;
};

struct UpEstimate {
  LevelVector upVector{};
  double confidence = 0;
  std::int64_t inlierCount = 0;
  std::int64_t validCount = 0;
  double concentration = 0;
  double inlierFraction = 0;
  double currentUpAgreement = 0;
};

// What a maker-note value may hold: a list of numbers or a text of numbers.
using AccelerationValue = std::variant<std::vector<double>, std::vector<float>, std::string>;

std::vector<AutoLevelImageRecord> readAutoLevelImages(const std::filesystem::path& imagesFile);
// From the photo's own Exif block (maker note tag 8, orientation tag); never fails.
std::optional<ReconstructionAutoLevelMetadata> readAutoLevelMetadata(const std::filesystem::path& imageFile);
// A unit vector from the first three numbers when their length lies in 0.45..1.65.
std::optional<LevelVector> parseAccelerationVector(const AccelerationValue& value);
std::vector<GravitySample> collectGravitySamples(const std::vector<AutoLevelImageRecord>& records,
                                                 const std::filesystem::path& imagesFolder,
                                                 const AutoLevelMetadataReader& metadataReader);
std::int64_t minimumGravitySampleCount(std::int64_t n);
const std::vector<CameraGravityTransform>& cameraGravityTransforms();
std::optional<LevelVector> cameraFrameGravity(const ReconstructionAutoLevelMetadata& metadata,
                                              const CameraGravityTransform& transform);
LevelVector worldGravityDirection(const AutoLevelImageRecord& record, const LevelVector& cameraVector);
std::optional<LevelVector> robustMeanDirection(const std::vector<LevelVector>& vectors);
std::optional<UpEstimate> estimateUpForTransform(const std::vector<GravitySample>& samples,
                                                 const CameraGravityTransform& transform);
// The best mapping whose up leans with the samples' cameras' image-up; none when a rival mapping
// points 8 degrees or more away.
std::optional<UpEstimate> estimateUpFromGravity(const std::vector<GravitySample>& samples);
// The mean of the samples' camera image-up axes in world coordinates (zero without samples): the
// evidence of which way is up that gravity read through an unknown axis mapping lacks.
LevelVector meanCameraImageUp(const std::vector<GravitySample>& samples);
std::vector<GaussianSplatAlignmentCamera> autoLevelAlignmentCameras(const std::vector<AutoLevelImageRecord>& records);

struct ReconstructionAutoLevelResult {
  enum class Status { applied, skipped };
  Status status = Status::skipped;
  std::string reason;
  std::int64_t sampleCount = 0;
  std::int64_t acceptedSampleCount = 0;
  std::int64_t registeredImageCount = 0;
  double confidence = 0;
  double rotationDegrees = 0;
  bool operator==(const ReconstructionAutoLevelResult&) const = default;
};

// Levels the model in `modelFolder` in place. Throws the read errors of the model files and the
// write errors of the rewrite; a skipped levelling is a result.
ReconstructionAutoLevelResult autoLevelReconstruction(const std::filesystem::path& modelFolder,
                                                      const std::filesystem::path& imagesFolder,
                                                      const AutoLevelMetadataReader& metadataReader);
// datasetFolder/"sparse"/"0" with the photos of datasetFolder/"images".
ReconstructionAutoLevelResult autoLevelDatasetFolder(const std::filesystem::path& datasetFolder);
std::string autoLevelSummaryText(const ReconstructionAutoLevelResult& result);
LevelQuaternion levelQuaternion(const LevelVector& from, const LevelVector& to);
std::string writeLeveledImagesFile(const std::vector<AutoLevelImageRecord>& records, const LevelQuaternion& r);
// Writes "points3D.bin" with every point turned by `r` to `destination` (a file open for writing,
// written from its current offset); the rest of each record is copied as it is.
void rewriteLeveledPointsFile(const std::filesystem::path& pointsFile, const LevelQuaternion& r, int destination);
// "auto-level.json" in the model folder's parent; failures are ignored.
void writeAutoLevelReport(const ReconstructionAutoLevelResult& result, const std::filesystem::path& modelFolder,
                          const std::optional<LevelVector>& estimatedUp);

}  // namespace ot
