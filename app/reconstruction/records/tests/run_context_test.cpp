/*
 * Checks how a run's context, working folder and final reports are put together and written. A
 * context from makeReconstructionRunContext carries a telemetry recorder and, when asked for, a
 * budget; the note functions write to the recorder first and consult the budget afterwards. The
 * artifact tests write a report set to disk and decode it again, which shows the fields that are
 * rewritten to match the decision. FakeHost supplies fixed machine facts so that results do not
 * depend on the computer running the tests.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/telemetry_notes.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Reports 16 GiB, four processors and a serious thermal state. The unusual thermal value makes it
// visible in a recorded stage that the reading came from this host.
class FakeHost final : public HostInfo {
 public:
  std::uint64_t physicalMemoryBytes() const override { return std::uint64_t{16} << 30; }
  int processorCount() const override { return 4; }
  int activeProcessorCount() const override { return 4; }
  int performanceCoreCount() const override { return 4; }
  std::string machineModel() const override { return "test"; }
  ThermalState thermalState() const override { return thermal; }
  ThermalState thermal = ThermalState::serious;
};

// Builds zero-padded names numbered from 1, such as 00001-img.jpg. They are all distinct, so n
// names form n(n-1)/2 different pairs.
std::vector<std::string> names(int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) list.push_back(fmt::format("{:05}-img.jpg", i + 1));
  return list;
}

TEST(TelemetryNotes, WithoutRecorderOrBudgetNothingHappens) {
  const ReconstructionRunContext none;
  EXPECT_NO_THROW(recordStageObservation(none, "restore_feature_cache", "Reusing photo features",
                                         ReconstructionProcessStage::features, std::chrono::system_clock::now(), true));
  // Five images give 5 * 4 / 2 = 10 pairs, so the count is still worked out and returned when
  // there is nowhere to record it.
  EXPECT_EQ(notePlannedPairsForMatcher(none, names(5), ReconstructionMatchingMode::allPairs, 10), 10);
}

TEST(TelemetryNotes, StageObservation) {
  FakeHost host;
  const auto context = makeReconstructionRunContext(false, 10, host);
  EXPECT_FALSE(context.budget);
  // The start lies an hour ahead of the clock, so the plain difference would be negative; the
  // recorded duration must be 0 instead.
  recordStageObservation(context, "restore_match_cache", "Reusing photo matches", ReconstructionProcessStage::matching,
                         std::chrono::system_clock::now() + std::chrono::hours(1), true);
  const auto stages = context.telemetry->snapshot().stages;
  ASSERT_EQ(stages.size(), 1u);
  // The recorded name comes from the process stage, not from the restore_match_cache text passed
  // first.
  EXPECT_EQ(stages[0].stage, "matching");
  EXPECT_EQ(stages[0].durationSeconds, 0);  // a start in the future
  EXPECT_EQ(stages[0].thermalStateAtStart, "serious");
  EXPECT_FALSE(stages[0].peakMemoryBytes);
}

TEST(TelemetryNotes, PlannedPairsAreRecordedBeforeTheBudgetThrows) {
  FakeHost host;
  const auto context = makeReconstructionRunContext(true, 10, host);
  ASSERT_TRUE(context.budget);
  // Automatic mode yields no planned pairs at this point, so it adds nothing to the recorder or
  // the budget.
  EXPECT_EQ(notePlannedPairsForMatcher(context, names(4), ReconstructionMatchingMode::automatic, 10), 0);
  // 91 images all-pairs: 4095 pairs, within the small budget of 4096.
  EXPECT_EQ(notePlannedPairsForMatcher(context, names(91), ReconstructionMatchingMode::allPairs, 10), 4095);
  // 92 images make 92 * 91 / 2 = 4186 pairs, which is over the limit of 4096.
  EXPECT_THROW(notePlannedPairsForMatcher(context, names(92), ReconstructionMatchingMode::allPairs, 10),
               ReconstructionResourceBudgetViolation);
  // The refused plan is in the telemetry too: 4095 pairs from the accepted call plus 4186 from the
  // one that threw. Checking the budget before recording would lose the plan that explains the
  // stop.
  EXPECT_EQ(context.telemetry->snapshot().plannedPairs.size(), 4095u + 4186u);
  // Once breached, even a mode without pairs throws.
  EXPECT_THROW(notePlannedPairsForMatcher(context, names(4), ReconstructionMatchingMode::automatic, 10),
               ReconstructionResourceBudgetViolation);
}

TEST(Workspace, FreshWorkingFolders) {
  const auto project = fs::path(testing::TempDir()) / ("workspace-project-" + std::to_string(::getpid()) + ".orvaletamrik");
  // The project folder is absent when the workspaces are made, so its missing parents have to be
  // created along the way.
  fs::remove_all(project);
  const auto a = makeReconstructionWorkspace(project);
  const auto b = makeReconstructionWorkspace(project);
  EXPECT_NE(a.workingURL, b.workingURL);
  EXPECT_EQ(a.finalURL, project / "Reconstruction/GLOMAP");
  // The name is the 16-character prefix checked below followed by a 36-character suffix. The
  // suffix is what keeps two runs in one project apart.
  EXPECT_EQ(a.workingURL.filename().string().size(), 16u + 36u);
  EXPECT_TRUE(a.workingURL.filename().string().starts_with(".GLOMAP-working-"));
  EXPECT_TRUE(fs::is_directory(a.workingURL));
}

TEST(DecisionArtifacts, WritesTheReportSet) {
  using ReconstructionDecisionArtifactStore::writeDecisionArtifacts;
  const auto output = fs::path(testing::TempDir()) / ("artifacts-output-" + std::to_string(::getpid()));
  fs::remove_all(output);
  EXPECT_ANY_THROW(writeDecisionArtifacts({}, std::nullopt, std::nullopt, {}, output));  // the folder must exist
  fs::create_directories(output);
  // The run id holds a space and a slash on purpose. Both must become hyphens before the id is
  // used as a path component, or the slash would add a folder level.
  ReconstructionDecisionReport decision{.runID = "run 7/a", .outcome = ReconstructionOutcome::unsafe};
  ReconstructionObservabilityReport observability{.candidateID = "old"};
  auto health = testing_support::soundReport(2);
  health.sourceModelPath = "/work/run/sparse/0";
  writeDecisionArtifacts({.schemaVersion = 1}, health, observability, decision, output);
  EXPECT_TRUE(fs::exists(output / "input-manifest.json"));
  EXPECT_TRUE(fs::exists(output / "decision/reconstruction-decision.json"));
  const auto written = decodeHealthReportFile(readFile(output / "health/reconstruction-health.json"));
  // An unsafe outcome points the model path into the run's diagnostics folder, keeping the
  // sparse/0 tail. With no selected candidate the folder name falls back to unknown.
  EXPECT_EQ(written.sourceModelPath, "diagnostics/run-7-a/candidates/unknown/sparse/0");
  const auto observed = decodeObservabilityReportFile(readFile(output / "observability/reconstruction-observability.json"));
  // The old candidate id passed in is dropped, because the id follows the decision and not the
  // report it arrived in.
  EXPECT_FALSE(observed.candidateID);  // nothing selected

  // A normal outcome with a selected candidate writes over the same output folder. The model path
  // becomes relative to the published result, and the observability report takes the selected id.
  decision.outcome = ReconstructionOutcome::normal;
  decision.selectedCandidateID = "base";
  writeDecisionArtifacts({}, health, observability, decision, output);
  EXPECT_EQ(decodeHealthReportFile(readFile(output / "health/reconstruction-health.json")).sourceModelPath, "sparse/0");
  EXPECT_EQ(decodeObservabilityReportFile(readFile(output / "observability/reconstruction-observability.json")).candidateID,
            "base");
}

TEST(EvaluatedCandidates, LookupById) {
  std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluated(1);
  evaluated[0].candidate.id = "manual-allPairs";
  EXPECT_TRUE(evaluatedCandidate(evaluated, "manual-allPairs"));
  // Ids are compared exactly, so a difference in letter case finds nothing.
  EXPECT_FALSE(evaluatedCandidate(evaluated, "manual-allpairs"));
}

}  // namespace
}  // namespace ot
