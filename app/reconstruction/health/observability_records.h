/*
 * Data moves through these types in one direction. Stages, planned pairs and calibration counts
 * collect in a ReconstructionTelemetrySnapshot, and the analyzer joins that snapshot with the pair
 * rows of the reconstruction database. The result is one ReconstructionObservabilityReport, which
 * nests the graph, track, resource and localization records and is what gets encoded to disk. An
 * optional member means "not measured", which is different from a measured zero, and the defaulted
 * equality operators compare records member by member.
 */
#pragma once
// What a candidate reconstruction did, stage by stage, and what its pair graph looks like: the
// records of the run telemetry and of "reconstruction-observability.json". Plain values, copied
// between tasks. JSON coding follows nlohmann's ADL convention; decoding is strict (missing or
// mistyped member, unknown failure surface -> ot::JsonError); absent optionals are left out.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/enum_names.h"
#include "app/common/stored_json.h"

namespace ot {

// Each field is optional on its own, so a snapshot can exist while some of its figures are
// unknown. The resource summary reads only sizeBytes, and treats a missing snapshot differently
// from a snapshot without a size.
struct ReconstructionDatabaseSnapshot {
  std::optional<std::int64_t> sizeBytes;
  std::optional<std::int64_t> imageCount;
  std::optional<std::int64_t> matchedPairCount;
  std::optional<std::int64_t> verifiedPairCount;
  bool operator==(const ReconstructionDatabaseSnapshot&) const = default;
};

// One step of the run. Several observations may share a stage value; their durations are then
// added together in the resource summary.
struct ReconstructionStageObservation {
  std::string command;  // tool subcommand, or an internal step such as "stage_input_images"
  std::string detail;   // the progress title shown for the step
  std::string stage;    // a process stage raw value: "photos", "features", ..., "issue"
  Timestamp startedAt{};
  double durationSeconds = 0;
  std::optional<std::int64_t> peakMemoryBytes;  // absent without a tool process
  // When this is absent but databaseAfter has a size, the step is taken to have started without a
  // database, and the initial size becomes 0.
  std::optional<ReconstructionDatabaseSnapshot> databaseBefore;
  std::optional<ReconstructionDatabaseSnapshot> databaseAfter;
  std::string thermalStateAtStart;  // "nominal", "fair", "serious", "critical" or "unknown"
  std::string thermalStateAtEnd;
  bool succeeded = false;
  bool operator==(const ReconstructionStageObservation&) const = default;
};

// Equality covers direction and reason, so A to B and B to A are different values here. The
// analyzer merges both directions, and collects the reasons, when it indexes the plan by pairKey.
struct ReconstructionPlannedPairEvidence {
  std::string sourceName;
  std::string targetName;
  std::string reason;  // "TEMPORAL", "VISUAL_LOOP", "EXHAUSTIVE", ...
  bool operator==(const ReconstructionPlannedPairEvidence&) const = default;
};

// Lets planned pairs be keys in unordered containers. It must agree with the equality above: two
// equal pairs have to give the same hash.
struct ReconstructionPlannedPairEvidenceHash {
  std::size_t operator()(const ReconstructionPlannedPairEvidence& pair) const noexcept;
};

// Counters start at zero, so a run without calibration is reported as zeros and not as absent
// values.
struct ReconstructionCalibrationSummary {
  std::int64_t runCount = 0;
  std::int64_t upgradedPairCount = 0;
  std::int64_t rejectedCameraCount = 0;
  std::int64_t invalidPairCount = 0;
  std::int64_t examinedPairCount = 0;
  std::int64_t reestimatedPairCount = 0;
  bool operator==(const ReconstructionCalibrationSummary&) const = default;
};

// In memory only; its stages and calibration reach the report.
struct ReconstructionTelemetrySnapshot {
  // Start of the total wall time, which ends at the moment the report is generated. Waiting
  // between stages is therefore included.
  Timestamp startedAt{};
  // May hold the same pair more than once, under different reasons or in both directions; the
  // report's planned count is the number of distinct unordered pairs.
  std::vector<ReconstructionPlannedPairEvidence> plannedPairs;
  std::vector<ReconstructionStageObservation> stages;
  ReconstructionCalibrationSummary calibration;
  bool operator==(const ReconstructionTelemetrySnapshot&) const = default;
};

// The part of the run that most likely caused a poor result. localizeFailure tests these in its
// own order, which is not the order of declaration, and returns the first one that fits.
enum class ReconstructionFailureSurface {
  none,
  pairPlanning,
  matchingYield,
  graphConnectivity,
  nonlocalEdgeRisk,
  frameSupport,
  mappingOrPose,
  undetermined,
};

// The names stand in the order of the enumerators, eight for eight. A new surface needs its name
// at the same position and a larger array size.
template <>
struct EnumNames<ReconstructionFailureSurface> {
  static constexpr std::string_view typeName = "failure surface";
  static constexpr std::array<std::string_view, 8> names{
      "none",         "pairPlanning", "matchingYield", "graphConnectivity", "nonlocalEdgeRisk", "frameSupport",
      "mappingOrPose", "undetermined"};
};

std::string_view failureSurfaceText(ReconstructionFailureSurface surface);
// Gives an optional because the text may name no known surface.
std::optional<ReconstructionFailureSurface> failureSurfaceFromText(std::string_view text);

struct ReconstructionFailureLocalization {
  // Stays undetermined until a rule has chosen something, so an unfilled record does not claim
  // that the run was healthy.
  ReconstructionFailureSurface likelySurface = ReconstructionFailureSurface::undetermined;
  std::vector<std::string> reasonCodes;
  bool operator==(const ReconstructionFailureLocalization&) const = default;
};

// One image pair kept as evidence, with the figures that place it in the graph.
struct ReconstructionGraphEdgeEvidence {
  std::string sourceName;
  std::string targetName;
  // Distance between the two images in graph order: positions 4 and 19 give 15.
  std::int64_t orderGap = 0;
  std::int64_t inlierCount = 0;
  // Images verified against both ends. Zero means that no triangle backs this edge.
  std::int64_t sharedNeighborCount = 0;
  bool operator==(const ReconstructionGraphEdgeEvidence&) const = default;
};

// Identity: name.
struct ReconstructionTemporalEdgeBucket {
  std::string name;
  // Both limits are inclusive.
  std::int64_t minimumOrderGap = 0;
  std::optional<std::int64_t> maximumOrderGap;  // absent for an open-ended bucket
  std::int64_t verifiedPairCount = 0;
  std::int64_t verifiedInlierCount = 0;
  bool operator==(const ReconstructionTemporalEdgeBucket&) const = default;
};

// Identity: imageName.
struct ReconstructionImageGraphSupport {
  std::string imageName;
  std::int64_t order = 0;
  std::int64_t matchedDegree = 0;
  std::int64_t verifiedDegree = 0;
  std::int64_t verifiedInlierCount = 0;
  // Index into the components sorted by size, so 0 is the largest one. An image without verified
  // pairs forms a component of its own.
  std::optional<std::int64_t> componentIndex;
  // True if removing this image would split its component.
  bool isArticulation = false;
  bool operator==(const ReconstructionImageGraphSupport&) const = default;
};

// The counts cover the whole graph, while the two edge lists are cut to a fixed length. Use the
// counts for totals, not the list sizes.
struct ReconstructionVerifiedGraphSummary {
  std::int64_t componentCount = 0;
  std::int64_t largestComponentImageCount = 0;
  std::int64_t bridgeCount = 0;
  std::vector<std::string> articulationImageNames;
  std::int64_t missingAdjacentPairCount = 0;
  // Longest run of consecutive neighbours in image order without a verified pair. Verified 0-1 and
  // 4-5 among six images leave a run of three: 1-2, 2-3 and 3-4.
  std::int64_t longestMissingAdjacentSpan = 0;
  std::int64_t unsupportedNonlocalPairCount = 0;
  std::vector<ReconstructionGraphEdgeEvidence> bridgeEdges;
  std::vector<ReconstructionGraphEdgeEvidence> unsupportedNonlocalEdges;
  std::vector<ReconstructionTemporalEdgeBucket> temporalEdgeDistribution;
  std::vector<ReconstructionImageGraphSupport> images;
  bool operator==(const ReconstructionVerifiedGraphSummary&) const = default;
};

// Copied from the health report; every member stays absent when there is none.
struct ReconstructionTrackSupportSummary {
  std::optional<std::int64_t> registeredImageCount;
  std::optional<std::int64_t> observationCount;
  std::optional<double> meanTrackLength;
  std::optional<double> medianTrackLength;
  std::optional<std::int64_t> suspiciousImageCount;
  bool operator==(const ReconstructionTrackSupportSummary&) const = default;
};

struct ReconstructionObservabilityResourceSummary {
  double totalWallTimeSeconds = 0;
  // Keyed by stage value, not by command.
  std::map<std::string, double> stageWallTimeSeconds;
  std::optional<std::int64_t> peakMemoryBytes;
  std::optional<std::int64_t> initialDatabaseSizeBytes;
  std::optional<std::int64_t> finalDatabaseSizeBytes;
  // Final minus initial size, present only if both are known. It is negative when the database
  // shrank.
  std::optional<std::int64_t> databaseGrowthBytes;
  std::string maximumThermalState = "unknown";
  bool operator==(const ReconstructionObservabilityResourceSummary&) const = default;
};

struct ReconstructionObservabilityReport {
  std::int64_t schemaVersion = 1;
  Timestamp generatedAt{};
  std::optional<std::string> candidateID;
  std::int64_t imageCount = 0;
  // Distinct unordered pairs, however many reasons each one has.
  std::int64_t plannedPairCount = 0;
  std::int64_t matchedPairCount = 0;
  std::int64_t verifiedPairCount = 0;
  // Unplanned verified pairs are part of the numerator, so the ratio can exceed 1; 30 verified for
  // 40 planned gives 0.75.
  std::optional<double> pairYieldRatio;  // absent when nothing was planned
  // A pair planned for two reasons counts under both, so these values can add up to more than
  // plannedPairCount. The same holds for the two maps below.
  std::map<std::string, std::int64_t> plannedPairCountByReason;
  std::map<std::string, std::int64_t> matchedPairCountByReason;
  std::map<std::string, std::int64_t> verifiedPairCountByReason;
  // These pairs also appear under "UNPLANNED" in the matched map.
  std::int64_t unplannedMatchedPairCount = 0;
  std::int64_t unplannedVerifiedPairCount = 0;
  ReconstructionVerifiedGraphSummary graph;
  ReconstructionTrackSupportSummary tracks;
  ReconstructionCalibrationSummary calibration;
  ReconstructionObservabilityResourceSummary resources;
  std::vector<ReconstructionStageObservation> stages;
  ReconstructionFailureLocalization localization;
  bool operator==(const ReconstructionObservabilityReport&) const = default;
};

// The overloads are found by argument-dependent lookup, so they must stay in the namespace of the
// records. A new member has to be added to both directions.
void to_json(Json& json, const ReconstructionDatabaseSnapshot& value);
void from_json(const Json& json, ReconstructionDatabaseSnapshot& value);
void to_json(Json& json, const ReconstructionStageObservation& value);
void from_json(const Json& json, ReconstructionStageObservation& value);
void to_json(Json& json, const ReconstructionPlannedPairEvidence& value);
void from_json(const Json& json, ReconstructionPlannedPairEvidence& value);
void to_json(Json& json, const ReconstructionCalibrationSummary& value);
void from_json(const Json& json, ReconstructionCalibrationSummary& value);
void to_json(Json& json, const ReconstructionFailureLocalization& value);
void from_json(const Json& json, ReconstructionFailureLocalization& value);
void to_json(Json& json, const ReconstructionGraphEdgeEvidence& value);
void from_json(const Json& json, ReconstructionGraphEdgeEvidence& value);
void to_json(Json& json, const ReconstructionTemporalEdgeBucket& value);
void from_json(const Json& json, ReconstructionTemporalEdgeBucket& value);
void to_json(Json& json, const ReconstructionImageGraphSupport& value);
void from_json(const Json& json, ReconstructionImageGraphSupport& value);
void to_json(Json& json, const ReconstructionVerifiedGraphSummary& value);
void from_json(const Json& json, ReconstructionVerifiedGraphSummary& value);
void to_json(Json& json, const ReconstructionTrackSupportSummary& value);
void from_json(const Json& json, ReconstructionTrackSupportSummary& value);
void to_json(Json& json, const ReconstructionObservabilityResourceSummary& value);
void from_json(const Json& json, ReconstructionObservabilityResourceSummary& value);
void to_json(Json& json, const ReconstructionObservabilityReport& value);
void from_json(const Json& json, ReconstructionObservabilityReport& value);

// Pretty-printed, sorted member names, slashes escaped. Throws JsonError for a non-finite number.
std::string encodeObservabilityReportFile(const ReconstructionObservabilityReport& report);
ReconstructionObservabilityReport decodeObservabilityReportFile(std::string_view text);

// Creates `folder` (the "observability" folder itself) and replaces
// "reconstruction-observability.json" in it atomically. The report is encoded before anything
// is written. Throws std::filesystem::filesystem_error, JsonError or std::system_error.
void writeObservabilityReport(const ReconstructionObservabilityReport& report, const std::filesystem::path& folder);

// "<folder>/observability/reconstruction-observability.json"; creates nothing.
std::filesystem::path observabilityReportURL(const std::filesystem::path& folder);

}  // namespace ot
