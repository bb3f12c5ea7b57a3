/*
 * Pins the sums, orderings and limits by which reconstruction candidates are scored, preferred,
 * picked for repair and reported. Most tests start from soundReport, whose first argument is the
 * number of registered images, spoil a few fields and compare the result with numbers worked out
 * by hand. Reports are edited in place, so inside one test a later expectation rests on the edits
 * before it. The tests share no state with each other.
 */
#include <gtest/gtest.h>

#include "app/common/cancellation.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/scoring.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

using testing_support::soundReport;
using Code = ReconstructionHealthReasonCode;

// A missing report and an empty one are different inputs: the missing one scores exactly 0 and
// can't stop the search, while the empty one goes through the formula and ends below zero.
TEST(Scoring, MissingAndEmptyReports) {
  EXPECT_EQ(healthComparisonScore(std::nullopt), 0);
  EXPECT_EQ(computeCandidateScore(std::nullopt, 10, true), 0);
  EXPECT_FALSE(meetsAutomaticStopThreshold(std::nullopt, 10, true));
  EXPECT_EQ(candidateScoreSummary(std::nullopt, 10, 0.5), "score 0.500, missing health report");
  ReconstructionHealthReport empty;
  EXPECT_NEAR(computeCandidateScore(empty, 10, false), -0.42, 1e-12);
}

TEST(Scoring, CandidateScoreTerms) {
  auto report = soundReport(10, 210);  // health 0.9, strong ratio 1, observations capped
  // This part is 1.43. With the flag true the whole is 1.43 + 0.48 + 0.28 + 0.10 = 2.29; with
  // false the last term is 0.2 * 210 / 520, about 0.081, giving about 2.271.
  const double health = 0.9 + 0.35 + 0.18;
  EXPECT_NEAR(healthComparisonScore(report), health, 1e-12);
  EXPECT_NEAR(computeCandidateScore(report, 10, true), health + 0.48 + 0.28 + 0.2 * 0.5, 1e-12);
  EXPECT_NEAR(computeCandidateScore(report, 10, false), health + 0.48 + 0.28 + 0.2 * 210 / 520, 1e-12);
  // The critical warning and the two pose jumps together cost 0.06, so the same report falls from
  // 2.29 to 2.23.
  report.warnings.push_back({.severity = ReconstructionHealthWarningSeverity::critical});
  report.global.poseJumpCount = 2;
  EXPECT_NEAR(computeCandidateScore(report, 10, true), health - 0.03 + 0.48 + 0.28 + 0.1 - 0.03, 1e-12);
}

// A true result means the first argument should replace the second. Scores are compared first, and
// only near ties go on to registered images and then to point density.
TEST(Scoring, SharedCandidatePreference) {
  ReconstructionAutomaticSharedCandidateSelection a{.healthReport = soundReport(10), .score = 0.70};
  auto b = a;
  b.score = 0.71;
  b.healthReport = soundReport(9);
  EXPECT_TRUE(preferredSharedCandidate(a, b, 10));  // within 0.015: more registered images win
  // The gap is now 0.02, wider than 0.015, so the higher score wins although b registers one image
  // fewer.
  b.score = 0.72;
  EXPECT_FALSE(preferredSharedCandidate(a, b, 10));
  b = a;
  // With score and registration equal, 310 extra points over 10 images decide.
  b.healthReport.global.sparsePointCount += 10 * 31;  // density 31 higher
  EXPECT_TRUE(preferredSharedCandidate(b, a, 10));
  b = a;
  EXPECT_FALSE(preferredSharedCandidate(a, b, 10));  // equal: the current best stays
}

TEST(Scoring, StopThresholdTable) {
  // The needed share is not one constant: 29 of 32 (0.906) is enough here, yet 31 of 33 (0.939)
  // below is not.
  auto seq32 = soundReport(29);
  EXPECT_TRUE(meetsAutomaticStopThreshold(seq32, 32, true));
  auto seq33 = soundReport(31);
  EXPECT_FALSE(meetsAutomaticStopThreshold(seq33, 33, true));
  auto small = soundReport(10);
  small.global.poseJumpCount = 2;
  EXPECT_FALSE(meetsAutomaticStopThreshold(small, 10, false));
  // The number of pose jumps put up with depends on size: two already fail 10 images, while 200
  // images pass with three and fail with four.
  auto large = soundReport(200);
  large.global.poseJumpCount = 3;
  EXPECT_TRUE(meetsAutomaticStopThreshold(large, 200, false));
  large.global.poseJumpCount = 4;
  EXPECT_FALSE(meetsAutomaticStopThreshold(large, 200, false));
  auto sparse = soundReport(200, 170);  // 170: enough unordered, not for a sequence
  EXPECT_TRUE(meetsAutomaticStopThreshold(sparse, 200, false));
  EXPECT_FALSE(meetsAutomaticStopThreshold(sparse, 200, true));
}

TEST(Scoring, Summary) {
  auto report = soundReport(3, 100);
  report.global.overallHealthScore = 0.5;
  // With 0 expected images the ratio prints as 3.00, so the division must not use the zero. The
  // density is 300 / 3 = 100.0.
  EXPECT_EQ(candidateScoreSummary(report, 0, 1.23456),
            "score 1.235, registered 3/0 (3.00), sparse 300, sparse/reg 100.0, health 0.500, pose jumps 0");
}

TEST(Scoring, SolveFailures) {
  // The generic parameter keeps each error's concrete type; taking std::exception by value would
  // slice it before isSolveFailure could tell the types apart.
  const auto failure = [](auto error) { return isSolveFailure(std::make_exception_ptr(error)); };
  EXPECT_TRUE(failure(ReconstructionRunnerError::commandFailed("mapper")));
  EXPECT_TRUE(failure(ReconstructionRunnerError::commandFailed("global_mapper")));
  EXPECT_TRUE(failure(ReconstructionRunnerError::emptySparseModel()));
  EXPECT_FALSE(failure(ReconstructionRunnerError::commandFailed("view_graph_calibrator")));
  EXPECT_FALSE(failure(ReconstructionRunnerError::noImages()));
  EXPECT_FALSE(failure(CancellationError()));
  EXPECT_FALSE(failure(std::runtime_error("disk")));
}

TEST(RepairCandidates, PrioritiesAndOrder) {
  auto report = soundReport(120);
  report.images[5].reasonCodes = {Code::localPoseInconsistency};
  report.images[5].healthScore = 0.3;  // 12.25
  // The end index is inclusive. img11 is listed because of this segment, not its score: img30 has
  // the same 0.7 and stays out.
  report.badSegments.push_back({.startIndex = 10, .endIndex = 11, .reasonCodes = {Code::possibleBadRegistration}});
  report.images[10].healthScore = 0.5;  // 8.12
  report.images[11].healthScore = 0.7;  // 8
  report.images[20].triangulatedObservationCount = 10;
  report.images[20].reasonCodes = {Code::poorSpatialCoverage};
  report.images[20].healthScore = 0.7;  // 7
  report.images[30].poseJumpToNext = ReconstructionPoseJump{4, 0, 1, 10};  // ratio 4, but otherwise sound
  report.images[30].healthScore = 0.7;
  report.images[30].triangulatedObservationCount = 80;
  const auto names = collectHealthRepairCandidates(report, 120, {});
  EXPECT_EQ(names, (std::vector<std::string>{"img5.jpg", "img10.jpg", "img11.jpg", "img20.jpg"}));
  EXPECT_EQ(collectHealthRepairCandidates(report, 120, {"img5.jpg"}).front(), "img10.jpg");
  // None of these twelve names is a candidate here, yet passing them empties the result, so the
  // set also counts against a limit on repairs.
  std::set<std::string> twelve;
  for (int i = 100; i < 112; ++i) twelve.insert("img" + std::to_string(i) + ".jpg");
  EXPECT_TRUE(collectHealthRepairCandidates(report, 120, twelve).empty());
}

TEST(RepairCandidates, TiesFallToHealthThenNaturalNames) {
  auto report = soundReport(30);
  for (const int i : {10, 2, 3}) report.images[i].triangulatedObservationCount = 3;  // 9 each
  // Lower health goes first among equal priorities. img2 then precedes img10 because digits
  // compare as numbers; plain string order would reverse them.
  report.images[3].healthScore = 0.2;
  const auto names = collectHealthRepairCandidates(report, 30, {});
  EXPECT_EQ(names, (std::vector<std::string>{"img3.jpg", "img2.jpg", "img10.jpg"}));
}

TEST(InputAnnotation, RegistrationStatuses) {
  ReconstructionInputManifest manifest;
  for (int i = 0; i < 4; ++i)
    manifest.items.push_back({.id = "source-1-item-" + std::to_string(i), .sourceID = "source-1",
                              .stagedImageName = "img" + std::to_string(i) + ".jpg",
                              .stagingStatus = ReconstructionInputStagingStatus::staged});
  // Items 0 to 2 stay eligible; this excluded one and the unreadable one below must remain
  // notEvaluated rather than count as omitted.
  manifest.items[3].explicitlyExcluded = true;
  manifest.items.push_back({.id = "source-1-frame-1", .sourceID = "source-1",
                            .stagingStatus = ReconstructionInputStagingStatus::unreadable});
  const auto omitted = annotateInputManifest(manifest, std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(omitted.items[i].registrationStatus, ReconstructionInputRegistrationStatus::omitted);
  EXPECT_EQ(omitted.items[3].registrationStatus, ReconstructionInputRegistrationStatus::notEvaluated);
  EXPECT_EQ(omitted.items[4].registrationStatus, ReconstructionInputRegistrationStatus::notEvaluated);

  auto report = soundReport(2);  // img0, img1
  EXPECT_EQ(annotateInputManifest(manifest, report).items[1].registrationStatus,
            ReconstructionInputRegistrationStatus::registeredCoherent);
  // The strong component now has room for one image, and the higher neighbor count gives that
  // place to img1, leaving img0 weak.
  report.global.largestStrongComponentImageCount = 1;
  report.images[1].strongNeighborCount = 9;
  const auto weak = annotateInputManifest(manifest, report);
  EXPECT_EQ(weak.items[0].registrationStatus, ReconstructionInputRegistrationStatus::registeredWeak);
  EXPECT_EQ(weak.items[1].registrationStatus, ReconstructionInputRegistrationStatus::registeredCoherent);
  EXPECT_EQ(weak.items[2].registrationStatus, ReconstructionInputRegistrationStatus::omitted);
  // An explicit name list outranks the neighbor counts, which had picked img1 just above.
  report.global.largestStrongComponentImageNames = std::vector<std::string>{"img0.jpg"};
  EXPECT_EQ(coherentImageNames(report), std::set<std::string>{"img0.jpg"});
}

TEST(BenchmarkHealthSummary, CopiesAndCounts) {
  auto report = soundReport(4);
  report.global.reasonCodes = {Code::fragileBridge, Code::lowParallaxOrDegenerateGeometry};
  report.warnings.resize(2);
  const auto summary = makeBenchmarkHealthSummary(report);
  EXPECT_EQ(summary.registeredImageCount, 4);
  EXPECT_EQ(summary.warningCount, 2);
  EXPECT_EQ(summary.reasonCodes, (std::vector<std::string>{"FRAGILE_BRIDGE", "LOW_PARALLAX_OR_DEGENERATE_GEOMETRY"}));
  // Pins the number of top-level JSON members, so adding or dropping a summary field has to be
  // matched here.
  EXPECT_EQ(summary.toJson().size(), 21u);
}

}  // namespace
}  // namespace ot
