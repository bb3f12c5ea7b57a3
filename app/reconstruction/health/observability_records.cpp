/*
 * Codes the observability report and its nested records as JSON, and writes the report to disk.
 * Each record has a field list that pairs JSON keys with members, followed by the macro line that
 * supplies its coding functions. Writing goes from the report to a JSON value, to pretty-printed
 * text with escaped slashes, and then to a file; decoding starts from text the caller has already
 * loaded. The slash escaping is shared with the health report, so both files follow the same text
 * rules. A hash for planned pairs and the text forms of the failure surfaces complete the set.
 */
#include "app/reconstruction/health/observability_records.h"

#include <array>

#include <fmt/format.h>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {
// All three texts take part, so the same two images planned for another reason normally land on
// another hash, and so do swapped source and target names. Records with the same three texts
// always agree within one run. Don't store the result: std::hash may give other values in another
// run.
std::size_t ReconstructionPlannedPairEvidenceHash::operator()(const ReconstructionPlannedPairEvidence& pair) const noexcept {
  std::size_t seed = 0;
  // The list holds pointers, so the strings are not copied.
  for (const auto* text : {&pair.sourceName, &pair.targetName, &pair.reason})
    seed ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::string_view failureSurfaceText(ReconstructionFailureSurface surface) { return rawValue(surface); }

// The reverse of `failureSurfaceText`. The result is an optional, so the caller has to deal with a
// text that names no surface.
std::optional<ReconstructionFailureSurface> failureSurfaceFromText(std::string_view text) {
  return enumFromRawValue<ReconstructionFailureSurface>(text);
}

template <>
struct JsonFields<ReconstructionDatabaseSnapshot> {
  using R = ReconstructionDatabaseSnapshot;
  static constexpr std::string_view what = "database snapshot";
  // The strings are the stored keys and don't follow the member names by themselves. Renaming a
  // member is harmless to existing files; changing a key is not.
  static constexpr std::tuple list{
      JsonField{"sizeBytes", &R::sizeBytes},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"matchedPairCount", &R::matchedPairCount},
      JsonField{"verifiedPairCount", &R::verifiedPairCount}};
};
// The macro line comes after its specialisation, because a specialisation must be declared before
// anything uses the template for that type. The records below repeat this pattern.
OT_JSON_CODING_BY_FIELDS(ReconstructionDatabaseSnapshot)

template <>
struct JsonFields<ReconstructionStageObservation> {
  using R = ReconstructionStageObservation;
  static constexpr std::string_view what = "stage observation";
  // The order of entries here doesn't set the order in the file, where keys are sorted:
  // `databaseAfter` comes before `databaseBefore`, and both before `detail`. Units are part of
  // keys such as `durationSeconds` and `peakMemoryBytes`, so a change of unit calls for a new key.
  static constexpr std::tuple list{
      JsonField{"command", &R::command},
      JsonField{"detail", &R::detail},
      JsonField{"stage", &R::stage},
      JsonField{"startedAt", &R::startedAt},
      JsonField{"durationSeconds", &R::durationSeconds},
      JsonField{"peakMemoryBytes", &R::peakMemoryBytes},
      JsonField{"databaseBefore", &R::databaseBefore},
      JsonField{"databaseAfter", &R::databaseAfter},
      JsonField{"thermalStateAtStart", &R::thermalStateAtStart},
      JsonField{"thermalStateAtEnd", &R::thermalStateAtEnd},
      JsonField{"succeeded", &R::succeeded}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionStageObservation)

template <>
struct JsonFields<ReconstructionPlannedPairEvidence> {
  using R = ReconstructionPlannedPairEvidence;
  static constexpr std::string_view what = "planned pair";
  // These are the same three texts the hash above mixes, so within one run a decoded pair hashes
  // like the pair that was encoded.
  static constexpr std::tuple list{
      JsonField{"sourceName", &R::sourceName},
      JsonField{"targetName", &R::targetName},
      JsonField{"reason", &R::reason}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionPlannedPairEvidence)

template <>
struct JsonFields<ReconstructionCalibrationSummary> {
  using R = ReconstructionCalibrationSummary;
  static constexpr std::string_view what = "calibration summary";
  static constexpr std::tuple list{
      JsonField{"runCount", &R::runCount},
      JsonField{"upgradedPairCount", &R::upgradedPairCount},
      JsonField{"rejectedCameraCount", &R::rejectedCameraCount},
      JsonField{"invalidPairCount", &R::invalidPairCount},
      JsonField{"examinedPairCount", &R::examinedPairCount},
      JsonField{"reestimatedPairCount", &R::reestimatedPairCount}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionCalibrationSummary)

template <>
struct JsonFields<ReconstructionFailureLocalization> {
  using R = ReconstructionFailureLocalization;
  static constexpr std::string_view what = "failure localization";
  static constexpr std::tuple list{
      JsonField{"likelySurface", &R::likelySurface},
      JsonField{"reasonCodes", &R::reasonCodes}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionFailureLocalization)

template <>
struct JsonFields<ReconstructionGraphEdgeEvidence> {
  using R = ReconstructionGraphEdgeEvidence;
  static constexpr std::string_view what = "graph edge";
  // Edges name their images by file name alone, whereas the connections of the health report carry
  // both IDs and names. Matching the two reports therefore has to go by name.
  static constexpr std::tuple list{
      JsonField{"sourceName", &R::sourceName},
      JsonField{"targetName", &R::targetName},
      JsonField{"orderGap", &R::orderGap},
      JsonField{"inlierCount", &R::inlierCount},
      JsonField{"sharedNeighborCount", &R::sharedNeighborCount}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionGraphEdgeEvidence)

template <>
struct JsonFields<ReconstructionTemporalEdgeBucket> {
  using R = ReconstructionTemporalEdgeBucket;
  static constexpr std::string_view what = "temporal edge bucket";
  // The gap limits are stored beside the bucket's name, so a reader needn't know how the buckets
  // were cut.
  static constexpr std::tuple list{
      JsonField{"name", &R::name},
      JsonField{"minimumOrderGap", &R::minimumOrderGap},
      JsonField{"maximumOrderGap", &R::maximumOrderGap},
      JsonField{"verifiedPairCount", &R::verifiedPairCount},
      JsonField{"verifiedInlierCount", &R::verifiedInlierCount}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionTemporalEdgeBucket)

template <>
struct JsonFields<ReconstructionImageGraphSupport> {
  using R = ReconstructionImageGraphSupport;
  static constexpr std::string_view what = "image graph support";
  // Matched and verified degrees are separate fields, which lets a reader see an image that has
  // matches but little verified support. `imageName` links the entry to the edges.
  static constexpr std::tuple list{
      JsonField{"imageName", &R::imageName},
      JsonField{"order", &R::order},
      JsonField{"matchedDegree", &R::matchedDegree},
      JsonField{"verifiedDegree", &R::verifiedDegree},
      JsonField{"verifiedInlierCount", &R::verifiedInlierCount},
      JsonField{"componentIndex", &R::componentIndex},
      JsonField{"isArticulation", &R::isArticulation}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionImageGraphSupport)

template <>
struct JsonFields<ReconstructionVerifiedGraphSummary> {
  using R = ReconstructionVerifiedGraphSummary;
  static constexpr std::string_view what = "verified graph summary";
  // `bridgeCount` and `unsupportedNonlocalPairCount` are stored apart from the edge lists
  // `bridgeEdges` and `unsupportedNonlocalEdges`. Coding doesn't work out one from the other, so
  // whoever fills the summary sets both.
  static constexpr std::tuple list{
      JsonField{"componentCount", &R::componentCount},
      JsonField{"largestComponentImageCount", &R::largestComponentImageCount},
      JsonField{"bridgeCount", &R::bridgeCount},
      JsonField{"articulationImageNames", &R::articulationImageNames},
      JsonField{"missingAdjacentPairCount", &R::missingAdjacentPairCount},
      JsonField{"longestMissingAdjacentSpan", &R::longestMissingAdjacentSpan},
      JsonField{"unsupportedNonlocalPairCount", &R::unsupportedNonlocalPairCount},
      JsonField{"bridgeEdges", &R::bridgeEdges},
      JsonField{"unsupportedNonlocalEdges", &R::unsupportedNonlocalEdges},
      JsonField{"temporalEdgeDistribution", &R::temporalEdgeDistribution},
      JsonField{"images", &R::images}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionVerifiedGraphSummary)

template <>
struct JsonFields<ReconstructionTrackSupportSummary> {
  using R = ReconstructionTrackSupportSummary;
  static constexpr std::string_view what = "track support summary";
  // Four of these keys are spelled as in the global health record. The suspicious images appear
  // here only as a count, while the health report lists them.
  static constexpr std::tuple list{
      JsonField{"registeredImageCount", &R::registeredImageCount},
      JsonField{"observationCount", &R::observationCount},
      JsonField{"meanTrackLength", &R::meanTrackLength},
      JsonField{"medianTrackLength", &R::medianTrackLength},
      JsonField{"suspiciousImageCount", &R::suspiciousImageCount}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionTrackSupportSummary)

template <>
struct JsonFields<ReconstructionObservabilityResourceSummary> {
  using R = ReconstructionObservabilityResourceSummary;
  static constexpr std::string_view what = "resource summary";
  // The growth is a field of its own next to the initial and final sizes and is not recomputed on
  // decoding. Code that changes a size after the fact has to update the growth too.
  static constexpr std::tuple list{
      JsonField{"totalWallTimeSeconds", &R::totalWallTimeSeconds},
      JsonField{"stageWallTimeSeconds", &R::stageWallTimeSeconds},
      JsonField{"peakMemoryBytes", &R::peakMemoryBytes},
      JsonField{"initialDatabaseSizeBytes", &R::initialDatabaseSizeBytes},
      JsonField{"finalDatabaseSizeBytes", &R::finalDatabaseSizeBytes},
      JsonField{"databaseGrowthBytes", &R::databaseGrowthBytes},
      JsonField{"maximumThermalState", &R::maximumThermalState}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionObservabilityResourceSummary)

template <>
struct JsonFields<ReconstructionObservabilityReport> {
  using R = ReconstructionObservabilityReport;
  static constexpr std::string_view what = "observability report";
  // This is the root object of the file. The pair counts appear both as totals and split by
  // reason, with separate fields for unplanned pairs, and the ratio is stored rather than worked
  // out by the reader. An entry added here also becomes part of what decoding looks for in older
  // files.
  static constexpr std::tuple list{
      JsonField{"schemaVersion", &R::schemaVersion},
      JsonField{"generatedAt", &R::generatedAt},
      JsonField{"candidateID", &R::candidateID},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"plannedPairCount", &R::plannedPairCount},
      JsonField{"matchedPairCount", &R::matchedPairCount},
      JsonField{"verifiedPairCount", &R::verifiedPairCount},
      JsonField{"pairYieldRatio", &R::pairYieldRatio},
      JsonField{"plannedPairCountByReason", &R::plannedPairCountByReason},
      JsonField{"matchedPairCountByReason", &R::matchedPairCountByReason},
      JsonField{"verifiedPairCountByReason", &R::verifiedPairCountByReason},
      JsonField{"unplannedMatchedPairCount", &R::unplannedMatchedPairCount},
      JsonField{"unplannedVerifiedPairCount", &R::unplannedVerifiedPairCount},
      JsonField{"graph", &R::graph},
      JsonField{"tracks", &R::tracks},
      JsonField{"calibration", &R::calibration},
      JsonField{"resources", &R::resources},
      JsonField{"stages", &R::stages},
      JsonField{"localization", &R::localization}};
};
OT_JSON_CODING_BY_FIELDS(ReconstructionObservabilityReport)

std::string encodeObservabilityReportFile(const ReconstructionObservabilityReport& report) {
  const Json json = report;
  // Printing comes first and escaping last, since `escapeJsonSlashes` expects finished JSON text.
  // A path such as `a/b` is stored as `a\/b`.
  return escapeJsonSlashes(encodeJson(json, JsonStyle::pretty));
}

ReconstructionObservabilityReport decodeObservabilityReportFile(std::string_view text) {
  // The caller gets a complete report or an exception, never a half-filled record. The file name
  // is passed as a label and no file is opened.
  return parseJson(text, "reconstruction-observability.json").get<ReconstructionObservabilityReport>();
}

void writeObservabilityReport(const ReconstructionObservabilityReport& report, const std::filesystem::path& folder) {
  // Creates missing parent folders as well and does nothing if the folder exists. A failure throws
  // std::filesystem::filesystem_error before any report bytes are made.
  std::filesystem::create_directories(folder);
  // The whole text is built before the file is touched, so a report that can't be encoded, for
  // instance because of a non-finite number, leaves an earlier file as it was.
  const auto bytes = encodeObservabilityReportFile(report);
  // The file goes straight into `folder`; no subfolder is added.
  writeFileAtomically(folder / "reconstruction-observability.json", bytes);
}

// Unlike the writer, this adds an "observability" level. For the path to match, the writer must be
// given that subfolder: with `run` as the folder here, the report has to be written to
// `run/observability`. The function only builds the path and doesn't check that the file exists.
std::filesystem::path observabilityReportURL(const std::filesystem::path& folder) {
  return folder / "observability" / "reconstruction-observability.json";
}

}  // namespace ot
