#include "app/reconstruction/health/observability_records.h"

#include <array>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/json_coding.h"

namespace ot {
namespace {

using json_coding::decodeArray;
using json_coding::decodeOptionalRecord;
using json_coding::decodeRecord;
using json_coding::putOptional;

constexpr std::array<std::string_view, 8> kSurfaceTexts = {
    "none", "pairPlanning", "matchingYield", "graphConnectivity", "nonlocalEdgeRisk", "frameSupport",
    "mappingOrPose", "undetermined",
};

template <typename V>
std::map<std::string, V> decodeMap(const Json& object, std::string_view key) {
  const auto& member = requireMember<Json>(object, key);
  requireObject(member, key);
  std::map<std::string, V> map;
  for (const auto& [name, value] : member.items())
    map.emplace(name, decodeValue<V>(value, fmt::format("{}.{}", key, name)));
  return map;
}

}  // namespace

std::size_t ReconstructionPlannedPairEvidenceHash::operator()(const ReconstructionPlannedPairEvidence& pair) const noexcept {
  std::size_t seed = 0;
  for (const auto* text : {&pair.sourceName, &pair.targetName, &pair.reason})
    seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::string_view failureSurfaceText(ReconstructionFailureSurface surface) {
  return kSurfaceTexts.at(static_cast<std::size_t>(surface));
}

std::optional<ReconstructionFailureSurface> failureSurfaceFromText(std::string_view text) {
  for (std::size_t i = 0; i < kSurfaceTexts.size(); ++i)
    if (kSurfaceTexts[i] == text) return static_cast<ReconstructionFailureSurface>(i);
  return std::nullopt;
}

void to_json(Json& json, const ReconstructionDatabaseSnapshot& value) {
  json = Json::object();
  putOptional(json, "sizeBytes", value.sizeBytes);
  putOptional(json, "imageCount", value.imageCount);
  putOptional(json, "matchedPairCount", value.matchedPairCount);
  putOptional(json, "verifiedPairCount", value.verifiedPairCount);
}

void from_json(const Json& json, ReconstructionDatabaseSnapshot& value) {
  requireObject(json, "database snapshot");
  value.sizeBytes = optionalMember<std::int64_t>(json, "sizeBytes");
  value.imageCount = optionalMember<std::int64_t>(json, "imageCount");
  value.matchedPairCount = optionalMember<std::int64_t>(json, "matchedPairCount");
  value.verifiedPairCount = optionalMember<std::int64_t>(json, "verifiedPairCount");
}

void to_json(Json& json, const ReconstructionStageObservation& value) {
  json = Json::object();
  json["command"] = value.command;
  json["detail"] = value.detail;
  json["stage"] = value.stage;
  json["startedAt"] = formatIsoDate(value.startedAt);
  json["durationSeconds"] = value.durationSeconds;
  putOptional(json, "peakMemoryBytes", value.peakMemoryBytes);
  putOptional(json, "databaseBefore", value.databaseBefore);
  putOptional(json, "databaseAfter", value.databaseAfter);
  json["thermalStateAtStart"] = value.thermalStateAtStart;
  json["thermalStateAtEnd"] = value.thermalStateAtEnd;
  json["succeeded"] = value.succeeded;
}

void from_json(const Json& json, ReconstructionStageObservation& value) {
  requireObject(json, "stage observation");
  value.command = requireMember<std::string>(json, "command");
  value.detail = requireMember<std::string>(json, "detail");
  value.stage = requireMember<std::string>(json, "stage");
  value.startedAt = requireMember<Timestamp>(json, "startedAt");
  value.durationSeconds = requireMember<double>(json, "durationSeconds");
  value.peakMemoryBytes = optionalMember<std::int64_t>(json, "peakMemoryBytes");
  value.databaseBefore = decodeOptionalRecord<ReconstructionDatabaseSnapshot>(json, "databaseBefore");
  value.databaseAfter = decodeOptionalRecord<ReconstructionDatabaseSnapshot>(json, "databaseAfter");
  value.thermalStateAtStart = requireMember<std::string>(json, "thermalStateAtStart");
  value.thermalStateAtEnd = requireMember<std::string>(json, "thermalStateAtEnd");
  value.succeeded = requireMember<bool>(json, "succeeded");
}

void to_json(Json& json, const ReconstructionPlannedPairEvidence& value) {
  json = Json::object();
  json["sourceName"] = value.sourceName;
  json["targetName"] = value.targetName;
  json["reason"] = value.reason;
}

void from_json(const Json& json, ReconstructionPlannedPairEvidence& value) {
  requireObject(json, "planned pair");
  value.sourceName = requireMember<std::string>(json, "sourceName");
  value.targetName = requireMember<std::string>(json, "targetName");
  value.reason = requireMember<std::string>(json, "reason");
}

void to_json(Json& json, const ReconstructionCalibrationSummary& value) {
  json = Json::object();
  json["runCount"] = value.runCount;
  json["upgradedPairCount"] = value.upgradedPairCount;
  json["rejectedCameraCount"] = value.rejectedCameraCount;
  json["invalidPairCount"] = value.invalidPairCount;
  json["examinedPairCount"] = value.examinedPairCount;
  json["reestimatedPairCount"] = value.reestimatedPairCount;
}

void from_json(const Json& json, ReconstructionCalibrationSummary& value) {
  requireObject(json, "calibration summary");
  value.runCount = requireMember<std::int64_t>(json, "runCount");
  value.upgradedPairCount = requireMember<std::int64_t>(json, "upgradedPairCount");
  value.rejectedCameraCount = requireMember<std::int64_t>(json, "rejectedCameraCount");
  value.invalidPairCount = requireMember<std::int64_t>(json, "invalidPairCount");
  value.examinedPairCount = requireMember<std::int64_t>(json, "examinedPairCount");
  value.reestimatedPairCount = requireMember<std::int64_t>(json, "reestimatedPairCount");
}

void to_json(Json& json, const ReconstructionFailureLocalization& value) {
  json = Json::object();
  json["likelySurface"] = std::string(failureSurfaceText(value.likelySurface));
  json["reasonCodes"] = value.reasonCodes;
}

void from_json(const Json& json, ReconstructionFailureLocalization& value) {
  requireObject(json, "failure localization");
  const auto text = requireMember<std::string>(json, "likelySurface");
  const auto surface = failureSurfaceFromText(text);
  if (!surface) throw JsonError(fmt::format("likelySurface: unknown failure surface \"{}\"", text));
  value.likelySurface = *surface;
  value.reasonCodes = decodeArray<std::string>(json, "reasonCodes");
}

void to_json(Json& json, const ReconstructionGraphEdgeEvidence& value) {
  json = Json::object();
  json["sourceName"] = value.sourceName;
  json["targetName"] = value.targetName;
  json["orderGap"] = value.orderGap;
  json["inlierCount"] = value.inlierCount;
  json["sharedNeighborCount"] = value.sharedNeighborCount;
}

void from_json(const Json& json, ReconstructionGraphEdgeEvidence& value) {
  requireObject(json, "graph edge");
  value.sourceName = requireMember<std::string>(json, "sourceName");
  value.targetName = requireMember<std::string>(json, "targetName");
  value.orderGap = requireMember<std::int64_t>(json, "orderGap");
  value.inlierCount = requireMember<std::int64_t>(json, "inlierCount");
  value.sharedNeighborCount = requireMember<std::int64_t>(json, "sharedNeighborCount");
}

void to_json(Json& json, const ReconstructionTemporalEdgeBucket& value) {
  json = Json::object();
  json["name"] = value.name;
  json["minimumOrderGap"] = value.minimumOrderGap;
  putOptional(json, "maximumOrderGap", value.maximumOrderGap);
  json["verifiedPairCount"] = value.verifiedPairCount;
  json["verifiedInlierCount"] = value.verifiedInlierCount;
}

void from_json(const Json& json, ReconstructionTemporalEdgeBucket& value) {
  requireObject(json, "temporal edge bucket");
  value.name = requireMember<std::string>(json, "name");
  value.minimumOrderGap = requireMember<std::int64_t>(json, "minimumOrderGap");
  value.maximumOrderGap = optionalMember<std::int64_t>(json, "maximumOrderGap");
  value.verifiedPairCount = requireMember<std::int64_t>(json, "verifiedPairCount");
  value.verifiedInlierCount = requireMember<std::int64_t>(json, "verifiedInlierCount");
}

void to_json(Json& json, const ReconstructionImageGraphSupport& value) {
  json = Json::object();
  json["imageName"] = value.imageName;
  json["order"] = value.order;
  json["matchedDegree"] = value.matchedDegree;
  json["verifiedDegree"] = value.verifiedDegree;
  json["verifiedInlierCount"] = value.verifiedInlierCount;
  putOptional(json, "componentIndex", value.componentIndex);
  json["isArticulation"] = value.isArticulation;
}

void from_json(const Json& json, ReconstructionImageGraphSupport& value) {
  requireObject(json, "image graph support");
  value.imageName = requireMember<std::string>(json, "imageName");
  value.order = requireMember<std::int64_t>(json, "order");
  value.matchedDegree = requireMember<std::int64_t>(json, "matchedDegree");
  value.verifiedDegree = requireMember<std::int64_t>(json, "verifiedDegree");
  value.verifiedInlierCount = requireMember<std::int64_t>(json, "verifiedInlierCount");
  value.componentIndex = optionalMember<std::int64_t>(json, "componentIndex");
  value.isArticulation = requireMember<bool>(json, "isArticulation");
}

void to_json(Json& json, const ReconstructionVerifiedGraphSummary& value) {
  json = Json::object();
  json["componentCount"] = value.componentCount;
  json["largestComponentImageCount"] = value.largestComponentImageCount;
  json["bridgeCount"] = value.bridgeCount;
  json["articulationImageNames"] = value.articulationImageNames;
  json["missingAdjacentPairCount"] = value.missingAdjacentPairCount;
  json["longestMissingAdjacentSpan"] = value.longestMissingAdjacentSpan;
  json["unsupportedNonlocalPairCount"] = value.unsupportedNonlocalPairCount;
  json["bridgeEdges"] = value.bridgeEdges;
  json["unsupportedNonlocalEdges"] = value.unsupportedNonlocalEdges;
  json["temporalEdgeDistribution"] = value.temporalEdgeDistribution;
  json["images"] = value.images;
}

void from_json(const Json& json, ReconstructionVerifiedGraphSummary& value) {
  requireObject(json, "verified graph summary");
  value.componentCount = requireMember<std::int64_t>(json, "componentCount");
  value.largestComponentImageCount = requireMember<std::int64_t>(json, "largestComponentImageCount");
  value.bridgeCount = requireMember<std::int64_t>(json, "bridgeCount");
  value.articulationImageNames = decodeArray<std::string>(json, "articulationImageNames");
  value.missingAdjacentPairCount = requireMember<std::int64_t>(json, "missingAdjacentPairCount");
  value.longestMissingAdjacentSpan = requireMember<std::int64_t>(json, "longestMissingAdjacentSpan");
  value.unsupportedNonlocalPairCount = requireMember<std::int64_t>(json, "unsupportedNonlocalPairCount");
  value.bridgeEdges = decodeArray<ReconstructionGraphEdgeEvidence>(json, "bridgeEdges");
  value.unsupportedNonlocalEdges = decodeArray<ReconstructionGraphEdgeEvidence>(json, "unsupportedNonlocalEdges");
  value.temporalEdgeDistribution = decodeArray<ReconstructionTemporalEdgeBucket>(json, "temporalEdgeDistribution");
  value.images = decodeArray<ReconstructionImageGraphSupport>(json, "images");
}

void to_json(Json& json, const ReconstructionTrackSupportSummary& value) {
  json = Json::object();
  putOptional(json, "registeredImageCount", value.registeredImageCount);
  putOptional(json, "observationCount", value.observationCount);
  putOptional(json, "meanTrackLength", value.meanTrackLength);
  putOptional(json, "medianTrackLength", value.medianTrackLength);
  putOptional(json, "suspiciousImageCount", value.suspiciousImageCount);
}

void from_json(const Json& json, ReconstructionTrackSupportSummary& value) {
  requireObject(json, "track support summary");
  value.registeredImageCount = optionalMember<std::int64_t>(json, "registeredImageCount");
  value.observationCount = optionalMember<std::int64_t>(json, "observationCount");
  value.meanTrackLength = optionalMember<double>(json, "meanTrackLength");
  value.medianTrackLength = optionalMember<double>(json, "medianTrackLength");
  value.suspiciousImageCount = optionalMember<std::int64_t>(json, "suspiciousImageCount");
}

void to_json(Json& json, const ReconstructionObservabilityResourceSummary& value) {
  json = Json::object();
  json["totalWallTimeSeconds"] = value.totalWallTimeSeconds;
  json["stageWallTimeSeconds"] = Json::object();
  for (const auto& [stage, seconds] : value.stageWallTimeSeconds) json["stageWallTimeSeconds"][stage] = seconds;
  putOptional(json, "peakMemoryBytes", value.peakMemoryBytes);
  putOptional(json, "initialDatabaseSizeBytes", value.initialDatabaseSizeBytes);
  putOptional(json, "finalDatabaseSizeBytes", value.finalDatabaseSizeBytes);
  putOptional(json, "databaseGrowthBytes", value.databaseGrowthBytes);
  json["maximumThermalState"] = value.maximumThermalState;
}

void from_json(const Json& json, ReconstructionObservabilityResourceSummary& value) {
  requireObject(json, "resource summary");
  value.totalWallTimeSeconds = requireMember<double>(json, "totalWallTimeSeconds");
  value.stageWallTimeSeconds = decodeMap<double>(json, "stageWallTimeSeconds");
  value.peakMemoryBytes = optionalMember<std::int64_t>(json, "peakMemoryBytes");
  value.initialDatabaseSizeBytes = optionalMember<std::int64_t>(json, "initialDatabaseSizeBytes");
  value.finalDatabaseSizeBytes = optionalMember<std::int64_t>(json, "finalDatabaseSizeBytes");
  value.databaseGrowthBytes = optionalMember<std::int64_t>(json, "databaseGrowthBytes");
  value.maximumThermalState = requireMember<std::string>(json, "maximumThermalState");
}

void to_json(Json& json, const ReconstructionObservabilityReport& value) {
  const auto counts = [](const std::map<std::string, std::int64_t>& map) {
    Json object = Json::object();
    for (const auto& [reason, count] : map) object[reason] = count;
    return object;
  };
  json = Json::object();
  json["schemaVersion"] = value.schemaVersion;
  json["generatedAt"] = formatIsoDate(value.generatedAt);
  putOptional(json, "candidateID", value.candidateID);
  json["imageCount"] = value.imageCount;
  json["plannedPairCount"] = value.plannedPairCount;
  json["matchedPairCount"] = value.matchedPairCount;
  json["verifiedPairCount"] = value.verifiedPairCount;
  putOptional(json, "pairYieldRatio", value.pairYieldRatio);
  json["plannedPairCountByReason"] = counts(value.plannedPairCountByReason);
  json["matchedPairCountByReason"] = counts(value.matchedPairCountByReason);
  json["verifiedPairCountByReason"] = counts(value.verifiedPairCountByReason);
  json["unplannedMatchedPairCount"] = value.unplannedMatchedPairCount;
  json["unplannedVerifiedPairCount"] = value.unplannedVerifiedPairCount;
  json["graph"] = value.graph;
  json["tracks"] = value.tracks;
  json["calibration"] = value.calibration;
  json["resources"] = value.resources;
  json["stages"] = value.stages;
  json["localization"] = value.localization;
}

void from_json(const Json& json, ReconstructionObservabilityReport& value) {
  requireObject(json, "observability report");
  value.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion");
  value.generatedAt = requireMember<Timestamp>(json, "generatedAt");
  value.candidateID = optionalMember<std::string>(json, "candidateID");
  value.imageCount = requireMember<std::int64_t>(json, "imageCount");
  value.plannedPairCount = requireMember<std::int64_t>(json, "plannedPairCount");
  value.matchedPairCount = requireMember<std::int64_t>(json, "matchedPairCount");
  value.verifiedPairCount = requireMember<std::int64_t>(json, "verifiedPairCount");
  value.pairYieldRatio = optionalMember<double>(json, "pairYieldRatio");
  value.plannedPairCountByReason = decodeMap<std::int64_t>(json, "plannedPairCountByReason");
  value.matchedPairCountByReason = decodeMap<std::int64_t>(json, "matchedPairCountByReason");
  value.verifiedPairCountByReason = decodeMap<std::int64_t>(json, "verifiedPairCountByReason");
  value.unplannedMatchedPairCount = requireMember<std::int64_t>(json, "unplannedMatchedPairCount");
  value.unplannedVerifiedPairCount = requireMember<std::int64_t>(json, "unplannedVerifiedPairCount");
  value.graph = decodeRecord<ReconstructionVerifiedGraphSummary>(json, "graph");
  value.tracks = decodeRecord<ReconstructionTrackSupportSummary>(json, "tracks");
  value.calibration = decodeRecord<ReconstructionCalibrationSummary>(json, "calibration");
  value.resources = decodeRecord<ReconstructionObservabilityResourceSummary>(json, "resources");
  value.stages = decodeArray<ReconstructionStageObservation>(json, "stages");
  value.localization = decodeRecord<ReconstructionFailureLocalization>(json, "localization");
}

std::string encodeObservabilityReportFile(const ReconstructionObservabilityReport& report) {
  const Json json = report;
  return escapeJsonSlashes(encodeJson(json, JsonStyle::pretty));
}

ReconstructionObservabilityReport decodeObservabilityReportFile(std::string_view text) {
  return parseJson(text, "reconstruction-observability.json").get<ReconstructionObservabilityReport>();
}

void writeObservabilityReport(const ReconstructionObservabilityReport& report, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto bytes = encodeObservabilityReportFile(report);
  writeFileAtomically(folder / "reconstruction-observability.json", bytes);
}

std::filesystem::path observabilityReportURL(const std::filesystem::path& folder) {
  return folder / "observability" / "reconstruction-observability.json";
}

}  // namespace ot
