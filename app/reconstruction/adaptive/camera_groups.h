#pragma once
// The camera grouping of a run's staged images: which images may share one set of camera
// intrinsics, the risks seen in their metadata, and whether feature extraction treats them all
// as one camera. Stored as "camera-groups.json" in the candidate's working folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"

namespace ot {

// What camera grouping needs of one staged image.
struct ReconstructionCameraGroupInput {
  std::string imageName;
  std::filesystem::path stagedURL;
  std::filesystem::path originalURL;
  std::string sourcePath;
  std::string sourceKind;  // "video", "imageFolder" or "imageFile"
  bool isGeneratedFrame = false;

  bool operator==(const ReconstructionCameraGroupInput&) const = default;
};

struct ReconstructionCameraGroupImage {
  std::string imageName;
  std::string originalPath;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  bool isGeneratedFrame = false;

  bool operator==(const ReconstructionCameraGroupImage&) const = default;
  Json toJson() const;
  static ReconstructionCameraGroupImage fromJson(const Json& json);
};

struct ReconstructionCameraGroup {
  std::int64_t id = 0;
  std::string sourceKind;
  std::string sourceScope;
  std::string resolutionBucket;
  std::string cameraSignature;
  std::string focalBucket;
  std::int64_t imageCount = 0;
  std::vector<std::string> riskFlags;
  std::vector<ReconstructionCameraGroupImage> images;

  bool operator==(const ReconstructionCameraGroup&) const = default;
  Json toJson() const;
  static ReconstructionCameraGroup fromJson(const Json& json);
};

struct ReconstructionCameraGroupPlan {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::int64_t imageCount = 0;
  std::int64_t groupCount = 0;
  bool featureExtractorSingleCamera = false;
  // "shared-single-camera", "per-image-cameras-for-mixed-groups" or the caller's text
  std::string featureExtractorStrategy;
  bool groupSharingApplied = false;
  std::vector<std::string> riskFlags;
  std::vector<ReconstructionCameraGroup> groups;

  bool operator==(const ReconstructionCameraGroupPlan&) const = default;
  Json toJson() const;
  static ReconstructionCameraGroupPlan fromJson(const Json& json);
};

// What the properties of one staged image say (stored size, no orientation applied; texts
// trimmed and lower-cased). Every field is absent when the file cannot be read as an image.
struct CameraImageMetadata {
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens;
  std::optional<double> focalLength;
  std::optional<double> focalLength35mm;

  bool hasCameraMetadata() const { return make || model || lens || focalLength || focalLength35mm; }
  bool operator==(const CameraImageMetadata&) const = default;
};

// Reads only the file's header properties, never its pixels. Never fails.
CameraImageMetadata readCameraImageMetadata(const std::filesystem::path& file);

// Reads the metadata of one image; the default reads the file.
using CameraMetadataReader = CameraImageMetadata (*)(const std::filesystem::path&);

// Groups by source, folder, resolution, camera signature and focal length; a single camera when
// everything falls into one group. Never fails.
ReconstructionCameraGroupPlan makeAutomaticCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>& inputs,
                                                           Timestamp generatedAt,
                                                           CameraMetadataReader read = readCameraImageMetadata);
// Every image in one shared camera, whatever the metadata says. Never fails.
ReconstructionCameraGroupPlan makeSharedCameraGroupPlan(const std::vector<ReconstructionCameraGroupInput>& inputs,
                                                        const std::string& featureExtractorStrategy,
                                                        Timestamp generatedAt,
                                                        CameraMetadataReader read = readCameraImageMetadata);
// Whether every image of the plan has one known stored width and height.
bool stagedImagesShareOneSize(const ReconstructionCameraGroupPlan& plan);
// Whether feature extraction may give every image one camera: the plan asks for it and the stored
// sizes agree. Told to share one camera, the tool keeps only the images of the first image's size
// and still succeeds, so portrait with landscape photos or two videos of different resolution
// would silently lose images.
bool featureExtractorUsesSingleCamera(const ReconstructionCameraGroupPlan& plan);
// The log line that says the plan's single camera was declined, when it was.
std::optional<std::string> singleCameraDeclinedNote(const ReconstructionCameraGroupPlan& plan);

// Writes "camera-groups.json" into the folder (which must exist), atomically.
void writeCameraGroupPlan(const ReconstructionCameraGroupPlan& plan, const std::filesystem::path& folder);

// "35mm-27", "focal-4.5" or "unknown-focal".
std::string cameraFocalBucket(const CameraImageMetadata& metadata);

}  // namespace ot
