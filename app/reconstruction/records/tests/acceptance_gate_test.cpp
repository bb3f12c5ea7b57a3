/*
 * Checks the acceptance gate by spoiling single fields of a sound report and comparing the reasons
 * it returns, where an empty list means acceptance. Reasons are mostly matched as exact text in
 * exact order, so a change of wording, rounding or order in the gate shows up here. The last test
 * goes through applyAcceptanceGate and checks how the policy turns reasons into events or an
 * exception.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

using testing_support::soundReport;
using Code = ReconstructionHealthReasonCode;
using Reasons = std::vector<std::string>;

TEST(AcceptanceGate, SoundAndMissingReports) {
  EXPECT_EQ(evaluateAcceptanceGate(soundReport(100), 100), Reasons{});
  EXPECT_EQ(evaluateAcceptanceGate(std::nullopt, 100), Reasons{"missing reconstruction health report"});
  // With zero inputs the ratio must come out as 0.00 rather than as a division by zero. Only the
  // first reason is compared, so others may follow.
  EXPECT_EQ(evaluateAcceptanceGate(soundReport(0, 0), 0).front(), "registered/input 0.00 is below 0.80");
}

// 75 of 100 misses the general limit of 0.80 as well as the stricter small-set limits, and the
// general reason comes first.
TEST(AcceptanceGate, SmallSetRatios) {
  auto report = soundReport(75);
  const auto reasons = evaluateAcceptanceGate(report, 100);
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "registered/input 0.75 is below 0.80");
  EXPECT_EQ(reasons[1], "small-set registered/input 0.75 is below 0.90");
  EXPECT_EQ(reasons[2], "small-set strong-component/input 0.75 is below 0.88");
}

// One image moves the set from the small rules to the large ones while the density stays at 75.
TEST(AcceptanceGate, SetSizeBoundary) {
  auto at120 = soundReport(120, 75);  // density 75: below the small-set 80, above the large-set 70
  EXPECT_EQ(evaluateAcceptanceGate(at120, 120), Reasons{"sparse points per registered image 75.0 is below 80"});
  auto at121 = soundReport(121, 75);
  EXPECT_EQ(evaluateAcceptanceGate(at121, 121), Reasons{});
}

TEST(AcceptanceGate, LargeSetPoseJumpTolerance) {
  auto report = soundReport(200, 155);
  report.global.poseJumpCount = 4;
  EXPECT_EQ(evaluateAcceptanceGate(report, 200), Reasons{});
  // Five jumps bring further conditions into play. Six components, a strong ratio of 0.8, health
  // 0.6 and a critical pose-jump warning are together still tolerated.
  report.global.poseJumpCount = 5;
  report.global.strongGraphComponentCount = 6;
  report.global.largestStrongComponentImageCount = 160;  // ratio 0.8
  report.global.overallHealthScore = 0.6;
  report.warnings.push_back({.id = "w", .reasonCode = Code::poseJump, .severity = ReconstructionHealthWarningSeverity::critical});
  EXPECT_EQ(evaluateAcceptanceGate(report, 200), Reasons{});  // tolerance holds
  // This one reason code withdraws the tolerance, and both the jump count and the critical
  // warning, unchanged since the last check, now become reasons.
  report.global.reasonCodes.push_back(Code::possibleBadRegistration);
  EXPECT_EQ(evaluateAcceptanceGate(report, 200),
            (Reasons{"pose jumps: 5", "blocking critical warnings: 1"}));
}

// With 0.95 registered and long tracks, a strong ratio of 0.65 and a density of 60 are let
// through, although both lie under the usual large-set limits.
TEST(AcceptanceGate, LargeSetRelaxation) {
  auto report = soundReport(190, 60);  // 190 of 200: ratio 0.95
  report.global.largestStrongComponentImageCount = 130;  // 0.65
  report.global.poseJumpCount = 2;
  report.global.overallHealthScore = 0.6;
  report.global.medianTrackLength = 3.2;
  EXPECT_EQ(evaluateAcceptanceGate(report, 200), Reasons{});
  // Shorter tracks end the relaxation, so the same ratio and density are now held against 0.78 and
  // 70. The test places the switch between 2.9 and 3.2 without fixing the exact value.
  report.global.medianTrackLength = 2.9;
  EXPECT_EQ(evaluateAcceptanceGate(report, 200),
            (Reasons{"strong-component/input 0.65 is below 0.78", "sparse points per registered image 60.0 is below 70"}));
}

TEST(AcceptanceGate, CriticalWarningsAndWeakImages) {
  auto report = soundReport(50);
  report.warnings.push_back({.id = "w", .reasonCode = Code::fragileBridge, .severity = ReconstructionHealthWarningSeverity::critical});
  // Same code but lower severity: it must not be counted, hence the 1 in the expected reason.
  report.warnings.push_back({.id = "v", .reasonCode = Code::fragileBridge, .severity = ReconstructionHealthWarningSeverity::warning});
  EXPECT_EQ(evaluateAcceptanceGate(report, 50), Reasons{"blocking critical warnings: 1"});

  auto weak = soundReport(50);
  // No triangulated observations are enough to make an image severely weak. The second image has
  // 30 and a bad-registration code, which does not suffice until its health score drops to 0.44.
  weak.images[0].triangulatedObservationCount = 0;
  weak.images[1].triangulatedObservationCount = 30;
  weak.images[1].reasonCodes = {Code::possibleBadRegistration};
  EXPECT_EQ(severelyWeakRegisteredImages(weak).size(), 1u);
  weak.images[1].healthScore = 0.44;
  EXPECT_EQ(severelyWeakRegisteredImages(weak).size(), 2u);
  EXPECT_EQ(evaluateAcceptanceGate(weak, 50), Reasons{"severely weak registered images: 2"});
}

TEST(AcceptanceGate, SeverePoseJumpsAndOtherReasons) {
  auto report = soundReport(50);
  report.images[0].poseJumpToNext = ReconstructionPoseJump{.translationDistance = 0, .rotationDegrees = 0,
                                                           .translationThreshold = 1, .rotationThreshold = 0};
  EXPECT_EQ(severePoseJumpCount(report), 0);  // 0 x 2^52 is not above 1
  // Translation alone makes this jump severe: 2 against a threshold of 1, while the rotation of 0
  // stays within 5.
  report.images[1].poseJumpToNext = ReconstructionPoseJump{.translationDistance = 2, .rotationDegrees = 0,
                                                           .translationThreshold = 1, .rotationThreshold = 5};
  EXPECT_EQ(severePoseJumpCount(report), 1);
  // The global count is set independently of the jumps stored on the images, which is why the
  // reason reads "1 of 3".
  report.global.poseJumpCount = 3;
  report.global.overallHealthScore = 0.4;
  report.global.medianTrackLength = 2.2;
  report.global.reasonCodes = {Code::localPoseInconsistency};
  report.badSegments.push_back({.averageHealthScore = 0.3, .reasonCodes = {Code::poseJump, Code::weakGraphConnectivity}});
  EXPECT_EQ(evaluateAcceptanceGate(report, 50),
            (Reasons{"small-set severe pose jumps: 1 of 3", "severe weak registered segments: 1", "health 0.40 is below 0.45",
                     "local pose inconsistency", "median track length 2.20 is below 2.5"}));
  // Five components together with the three jumps add a fragmentation reason, which takes second
  // place, right after the pose-jump reason.
  report.global.strongGraphComponentCount = 5;
  EXPECT_EQ(evaluateAcceptanceGate(report, 50)[1], "fragmented pose trajectory: 5 strong graph components with 3 pose jumps");
}

TEST(AcceptanceGate, ApplyByPolicy) {
  // The list is never cleared, so the sizes expected below are totals over all calls so far.
  std::vector<ReconstructionEvent> events;
  const ReconstructionEventHandler record = [&](const ReconstructionEvent& event) { events.push_back(event); };
  // When disabled, the gate stays silent even about a missing report, which under the warn policy
  // produces an event further down.
  applyAcceptanceGate(std::nullopt, 10, ReconstructionAcceptancePolicy::disabled, record);
  EXPECT_TRUE(events.empty());
  applyAcceptanceGate(soundReport(10), 10, ReconstructionAcceptancePolicy::fail, record);
  EXPECT_TRUE(events.empty());
  applyAcceptanceGate(std::nullopt, 10, ReconstructionAcceptancePolicy::warn, record);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, "Reconstruction needs review");
  EXPECT_EQ(events[0].progress, 0.94);
  EXPECT_EQ(events[0].logLine, "Acceptance gate: missing reconstruction health report");
  EXPECT_EQ(events[0].subprocess->id, "acceptance-gate");
  EXPECT_EQ(events[0].subprocess->stage, ReconstructionProcessStage::issue);
  EXPECT_EQ(events[0].subprocess->fraction, 1.0);
  EXPECT_FALSE(events[0].subprocess->totalUnitCount);
  // Under the fail policy the event is sent before the exception is thrown, so the last event's
  // log line can be compared with the description. FAIL() catches the case where nothing is
  // thrown.
  try {
    applyAcceptanceGate(soundReport(5), 10, ReconstructionAcceptancePolicy::fail, record);
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::acceptanceGateFailed);
    EXPECT_EQ(error.description(), events.back().logLine);
    // The closing "; " shows that further reasons are joined on after the first.
    EXPECT_TRUE(error.description().starts_with("Acceptance gate: registered/input 0.50 is below 0.80; "));
  }
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().detail, "Reconstruction rejected");
}

}  // namespace
}  // namespace ot
