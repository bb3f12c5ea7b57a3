#pragma once
// The health report of one sparse model: global measures, one record per registered image,
// suspicious images, fragile co-visibility connections, bad segments and warnings, each tagged
// with reason codes. The report is stored as "reconstruction-health.json" beside the per-image
// table "per-image-health.csv", and is embedded by other reports with the same JSON keys.
//
// JSON coding follows nlohmann's ADL convention (`Json j = report;`, `j.get<...>()`). Decoding is
// strict: a missing or mistyped member, an unknown reason code or severity, or a malformed date
// raises ot::JsonError. Non-finite doubles are refused by ot::encodeJson when the JSON is written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/enum_names.h"
#include "app/common/stored_json.h"

namespace ot {

// Declaration order is the order of `allReasonCodes()`; stored lists are sorted by text instead.
enum class ReconstructionHealthReasonCode {
  lowFeatureSupport,
  highReprojectionError,
  poorSpatialCoverage,
  weakGraphConnectivity,
  fragileBridge,
  poseJump,
  localPoseInconsistency,
  shortTracks,
  possibleBadRegistration,
  possibleRepeatedStructure,
  lowParallaxOrDegenerateGeometry,
};

enum class ReconstructionHealthWarningSeverity { info, warning, critical };

template <>
struct EnumNames<ReconstructionHealthReasonCode> {
  static constexpr std::string_view typeName = "reason code";
  static constexpr std::array<std::string_view, 11> names{
      "LOW_FEATURE_SUPPORT",       "HIGH_REPROJECTION_ERROR",     "POOR_SPATIAL_COVERAGE",
      "WEAK_GRAPH_CONNECTIVITY",   "FRAGILE_BRIDGE",              "POSE_JUMP",
      "LOCAL_POSE_INCONSISTENCY",  "SHORT_TRACKS",                "POSSIBLE_BAD_REGISTRATION",
      "POSSIBLE_REPEATED_STRUCTURE", "LOW_PARALLAX_OR_DEGENERATE_GEOMETRY"};
};

template <>
struct EnumNames<ReconstructionHealthWarningSeverity> {
  static constexpr std::string_view typeName = "warning severity";
  static constexpr std::array<std::string_view, 3> names{"info", "warning", "critical"};
};

// Stored texts: "LOW_FEATURE_SUPPORT", ...; severities "info", "warning", "critical".
std::string_view reasonCodeText(ReconstructionHealthReasonCode code);
std::optional<ReconstructionHealthReasonCode> reasonCodeFromText(std::string_view text);
const std::array<ReconstructionHealthReasonCode, 11>& allReasonCodes();
std::string_view severityText(ReconstructionHealthWarningSeverity severity);
std::optional<ReconstructionHealthWarningSeverity> severityFromText(std::string_view text);

// Codes compare by their stored text; this is the order of every stored `reasonCodes` list.
inline bool reasonCodeTextLess(ReconstructionHealthReasonCode a, ReconstructionHealthReasonCode b) {
  return reasonCodeText(a) < reasonCodeText(b);
}

using ReasonCodes = std::vector<ReconstructionHealthReasonCode>;

struct ReconstructionPoseJump {
  double translationDistance = 0;
  double rotationDegrees = 0;
  double translationThreshold = 0;
  double rotationThreshold = 0;
  bool operator==(const ReconstructionPoseJump&) const = default;
};

struct ReconstructionGlobalHealth {
  double overallHealthScore = 0;
  std::int64_t registeredImageCount = 0;
  std::int64_t sparsePointCount = 0;
  std::int64_t observationCount = 0;
  double averageObservationsPerImage = 0;
  double medianObservationsPerImage = 0;
  double meanTrackLength = 0;
  double medianTrackLength = 0;
  double meanReprojectionError = 0;
  double p90ReprojectionError = 0;
  double p95ReprojectionError = 0;
  std::int64_t strongGraphComponentCount = 0;
  std::int64_t largestStrongComponentImageCount = 0;
  double largestStrongComponentRatio = 0;
  std::optional<std::vector<std::string>> largestStrongComponentImageNames;
  std::int64_t fragileConnectionCount = 0;
  std::int64_t bridgeImageCount = 0;
  std::int64_t poseJumpCount = 0;
  std::optional<double> lowParallaxScore;
  ReasonCodes reasonCodes;
  bool operator==(const ReconstructionGlobalHealth&) const = default;
};

// Identity: imageID.
struct ReconstructionImageHealth {
  std::int64_t imageID = 0;
  std::string imageName;
  std::int64_t cameraID = 0;
  std::int64_t registeredIndex = 0;
  std::int64_t featureCount = 0;
  std::int64_t triangulatedObservationCount = 0;
  double triangulationRatio = 0;
  std::optional<double> meanReprojectionError;
  std::optional<double> meanTrackLength;
  std::optional<double> spatialCoverage;
  std::int64_t neighborCount = 0;
  std::int64_t strongNeighborCount = 0;
  bool isBridge = false;
  std::optional<ReconstructionPoseJump> poseJumpFromPrevious;
  std::optional<ReconstructionPoseJump> poseJumpToNext;
  double healthScore = 0;
  ReasonCodes reasonCodes;
  bool operator==(const ReconstructionImageHealth&) const = default;
};

// Identity: imageID.
struct ReconstructionSuspiciousImage {
  std::int64_t imageID = 0;
  std::string imageName;
  double healthScore = 0;
  ReasonCodes reasonCodes;
  bool operator==(const ReconstructionSuspiciousImage&) const = default;
};

struct ReconstructionGraphConnectionHealth {
  std::int64_t sourceImageID = 0;
  std::string sourceImageName;
  std::int64_t targetImageID = 0;
  std::string targetImageName;
  std::int64_t sharedTrackCount = 0;
  bool isFragile = false;
  ReasonCodes reasonCodes;
  // "12-57": source ID, "-", target ID.
  std::string id() const;
  bool operator==(const ReconstructionGraphConnectionHealth&) const = default;
};

struct ReconstructionBadSegment {
  std::int64_t startIndex = 0;
  std::int64_t endIndex = 0;
  std::int64_t startImageID = 0;
  std::string startImageName;
  std::int64_t endImageID = 0;
  std::string endImageName;
  std::int64_t imageCount = 0;
  double averageHealthScore = 0;
  ReasonCodes reasonCodes;
  std::string explanation;
  // Start image ID, "-", end image ID.
  std::string id() const;
  bool operator==(const ReconstructionBadSegment&) const = default;
};

// Identity: id.
struct ReconstructionHealthWarning {
  std::string id;
  ReconstructionHealthReasonCode reasonCode = ReconstructionHealthReasonCode::lowFeatureSupport;
  ReconstructionHealthWarningSeverity severity = ReconstructionHealthWarningSeverity::warning;
  std::string message;
  std::optional<std::int64_t> imageID;  // absent for warnings about the whole model
  bool operator==(const ReconstructionHealthWarning&) const = default;
};

struct ReconstructionHealthReport {
  std::int64_t schemaVersion = 2;
  Timestamp generatedAt{};
  std::string sourceModelPath;
  ReconstructionGlobalHealth global;
  std::vector<ReconstructionImageHealth> images;
  std::vector<ReconstructionSuspiciousImage> suspiciousImages;      // at most 100
  std::vector<ReconstructionGraphConnectionHealth> fragileConnections;  // at most 250
  std::vector<ReconstructionBadSegment> badSegments;                // at most 25
  std::vector<ReconstructionHealthWarning> warnings;
  bool operator==(const ReconstructionHealthReport&) const = default;
};

void to_json(Json& json, const ReconstructionPoseJump& value);
void from_json(const Json& json, ReconstructionPoseJump& value);
void to_json(Json& json, const ReconstructionGlobalHealth& value);
void from_json(const Json& json, ReconstructionGlobalHealth& value);
void to_json(Json& json, const ReconstructionImageHealth& value);
void from_json(const Json& json, ReconstructionImageHealth& value);
void to_json(Json& json, const ReconstructionSuspiciousImage& value);
void from_json(const Json& json, ReconstructionSuspiciousImage& value);
void to_json(Json& json, const ReconstructionGraphConnectionHealth& value);
void from_json(const Json& json, ReconstructionGraphConnectionHealth& value);
void to_json(Json& json, const ReconstructionBadSegment& value);
void from_json(const Json& json, ReconstructionBadSegment& value);
void to_json(Json& json, const ReconstructionHealthWarning& value);
void from_json(const Json& json, ReconstructionHealthWarning& value);
void to_json(Json& json, const ReconstructionHealthReport& value);
void from_json(const Json& json, ReconstructionHealthReport& value);

// The bytes of "reconstruction-health.json": pretty-printed, sorted keys, slashes escaped as
// "\/". Throws JsonError for a non-finite number.
std::string encodeHealthReportFile(const ReconstructionHealthReport& report);
// Parses and decodes a stored report; throws JsonError naming what is wrong.
ReconstructionHealthReport decodeHealthReportFile(std::string_view text);

// The text of "per-image-health.csv": a header of 16 columns, one line per image, "\n" after
// every line, locale-free "%.6f" numbers.
std::string makePerImageHealthCSV(const ReconstructionHealthReport& report);

// Writes "/" as "\/" inside already encoded JSON text. Outside strings JSON has no slash, so
// the text stays valid and every reader gets the same strings back.
std::string escapeJsonSlashes(std::string encoded);

}  // namespace ot
