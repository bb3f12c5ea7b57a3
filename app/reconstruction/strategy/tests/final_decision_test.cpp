// The final decision: selection authority, publication checks, diagnostics folders, promotion
// and levelling, leftover clean-up and the one move into "GLOMAP".

#include <gtest/gtest.h>

#include <fstream>

#include "app/common/logger.h"
#include "app/common/stored_json.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/strategy/tests/fake_services.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeWorld;

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// GoogleTest builds a new fixture for each test, so overrides set on the world and files left in
// the working folder do not reach the next test.
class FinalDecisionTest : public ::testing::Test {
 protected:
  FinalDecisionTest() {
    working = world.project.url / "Reconstruction" / ".GLOMAP-working-test";
    fs::create_directories(working / "images");
    // One image is enough to prove that the images link in a diagnostics folder still leads to a
    // file once the working folder has moved.
    std::ofstream(working / "images" / "img1.jpg") << "x";
  }

  // A candidate that solved into its own folder inside the working folder ("sparse-<id>").
  ReconstructionEvaluatedAutomaticCandidate solved(const std::string& id,
                                                   ReconstructionAutomaticCandidateRole role =
                                                       ReconstructionAutomaticCandidateRole::speculative,
                                                   std::optional<fs::path> sparse = std::nullopt) {
    ReconstructionEvaluatedAutomaticCandidate entry;
    entry.candidate = {.id = id, .title = id, .matchingMode = ReconstructionMatchingMode::sequence, .role = role};
    ReconstructionCandidateExecution execution;
    execution.workspaceURL = working;
    // The database and the default sparse folder are both named after the id, so "a" gets "a.db"
    // and "sparse-a", and two candidates with the same id share their files.
    execution.databaseURL = working / ".candidate-databases" / (id + ".db");
    testing_support::writeToolDatabase(execution.databaseURL, 3, 2);
    // Passing working / "sparse" puts the candidate's model at the very path where the promoted
    // model belongs, which the clean-up tests rely on.
    execution.sparseOutputURL = sparse.value_or(working / ("sparse-" + id));
    testing_support::writeSparseModel(execution.sparseOutputURL);
    execution.healthReport = world.soundHealth();
    entry.execution = execution;
    // The evaluation is made from the finished execution, so paths and health report must be
    // filled in before this call.
    entry.evaluation = world.services.evaluateCandidateExecution(id, execution);
    return entry;
  }

  // Goes through the services instead of filling a record by hand, so the text arrives where
  // candidateFailureExplanations finds it: "broken" comes out as "broken: Resource budget reached:
  // time". No tool output is written here.
  ReconstructionEvaluatedAutomaticCandidate failed(const std::string& id, const std::string& text,
                                                   ReconstructionAutomaticCandidateRole role =
                                                       ReconstructionAutomaticCandidateRole::speculative) {
    return world.services.makeFailedCandidateEvaluation(
        {.id = id, .title = id, .matchingMode = ReconstructionMatchingMode::sequence, .role = role}, world.project, text);
  }

  // The run id names the diagnostics folder, as in "diagnostics/run-1". Exceptions pass straight
  // through, so tests of failing runs can inspect them.
  ReconstructionResult finalize(std::vector<ReconstructionEvaluatedAutomaticCandidate> candidates,
                                const std::string& runID = "run-1", const std::string& label = "Automatic SfM") {
    return finalizeReconstructionDecision(runID, std::move(candidates), working, world.glomap(),
                                          ReconstructionTerminationReason::boundedPortfolioExhausted, label,
                                          world.handler(), world.services);
  }

  // The text file is a marker: still there after finalize, the earlier result was kept; gone, it
  // was replaced. Call this before finalize.
  void publishOldResult() {
    fs::create_directories(world.glomap());
    std::ofstream(world.glomap() / "old-result.txt") << "earlier run";
  }

  FakeWorld world;
  fs::path working;
};

TEST_F(FinalDecisionTest, SpeculativeCandidateIsPublishedWithExplicitAuthorityAndNoAutomaticTraining) {
  const auto result = finalize({solved("manual-sequence")}, "run-1", "Reconstruction");

  const auto glomap = world.glomap();
  // The working folder becomes the published one, so nothing may remain at its old path.
  EXPECT_FALSE(fs::exists(working));
  EXPECT_TRUE(fs::exists(glomap / "database.db"));
  EXPECT_TRUE(fs::exists(glomap / "sparse" / "0" / "images.bin"));
  EXPECT_TRUE(fs::exists(glomap / "input-manifest.json"));
  EXPECT_TRUE(fs::exists(glomap / "health" / "reconstruction-health.json"));
  const auto diagnostics = glomap / "diagnostics" / "run-1" / "candidates" / "manual-sequence";
  EXPECT_TRUE(fs::exists(diagnostics / "candidate-evaluation.json"));
  EXPECT_TRUE(fs::exists(diagnostics / "sparse" / "0" / "cameras.bin"));
  EXPECT_TRUE(fs::exists(diagnostics / "images" / "img1.jpg")) << "the link resolves after the move";
  EXPECT_FALSE(fs::exists(glomap / "sparse-manual-sequence")) << "the candidate's own folder is not published";
  EXPECT_FALSE(fs::exists(glomap / ".candidate-databases"));

  const auto report = ReconstructionDecisionReport::fromJson(
      parseJson(readText(glomap / "decision" / "reconstruction-decision.json")));
  EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::explicitNonAutomatic);
  EXPECT_EQ(report.selectedCandidateID, "manual-sequence");
  EXPECT_FALSE(report.protectedBaselineCandidateID);
  // The identifier is relative to the published folder. An absolute path would still name the
  // working folder, which no longer exists after the move.
  EXPECT_EQ(report.candidates.at(0).evaluation.artifactIdentifier, "diagnostics/run-1/candidates/manual-sequence");

  EXPECT_EQ(result.outcome, ReconstructionOutcome::normal);
  EXPECT_FALSE(result.allowsAutomaticTraining) << "only a protected baseline may train automatically";
  EXPECT_TRUE(result.allowsManualTraining);
  EXPECT_EQ(result.promotedOutputURL, glomap / "sparse");
  EXPECT_EQ(result.manualTrainingDatasetURL, glomap);
  // The promoted model and the selected candidate's model are separate folders: the first is the
  // one to use, the second stays with the diagnostics.
  EXPECT_EQ(result.selectedSparseOutputURL, diagnostics / "sparse");

  // The whole list is compared, so an extra, missing or reordered event fails the test. ASSERT
  // stops here before back() is read from a list that may be empty.
  ASSERT_EQ(world.details(),
            (std::vector<std::string>{"Leveling scene", "Scene leveled", "Reconstruction complete"}));
  EXPECT_EQ(world.events.back().progress, 1.0);
  EXPECT_EQ(world.events.back().logLine, "Reconstruction selected manual-sequence with outcome normal");
}

TEST_F(FinalDecisionTest, ProtectedBaselineSelectionAllowsAutomaticTraining) {
  const auto result = finalize({solved("baseline", ReconstructionAutomaticCandidateRole::protectedBaseline)});
  EXPECT_TRUE(result.allowsAutomaticTraining);
  const auto report = ReconstructionDecisionReport::fromJson(
      parseJson(readText(world.glomap() / "decision" / "reconstruction-decision.json")));
  EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::protectedBaseline);
  EXPECT_EQ(report.protectedBaselineCandidateID, "baseline");
}

TEST_F(FinalDecisionTest, FatalBaselineFailsWithEveryExplanationAndKeepsTheEarlierResult) {
  publishOldResult();
  // An empty outcome for the baseline fails the whole run, even though "healthy" solved as well.
  world.decisionOutcomes["baseline"] = std::nullopt;
  LogCapture log;
  try {
    finalize({solved("baseline", ReconstructionAutomaticCandidateRole::protectedBaseline), solved("healthy"),
              failed("broken", "Resource budget reached: time")});
    FAIL() << "expected a failure";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::automaticReconstructionFailed);
    // Reasons keep the order of the candidates. The two solved ones carry no issue text of their
    // own and get the general sentence.
    EXPECT_EQ(error.reasons(), (std::vector<std::string>{"baseline: No readable sparse model",
                                                         "healthy: No readable sparse model",
                                                         "broken: Resource budget reached: time"}));
    // The person reads no candidate id; the log keeps every reason.
    EXPECT_EQ(error.description().find("baseline"), std::string::npos);
    EXPECT_TRUE(log.contains("baseline: No readable sparse model | healthy: No readable sparse model"));
  }
  EXPECT_TRUE(fs::exists(world.glomap() / "old-result.txt"));
  // The failure comes before the first progress event, so no levelling or completion was
  // announced.
  EXPECT_TRUE(world.events.empty());
}

TEST_F(FinalDecisionTest, EmptyListAndDuplicateIdsCannotBePublished) {
  try {
    finalize({});
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.technicalDescription(), "Automatic reconstruction could not find a usable solve.");
  }
  try {
    // With two candidates under one id, the selected id no longer points to a single record, and
    // publication is refused instead of picking one.
    finalize({solved("twin"), solved("twin")});
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.reasons(),
              std::vector<std::string>{"twin: selected reconstruction lacks canonical publication authority"});
  }
  EXPECT_FALSE(fs::exists(world.glomap()));
}

TEST_F(FinalDecisionTest, UnsafeOutcomeIsPublishedWithoutSparseModelOrLevelling) {
  world.decisionOutcomes["risky"] = ReconstructionOutcome::unsafe;
  // The model lies where a promoted one would, so leaving it there would publish an unsafe solve
  // as the result. It must survive only as the diagnostics copy.
  const auto result = finalize({solved("risky", ReconstructionAutomaticCandidateRole::speculative, working / "sparse")});

  const auto glomap = world.glomap();
  const auto diagnostics = glomap / "diagnostics" / "run-1" / "candidates" / "risky";
  EXPECT_FALSE(fs::exists(glomap / "sparse")) << "a candidate sparse folder in the working folder is cleared";
  EXPECT_FALSE(result.promotedOutputURL);
  // With no promoted model at the top level, the dataset for manual training is the candidate's
  // own diagnostics folder.
  EXPECT_EQ(result.manualTrainingDatasetURL, diagnostics);
  EXPECT_TRUE(fs::exists(diagnostics / "sparse" / "0"));
  EXPECT_EQ(world.details(), std::vector<std::string>{"Reconstruction is unsafe to train"});
  // The health report has to name the copy that still exists, again relative to the published
  // folder.
  EXPECT_EQ(decodeHealthReportFile(readText(glomap / "health" / "reconstruction-health.json")).sourceModelPath,
            "diagnostics/run-1/candidates/risky/sparse/0");
}

// Removing the candidate's own folder as a leftover would delete the promoted model here, because
// both are the same path.
TEST_F(FinalDecisionTest, PromotedFolderStaysWhenItIsTheCandidatesOwnSparseFolder) {
  finalize({solved("direct", ReconstructionAutomaticCandidateRole::speculative, working / "sparse")});
  EXPECT_TRUE(fs::exists(world.glomap() / "sparse" / "0" / "images.bin"));
}

TEST_F(FinalDecisionTest, LevellingFailureIsReportedAndTheRunEndsNormally) {
  // Without a level outcome the fake levelling reports a failure. The run must still reach
  // progress 1.0 with a normal outcome.
  world.levelOutcome.reset();
  const auto result = finalize({solved("a")});
  EXPECT_EQ(result.outcome, ReconstructionOutcome::normal);
  ASSERT_EQ(world.events.size(), 3u);
  EXPECT_EQ(world.events[1].progress, 0.97);
  EXPECT_EQ(world.events[1].detail, "Checking scene level");
  EXPECT_EQ(world.events[1].logLine, "Scene auto-level skipped: no gravity samples");
  EXPECT_EQ(world.events[2].progress, 1.0);
}

TEST_F(FinalDecisionTest, FailingMoveKeepsTheEarlierResult) {
  publishOldResult();
  // The working folder vanishes before the swap, so the real move fails.
  world.publishOverride = [](const fs::path& from, const fs::path& to) {
    // Renaming the source first leaves replaceByMoving nothing to move, so the error comes from
    // the real file system call and not from a made-up exception.
    fs::rename(from, from.parent_path() / "moved-away");
    replaceByMoving(from, to);
  };
  EXPECT_THROW(finalize({solved("a")}), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(world.glomap() / "old-result.txt"));
  EXPECT_FALSE(fs::exists(world.glomap() / "database.db"));
  EXPECT_NE(world.details().back(), "Reconstruction complete") << "no success event after a failed move";
}

TEST_F(FinalDecisionTest, SuccessfulMoveReplacesTheEarlierResult) {
  publishOldResult();
  finalize({solved("a")});
  EXPECT_FALSE(fs::exists(world.glomap() / "old-result.txt"));
  EXPECT_TRUE(fs::exists(world.glomap() / "database.db"));
  // Nothing of the old result is left beside the new one.
  for (const auto& entry : fs::directory_iterator(world.glomap().parent_path()))
    EXPECT_EQ(entry.path().filename(), "GLOMAP");
}

TEST_F(FinalDecisionTest, DiagnosticsFoldersOfFailedAndVanishedCandidatesUseSanitizedIds) {
  auto vanished = solved("gone");
  // The model is deleted after the evaluation was made, so the record still describes a solve
  // whose files are gone.
  fs::remove_all(vanished.execution->sparseOutputURL);
  // The set is keyed by the raw id with its space, while the folder on disk is "selected-one".
  world.noManualTraining.insert("selected one");
  // A slash in an id would otherwise open a nested folder. Spaces and slashes each become a dash,
  // so "run 7/x" is stored as "run-7-x".
  finalize({failed("failed/one", "mapper crashed"), vanished, solved("selected one")}, "run 7/x");

  const auto base = world.glomap() / "diagnostics" / "run-7-x" / "candidates";
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "failed-one"), fs::directory_iterator()), 1)
      << "a failed candidate keeps only its evaluation";
  EXPECT_TRUE(fs::exists(base / "failed-one" / "candidate-evaluation.json"));
  EXPECT_FALSE(fs::exists(base / "gone" / "sparse"));
  EXPECT_TRUE(fs::exists(base / "gone" / "candidate-evaluation.json"));
  EXPECT_TRUE(fs::is_symlink(base / "gone" / "images"));
  // symlink_status looks at the link itself. A plain exists follows it and would also report false
  // for a link that is present but broken.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "selected-one" / "images"))) << "no manual training, no link";
}

TEST(CandidateFailureExplanations, FirstIssueInResourceSafetyCoverageQualityOrder) {
  // The fill parameter is generic because each lambda has its own type. It edits an otherwise
  // empty evaluation, so only the issues named in a case can appear.
  auto entry = [](std::string id, auto fill) {
    ReconstructionEvaluatedAutomaticCandidate candidate;
    candidate.candidate.id = std::move(id);
    fill(candidate.evaluation);
    return candidate;
  };
  const auto issue = [](std::string message) { return ReconstructionEvaluationIssue{.message = std::move(message)}; };
  const auto explanations = candidateFailureExplanations({
      entry("a", [&](auto& e) {
        e.quality.issues = {issue("quality")};
        e.resources.issues = {issue("resource")};
      }),
      entry("b", [&](auto& e) {
        e.quality.issues = {issue("quality")};
        e.coverage.issues = {issue("coverage")};
      }),
      entry("c", [&](auto& e) { e.safety.issues = {issue("safety"), issue("second")}; }),
      entry("d", [](auto&) {}),
  });
  // Candidate "a" has its quality issue set first, yet the resource issue wins, so the category
  // decides and not the order of filling. "c" shows that only the first issue of a category is
  // used, and "d" gets the general sentence.
  EXPECT_EQ(explanations, (std::vector<std::string>{"a: resource", "b: coverage", "c: safety",
                                                    "d: No readable sparse model"}));
}

}  // namespace
}  // namespace ot
