/*
 * Defines value records that nest from single issues up to one candidate's complete evaluation.
 * Each dimension keeps its own figures and its own list of issues, and nothing merges those lists.
 * The records own their contents, compare member by member and convert to and from JSON; the few
 * methods beyond that only read. Measurements that may be missing are optionals, whereas plain
 * numbers start at zero, so a zero there does not show whether anything was measured.
 */
#pragma once
// One candidate's findings along the four dimensions of evaluation (safety, coverage, quality,
// resources) and the evaluation record that holds them, stored as "candidate-evaluation.json"
// and inside every decision of the decision report.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/stored_json.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

enum class ReconstructionEvaluationSeverity { info, warning, blocking };
enum class ReconstructionEvaluationDimension { safety, coverage, quality, resource };
enum class ReconstructionThermalState { nominal, fair, serious, critical, unknown };

// Texts are matched to enumerators by position, so both lists must keep the same order: blocking
// has the value 2 and its text is names[2].
template <>
struct EnumNames<ReconstructionEvaluationSeverity> {
  static constexpr std::string_view typeName = "evaluation severity";
  static constexpr std::array<std::string_view, 3> names{"info", "warning", "blocking"};
};
template <>
struct EnumNames<ReconstructionEvaluationDimension> {
  static constexpr std::string_view typeName = "evaluation dimension";
  static constexpr std::array<std::string_view, 4> names{"safety", "coverage", "quality", "resource"};
};
template <>
struct EnumNames<ReconstructionThermalState> {
  static constexpr std::string_view typeName = "thermal state";
  static constexpr std::array<std::string_view, 5> names{"nominal", "fair", "serious", "critical", "unknown"};
};

struct ReconstructionEvaluationIssue {
  std::string id;
  // Starts as safety whichever list the issue ends up in, so an issue for another dimension must
  // set it.
  ReconstructionEvaluationDimension dimension = ReconstructionEvaluationDimension::safety;
  ReconstructionEvaluationSeverity severity = ReconstructionEvaluationSeverity::info;
  std::string message;
  std::vector<std::string> inputItemIDs;

  bool operator==(const ReconstructionEvaluationIssue&) const = default;
  Json toJson() const;
  static ReconstructionEvaluationIssue fromJson(const Json& json);
};

struct ReconstructionSafetyEvaluation {
  std::int64_t poseJumpCount = 0;
  std::int64_t severePoseJumpCount = 0;
  std::int64_t strongGraphComponentCount = 0;
  std::int64_t severeWeakRegisteredImageCount = 0;
  std::int64_t severeWeakSegmentCount = 0;
  std::vector<ReconstructionEvaluationIssue> issues;

  // True when no issue is blocking (also for an empty list).
  bool hasNoBlockingIssue() const;

  bool operator==(const ReconstructionSafetyEvaluation&) const = default;
  Json toJson() const;
  static ReconstructionSafetyEvaluation fromJson(const Json& json);
};

struct ReconstructionSourceCoverage {
  std::string sourceID;
  // The divisor of minimumPerSourceCoverage(); a source with zero or less is left out of that
  // minimum.
  std::int64_t eligibleInputCount = 0;
  std::int64_t registeredInputCount = 0;
  // The numerator of that ratio. Inputs that are registered but not coherent do not raise it.
  std::int64_t coherentInputCount = 0;
  // Its presence also decides whether the source counts in coversAllStartsAndEnds().
  std::optional<double> temporalCoverageRatio;
  std::optional<double> longestMissingSpanRatio;
  // Three states: covered, not covered and unknown. For a source that counts,
  // coversAllStartsAndEnds() treats unknown as not covered.
  std::optional<bool> startCovered;
  std::optional<bool> endCovered;

  bool operator==(const ReconstructionSourceCoverage&) const = default;
  Json toJson() const;
  static ReconstructionSourceCoverage fromJson(const Json& json);
};

struct ReconstructionCoverageEvaluation {
  // These four totals stand beside the per-source list and are not derived from it. The summary
  // methods below do not read them, so whoever fills the record must keep both consistent.
  std::int64_t requestedInputCount = 0;
  std::int64_t eligibleStagedInputCount = 0;
  std::int64_t registeredEligibleInputCount = 0;
  std::int64_t coherentEligibleInputCount = 0;
  std::vector<ReconstructionSourceCoverage> sourceCoverage;
  // Starts false, so minimumPerSourceCoverage() gives nothing until the builder of the record
  // vouches for the list.
  bool perSourceEvidenceComplete = false;
  bool requiresTemporalEvaluation = false;
  // Has no effect while requiresTemporalEvaluation is false; the three temporal methods need both
  // flags to be true.
  bool temporalEvidenceComplete = true;
  std::vector<std::string> omittedInputItemIDs;
  std::vector<std::string> weakInputItemIDs;
  std::vector<std::string> explicitlyExcludedInputItemIDs;
  std::vector<ReconstructionEvaluationIssue> issues;

  // Absent whenever the evidence they rest on is incomplete.
  std::optional<double> minimumPerSourceCoverage() const;
  std::optional<double> minimumTemporalCoverage() const;
  std::optional<double> maximumMissingSpanRatio() const;
  // Test the value and not just its presence: a bare condition on an optional<bool> is true even
  // when it holds false.
  std::optional<bool> coversAllStartsAndEnds() const;

  bool operator==(const ReconstructionCoverageEvaluation&) const = default;
  Json toJson() const;
  static ReconstructionCoverageEvaluation fromJson(const Json& json);
};

struct ReconstructionQualityEvaluation {
  double overallHealthScore = 0;
  std::int64_t sparsePointCount = 0;
  std::int64_t observationCount = 0;
  double averageObservationsPerRegisteredImage = 0;
  double sparsePointsPerRegisteredImage = 0;
  double meanTrackLength = 0;
  double medianTrackLength = 0;
  double meanReprojectionError = 0;
  double p90ReprojectionError = 0;
  std::int64_t fragileConnectionCount = 0;
  std::vector<ReconstructionEvaluationIssue> issues;

  bool operator==(const ReconstructionQualityEvaluation&) const = default;
  Json toJson() const;
  static ReconstructionQualityEvaluation fromJson(const Json& json);
};

struct ReconstructionResourceEvaluation {
  std::optional<double> totalWallTimeSeconds;
  // Keyed by stage name and therefore iterated in sorted name order, not in the order in which the
  // stages ran.
  std::map<std::string, double> stageWallTimeSeconds;
  // Absent means not measured, which is different from a measured 0; the same holds for the other
  // optional counts.
  std::optional<std::int64_t> peakMemoryBytes;
  std::optional<std::int64_t> databaseSizeBytes;
  std::optional<std::int64_t> plannedPairCount;
  std::optional<std::int64_t> matchedPairCount;
  std::optional<std::int64_t> verifiedPairCount;
  // The two reuse flags have no unknown state: false stands both for no reuse and for nothing
  // recorded.
  bool reusedFeatures = false;
  bool reusedMatches = false;
  ReconstructionThermalState thermalState = ReconstructionThermalState::unknown;
  std::vector<ReconstructionEvaluationIssue> issues;

  // Nothing measured: every optional absent, no stages, no reuse, thermal state unknown.
  static ReconstructionResourceEvaluation unavailable() { return {}; }

  bool operator==(const ReconstructionResourceEvaluation&) const = default;
  Json toJson() const;
  static ReconstructionResourceEvaluation fromJson(const Json& json);
};

struct ReconstructionCandidateEvaluation {
  std::string candidateID;
  // Takes part in operator==, so two evaluations with identical findings but different times are
  // unequal.
  Timestamp evaluatedAt{};
  std::optional<std::string> artifactIdentifier;
  // This and the next flag start false, so a candidate counts as unreadable and unusable until an
  // evaluation says otherwise.
  bool hasReadableSparseModel = false;
  bool isStructurallyUsableForTraining = false;
  ReconstructionSafetyEvaluation safety;
  ReconstructionCoverageEvaluation coverage;
  ReconstructionQualityEvaluation quality;
  ReconstructionResourceEvaluation resources;
  std::optional<double> telemetryScore;

  bool operator==(const ReconstructionCandidateEvaluation&) const = default;
  Json toJson() const;
  static ReconstructionCandidateEvaluation fromJson(const Json& json);
};

inline constexpr const char* kCandidateEvaluationFileName = "candidate-evaluation.json";

}  // namespace ot
