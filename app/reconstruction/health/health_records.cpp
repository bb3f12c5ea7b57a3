#include "app/reconstruction/health/health_records.h"

#include <fmt/format.h>

#include "app/common/number_format.h"
#include "app/reconstruction/health/json_coding.h"

namespace ot {
namespace {

using json_coding::decodeArray;
using json_coding::decodeOptionalRecord;
using json_coding::putOptional;

constexpr std::array<std::string_view, 11> kReasonTexts = {
    "LOW_FEATURE_SUPPORT",     "HIGH_REPROJECTION_ERROR",
    "POOR_SPATIAL_COVERAGE",   "WEAK_GRAPH_CONNECTIVITY",
    "FRAGILE_BRIDGE",          "POSE_JUMP",
    "LOCAL_POSE_INCONSISTENCY", "SHORT_TRACKS",
    "POSSIBLE_BAD_REGISTRATION", "POSSIBLE_REPEATED_STRUCTURE",
    "LOW_PARALLAX_OR_DEGENERATE_GEOMETRY",
};

constexpr std::array<std::string_view, 3> kSeverityTexts = {"info", "warning", "critical"};

Json reasonCodesJson(const ReasonCodes& codes) {
  Json array = Json::array();
  for (const auto code : codes) array.push_back(std::string(reasonCodeText(code)));
  return array;
}

ReasonCodes decodeReasonCodes(const Json& object, std::string_view key) {
  const auto& array = requireMember<Json>(object, key);
  requireArray(array, key);
  ReasonCodes codes;
  codes.reserve(array.size());
  for (const auto& element : array) {
    const auto text = decodeValue<std::string>(element, key);
    const auto code = reasonCodeFromText(text);
    if (!code) throw JsonError(fmt::format("{}: unknown reason code \"{}\"", key, text));
    codes.push_back(*code);
  }
  return codes;
}

// CSV cells that could break a line or a column are quoted, inner quotes doubled.
std::string csvCell(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string optionalFixed(const std::optional<double>& value) {
  return value ? formatFixed(*value, 6) : std::string();
}

}  // namespace

std::string_view reasonCodeText(ReconstructionHealthReasonCode code) {
  return kReasonTexts.at(static_cast<std::size_t>(code));
}

std::optional<ReconstructionHealthReasonCode> reasonCodeFromText(std::string_view text) {
  for (std::size_t i = 0; i < kReasonTexts.size(); ++i)
    if (kReasonTexts[i] == text) return static_cast<ReconstructionHealthReasonCode>(i);
  return std::nullopt;
}

const std::array<ReconstructionHealthReasonCode, 11>& allReasonCodes() {
  static const std::array<ReconstructionHealthReasonCode, 11> codes = [] {
    std::array<ReconstructionHealthReasonCode, 11> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = static_cast<ReconstructionHealthReasonCode>(i);
    return all;
  }();
  return codes;
}

std::string_view severityText(ReconstructionHealthWarningSeverity severity) {
  return kSeverityTexts.at(static_cast<std::size_t>(severity));
}

std::optional<ReconstructionHealthWarningSeverity> severityFromText(std::string_view text) {
  for (std::size_t i = 0; i < kSeverityTexts.size(); ++i)
    if (kSeverityTexts[i] == text) return static_cast<ReconstructionHealthWarningSeverity>(i);
  return std::nullopt;
}

std::string ReconstructionGraphConnectionHealth::id() const {
  return fmt::format("{}-{}", sourceImageID, targetImageID);
}

std::string ReconstructionBadSegment::id() const {
  return fmt::format("{}-{}", startImageID, endImageID);
}

void to_json(Json& json, const ReconstructionPoseJump& value) {
  json = Json::object();
  json["translationDistance"] = value.translationDistance;
  json["rotationDegrees"] = value.rotationDegrees;
  json["translationThreshold"] = value.translationThreshold;
  json["rotationThreshold"] = value.rotationThreshold;
}

void from_json(const Json& json, ReconstructionPoseJump& value) {
  requireObject(json, "pose jump");
  value.translationDistance = requireMember<double>(json, "translationDistance");
  value.rotationDegrees = requireMember<double>(json, "rotationDegrees");
  value.translationThreshold = requireMember<double>(json, "translationThreshold");
  value.rotationThreshold = requireMember<double>(json, "rotationThreshold");
}

void to_json(Json& json, const ReconstructionGlobalHealth& value) {
  json = Json::object();
  json["overallHealthScore"] = value.overallHealthScore;
  json["registeredImageCount"] = value.registeredImageCount;
  json["sparsePointCount"] = value.sparsePointCount;
  json["observationCount"] = value.observationCount;
  json["averageObservationsPerImage"] = value.averageObservationsPerImage;
  json["medianObservationsPerImage"] = value.medianObservationsPerImage;
  json["meanTrackLength"] = value.meanTrackLength;
  json["medianTrackLength"] = value.medianTrackLength;
  json["meanReprojectionError"] = value.meanReprojectionError;
  json["p90ReprojectionError"] = value.p90ReprojectionError;
  json["p95ReprojectionError"] = value.p95ReprojectionError;
  json["strongGraphComponentCount"] = value.strongGraphComponentCount;
  json["largestStrongComponentImageCount"] = value.largestStrongComponentImageCount;
  json["largestStrongComponentRatio"] = value.largestStrongComponentRatio;
  putOptional(json, "largestStrongComponentImageNames", value.largestStrongComponentImageNames);
  json["fragileConnectionCount"] = value.fragileConnectionCount;
  json["bridgeImageCount"] = value.bridgeImageCount;
  json["poseJumpCount"] = value.poseJumpCount;
  putOptional(json, "lowParallaxScore", value.lowParallaxScore);
  json["reasonCodes"] = reasonCodesJson(value.reasonCodes);
}

void from_json(const Json& json, ReconstructionGlobalHealth& value) {
  requireObject(json, "global health");
  value.overallHealthScore = requireMember<double>(json, "overallHealthScore");
  value.registeredImageCount = requireMember<std::int64_t>(json, "registeredImageCount");
  value.sparsePointCount = requireMember<std::int64_t>(json, "sparsePointCount");
  value.observationCount = requireMember<std::int64_t>(json, "observationCount");
  value.averageObservationsPerImage = requireMember<double>(json, "averageObservationsPerImage");
  value.medianObservationsPerImage = requireMember<double>(json, "medianObservationsPerImage");
  value.meanTrackLength = requireMember<double>(json, "meanTrackLength");
  value.medianTrackLength = requireMember<double>(json, "medianTrackLength");
  value.meanReprojectionError = requireMember<double>(json, "meanReprojectionError");
  value.p90ReprojectionError = requireMember<double>(json, "p90ReprojectionError");
  value.p95ReprojectionError = requireMember<double>(json, "p95ReprojectionError");
  value.strongGraphComponentCount = requireMember<std::int64_t>(json, "strongGraphComponentCount");
  value.largestStrongComponentImageCount =
      requireMember<std::int64_t>(json, "largestStrongComponentImageCount");
  value.largestStrongComponentRatio = requireMember<double>(json, "largestStrongComponentRatio");
  value.largestStrongComponentImageNames.reset();
  if (optionalMember<Json>(json, "largestStrongComponentImageNames"))
    value.largestStrongComponentImageNames = decodeArray<std::string>(json, "largestStrongComponentImageNames");
  value.fragileConnectionCount = requireMember<std::int64_t>(json, "fragileConnectionCount");
  value.bridgeImageCount = requireMember<std::int64_t>(json, "bridgeImageCount");
  value.poseJumpCount = requireMember<std::int64_t>(json, "poseJumpCount");
  value.lowParallaxScore = optionalMember<double>(json, "lowParallaxScore");
  value.reasonCodes = decodeReasonCodes(json, "reasonCodes");
}

void to_json(Json& json, const ReconstructionImageHealth& value) {
  json = Json::object();
  json["imageID"] = value.imageID;
  json["imageName"] = value.imageName;
  json["cameraID"] = value.cameraID;
  json["registeredIndex"] = value.registeredIndex;
  json["featureCount"] = value.featureCount;
  json["triangulatedObservationCount"] = value.triangulatedObservationCount;
  json["triangulationRatio"] = value.triangulationRatio;
  putOptional(json, "meanReprojectionError", value.meanReprojectionError);
  putOptional(json, "meanTrackLength", value.meanTrackLength);
  putOptional(json, "spatialCoverage", value.spatialCoverage);
  json["neighborCount"] = value.neighborCount;
  json["strongNeighborCount"] = value.strongNeighborCount;
  json["isBridge"] = value.isBridge;
  putOptional(json, "poseJumpFromPrevious", value.poseJumpFromPrevious);
  putOptional(json, "poseJumpToNext", value.poseJumpToNext);
  json["healthScore"] = value.healthScore;
  json["reasonCodes"] = reasonCodesJson(value.reasonCodes);
}

void from_json(const Json& json, ReconstructionImageHealth& value) {
  requireObject(json, "image health");
  value.imageID = requireMember<std::int64_t>(json, "imageID");
  value.imageName = requireMember<std::string>(json, "imageName");
  value.cameraID = requireMember<std::int64_t>(json, "cameraID");
  value.registeredIndex = requireMember<std::int64_t>(json, "registeredIndex");
  value.featureCount = requireMember<std::int64_t>(json, "featureCount");
  value.triangulatedObservationCount =
      requireMember<std::int64_t>(json, "triangulatedObservationCount");
  value.triangulationRatio = requireMember<double>(json, "triangulationRatio");
  value.meanReprojectionError = optionalMember<double>(json, "meanReprojectionError");
  value.meanTrackLength = optionalMember<double>(json, "meanTrackLength");
  value.spatialCoverage = optionalMember<double>(json, "spatialCoverage");
  value.neighborCount = requireMember<std::int64_t>(json, "neighborCount");
  value.strongNeighborCount = requireMember<std::int64_t>(json, "strongNeighborCount");
  value.isBridge = requireMember<bool>(json, "isBridge");
  value.poseJumpFromPrevious = decodeOptionalRecord<ReconstructionPoseJump>(json, "poseJumpFromPrevious");
  value.poseJumpToNext = decodeOptionalRecord<ReconstructionPoseJump>(json, "poseJumpToNext");
  value.healthScore = requireMember<double>(json, "healthScore");
  value.reasonCodes = decodeReasonCodes(json, "reasonCodes");
}

void to_json(Json& json, const ReconstructionSuspiciousImage& value) {
  json = Json::object();
  json["imageID"] = value.imageID;
  json["imageName"] = value.imageName;
  json["healthScore"] = value.healthScore;
  json["reasonCodes"] = reasonCodesJson(value.reasonCodes);
}

void from_json(const Json& json, ReconstructionSuspiciousImage& value) {
  requireObject(json, "suspicious image");
  value.imageID = requireMember<std::int64_t>(json, "imageID");
  value.imageName = requireMember<std::string>(json, "imageName");
  value.healthScore = requireMember<double>(json, "healthScore");
  value.reasonCodes = decodeReasonCodes(json, "reasonCodes");
}

void to_json(Json& json, const ReconstructionGraphConnectionHealth& value) {
  json = Json::object();
  json["sourceImageID"] = value.sourceImageID;
  json["sourceImageName"] = value.sourceImageName;
  json["targetImageID"] = value.targetImageID;
  json["targetImageName"] = value.targetImageName;
  json["sharedTrackCount"] = value.sharedTrackCount;
  json["isFragile"] = value.isFragile;
  json["reasonCodes"] = reasonCodesJson(value.reasonCodes);
}

void from_json(const Json& json, ReconstructionGraphConnectionHealth& value) {
  requireObject(json, "graph connection");
  value.sourceImageID = requireMember<std::int64_t>(json, "sourceImageID");
  value.sourceImageName = requireMember<std::string>(json, "sourceImageName");
  value.targetImageID = requireMember<std::int64_t>(json, "targetImageID");
  value.targetImageName = requireMember<std::string>(json, "targetImageName");
  value.sharedTrackCount = requireMember<std::int64_t>(json, "sharedTrackCount");
  value.isFragile = requireMember<bool>(json, "isFragile");
  value.reasonCodes = decodeReasonCodes(json, "reasonCodes");
}

void to_json(Json& json, const ReconstructionBadSegment& value) {
  json = Json::object();
  json["startIndex"] = value.startIndex;
  json["endIndex"] = value.endIndex;
  json["startImageID"] = value.startImageID;
  json["startImageName"] = value.startImageName;
  json["endImageID"] = value.endImageID;
  json["endImageName"] = value.endImageName;
  json["imageCount"] = value.imageCount;
  json["averageHealthScore"] = value.averageHealthScore;
  json["reasonCodes"] = reasonCodesJson(value.reasonCodes);
  json["explanation"] = value.explanation;
}

void from_json(const Json& json, ReconstructionBadSegment& value) {
  requireObject(json, "bad segment");
  value.startIndex = requireMember<std::int64_t>(json, "startIndex");
  value.endIndex = requireMember<std::int64_t>(json, "endIndex");
  value.startImageID = requireMember<std::int64_t>(json, "startImageID");
  value.startImageName = requireMember<std::string>(json, "startImageName");
  value.endImageID = requireMember<std::int64_t>(json, "endImageID");
  value.endImageName = requireMember<std::string>(json, "endImageName");
  value.imageCount = requireMember<std::int64_t>(json, "imageCount");
  value.averageHealthScore = requireMember<double>(json, "averageHealthScore");
  value.reasonCodes = decodeReasonCodes(json, "reasonCodes");
  value.explanation = requireMember<std::string>(json, "explanation");
}

void to_json(Json& json, const ReconstructionHealthWarning& value) {
  json = Json::object();
  json["id"] = value.id;
  json["reasonCode"] = std::string(reasonCodeText(value.reasonCode));
  json["severity"] = std::string(severityText(value.severity));
  json["message"] = value.message;
  putOptional(json, "imageID", value.imageID);
}

void from_json(const Json& json, ReconstructionHealthWarning& value) {
  requireObject(json, "health warning");
  value.id = requireMember<std::string>(json, "id");
  const auto code = requireMember<std::string>(json, "reasonCode");
  const auto parsedCode = reasonCodeFromText(code);
  if (!parsedCode) throw JsonError(fmt::format("reasonCode: unknown reason code \"{}\"", code));
  value.reasonCode = *parsedCode;
  const auto severity = requireMember<std::string>(json, "severity");
  const auto parsedSeverity = severityFromText(severity);
  if (!parsedSeverity) throw JsonError(fmt::format("severity: unknown severity \"{}\"", severity));
  value.severity = *parsedSeverity;
  value.message = requireMember<std::string>(json, "message");
  value.imageID = optionalMember<std::int64_t>(json, "imageID");
}

void to_json(Json& json, const ReconstructionHealthReport& value) {
  json = Json::object();
  json["schemaVersion"] = value.schemaVersion;
  json["generatedAt"] = formatIsoDate(value.generatedAt);
  json["sourceModelPath"] = value.sourceModelPath;
  json["global"] = value.global;
  json["images"] = value.images;
  json["suspiciousImages"] = value.suspiciousImages;
  json["fragileConnections"] = value.fragileConnections;
  json["badSegments"] = value.badSegments;
  json["warnings"] = value.warnings;
}

void from_json(const Json& json, ReconstructionHealthReport& value) {
  requireObject(json, "health report");
  value.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion");
  value.generatedAt = requireMember<Timestamp>(json, "generatedAt");
  value.sourceModelPath = requireMember<std::string>(json, "sourceModelPath");
  value.global = json_coding::decodeRecord<ReconstructionGlobalHealth>(json, "global");
  value.images = decodeArray<ReconstructionImageHealth>(json, "images");
  value.suspiciousImages = decodeArray<ReconstructionSuspiciousImage>(json, "suspiciousImages");
  value.fragileConnections =
      decodeArray<ReconstructionGraphConnectionHealth>(json, "fragileConnections");
  value.badSegments = decodeArray<ReconstructionBadSegment>(json, "badSegments");
  value.warnings = decodeArray<ReconstructionHealthWarning>(json, "warnings");
}

std::string escapeJsonSlashes(std::string encoded) {
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 16);
  for (const char c : encoded) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string encodeHealthReportFile(const ReconstructionHealthReport& report) {
  const Json json = report;
  return escapeJsonSlashes(encodeJson(json, JsonStyle::pretty));
}

ReconstructionHealthReport decodeHealthReportFile(std::string_view text) {
  return parseJson(text, "reconstruction-health.json").get<ReconstructionHealthReport>();
}

std::string makePerImageHealthCSV(const ReconstructionHealthReport& report) {
  std::string csv =
      "image_id,image_name,registered_index,health_score,reason_codes,feature_count,"
      "triangulated_observation_count,triangulation_ratio,spatial_coverage,"
      "mean_reprojection_error,mean_track_length,neighbor_count,strong_neighbor_count,is_bridge,"
      "pose_jump_from_previous,pose_jump_to_next\n";
  for (const auto& image : report.images) {
    std::string codes;
    for (const auto code : image.reasonCodes) {
      if (!codes.empty()) codes += '|';
      codes += reasonCodeText(code);
    }
    csv += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", image.imageID,
                       csvCell(image.imageName), image.registeredIndex,
                       formatFixed(image.healthScore, 6), csvCell(codes), image.featureCount,
                       image.triangulatedObservationCount, formatFixed(image.triangulationRatio, 6),
                       optionalFixed(image.spatialCoverage), optionalFixed(image.meanReprojectionError),
                       optionalFixed(image.meanTrackLength), image.neighborCount,
                       image.strongNeighborCount, image.isBridge ? "true" : "false",
                       image.poseJumpFromPrevious ? "true" : "false",
                       image.poseJumpToNext ? "true" : "false");
  }
  return csv;
}

}  // namespace ot
