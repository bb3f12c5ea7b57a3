/*
 * Judges one evaluated candidate against the policy and picks one decision out of a list. `decide`
 * tests in a fixed order: a readable model, blocking safety issues, the normal limits, then the
 * partial limits, and the first test that settles the outcome ends the judgement. `select` works
 * on finished decisions: a protected baseline is kept or replaced by its promoted candidate, and
 * without one the non-fatal decisions are sorted by `precedesInSelection`. That ordering compares
 * safety, outcome, coverage, quality and resources in turn, with the candidate id as the last
 * tie-break.
 */
#include "app/reconstruction/evaluation/candidate_selector.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ot::ReconstructionCandidateSelector {
namespace {

// A whole of 0 gives 0, so an empty candidate misses a positive coverage floor instead of dividing
// by zero. The clamp holds a part larger than the whole at 1.0: 130 of 120 counts as full
// coverage.
double ratio(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return 0;
  return std::clamp(static_cast<double>(part) / static_cast<double>(whole), 0.0, 1.0);
}
double registeredRatio(const ReconstructionCoverageEvaluation& c) {
  return ratio(c.registeredEligibleInputCount, c.eligibleStagedInputCount);
}
double coherentRatio(const ReconstructionCoverageEvaluation& c) {
  return ratio(c.coherentEligibleInputCount, c.eligibleStagedInputCount);
}

// Both the normal and the partial list start from these codes, so a candidate with no eligible
// input or incomplete evidence can reach neither outcome, however good its ratios are.
std::vector<std::string> baseCodes(const ReconstructionCoverageEvaluation& c) {
  std::vector<std::string> codes;
  if (c.eligibleStagedInputCount == 0) codes.push_back("NO_ELIGIBLE_STAGED_INPUT");
  if (!c.perSourceEvidenceComplete) codes.push_back("INCOMPLETE_PER_SOURCE_EVIDENCE");
  if (c.requiresTemporalEvaluation && !c.temporalEvidenceComplete) codes.push_back("INCOMPLETE_TEMPORAL_EVIDENCE");
  return codes;
}

// An absent value passes both `below` and `above`. The limits themselves also pass: 0.9 against a
// floor of 0.9 gives no code.
bool below(const std::optional<double>& value, double floor) { return value && *value < floor; }
bool above(const std::optional<double>& value, double ceiling) { return value && *value > ceiling; }

// Collects every missed limit instead of stopping at the first, because the whole list becomes the
// reason codes of a usable partial result. With the built-in policy, 108 of 120 registered inputs
// give 0.9 and pass, while 107 give about 0.892 and add NORMAL_REGISTERED_COVERAGE.
std::vector<std::string> normalCodes(const ReconstructionCandidateEvaluation& e, const ReconstructionDecisionPolicy& p) {
  const auto& c = e.coverage;
  const auto& q = e.quality;
  auto codes = baseCodes(c);
  if (registeredRatio(c) < p.normalMinimumRegisteredCoverage) codes.push_back("NORMAL_REGISTERED_COVERAGE");
  if (coherentRatio(c) < p.normalMinimumCoherentCoverage) codes.push_back("NORMAL_COHERENT_COVERAGE");
  if (below(c.minimumPerSourceCoverage(), p.normalMinimumPerSourceCoverage)) codes.push_back("NORMAL_PER_SOURCE_COVERAGE");
  if (below(c.minimumTemporalCoverage(), p.normalMinimumTemporalCoverage)) codes.push_back("NORMAL_TEMPORAL_COVERAGE");
  if (above(c.maximumMissingSpanRatio(), p.normalMaximumMissingSpanRatio)) codes.push_back("NORMAL_MISSING_SPAN");
  if (p.normalRequiresStartEndCoverage && c.coversAllStartsAndEnds() == false)
    codes.push_back("NORMAL_START_END_COVERAGE");
  if (q.overallHealthScore < p.normalMinimumHealthScore) codes.push_back("NORMAL_HEALTH");
  if (q.sparsePointsPerRegisteredImage < p.normalMinimumSparsePointsPerRegisteredImage)
    codes.push_back("NORMAL_SPARSE_DENSITY");
  if (q.medianTrackLength < p.normalMinimumMedianTrackLength) codes.push_back("NORMAL_TRACK_LENGTH");
  return codes;
}

// Has no limit on registered coverage, health, sparse density or track length, so a candidate that
// misses only those normal limits still counts as usable partial.
std::vector<std::string> partialCodes(const ReconstructionCandidateEvaluation& e, const ReconstructionDecisionPolicy& p) {
  const auto& c = e.coverage;
  auto codes = baseCodes(c);
  if (coherentRatio(c) < p.partialMinimumCoherentCoverage) codes.push_back("PARTIAL_COHERENT_COVERAGE");
  if (below(c.minimumPerSourceCoverage(), p.partialMinimumPerSourceCoverage))
    codes.push_back("PARTIAL_PER_SOURCE_COVERAGE");
  if (below(c.minimumTemporalCoverage(), p.partialMinimumTemporalCoverage)) codes.push_back("PARTIAL_TEMPORAL_COVERAGE");
  if (above(c.maximumMissingSpanRatio(), p.partialMaximumMissingSpanRatio)) codes.push_back("PARTIAL_MISSING_SPAN");
  if (p.partialRequiresStartEndCoverage && c.coversAllStartsAndEnds() == false)
    codes.push_back("PARTIAL_START_END_COVERAGE");
  return codes;
}

// A larger rank is better. A decision without an outcome, such as a fatal one from `decide`, ranks
// below unsafe.
int outcomeRank(const std::optional<ReconstructionOutcome>& outcome) {
  if (!outcome) return -1;
  switch (*outcome) {
    case ReconstructionOutcome::normal: return 3;
    case ReconstructionOutcome::usablePartial: return 2;
    case ReconstructionOutcome::notRecommended: return 1;
    case ReconstructionOutcome::unsafe: return 0;
  }
  return -1;
}

// -1 when a is larger at the first differing element, +1 when b is, 0 when all are equal.
template <std::size_t N>
int compareVectors(const std::array<double, N>& a, const std::array<double, N>& b) {
  // Later elements only break ties and never make up for an earlier one: {0.9, 0.1} goes before
  // {0.8, 1.0}.
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] > b[i]) return -1;
    if (a[i] < b[i]) return 1;
  }
  return 0;
}

// Larger must mean better in every element, so the missing span is negated: -0.1 beats -0.2. A
// missing per-source or temporal minimum takes the coherent ratio, which neither rewards nor
// punishes its absence with an extreme value.
std::array<double, 5> coverageVector(const ReconstructionCoverageEvaluation& c) {
  const double coherent = coherentRatio(c);
  return {coherent, c.minimumPerSourceCoverage().value_or(coherent), c.minimumTemporalCoverage().value_or(coherent),
          registeredRatio(c), -c.maximumMissingSpanRatio().value_or(0)};
}

std::array<double, 5> qualityVector(const ReconstructionQualityEvaluation& q) {
  return {q.averageObservationsPerRegisteredImage, q.sparsePointsPerRegisteredImage, q.medianTrackLength,
          q.overallHealthScore, -static_cast<double>(q.fragileConnectionCount)};
}

// Here smaller is better, so the caller reads the comparison the other way round. An unknown
// measurement becomes the largest double and loses to an ordinary measured one; two unknowns tie
// and leave the choice to the next element.
std::array<double, 5> resourceVector(const ReconstructionResourceEvaluation& r) {
  constexpr double unknown = std::numeric_limits<double>::max();
  auto value = [](const auto& optional) { return optional ? static_cast<double>(*optional) : unknown; };
  return {value(r.totalWallTimeSeconds), value(r.peakMemoryBytes), value(r.matchedPairCount),
          r.reusedFeatures ? 0.0 : 1.0, r.reusedMatches ? 0.0 : 1.0};
}

// A not recommended outcome is still accepted here. The test for a present outcome must come
// before the dereference.
bool isSelectablePromotion(const ReconstructionCandidateDecision& decision) {
  return !decision.fatalReason && decision.evaluation.safety.hasNoBlockingIssue() && decision.outcome &&
         *decision.outcome != ReconstructionOutcome::unsafe;
}

}  // namespace

ReconstructionCandidateDecision decide(const ReconstructionCandidateEvaluation& evaluation,
                                       const ReconstructionDecisionPolicy& policy) {
  ReconstructionCandidateDecision decision{.evaluation = evaluation};
  if (!evaluation.hasReadableSparseModel) {
    decision.fatalReason = ReconstructionFatalDecisionReason::unreadableSparseModel;
    decision.reasonCodes = {"UNREADABLE_SPARSE_MODEL"};
    return decision;
  }
  // Comes before the coverage and quality limits, so good figures cannot outweigh a blocking
  // issue.
  if (!evaluation.safety.hasNoBlockingIssue()) {
    decision.outcome = ReconstructionOutcome::unsafe;
    decision.allowsManualTraining = evaluation.isStructurallyUsableForTraining;
    for (const auto& issue : evaluation.safety.issues)
      if (issue.severity == ReconstructionEvaluationSeverity::blocking) decision.reasonCodes.push_back(issue.id);
    // Sorting makes the codes independent of the order in which the issues were listed.
    std::sort(decision.reasonCodes.begin(), decision.reasonCodes.end());
    return decision;
  }
  auto normal = normalCodes(evaluation, policy);
  if (normal.empty()) {
    decision.outcome = ReconstructionOutcome::normal;
    decision.allowsAutomaticTraining = true;
    decision.allowsManualTraining = true;
    return decision;
  }
  auto partial = partialCodes(evaluation, policy);
  if (partial.empty()) {
    decision.outcome = ReconstructionOutcome::usablePartial;
    decision.allowsManualTraining = true;
    decision.requiresPartialConfirmation = true;
    // The partial list is empty here, so the missed normal limits are reported to explain why the
    // outcome is not normal. A health score of 0.70 with all else in order gives just
    // NORMAL_HEALTH.
    decision.reasonCodes = std::move(normal);
    return decision;
  }
  decision.outcome = ReconstructionOutcome::notRecommended;
  decision.allowsManualTraining = evaluation.isStructurallyUsableForTraining;
  decision.reasonCodes = std::move(partial);
  return decision;
}

// Each level returns only on a difference and otherwise passes on to the next, which gives the
// sort the consistent strict ordering it needs.
bool precedesInSelection(const ReconstructionCandidateDecision& a, const ReconstructionCandidateDecision& b) {
  const bool aSafe = a.evaluation.safety.hasNoBlockingIssue();
  const bool bSafe = b.evaluation.safety.hasNoBlockingIssue();
  if (aSafe != bSafe) return aSafe;
  const int aRank = outcomeRank(a.outcome);
  const int bRank = outcomeRank(b.outcome);
  if (aRank != bRank) return aRank > bRank;
  if (const int c = compareVectors(coverageVector(a.evaluation.coverage), coverageVector(b.evaluation.coverage)))
    return c < 0;
  if (const int c = compareVectors(qualityVector(a.evaluation.quality), qualityVector(b.evaluation.quality)))
    return c < 0;
  // Resources: the smaller vector is better.
  if (const int c = compareVectors(resourceVector(a.evaluation.resources), resourceVector(b.evaluation.resources)))
    return c > 0;
  return a.evaluation.candidateID < b.evaluation.candidateID;
}

Selection select(const std::vector<ReconstructionCandidateDecision>& decisions,
                 const std::optional<std::string>& protectedBaselineCandidateID,
                 const std::optional<ReconstructionExpectedPromotion>& independentPromotion) {
  auto find = [&](const std::string& id) {
    return std::find_if(decisions.begin(), decisions.end(),
                        [&](const auto& decision) { return decision.evaluation.candidateID == id; });
  };
  if (protectedBaselineCandidateID) {
    const auto baseline = find(*protectedBaselineCandidateID);
    // A missing or fatal baseline ends in an empty selection, even when other candidates or the
    // promoted one would be usable.
    if (baseline == decisions.end() || baseline->fatalReason) return {};
    if (independentPromotion) {
      const auto promoted = find(independentPromotion->candidateID);
      // If the promoted candidate is absent or not selectable, control falls through to the
      // baseline, returned without a certificate.
      if (promoted != decisions.end() && isSelectablePromotion(*promoted))
        return {.decision = *promoted, .promotionCertificateReference = independentPromotion->certificate};
    }
    return {.decision = *baseline};
  }
  // Works on copies, so the caller's list keeps its order.
  std::vector<ReconstructionCandidateDecision> eligible;
  std::copy_if(decisions.begin(), decisions.end(), std::back_inserter(eligible),
               [](const auto& decision) { return !decision.fatalReason; });
  if (eligible.empty()) return {};
  std::stable_sort(eligible.begin(), eligible.end(), precedesInSelection);
  return {.decision = eligible.front()};
}

}  // namespace ot::ReconstructionCandidateSelector
