#pragma once
// The run manifest of an adaptive sparse run ("reconstruction-plan.json"): every attempt the
// run made (initial, targeted repair, rescue checkpoints) with its lists, pairs, exclusions,
// times and a short health summary, and the summary of the result the run kept. Written once per
// run, for people and tools that inspect it; nothing reads it back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {

struct ReconstructionRunHealthSummary {
  double overallHealthScore = 0;
  std::int64_t registeredImageCount = 0;
  std::int64_t sparsePointCount = 0;
  double averageObservationsPerImage = 0;
  double largestStrongComponentRatio = 0;
  std::int64_t poseJumpCount = 0;
  std::int64_t suspiciousImageCount = 0;

  bool operator==(const ReconstructionRunHealthSummary&) const = default;
  Json toJson() const;
  static ReconstructionRunHealthSummary fromJson(const Json& json);
};

struct ReconstructionRunAttempt {
  std::int64_t index = 0;
  std::string name;
  std::optional<std::string> imageListFileName;
  std::string matchListFileName;
  std::int64_t pairCount = 0;
  std::vector<std::string> excludedImageNames;
  Timestamp startedAt{};
  std::optional<Timestamp> finishedAt;
  std::optional<ReconstructionRunHealthSummary> health;

  bool operator==(const ReconstructionRunAttempt&) const = default;
  Json toJson() const;
  static ReconstructionRunAttempt fromJson(const Json& json);
};

struct ReconstructionRunManifest {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::string strategy = "adaptive-sparse";
  std::int64_t imageCount = 0;
  std::vector<ReconstructionRunAttempt> attempts;
  std::optional<ReconstructionRunHealthSummary> finalHealth;

  bool operator==(const ReconstructionRunManifest&) const = default;
  Json toJson() const;
  static ReconstructionRunManifest fromJson(const Json& json);
};

inline constexpr const char* kRunManifestFileName = "reconstruction-plan.json";

std::optional<ReconstructionRunHealthSummary> makeRunHealthSummary(
    const std::optional<ReconstructionHealthReport>& report);

// Writes "reconstruction-plan.json" into `folder` atomically (pretty, sorted keys). Throws
// JsonError for a non-finite number and the file system's error otherwise.
void writeRunManifest(const ReconstructionRunManifest& manifest, const std::filesystem::path& folder);

}  // namespace ot
