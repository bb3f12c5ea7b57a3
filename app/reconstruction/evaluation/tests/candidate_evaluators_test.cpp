/*
 * Checks how a reconstruction candidate's coverage, safety and quality are judged from an input
 * manifest and an optional health report. Each test builds a small manifest or takes a sound
 * report, changes a few figures, calls one evaluator and compares its counts and issues. Issues
 * are compared as ordered id lists, so a change in the order they are raised fails here as well as
 * a missing one. The timeline tests call the per-source function directly, and the coverage tests
 * reach the same figures through a whole manifest. Limits come from the built-in policy, so the
 * figures in the cases sit close to its edges.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "app/reconstruction/evaluation/candidate_evaluators.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

using Registration = ReconstructionInputRegistrationStatus;
using Code = ReconstructionHealthReasonCode;
using testing_support::soundReport;

// Builds an input that is already staged and has an image name, so it counts as eligible unless a
// test excludes or rejects it afterwards. Leaving out the time gives a frame without a timestamp,
// which is what makes a video's timeline incomplete in later cases.
ReconstructionInputItem item(std::string id, std::string source, Registration status,
                             std::optional<double> time = std::nullopt, std::int64_t order = 0) {
  return {.id = std::move(id), .sourceID = std::move(source), .originalIdentifier = "x", .stagedImageName = "x.jpg",
          .originalOrder = order, .timestampSeconds = time,
          .stagingStatus = ReconstructionInputStagingStatus::staged, .registrationStatus = status};
}

// The duration is optional because a timeline can only be measured against a known length; folders
// carry none.
ReconstructionInputSource video(std::string id, std::optional<double> duration) {
  return {.id = std::move(id), .kind = ReconstructionInputSourceKind::video, .durationSeconds = duration};
}
ReconstructionInputSource folder(std::string id) {
  return {.id = std::move(id), .kind = ReconstructionInputSourceKind::imageFolder};
}

// Keeps the order and any repeats, so comparing the result with a list checks sequence and
// uniqueness at once.
std::vector<std::string> issueIDs(const std::vector<ReconstructionEvaluationIssue>& issues) {
  std::vector<std::string> ids;
  for (const auto& issue : issues) ids.push_back(issue.id);
  return ids;
}

// A frame stands for the stretch of video from the midpoint before it to the midpoint after it,
// with the first reaching back to 0 and the last on to the duration. Coverage adds up the slices
// of coherent frames; the longest missing span is the longest unbroken run of the other slices.
// Weak and omitted frames both count as missing here.
TEST(TemporalCoverage, WorkedExamplesAndClamping) {
  const auto c = Registration::registeredCoherent;
  const auto w = Registration::registeredWeak;
  // Frames at 0, 5 and 10 s of a 10 s video, the middle one weak: slices 0.25, 0.5, 0.25.
  auto result = sourceTemporalCoverage({item("a", "s", c, 0), item("b", "s", w, 5), item("c", "s", c, 10)}, 10, true);
  ASSERT_TRUE(result);
  // The fields are coverage, longest missing span, start covered and end covered. The coherent
  // outer slices add to 0.25 + 0.25, and the weak middle one is the 0.5 gap.
  EXPECT_EQ(*result, (ReconstructionTemporalCoverage{0.5, 0.5, true, true}));

  // Given out of time order, with the weak frames at both ends and past the duration.
  result = sourceTemporalCoverage({item("c", "s", w, 40), item("b", "s", c, 5), item("a", "s", w, 0)}, 10, true);
  // Sorting gives 0, 5 and 40, and 40 is cut back to the duration of 10, so the midpoints are 2.5
  // and 7.5. Without the cut the last midpoint would lie at 22.5, beyond the end of the video. The
  // two weak slices do not touch, so the longest gap is one of them and not their sum.
  ASSERT_TRUE(result);
  EXPECT_DOUBLE_EQ(result->temporalCoverageRatio, 0.5);   // 0.25 .. 0.75
  EXPECT_DOUBLE_EQ(result->longestMissingSpanRatio, 0.25);
  EXPECT_FALSE(result->startCovered);
  EXPECT_FALSE(result->endCovered);

  // A lone frame has no neighbours to share with, so its slice is the whole video wherever it
  // lies, and both ends count as covered.
  result = sourceTemporalCoverage({item("a", "s", c, 3)}, 10, true);
  EXPECT_EQ(*result, (ReconstructionTemporalCoverage{1, 0, true, true}));

  // Two weak frames in a row make one missing span: boundaries 0, 0.2, 0.5, 0.8, 1.
  result = sourceTemporalCoverage({item("a", "s", c, 0), item("b", "s", w, 4), item("c", "s", Registration::omitted, 6),
                                   item("d", "s", c, 10)}, 10, true);
  // The gap runs from 0.2 to 0.8, across a weak and an omitted frame, and the coherent ends leave
  // 0.2 + 0.2. A tolerance is used because these fractions have no exact binary form.
  EXPECT_NEAR(result->longestMissingSpanRatio, 0.6, 1e-12);
  EXPECT_NEAR(result->temporalCoverageRatio, 0.4, 1e-12);

  // No figures at all are given, rather than zeros, when the last argument is false, the duration
  // is zero or absent, one frame lacks a timestamp, or there are no frames. A single untimed frame
  // is enough to void the result for the whole source.
  EXPECT_FALSE(sourceTemporalCoverage({item("a", "s", c, 1)}, 10, false));
  EXPECT_FALSE(sourceTemporalCoverage({item("a", "s", c, 1)}, 0, true));
  EXPECT_FALSE(sourceTemporalCoverage({item("a", "s", c, 1)}, std::nullopt, true));
  EXPECT_FALSE(sourceTemporalCoverage({item("a", "s", c, 1), item("b", "s", c)}, 10, true));
  EXPECT_FALSE(sourceTemporalCoverage({}, 10, true));
}

TEST(CoverageEvaluation, CountsListsAndSourcesInOrder) {
  // Sources and video frames are listed in reverse on purpose, so the expected order below cannot
  // come from the manifest's own order.
  ReconstructionInputManifest manifest;
  manifest.sources = {folder("source-2"), video("source-1", 10)};
  manifest.items = {item("v2", "source-1", Registration::registeredWeak, 10, 2),
                    item("v0", "source-1", Registration::registeredCoherent, 0, 0),
                    item("f0", "source-2", Registration::omitted),
                    item("f1", "source-2", Registration::registeredCoherent)};
  // An excluded input still counts as requested but not as eligible. Its status of notEvaluated
  // must not make the evidence incomplete, since that is asked of eligible inputs.
  auto excluded = item("f2", "source-2", Registration::notEvaluated);
  excluded.explicitlyExcluded = true;
  manifest.items.push_back(excluded);
  // A rejected input drops out of both counts, so six items give 5 requested and 4 eligible.
  auto rejected = item("f3", "source-2", Registration::notEvaluated);
  rejected.selectionStatus = ReconstructionInputSelectionStatus::rejected;
  manifest.items.push_back(rejected);

  const auto coverage = evaluateCandidateCoverage(manifest);
  EXPECT_EQ(coverage.requestedInputCount, 5);
  EXPECT_EQ(coverage.eligibleStagedInputCount, 4);
  // Registered counts v2, v0 and f1, weak or not; coherent leaves out the weak v2 and gives 2.
  EXPECT_EQ(coverage.registeredEligibleInputCount, 3);
  EXPECT_EQ(coverage.coherentEligibleInputCount, 2);
  EXPECT_TRUE(coverage.perSourceEvidenceComplete);
  EXPECT_TRUE(coverage.requiresTemporalEvaluation);
  EXPECT_TRUE(coverage.temporalEvidenceComplete);
  EXPECT_EQ(coverage.omittedInputItemIDs, std::vector<std::string>{"f0"});
  EXPECT_EQ(coverage.weakInputItemIDs, std::vector<std::string>{"v2"});
  EXPECT_EQ(coverage.explicitlyExcludedInputItemIDs, std::vector<std::string>{"f2"});
  EXPECT_TRUE(coverage.issues.empty());
  ASSERT_EQ(coverage.sourceCoverage.size(), 2u);
  // Entries are ordered by source id, although source-2 comes first in the manifest.
  EXPECT_EQ(coverage.sourceCoverage[0].sourceID, "source-1");
  // Frames at 0 and 10 s meet at 5 s, so the coherent first frame holds half of the video and the
  // weak second one leaves the end uncovered.
  EXPECT_EQ(coverage.sourceCoverage[0].temporalCoverageRatio, 0.5);
  EXPECT_EQ(coverage.sourceCoverage[0].endCovered, false);
  EXPECT_EQ(coverage.sourceCoverage[1].sourceID, "source-2");
  EXPECT_EQ(coverage.sourceCoverage[1].eligibleInputCount, 2);
  EXPECT_EQ(coverage.sourceCoverage[1].coherentInputCount, 1);
  // An image folder has no timeline, so its ratio stays empty and does not count against the
  // completeness of the temporal evidence.
  EXPECT_FALSE(coverage.sourceCoverage[1].temporalCoverageRatio);
}

TEST(CoverageEvaluation, IncompleteAndInvalidEvidence) {
  // Nothing eligible: nothing to judge, and no issue.
  ReconstructionInputManifest empty{.sources = {video("source-1", 5)}};
  // The video has no eligible frame, so its timeline is not asked for and the evidence counts as
  // complete.
  auto coverage = evaluateCandidateCoverage(empty);
  EXPECT_EQ(coverage.eligibleStagedInputCount, 0);
  EXPECT_FALSE(coverage.requiresTemporalEvaluation);
  EXPECT_TRUE(coverage.temporalEvidenceComplete);
  EXPECT_TRUE(coverage.perSourceEvidenceComplete);
  EXPECT_TRUE(coverage.issues.empty());

  // A repeated source id: the later source counts (here a video without timestamps).
  ReconstructionInputManifest repeated{.sources = {folder("source-1"), video("source-1", 5)},
                                       .items = {item("a", "source-1", Registration::registeredCoherent)}};
  coverage = evaluateCandidateCoverage(repeated);
  // Two issues arise from one repeated id: the reference itself is ambiguous, and the video that
  // wins has a frame without a time.
  EXPECT_EQ(issueIDs(coverage.issues),
            (std::vector<std::string>{"INVALID_SOURCE_REFERENCES", "INCOMPLETE_TEMPORAL_EVIDENCE"}));
  // The fault lies in the source list and not in an input, so no item is named.
  EXPECT_TRUE(coverage.issues[0].inputItemIDs.empty());
  EXPECT_FALSE(coverage.perSourceEvidenceComplete);
  EXPECT_FALSE(coverage.temporalEvidenceComplete);

  ReconstructionInputManifest faulty{.sources = {video("source-1", 5)},
                                     .items = {item("a", "source-1", Registration::notEvaluated, 1),
                                               item("b", "source-1", Registration::registeredCoherent),
                                               item("c", "source-9", Registration::registeredCoherent)}};
  // Each item breaks a different rule: "a" is eligible but was not evaluated, "b" has no timestamp
  // in a video, and "c" names a source that does not exist. The issues come in a fixed order,
  // which the index checks below rely on.
  coverage = evaluateCandidateCoverage(faulty);
  EXPECT_EQ(issueIDs(coverage.issues), (std::vector<std::string>{"INCOMPLETE_PER_SOURCE_EVIDENCE",
                                                                 "INVALID_SOURCE_REFERENCES",
                                                                 "INCOMPLETE_TEMPORAL_EVIDENCE"}));
  EXPECT_EQ(coverage.issues[0].inputItemIDs, std::vector<std::string>{"a"});
  EXPECT_EQ(coverage.issues[1].inputItemIDs, std::vector<std::string>{"c"});
  EXPECT_EQ(coverage.issues[2].message, "Timeline coverage cannot be evaluated for every video source.");
  for (const auto& issue : coverage.issues) EXPECT_EQ(issue.severity, ReconstructionEvaluationSeverity::blocking);
  EXPECT_FALSE(coverage.sourceCoverage[0].temporalCoverageRatio);
}

TEST(SafetyEvaluation, MissingReportIsBlocking) {
  // Without a report nothing can be shown to be sound, so the absence itself blocks the candidate
  // instead of passing as an empty list of issues.
  const auto safety = evaluateCandidateSafety(std::nullopt, 10, kBuiltInDecisionPolicy);
  EXPECT_EQ(issueIDs(safety.issues), std::vector<std::string>{"MISSING_HEALTH_REPORT"});
  EXPECT_EQ(safety.issues[0].dimension, ReconstructionEvaluationDimension::safety);
  EXPECT_FALSE(safety.hasNoBlockingIssue());
}

// The set size picks the limits, and 120 against 121 eligible inputs is the step between them.
// Components are judged only once the jumps are already excessive, which is why 9 components pass
// beside 2 jumps. In a small set 3 jumps are too many and 5 components count as fragmented; in a
// large set these become 5 and 7.
TEST(SafetyEvaluation, PoseJumpAndComponentLimitsBySetSize) {
  struct Case {
    std::int64_t eligible, jumps, components;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {120, 2, 9, {}},
      {120, 3, 4, {"EXCESSIVE_POSE_JUMPS"}},
      {120, 3, 5, {"EXCESSIVE_POSE_JUMPS", "FRAGMENTED_POSE_TRAJECTORY"}},
      {121, 3, 9, {}},  // large set: 4 jumps allowed, components not looked at
      {121, 5, 6, {"EXCESSIVE_POSE_JUMPS"}},
      {121, 5, 7, {"EXCESSIVE_POSE_JUMPS", "FRAGMENTED_POSE_TRAJECTORY"}},
  };
  for (const auto& c : cases) {
    auto report = soundReport(c.eligible);
    report.global.poseJumpCount = c.jumps;
    report.global.strongGraphComponentCount = c.components;
    const auto safety = evaluateCandidateSafety(report, c.eligible, kBuiltInDecisionPolicy);
    EXPECT_EQ(issueIDs(safety.issues), c.ids) << c.eligible << " " << c.jumps << " " << c.components;
    // The raw counts are passed on even when they raise no issue.
    EXPECT_EQ(safety.poseJumpCount, c.jumps);
    EXPECT_EQ(safety.strongGraphComponentCount, c.components);
  }
}

TEST(SafetyEvaluation, MessagesAndWeakSupport) {
  // Every figure set below feeds one of the five expected issues. With 20 inputs the small-set
  // limits apply, so 5 jumps and 7 components are both over.
  auto report = soundReport(20);
  report.global.poseJumpCount = 5;
  report.global.strongGraphComponentCount = 7;
  report.global.reasonCodes = {Code::localPoseInconsistency};
  // A jump can be severe by rotation or by distance alone. Here 10 against 5 degrees and 2 against
  // 1 are each twice their threshold.
  report.images[3].poseJumpToNext = ReconstructionPoseJump{.rotationDegrees = 10, .rotationThreshold = 5};
  report.images[4].poseJumpToNext = ReconstructionPoseJump{.translationDistance = 2, .translationThreshold = 1};
  // This is the step from image 4 to image 5 seen from its far end. It must not raise the count
  // again, so the result stays at 2 severe jumps.
  report.images[5].poseJumpFromPrevious = ReconstructionPoseJump{.rotationDegrees = 10, .rotationThreshold = 5};
  // No triangulated observation makes an image critically weak without any reason code. Image 2
  // has 24 observations and gets there together with its possibleBadRegistration code.
  report.images[7].triangulatedObservationCount = 0;
  report.images[2].reasonCodes = {Code::possibleBadRegistration};
  report.images[2].triangulatedObservationCount = 24;
  // The two segments differ only in score: 0.44 counts as severe and 0.45 does not, so the limit
  // itself is still accepted.
  report.badSegments.push_back({.averageHealthScore = 0.44, .reasonCodes = {Code::localPoseInconsistency}});
  report.badSegments.push_back({.averageHealthScore = 0.45, .reasonCodes = {Code::localPoseInconsistency}});

  const auto safety = evaluateCandidateSafety(report, 20, kBuiltInDecisionPolicy);
  EXPECT_EQ(issueIDs(safety.issues),
            (std::vector<std::string>{"LOCAL_POSE_INCONSISTENCY", "EXCESSIVE_POSE_JUMPS", "FRAGMENTED_POSE_TRAJECTORY",
                                      "SEVERELY_WEAK_REGISTERED_IMAGES", "SEVERE_WEAK_SEGMENTS"}));
  EXPECT_EQ(safety.issues[1].message, "The camera trajectory is not trustworthy: 2 severe of 5 detected pose jumps.");
  EXPECT_EQ(safety.issues[2].message, "The pose trajectory is fragmented across 7 strong graph components.");
  EXPECT_EQ(safety.issues[3].message, "2 registered image(s) have critically weak geometric support.");
  // The ids follow the images' order in the report, not the order in which they were changed
  // above.
  EXPECT_EQ(safety.issues[3].inputItemIDs, (std::vector<std::string>{"img2.jpg", "img7.jpg"}));
  EXPECT_EQ(safety.issues[4].message, "1 registered segment(s) have critically weak or inconsistent support.");
  EXPECT_EQ(safety.severePoseJumpCount, 2);
  EXPECT_EQ(safety.severeWeakRegisteredImageCount, 2);
  EXPECT_EQ(safety.severeWeakSegmentCount, 1);

  // With no severe jump the message leaves out the "severe of" part and gives just the total.
  auto plain = soundReport(20);
  plain.global.poseJumpCount = 3;
  EXPECT_EQ(evaluateCandidateSafety(plain, 20, kBuiltInDecisionPolicy).issues[0].message,
            "The camera trajectory is not trustworthy: 3 detected pose jumps.");
}

// A critical warning for pose jumps or bad registration is only taken over when the report's own
// figures support it, while a fragile bridge needs no such support. Repeated reason codes give one
// issue, and a warning below critical gives none.
TEST(SafetyEvaluation, CriticalWarningsAreGatedAndUnique) {
  const auto critical = ReconstructionHealthWarningSeverity::critical;
  auto withWarnings = [&](ReconstructionHealthReport report) {
    report.warnings = {{.id = "1", .reasonCode = Code::poseJump, .severity = critical, .message = "jumps"},
                       {.id = "2", .reasonCode = Code::possibleBadRegistration, .severity = critical, .message = "bad"},
                       {.id = "3", .reasonCode = Code::fragileBridge, .severity = critical, .message = "first"},
                       {.id = "4", .reasonCode = Code::fragileBridge, .severity = critical, .message = "second"},
                       {.id = "5", .reasonCode = Code::shortTracks,
                        .severity = ReconstructionHealthWarningSeverity::warning, .message = "minor"}};
    return evaluateCandidateSafety(report, report.global.registeredImageCount, kBuiltInDecisionPolicy);
  };
  // 100 points per image, health 0.5 and no added jumps hold back the first two warnings. Of the
  // two bridge warnings the first one's message is kept.
  auto report = soundReport(50, 100);
  report.global.overallHealthScore = 0.5;
  auto safety = withWarnings(report);
  EXPECT_EQ(issueIDs(safety.issues), std::vector<std::string>{"CRITICAL_FRAGILE_BRIDGE"});
  EXPECT_EQ(safety.issues[0].message, "first");

  // Three jumps and a density of 79 let both gated warnings through. The issue from the jump count
  // comes first, then the warnings in report order.
  report = soundReport(50, 79);
  report.global.poseJumpCount = 3;
  safety = withWarnings(report);
  EXPECT_EQ(issueIDs(safety.issues), (std::vector<std::string>{"EXCESSIVE_POSE_JUMPS", "CRITICAL_POSE_JUMP",
                                                               "CRITICAL_POSSIBLE_BAD_REGISTRATION",
                                                               "CRITICAL_FRAGILE_BRIDGE"}));

  report = soundReport(50, 100);
  report.global.overallHealthScore = 0.44;
  // Low health alone opens the bad registration warning. It comes first because the pose jump
  // warning ahead of it in the list is still held back.
  EXPECT_EQ(issueIDs(withWarnings(report).issues)[0], "CRITICAL_POSSIBLE_BAD_REGISTRATION");
  // A large set's critical density is 70.
  report = soundReport(130, 75);
  EXPECT_EQ(issueIDs(withWarnings(report).issues), std::vector<std::string>{"CRITICAL_FRAGILE_BRIDGE"});
}

TEST(QualityEvaluation, FloorsAreStrict) {
  // A missing report gives an empty evaluation without issues; that it is missing is reported as a
  // safety issue.
  EXPECT_EQ(evaluateCandidateQuality(std::nullopt, kBuiltInDecisionPolicy), ReconstructionQualityEvaluation{});

  // The second argument is points per image, so this report has 1600 points for 10 images. Health
  // 0.75, density 160 and track length 2.5 all pass.
  auto report = soundReport(10, 160);
  report.global.overallHealthScore = 0.75;
  report.global.medianTrackLength = 2.5;
  report.global.fragileConnectionCount = 3;
  auto quality = evaluateCandidateQuality(report, kBuiltInDecisionPolicy);
  EXPECT_TRUE(quality.issues.empty());
  EXPECT_EQ(quality.sparsePointsPerRegisteredImage, 160);
  EXPECT_EQ(quality.averageObservationsPerRegisteredImage, 600);
  // The fragile connections are passed on as a figure and raise no quality issue.
  EXPECT_EQ(quality.fragileConnectionCount, 3);

  // Each value now lies just under its floor: 0.74, 1590 / 10 = 159 and 2.4. The issues are
  // warnings, so they lower the outcome without making the candidate unsafe.
  report.global.overallHealthScore = 0.74;
  report.global.sparsePointCount = 1590;
  report.global.medianTrackLength = 2.4;
  quality = evaluateCandidateQuality(report, kBuiltInDecisionPolicy);
  EXPECT_EQ(issueIDs(quality.issues), (std::vector<std::string>{"BELOW_NORMAL_HEALTH", "BELOW_NORMAL_SPARSE_DENSITY",
                                                                "BELOW_NORMAL_TRACK_LENGTH"}));
  EXPECT_EQ(quality.issues[0].severity, ReconstructionEvaluationSeverity::warning);
  EXPECT_EQ(quality.issues[1].message, "Sparse point density is below the normal-outcome quality floor.");

  // With no registered image the divisor is taken as 1, which gives 500 and not an infinite
  // density. The NaN figures raise no issue, since NaN is not less than any floor.
  report = soundReport(0);
  report.global.sparsePointCount = 500;
  report.global.overallHealthScore = std::nan("");
  report.global.medianTrackLength = std::nan("");
  quality = evaluateCandidateQuality(report, kBuiltInDecisionPolicy);
  EXPECT_EQ(quality.sparsePointsPerRegisteredImage, 500);
  EXPECT_TRUE(quality.issues.empty());
}

}  // namespace
}  // namespace ot
