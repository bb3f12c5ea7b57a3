#pragma once
// The camera grouping of a run's staged images as the records and the work cache see it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ot {

// What camera grouping needs of one staged image.
struct ReconstructionCameraGroupInput {
  std::string imageName;
  std::filesystem::path stagedURL;
  std::filesystem::path originalURL;
  std::string sourcePath;
  std::string sourceKind;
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
};

struct ReconstructionCameraGroupPlan {
  bool featureExtractorSingleCamera = false;
  // "shared-single-camera" or "per-image-cameras-for-mixed-groups"
  std::string featureExtractorStrategy;
  std::vector<ReconstructionCameraGroup> groups;

  bool operator==(const ReconstructionCameraGroupPlan&) const = default;
};

}  // namespace ot
