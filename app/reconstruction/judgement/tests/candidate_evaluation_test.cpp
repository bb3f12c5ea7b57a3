/*
 * Checks how a candidate's execution becomes an evaluation, and how a failed run still yields one
 * that can be listed. execution() builds a candidate in memory, a fixed lambda stands in for the
 * sparse model on disk, and the tests compare the issue ids, the usability flags and the score
 * that come out. The policy test walks both sides of the limit at 120 eligible images. The last
 * test needs real files, since the manifest of a failed candidate is read from the project's photo
 * folder.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/reconstruction/judgement/candidate_evaluation.h"
#include "app/reconstruction/records/scoring.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing_support::soundReport;

// These probes ignore their folder argument, so the path in execution() need not exist and each
// test picks the model's state by the probe it passes.
const SparseModelProbe readable = [](const fs::path&) { return true; };
const SparseModelProbe unreadable = [](const fs::path&) { return false; };
// Stands for a probe that fails while reading. The explicit bool return type is needed because a
// lambda that only throws would otherwise deduce void.
const SparseModelProbe throwing = [](const fs::path&) -> bool { throw std::runtime_error("cut"); };

// Builds an execution whose manifest holds the given number of items, each staged and registered,
// under one image folder source. A missing report is passed on as it is, which the missing-report
// case below relies on.
ReconstructionCandidateExecution execution(std::int64_t eligible, std::optional<ReconstructionHealthReport> report) {
  ReconstructionCandidateExecution e{.sparseOutputURL = "/nowhere/sparse", .healthReport = std::move(report)};
  e.inputManifest.sources = {{.id = "source-1", .kind = ReconstructionInputSourceKind::imageFolder}};
  // Names and orders run from zero, so execution(2, ...) gives source-1-item-0 with 0.jpg and
  // source-1-item-1 with 1.jpg.
  for (std::int64_t i = 0; i < eligible; ++i)
    e.inputManifest.items.push_back({.id = "source-1-item-" + std::to_string(i), .sourceID = "source-1",
                                     .originalIdentifier = "x", .stagedImageName = std::to_string(i) + ".jpg",
                                     .originalOrder = i, .stagingStatus = ReconstructionInputStagingStatus::staged,
                                     .registrationStatus = ReconstructionInputRegistrationStatus::registeredCoherent});
  // An arbitrary value that the evaluation has to carry over unchanged; it is checked as
  // resources.totalWallTimeSeconds.
  e.resourceEvaluation.totalWallTimeSeconds = 12;
  return e;
}

// Keeps the order of the issues, so comparisons with a list of ids also fix the order in which the
// checks report them.
std::vector<std::string> issueIDs(const std::vector<ReconstructionEvaluationIssue>& issues) {
  std::vector<std::string> ids;
  for (const auto& issue : issues) ids.push_back(issue.id);
  return ids;
}

// The limits loosen above 120 eligible images. Three jumps and five components raise both
// trajectory issues at 120 and none at 121, where five jumps and seven components raise them
// again. A density of 79 points per image is flagged at 120 but passes at 121, where 69 is still
// too low.
TEST(CandidateExecutionEvaluation, PolicyLimitsFollowTheEligibleCount) {
  struct Case {
    std::int64_t eligible, jumps, components;
    double density;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {120, 3, 5, 200, {"EXCESSIVE_POSE_JUMPS", "FRAGMENTED_POSE_TRAJECTORY"}},
      {121, 3, 5, 200, {}},
      {121, 5, 7, 200, {"EXCESSIVE_POSE_JUMPS", "FRAGMENTED_POSE_TRAJECTORY"}},
      {120, 0, 1, 79, {"CRITICAL_POSSIBLE_BAD_REGISTRATION"}},
      {121, 0, 1, 79, {}},
      {121, 0, 1, 69, {"CRITICAL_POSSIBLE_BAD_REGISTRATION"}},
  };
  for (const auto& c : cases) {
    auto report = soundReport(c.eligible, c.density);
    report.global.poseJumpCount = c.jumps;
    report.global.strongGraphComponentCount = c.components;
    // Each row carries this critical warning, yet the rows with density 200 do not report
    // CRITICAL_POSSIBLE_BAD_REGISTRATION. The warning becomes an issue here just when the density
    // is low as well.
    report.warnings.push_back({.id = "w", .reasonCode = ReconstructionHealthReasonCode::possibleBadRegistration,
                               .severity = ReconstructionHealthWarningSeverity::critical, .message = "bad"});
    const auto evaluation = evaluateCandidateExecution("c", execution(c.eligible, report), readable);
    EXPECT_EQ(issueIDs(evaluation.safety.issues), c.ids) << c.eligible << " " << c.jumps << " " << c.density;
  }
}

// Starts from a sound candidate and then breaks one condition at a time, so a failure points to
// the condition that was lost.
TEST(CandidateExecutionEvaluation, ReadableAndStructurallyUsable) {
  const auto sound = evaluateCandidateExecution("cand-1", execution(10, soundReport(10)), readable);
  EXPECT_EQ(sound.candidateID, "cand-1");
  EXPECT_TRUE(sound.hasReadableSparseModel);
  EXPECT_TRUE(sound.isStructurallyUsableForTraining);
  EXPECT_FALSE(sound.artifactIdentifier);
  EXPECT_EQ(sound.coverage.eligibleStagedInputCount, 10);
  EXPECT_EQ(sound.resources.totalWallTimeSeconds, 12);
  EXPECT_TRUE(sound.safety.issues.empty());
  EXPECT_EQ(sound.quality.sparsePointsPerRegisteredImage, 200);
  ASSERT_TRUE(sound.telemetryScore);
  // The expected score is computed with the scoring function itself, so this checks the arguments
  // passed to it (report, ten eligible images, no video) and not the formula.
  EXPECT_EQ(*sound.telemetryScore, computeCandidateScore(soundReport(10), 10, false));

  // Ten items are eligible but the report is built for one image, which is too few for training
  // even with a readable model.
  auto single = soundReport(1);
  EXPECT_FALSE(evaluateCandidateExecution("c", execution(10, single), readable).isStructurallyUsableForTraining);
  auto noPoints = soundReport(10, 0);
  EXPECT_FALSE(evaluateCandidateExecution("c", execution(10, noPoints), readable).isStructurallyUsableForTraining);
  // A probe that throws must give the same answer as one that returns false; the exception may not
  // leave the evaluation.
  for (const auto& probe : {unreadable, throwing}) {
    const auto evaluation = evaluateCandidateExecution("c", execution(10, soundReport(10)), probe);
    EXPECT_FALSE(evaluation.hasReadableSparseModel);
    EXPECT_FALSE(evaluation.isStructurallyUsableForTraining);
  }

  const auto missing = evaluateCandidateExecution("c", execution(10, std::nullopt), readable);
  // Comparing the optional with 0.0 fails on an empty optional, so this also proves that a score
  // was set.
  EXPECT_EQ(missing.telemetryScore, 0.0);  // present, not absent
  EXPECT_FALSE(missing.isStructurallyUsableForTraining);
  EXPECT_EQ(issueIDs(missing.safety.issues), std::vector<std::string>{"MISSING_HEALTH_REPORT"});
  EXPECT_EQ(missing.quality, ReconstructionQualityEvaluation{});
}

// One video among the sources is enough to set the video flag of the score, even next to an image
// folder. With no sources at all the flag is false.
TEST(CandidateExecutionEvaluation, AVideoSourceCountsForTheScore) {
  auto report = soundReport(40);
  report.global.poseJumpCount = 1;
  auto mixed = execution(40, report);
  mixed.inputManifest.sources.push_back({.id = "source-2", .kind = ReconstructionInputSourceKind::video});
  EXPECT_EQ(*evaluateCandidateExecution("c", mixed, readable).telemetryScore, computeCandidateScore(report, 40, true));
  auto none = execution(0, report);
  none.inputManifest.sources.clear();
  EXPECT_EQ(*evaluateCandidateExecution("c", none, readable).telemetryScore, computeCandidateScore(report, 0, false));
}

// A failed candidate has no execution, so its error text has to survive as the message of a
// resource issue. The process id in the folder name keeps parallel runs apart.
TEST(FailedCandidateEvaluation, ListsTheCandidateWithOneBlockingResourceIssue) {
  const auto folder = fs::temp_directory_path() / ("ot-failed-candidate-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "photos");
  // The content is not a real image, so listing these files in the manifest cannot depend on
  // decoding them.
  for (const char* name : {"a.jpg", "b.jpg"}) std::ofstream(folder / "photos" / name) << "jpeg";
  OrvaleProject project{.name = "Walk", .url = folder / "Walk.orvaletamrik"};
  const ReconstructionAutomaticCandidate candidate{.id = "adaptive-global", .title = "Adaptive"};

  // The photos exist on disk already, but the project names no source yet, so the manifest stays
  // empty.
  auto failed = makeFailedCandidateEvaluation(candidate, project, "Resource budget reached: time");
  EXPECT_EQ(failed.candidate, candidate);
  EXPECT_FALSE(failed.execution);
  EXPECT_TRUE(failed.inputManifest.items.empty());
  const auto& evaluation = failed.evaluation;
  EXPECT_EQ(evaluation.candidateID, "adaptive-global");
  EXPECT_FALSE(evaluation.hasReadableSparseModel);
  EXPECT_FALSE(evaluation.isStructurallyUsableForTraining);
  EXPECT_FALSE(evaluation.telemetryScore);
  EXPECT_EQ(evaluation.coverage.eligibleStagedInputCount, 0);
  ASSERT_EQ(evaluation.resources.issues.size(), 1u);
  const auto& issue = evaluation.resources.issues[0];
  EXPECT_EQ(issue.id, "CANDIDATE_EXECUTION_FAILED");
  EXPECT_EQ(issue.dimension, ReconstructionEvaluationDimension::resource);
  EXPECT_EQ(issue.severity, ReconstructionEvaluationSeverity::blocking);
  EXPECT_EQ(issue.message, "Resource budget reached: time");
  EXPECT_TRUE(issue.inputItemIDs.empty());
  EXPECT_FALSE(evaluation.resources.totalWallTimeSeconds);
  EXPECT_EQ(evaluation.resources.thermalState, ReconstructionThermalState::unknown);
  EXPECT_EQ(issueIDs(evaluation.safety.issues), std::vector<std::string>{"MISSING_HEALTH_REPORT"});

  // With media the manifest lists them, none staged.
  project.sources.push_back({.kind = CaptureSourceKind::imageFolder, .displayName = "photos",
                             .path = (folder / "photos").string()});
  // Both photos now count as requested, while eligible stays 0 because nothing was staged. The
  // single resource issue shows that listing media adds no further one.
  failed = makeFailedCandidateEvaluation(candidate, project, "boom");
  EXPECT_EQ(failed.inputManifest.items.size(), 2u);
  EXPECT_EQ(failed.evaluation.coverage.requestedInputCount, 2);
  EXPECT_EQ(failed.evaluation.coverage.eligibleStagedInputCount, 0);
  EXPECT_EQ(failed.evaluation.resources.issues.size(), 1u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ot
