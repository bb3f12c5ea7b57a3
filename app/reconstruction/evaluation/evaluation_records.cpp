/*
 * Ties each evaluation record to its stored JSON form and derives the summary figures of safety
 * and coverage. Each record has a table pairing a key with a member, and the macro after the table
 * supplies the toJson and fromJson that the header declares. The coverage summaries are worked out
 * on demand from the per-source list and are not stored. They first check the evidence flags and
 * then reduce the sources to the worst one, returning nothing when no source can be counted.
 */
#include "app/reconstruction/evaluation/evaluation_records.h"

#include <algorithm>

#include "app/common/json_record_codec.h"


namespace ot {

// The quoted key is the stored format and the pointer is the C++ side: a member can be renamed
// freely, but a changed key no longer matches files already written. A member added to the struct
// without a row here is not coded, yet operator== still compares it, so a record could differ from
// its own copy read back.
template <>
struct JsonFields<ReconstructionEvaluationIssue> {
  using R = ReconstructionEvaluationIssue;
  static constexpr std::string_view what = "evaluation issue";
  static constexpr std::tuple list{
      JsonField{"id", &R::id},
      JsonField{"dimension", &R::dimension},
      JsonField{"severity", &R::severity},
      JsonField{"message", &R::message},
      JsonField{"inputItemIDs", &R::inputItemIDs}};
};

// Has to follow the table, because a template specialization must be declared before its first
// use.
OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionEvaluationIssue)

bool ReconstructionSafetyEvaluation::hasNoBlockingIssue() const {
  // Looks at the safety issues only; a blocking issue listed under coverage, quality or resources
  // does not change the answer. Info and warning both pass.
  return std::none_of(issues.begin(), issues.end(), [](const auto& issue) {
    return issue.severity == ReconstructionEvaluationSeverity::blocking;
  });
}

template <>
struct JsonFields<ReconstructionSafetyEvaluation> {
  using R = ReconstructionSafetyEvaluation;
  static constexpr std::string_view what = "safety evaluation";
  static constexpr std::tuple list{
      JsonField{"poseJumpCount", &R::poseJumpCount},
      JsonField{"severePoseJumpCount", &R::severePoseJumpCount},
      JsonField{"strongGraphComponentCount", &R::strongGraphComponentCount},
      JsonField{"severeWeakRegisteredImageCount", &R::severeWeakRegisteredImageCount},
      JsonField{"severeWeakSegmentCount", &R::severeWeakSegmentCount},
      JsonField{"issues", &R::issues}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionSafetyEvaluation)

template <>
struct JsonFields<ReconstructionSourceCoverage> {
  using R = ReconstructionSourceCoverage;
  static constexpr std::string_view what = "source coverage";
  static constexpr std::tuple list{
      JsonField{"sourceID", &R::sourceID},
      JsonField{"eligibleInputCount", &R::eligibleInputCount},
      JsonField{"registeredInputCount", &R::registeredInputCount},
      JsonField{"coherentInputCount", &R::coherentInputCount},
      JsonField{"temporalCoverageRatio", &R::temporalCoverageRatio},
      JsonField{"longestMissingSpanRatio", &R::longestMissingSpanRatio},
      JsonField{"startCovered", &R::startCovered},
      JsonField{"endCovered", &R::endCovered}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionSourceCoverage)

std::optional<double> ReconstructionCoverageEvaluation::minimumPerSourceCoverage() const {
  // With incomplete evidence a minimum over the sources at hand could look better than the truth,
  // so no figure is given at all.
  if (!perSourceEvidenceComplete) return std::nullopt;
  std::optional<double> minimum;
  for (const auto& source : sourceCoverage) {
    // Keeps the division below from a zero divisor, and keeps a source without eligible inputs
    // from pulling the minimum down.
    if (source.eligibleInputCount <= 0) continue;
    // The casts come before the division, since integer division would turn 3 / 4 into 0. The
    // clamp holds inconsistent counts in range: 12 coherent of 10 eligible gives 1.0, not 1.2.
    const double ratio = std::clamp(
        static_cast<double>(source.coherentInputCount) / static_cast<double>(source.eligibleInputCount), 0.0, 1.0);
    // The first counted source seeds the minimum. Sources with 8 of 10 and 3 of 4 give 0.8, then
    // min(0.8, 0.75) = 0.75.
    minimum = minimum ? std::min(*minimum, ratio) : ratio;
  }
  // Still empty when no source had an eligible input, which callers must not take for a coverage
  // of 0.
  return minimum;
}

std::optional<double> ReconstructionCoverageEvaluation::minimumTemporalCoverage() const {
  // Two cases share the empty result: temporal evaluation does not apply, or it applies but its
  // evidence is incomplete. A caller that needs to tell them apart has to read the flags.
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  // Sources without a ratio are passed over, so 0.9, absent and 0.6 give 0.6. Unlike
  // minimumPerSourceCoverage(), the stored ratios are used as they are, without a clamp.
  std::optional<double> minimum;
  for (const auto& source : sourceCoverage)
    if (source.temporalCoverageRatio)
      minimum = minimum ? std::min(*minimum, *source.temporalCoverageRatio) : *source.temporalCoverageRatio;
  return minimum;
}

std::optional<double> ReconstructionCoverageEvaluation::maximumMissingSpanRatio() const {
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  // A longer gap is worse, so the worst source is the maximum here: 0.05 and 0.2 give 0.2.
  std::optional<double> maximum;
  for (const auto& source : sourceCoverage)
    if (source.longestMissingSpanRatio)
      maximum = maximum ? std::max(*maximum, *source.longestMissingSpanRatio) : *source.longestMissingSpanRatio;
  return maximum;
}

std::optional<bool> ReconstructionCoverageEvaluation::coversAllStartsAndEnds() const {
  if (!requiresTemporalEvaluation || !temporalEvidenceComplete) return std::nullopt;
  // Records that at least one source was counted. Without it an empty list would leave all at true
  // and claim full coverage.
  bool any = false;
  bool all = true;
  for (const auto& source : sourceCoverage) {
    // The ratio decides whether a source takes part; one without it is skipped even if its start
    // and end flags are set.
    if (!source.temporalCoverageRatio) continue;
    any = true;
    // An absent flag counts as not covered: start true with end absent makes the whole answer
    // false. The loop has no early exit, and once all is false it stays false.
    if (!source.startCovered.value_or(false) || !source.endCovered.value_or(false)) all = false;
  }
  if (!any) return std::nullopt;
  return all;
}

template <>
struct JsonFields<ReconstructionCoverageEvaluation> {
  using R = ReconstructionCoverageEvaluation;
  static constexpr std::string_view what = "coverage evaluation";
  // The results of the four summary methods have no rows here; after reading they are computed
  // again from sourceCoverage and the three flags.
  static constexpr std::tuple list{
      JsonField{"requestedInputCount", &R::requestedInputCount},
      JsonField{"eligibleStagedInputCount", &R::eligibleStagedInputCount},
      JsonField{"registeredEligibleInputCount", &R::registeredEligibleInputCount},
      JsonField{"coherentEligibleInputCount", &R::coherentEligibleInputCount},
      JsonField{"sourceCoverage", &R::sourceCoverage},
      JsonField{"perSourceEvidenceComplete", &R::perSourceEvidenceComplete},
      JsonField{"requiresTemporalEvaluation", &R::requiresTemporalEvaluation},
      JsonField{"temporalEvidenceComplete", &R::temporalEvidenceComplete},
      JsonField{"omittedInputItemIDs", &R::omittedInputItemIDs},
      JsonField{"weakInputItemIDs", &R::weakInputItemIDs},
      JsonField{"explicitlyExcludedInputItemIDs", &R::explicitlyExcludedInputItemIDs},
      JsonField{"issues", &R::issues}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCoverageEvaluation)

template <>
struct JsonFields<ReconstructionQualityEvaluation> {
  using R = ReconstructionQualityEvaluation;
  static constexpr std::string_view what = "quality evaluation";
  static constexpr std::tuple list{
      JsonField{"overallHealthScore", &R::overallHealthScore},
      JsonField{"sparsePointCount", &R::sparsePointCount},
      JsonField{"observationCount", &R::observationCount},
      JsonField{"averageObservationsPerRegisteredImage", &R::averageObservationsPerRegisteredImage},
      JsonField{"sparsePointsPerRegisteredImage", &R::sparsePointsPerRegisteredImage},
      JsonField{"meanTrackLength", &R::meanTrackLength},
      JsonField{"medianTrackLength", &R::medianTrackLength},
      JsonField{"meanReprojectionError", &R::meanReprojectionError},
      JsonField{"p90ReprojectionError", &R::p90ReprojectionError},
      JsonField{"fragileConnectionCount", &R::fragileConnectionCount},
      JsonField{"issues", &R::issues}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionQualityEvaluation)

template <>
struct JsonFields<ReconstructionResourceEvaluation> {
  using R = ReconstructionResourceEvaluation;
  static constexpr std::string_view what = "resource evaluation";
  static constexpr std::tuple list{
      JsonField{"totalWallTimeSeconds", &R::totalWallTimeSeconds},
      JsonField{"stageWallTimeSeconds", &R::stageWallTimeSeconds},
      JsonField{"peakMemoryBytes", &R::peakMemoryBytes},
      JsonField{"databaseSizeBytes", &R::databaseSizeBytes},
      JsonField{"plannedPairCount", &R::plannedPairCount},
      JsonField{"matchedPairCount", &R::matchedPairCount},
      JsonField{"verifiedPairCount", &R::verifiedPairCount},
      JsonField{"reusedFeatures", &R::reusedFeatures},
      JsonField{"reusedMatches", &R::reusedMatches},
      JsonField{"thermalState", &R::thermalState},
      JsonField{"issues", &R::issues}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionResourceEvaluation)

template <>
struct JsonFields<ReconstructionCandidateEvaluation> {
  using R = ReconstructionCandidateEvaluation;
  static constexpr std::string_view what = "candidate evaluation";
  // The four nested records are coded through their own tables above, so a key changed in one of
  // those changes the stored form of the whole evaluation.
  static constexpr std::tuple list{
      JsonField{"candidateID", &R::candidateID},
      JsonField{"evaluatedAt", &R::evaluatedAt},
      JsonField{"artifactIdentifier", &R::artifactIdentifier},
      JsonField{"hasReadableSparseModel", &R::hasReadableSparseModel},
      JsonField{"isStructurallyUsableForTraining", &R::isStructurallyUsableForTraining},
      JsonField{"safety", &R::safety},
      JsonField{"coverage", &R::coverage},
      JsonField{"quality", &R::quality},
      JsonField{"resources", &R::resources},
      JsonField{"telemetryScore", &R::telemetryScore}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCandidateEvaluation)

}  // namespace ot
