#pragma once
// The observability report of one candidate: what was planned, what the tool matched and
// verified in its database, the shape of the verified pair graph, resource use per stage, and
// the part of the pipeline that most likely failed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/health/sqlite_database.h"

namespace ot {

namespace ReconstructionPairGraphAnalyzer {

// One row of the tool's `matches` or `two_view_geometries` table, with image names.
struct PairRows {
  std::string sourceName;
  std::string targetName;
  std::int64_t rows = 0;
  bool operator==(const PairRows&) const = default;
};

struct Bucket {
  std::string name;
  std::int64_t min = 0;
  std::optional<std::int64_t> max;
  std::int64_t count = 0;
  std::int64_t inliers = 0;
};

// Unordered pair of names -> the reasons it was planned for.
using ReasonIndex = std::unordered_map<std::string, std::set<std::string>>;

struct ReasonCounts {
  std::map<std::string, std::int64_t> byReason;  // unplanned pairs under "UNPLANNED"
  std::int64_t unplanned = 0;
};

// Evidence from the candidate's health report that the failure localization weighs.
struct PoseAndFrameEvidence {
  std::optional<std::int64_t> registeredImageCount;
  std::int64_t poseJumpCount = 0;
  bool localPoseInconsistency = false;
  std::int64_t suspiciousImageCount = 0;
};

inline constexpr std::string_view kMatchedPairsQuery = "SELECT pair_id, rows FROM matches WHERE rows > 0";
inline constexpr std::string_view kVerifiedPairsQuery =
    "SELECT pair_id, rows FROM two_view_geometries WHERE rows > 0 AND config > 0";

// The lesser name, U+001F, the greater name (byte order of the UTF-8 text).
std::string pairKey(std::string_view a, std::string_view b);

// Input names known to the database in input order, then the remaining database images in
// image-id order.
std::vector<std::string> orderedGraphImageNames(const std::vector<DatabaseImage>& images,
                                                const std::vector<std::string>& inputImageNames);
ReasonIndex plannedPairReasonIndex(const std::vector<ReconstructionPlannedPairEvidence>& plannedPairs);
// Decodes the tool's pair ids; rows naming unknown images are skipped. An unpreparable
// statement gives no rows.
std::vector<PairRows> readPairRows(SqliteDatabase& database, std::string_view sql,
                                   const std::unordered_map<std::int64_t, std::string>& nameByID);
ReasonCounts countPairsByReason(const std::vector<PairRows>& rows, const ReasonIndex& index);
std::map<std::string, std::int64_t> countReasonOccurrences(const ReasonIndex& index);

// The verified graph over the images in position order. Iterative searches: thousands of images
// in one chain need no call-stack depth.
ReconstructionVerifiedGraphSummary summarizeVerifiedGraph(const std::vector<std::string>& names,
                                                          const std::unordered_map<std::string, std::int64_t>& positions,
                                                          const std::vector<PairRows>& matchedRows,
                                                          const std::vector<PairRows>& verifiedRows);

ReconstructionObservabilityResourceSummary summarizeObservabilityResources(
    const ReconstructionTelemetrySnapshot& snapshot, std::optional<std::int64_t> databaseSizeBytes,
    Timestamp now = std::chrono::system_clock::now());

// The first of eight rules that holds.
ReconstructionFailureLocalization localizeFailure(std::int64_t imageCount, std::int64_t plannedPairCount,
                                                  std::int64_t matchedPairCount, std::int64_t verifiedPairCount,
                                                  const ReconstructionVerifiedGraphSummary& graph,
                                                  const ReconstructionTrackSupportSummary& tracks,
                                                  const PoseAndFrameEvidence& evidence);

// None when the database cannot be opened or lists no images.
std::optional<ReconstructionObservabilityReport> analyze(std::optional<std::string> candidateID,
                                                         const std::filesystem::path& databasePath,
                                                         const std::vector<std::string>& inputImageNames,
                                                         const ReconstructionTelemetrySnapshot& snapshot,
                                                         const ReconstructionTrackSupportSummary& tracks,
                                                         const PoseAndFrameEvidence& evidence);

}  // namespace ReconstructionPairGraphAnalyzer

// The pairs a sequential ("sequence": offsets 1, 2, 4, ... as many as the overlap, at most 63)
// or exhaustive ("allPairs") matcher implies; nothing for other modes.
std::vector<ReconstructionPlannedPairEvidence> plannedPairsForMatcher(const std::vector<std::string>& imageNames,
                                                                      std::string_view matchingMode,
                                                                      std::int64_t sequenceOverlap);

// The run's entry: input names are the staged names of the manifest, sorted; the track summary
// and pose evidence come from the health report when there is one.
std::optional<ReconstructionObservabilityReport> makeCandidateObservabilityReport(
    const std::filesystem::path& databasePath, const std::vector<std::string>& stagedImageNames,
    const std::optional<ReconstructionHealthReport>& healthReport, const ReconstructionTelemetrySnapshot& snapshot,
    std::optional<std::string> candidateID = std::nullopt);

// The same for an input manifest (anything whose `items` carry an optional `stagedImageName`).
template <typename InputManifest>
  requires requires(const InputManifest& manifest) { manifest.items.begin()->stagedImageName; }
std::optional<ReconstructionObservabilityReport> makeCandidateObservabilityReport(
    const std::filesystem::path& databasePath, const InputManifest& manifest,
    const std::optional<ReconstructionHealthReport>& healthReport, const ReconstructionTelemetrySnapshot& snapshot,
    std::optional<std::string> candidateID = std::nullopt) {
  std::vector<std::string> staged;
  for (const auto& item : manifest.items)
    if (item.stagedImageName) staged.push_back(*item.stagedImageName);
  return makeCandidateObservabilityReport(databasePath, staged, healthReport, snapshot, std::move(candidateID));
}

}  // namespace ot
