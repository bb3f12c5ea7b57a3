/*
 * Checks how one evaluated candidate becomes a decision, and how one decision is then selected
 * from several. Deciding goes from the hardest failure to the mildest: an unreadable model, then
 * blocking safety issues, then the partial floors, then the normal ones. Selecting ranks the
 * decisions by outcome, model figures, resources and id, unless a protected baseline is named,
 * which then holds its place against better candidates. An expected promotion can move the choice
 * away from that baseline, and only then is a certificate passed on. Tests start from an
 * evaluation that meets every floor and spoil single figures.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/evaluation/candidate_selector.h"

namespace ot {
namespace {

namespace Selector = ReconstructionCandidateSelector;
using Outcome = ReconstructionOutcome;
using Codes = std::vector<std::string>;

// A readable, safe candidate of one image-folder source with `eligible` inputs of which
// `coherent` are registered coherently, and quality figures that meet every normal floor.
ReconstructionCandidateEvaluation evaluation(std::string id, std::int64_t eligible = 100, std::int64_t coherent = 100) {
  ReconstructionCandidateEvaluation e{.candidateID = std::move(id),
                                      .hasReadableSparseModel = true,
                                      .isStructurallyUsableForTraining = true};
  // The only source repeats the overall counts, so lowering `coherent` lowers total and per-source
  // coverage together. A case that should touch just one of them has to change that field itself.
  e.coverage = {.requestedInputCount = eligible,
                .eligibleStagedInputCount = eligible,
                .registeredEligibleInputCount = coherent,
                .coherentEligibleInputCount = coherent,
                .sourceCoverage = {{.sourceID = "source-1", .eligibleInputCount = eligible,
                                    .registeredInputCount = coherent, .coherentInputCount = coherent}},
                .perSourceEvidenceComplete = true};
  // These lie above the normal floors with some room, so coverage decides the outcome unless a
  // case lowers one of them.
  e.quality = {.overallHealthScore = 0.8, .sparsePointsPerRegisteredImage = 200, .medianTrackLength = 3};
  return e;
}

// Safety is decided by severity alone, so the other fields of the issue can stay at their
// defaults.
ReconstructionEvaluationIssue blocking(std::string id) {
  return {.id = std::move(id), .severity = ReconstructionEvaluationSeverity::blocking};
}

TEST(CandidateDecision, FatalAndUnsafe) {
  // The candidate is both unreadable and unsafe, to show that the fatal reason wins. There is then
  // no outcome at all, the safety issue is not listed, and even manual training is refused.
  auto e = evaluation("a");
  e.hasReadableSparseModel = false;
  e.safety.issues = {blocking("LOCAL_POSE_INCONSISTENCY")};
  auto decision = Selector::decide(e, kBuiltInDecisionPolicy);
  EXPECT_FALSE(decision.outcome);
  EXPECT_EQ(decision.fatalReason, ReconstructionFatalDecisionReason::unreadableSparseModel);
  EXPECT_EQ(decision.reasonCodes, Codes{"UNREADABLE_SPARSE_MODEL"});
  EXPECT_FALSE(decision.allowsManualTraining);

  e.hasReadableSparseModel = true;
  // Given out of order and with a warning in between: the codes come back sorted by name, and the
  // warning is dropped because it does not block.
  e.safety.issues = {blocking("LOCAL_POSE_INCONSISTENCY"), blocking("EXCESSIVE_POSE_JUMPS"),
                     {.id = "NOTE", .severity = ReconstructionEvaluationSeverity::warning},
                     blocking("CRITICAL_FRAGILE_BRIDGE")};
  decision = Selector::decide(e, kBuiltInDecisionPolicy);
  EXPECT_EQ(decision.outcome, Outcome::unsafe);
  EXPECT_EQ(decision.reasonCodes, (Codes{"CRITICAL_FRAGILE_BRIDGE", "EXCESSIVE_POSE_JUMPS", "LOCAL_POSE_INCONSISTENCY"}));
  EXPECT_FALSE(decision.allowsAutomaticTraining);
  // An unsafe model may still be trained by hand, as long as its structure is usable; the flag
  // cleared below takes that away too.
  EXPECT_TRUE(decision.allowsManualTraining);
  EXPECT_FALSE(decision.requiresPartialConfirmation);
  e.isStructurallyUsableForTraining = false;
  EXPECT_FALSE(Selector::decide(e, kBuiltInDecisionPolicy).allowsManualTraining);
}

TEST(CandidateDecision, OutcomesByFloors) {
  struct Case {
    const char* name;
    std::function<void(ReconstructionCandidateEvaluation&)> change;
    Outcome outcome;
    Codes codes;
  };
  // Coverage of at least 0.9 is normal and at least 0.8 is partial, so 9 of 10 and 8 of 10 land on
  // the better side of their limits. A candidate that fails the partial level lists only the
  // partial codes: 70 of 100 does not repeat the normal ones it also misses. With nothing
  // eligible, total coverage fails but no per-source code appears, as a source without eligible
  // inputs has no ratio. The last case changes only the coherent total, so just one code is given.
  const std::vector<Case> cases{
      {"all floors met", [](auto&) {}, Outcome::normal, {}},
      {"85 of 100", [](auto& e) { e = evaluation("a", 100, 85); }, Outcome::usablePartial,
       {"NORMAL_REGISTERED_COVERAGE", "NORMAL_COHERENT_COVERAGE", "NORMAL_PER_SOURCE_COVERAGE"}},
      {"coherent exactly 0.9", [](auto& e) { e = evaluation("a", 10, 9); }, Outcome::normal, {}},
      {"coherent exactly 0.8", [](auto& e) { e = evaluation("a", 10, 8); }, Outcome::usablePartial,
       {"NORMAL_REGISTERED_COVERAGE", "NORMAL_COHERENT_COVERAGE", "NORMAL_PER_SOURCE_COVERAGE"}},
      {"70 of 100", [](auto& e) { e = evaluation("a", 100, 70); }, Outcome::notRecommended,
       {"PARTIAL_COHERENT_COVERAGE", "PARTIAL_PER_SOURCE_COVERAGE"}},
      {"health only", [](auto& e) { e.quality.overallHealthScore = 0.7; }, Outcome::usablePartial, {"NORMAL_HEALTH"}},
      {"density and tracks", [](auto& e) {
         e.quality.sparsePointsPerRegisteredImage = 100;
         e.quality.medianTrackLength = 2;
       }, Outcome::usablePartial, {"NORMAL_SPARSE_DENSITY", "NORMAL_TRACK_LENGTH"}},
      {"nothing eligible", [](auto& e) { e = evaluation("a", 0, 0); }, Outcome::notRecommended,
       {"NO_ELIGIBLE_STAGED_INPUT", "PARTIAL_COHERENT_COVERAGE"}},
      {"registered but weak", [](auto& e) { e.coverage.coherentEligibleInputCount = 85; }, Outcome::usablePartial,
       {"NORMAL_COHERENT_COVERAGE"}},
  };
  for (const auto& c : cases) {
    // A fresh evaluation for each case keeps one change from leaking into the next; some cases
    // replace it altogether.
    auto e = evaluation("a");
    c.change(e);
    const auto decision = Selector::decide(e, kBuiltInDecisionPolicy);
    EXPECT_EQ(decision.outcome, c.outcome) << c.name;
    EXPECT_EQ(decision.reasonCodes, c.codes) << c.name;
    // Automatic training needs a normal outcome, and only a usable partial one asks for
    // confirmation. Manual training stays open in all of these cases, even when not recommended.
    EXPECT_EQ(decision.allowsAutomaticTraining, c.outcome == Outcome::normal) << c.name;
    EXPECT_TRUE(decision.allowsManualTraining) << c.name;
    EXPECT_EQ(decision.requiresPartialConfirmation, c.outcome == Outcome::usablePartial) << c.name;
  }
}

TEST(CandidateDecision, TimelineFloors) {
  // Turns the one source into a video-like one with timeline figures, leaving everything else at
  // normal level. The end is always covered, so a false `start` is enough by itself to fail the
  // check for both ends.
  auto timeline = [](double coverage, double missing, bool start, std::optional<bool> temporalComplete = true) {
    auto e = evaluation("a");
    auto& source = e.coverage.sourceCoverage[0];
    source.temporalCoverageRatio = coverage;
    source.longestMissingSpanRatio = missing;
    source.startCovered = start;
    source.endCovered = true;
    e.coverage.requiresTemporalEvaluation = true;
    e.coverage.temporalEvidenceComplete = *temporalComplete;
    return Selector::decide(e, kBuiltInDecisionPolicy);
  };
  // 0.9 covered with a gap of 0.1 is still normal. The next call falls short of normal in three
  // ways yet stays within the partial floors.
  EXPECT_EQ(timeline(0.9, 0.1, true).outcome, Outcome::normal);
  auto decision = timeline(0.85, 0.15, false);
  EXPECT_EQ(decision.outcome, Outcome::usablePartial);
  EXPECT_EQ(decision.reasonCodes, (Codes{"NORMAL_TEMPORAL_COVERAGE", "NORMAL_MISSING_SPAN", "NORMAL_START_END_COVERAGE"}));
  // At 0.7 and 0.25 both figures miss the partial floors, so the codes change from the normal to
  // the partial ones.
  decision = timeline(0.7, 0.25, true);
  EXPECT_EQ(decision.reasonCodes, (Codes{"PARTIAL_TEMPORAL_COVERAGE", "PARTIAL_MISSING_SPAN"}));
  // Incomplete timelines give no temporal figures, only the base code on both levels.
  decision = timeline(0.1, 0.9, false, false);
  EXPECT_EQ(decision.outcome, Outcome::notRecommended);
  EXPECT_EQ(decision.reasonCodes, Codes{"INCOMPLETE_TEMPORAL_EVIDENCE"});
}

TEST(CandidateSelection, OrderingWithoutBaseline) {
  // The ids work against the expected result: the partial candidate is "a" and the normal one "b",
  // so an order by id would pick the wrong one.
  auto normal = Selector::decide(evaluation("b"), kBuiltInDecisionPolicy);
  auto partial = Selector::decide(evaluation("a", 100, 85), kBuiltInDecisionPolicy);
  auto better = evaluation("z");
  better.quality.averageObservationsPerRegisteredImage = 900;
  auto partialStrong = Selector::decide(evaluation("c", 100, 89), kBuiltInDecisionPolicy);
  EXPECT_EQ(Selector::select({partial, partialStrong, normal}, std::nullopt).decision, normal);
  // Both are usable partial, so coverage decides: 89 of 100 beats 85 of 100 although its id comes
  // later.
  EXPECT_EQ(Selector::select({partial, partialStrong}, std::nullopt).decision, partialStrong);

  // Three candidates that differ only in wall time and id. The shorter time wins, and the untimed
  // one ranks behind although its id "0" sorts first; an unknown time must not count as the
  // quickest.
  auto slow = evaluation("a");
  slow.resources.totalWallTimeSeconds = 100;
  auto fast = evaluation("b");
  fast.resources.totalWallTimeSeconds = 50;
  auto untimed = evaluation("0");
  const auto selected = Selector::select({Selector::decide(untimed, kBuiltInDecisionPolicy),
                                          Selector::decide(slow, kBuiltInDecisionPolicy),
                                          Selector::decide(fast, kBuiltInDecisionPolicy)},
                                         std::nullopt);
  EXPECT_EQ(selected.decision->evaluation.candidateID, "b");
  // Without a promotion there is nothing to certify.
  EXPECT_FALSE(selected.promotionCertificateReference);
  // Equal in every vector: the smaller id.
  EXPECT_EQ(Selector::select({Selector::decide(evaluation("y"), kBuiltInDecisionPolicy),
                              Selector::decide(evaluation("x"), kBuiltInDecisionPolicy)},
                             std::nullopt).decision->evaluation.candidateID, "x");
  // The richer model wins before resources are looked at.
  EXPECT_EQ(Selector::select({Selector::decide(fast, kBuiltInDecisionPolicy), Selector::decide(better, kBuiltInDecisionPolicy)},
                             std::nullopt).decision->evaluation.candidateID, "z");

  // A fatal decision has no outcome to rank, so it is not selected even when it is the only one.
  // The result is then empty, as it is for an empty list.
  auto unreadable = evaluation("u");
  unreadable.hasReadableSparseModel = false;
  const auto fatal = Selector::decide(unreadable, kBuiltInDecisionPolicy);
  EXPECT_FALSE(Selector::select({fatal}, std::nullopt).decision);
  EXPECT_FALSE(Selector::select({}, std::nullopt).decision);
  // A decision must not come before itself, as any strict ordering requires.
  EXPECT_FALSE(Selector::precedesInSelection(normal, normal));
}

TEST(CandidateSelection, ProtectedBaselineAndPromotion) {
  // The baseline is made unsafe while the other candidate is normal, so by rank alone the other
  // would win each time.
  auto unsafeEvaluation = evaluation("base");
  unsafeEvaluation.safety.issues = {blocking("LOCAL_POSE_INCONSISTENCY")};
  const auto unsafeBaseline = Selector::decide(unsafeEvaluation, kBuiltInDecisionPolicy);
  const auto other = Selector::decide(evaluation("other"), kBuiltInDecisionPolicy);
  const ReconstructionCertificateReference certificate{"cert", "certs/cert.json", "abc"};

  // Protection outranks the outcome: the unsafe baseline stays selected.
  EXPECT_EQ(Selector::select({other, unsafeBaseline}, "base").decision, unsafeBaseline);
  // If the baseline is absent or unreadable nothing is selected. Falling back to the other
  // candidate would replace the baseline without a promotion.
  EXPECT_FALSE(Selector::select({other}, "base").decision);
  auto unreadable = evaluation("base");
  unreadable.hasReadableSparseModel = false;
  EXPECT_FALSE(Selector::select({other, Selector::decide(unreadable, kBuiltInDecisionPolicy)}, "base").decision);

  // The promotion names a present, normal candidate, so it replaces the baseline and its
  // certificate comes back with the result.
  const auto promoted = Selector::select({unsafeBaseline, other}, "base", ReconstructionExpectedPromotion{"other", certificate});
  EXPECT_EQ(promoted.decision, other);
  EXPECT_EQ(promoted.promotionCertificateReference, certificate);
  // An unsafe or unknown promotion leaves the baseline selected, without certificate.
  const auto refused = Selector::select({unsafeBaseline, other}, "base", ReconstructionExpectedPromotion{"base", certificate});
  EXPECT_EQ(refused.decision, unsafeBaseline);
  EXPECT_FALSE(refused.promotionCertificateReference);
  // "gone" matches no candidate, so the promotion has no effect and the baseline stands.
  EXPECT_EQ(Selector::select({unsafeBaseline}, "base", ReconstructionExpectedPromotion{"gone", certificate}).decision,
            unsafeBaseline);
}

}  // namespace
}  // namespace ot
