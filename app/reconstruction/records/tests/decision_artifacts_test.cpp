/*
 * Checks how reconstruction results are filed in a project: identifiers become folder names, a
 * chosen model becomes the sparse output, candidate files are linked and published, and training
 * authorizations are added to the stored report. The Promotion fixture gives each test its own
 * output folder and supplies a decision and a report that together permit a promotion. Tests then
 * break one condition at a time and look at what is left on disk, including hidden entries in the
 * output folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using namespace ReconstructionDecisionArtifactStore;

// Each character that is no letter, digit, hyphen or underscore becomes one hyphen, and runs are
// not merged: a//b gives a--b and three spaces give three hyphens. An empty text becomes unknown.
// Accented letters, a superscript digit and a combining accent stay, so the text must be judged by
// character and not by byte.
TEST(ArtifactIdentifiers, Sanitizing) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"adaptive_sparse-2", "adaptive_sparse-2"}, {"a b.c", "a-b-c"},   {"   ", "---"},
      {"", "unknown"},                           {"run 7/a", "run-7-a"}, {"Zürich²", "Zürich²"},
      {"e\u0301x", "e\u0301x"},                  {"a//b", "a--b"}};
  for (const auto& [raw, clean] : cases) EXPECT_EQ(sanitizedArtifactIdentifier(raw), clean) << raw;
  // Both identifiers are cleaned before they are joined, so the slash in R/1 cannot add a folder
  // level.
  EXPECT_EQ(candidateDiagnosticsRelativePath("R/1", "global mapper"), "diagnostics/R-1/candidates/global-mapper");
  EXPECT_EQ(decisionReportURL("/p/X.orvaletamrik"),
            fs::path("/p/X.orvaletamrik/Reconstruction/GLOMAP/decision/reconstruction-decision.json"));
}

class Promotion : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("promotion-" + std::to_string(::getpid()) + "-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    output_ = root_ / "GLOMAP";
    fs::create_directories(output_);
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Builds the smallest model that can be promoted. Both files hold the tag, so reading one back
  // tells which model is in place. Without cameras.bin the model counts as incomplete.
  void model(const fs::path& folder, const std::string& tag, bool withCameras = true) {
    write(folder / "0/images.bin", tag);
    if (withCameras) write(folder / "0/cameras.bin", tag);
  }
  // Promotion tests expect this list to be empty after success and after failure alike, so no
  // hidden working folder may stay behind.
  std::vector<std::string> hiddenEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(output_))
      if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename());
    return names;
  }
  static ReconstructionCandidateDecision decision(ReconstructionOutcome outcome = ReconstructionOutcome::normal) {
    return {.evaluation = {.candidateID = "base"}, .outcome = outcome};
  }
  // Agrees with decision(): the same candidate is listed, protected as the baseline and selected,
  // and an authority for the selection is present. Changing one of these here affects every
  // promotion test.
  static ReconstructionDecisionReport report() {
    return {.runID = "run",
            .candidates = {decision()},
            .protectedBaselineCandidateID = "base",
            .selectionAuthority = ReconstructionSelectionAuthority::protectedBaseline,
            .selectedCandidateID = "base"};
  }
  fs::path root_, output_;
};

TEST_F(Promotion, ReplacesAnEarlierSparseFolder) {
  model(root_ / "first", "one");
  EXPECT_EQ(promoteSparseOutput(decision(), report(), root_ / "first", output_), output_ / "sparse");
  model(root_ / "second", "two");
  // The first call found no sparse folder, this one must replace the folder that call left.
  EXPECT_EQ(promoteSparseOutput(decision(), report(), root_ / "second", output_), output_ / "sparse");
  EXPECT_EQ(readFile(output_ / "sparse/0/images.bin"), "two");
  EXPECT_TRUE(hiddenEntries().empty());
}

TEST_F(Promotion, IncompleteSourceKeepsTheOldSparse) {
  model(output_ / "sparse", "old");
  // The folder exists and has images.bin but no cameras.bin. That throws, and it must do so before
  // the old sparse folder is lost.
  model(root_ / "broken", "new", /*withCameras=*/false);
  try {
    promoteSparseOutput(decision(), report(), root_ / "broken", output_);
    FAIL() << "expected missingSparseOutput";
  } catch (const ArtifactError& error) {
    EXPECT_EQ(error.kind(), ArtifactError::Case::missingSparseOutput);
    EXPECT_EQ(error.description(), "The reconstruction sparse output is incomplete at " + (root_ / "broken").string() + ".");
  }
  EXPECT_EQ(readFile(output_ / "sparse/0/images.bin"), "old");
  EXPECT_TRUE(hiddenEntries().empty());
}

TEST_F(Promotion, NotAllowedChangesNothing) {
  model(root_ / "complete", "new");
  auto blocked = decision();
  // The outcome remains normal, so the blocking issue is the only reason for this refusal.
  blocked.evaluation.safety.issues.push_back({.id = "X", .severity = ReconstructionEvaluationSeverity::blocking});
  auto noAuthority = report();
  noAuthority.selectionAuthority.reset();
  // A refusal returns an empty result and does not throw. The first three calls have a complete
  // model at hand, so the decision or the report alone stops them.
  EXPECT_FALSE(promoteSparseOutput(decision(ReconstructionOutcome::unsafe), report(), root_ / "complete", output_));
  EXPECT_FALSE(promoteSparseOutput(blocked, report(), root_ / "complete", output_));
  EXPECT_FALSE(promoteSparseOutput(decision(), noAuthority, root_ / "complete", output_));
  // A source folder that does not exist is a quiet refusal, unlike one that exists but lacks
  // files, which throws.
  EXPECT_FALSE(promoteSparseOutput(decision(), report(), root_ / "missing", output_));
  EXPECT_FALSE(fs::exists(output_ / "sparse"));
  EXPECT_TRUE(hiddenEntries().empty());
}

TEST_F(Promotion, LinkCandidateImages) {
  const auto candidate = output_ / "diagnostics/run/candidates/base";
  fs::create_directories(candidate);
  fs::create_directories(output_ / "images");
  linkCandidateImages(candidate);
  // A relative link is resolved from the folder that holds it. From base the four steps up lead to
  // candidates, run, diagnostics and the output folder, where images lies. Being relative, it
  // still works when the project is moved.
  EXPECT_EQ(fs::read_symlink(candidate / "images"), "../../../../images");
  EXPECT_TRUE(fs::is_directory(candidate / "images"));
  // The link of the first call is already there, and a repeated call must accept it.
  EXPECT_NO_THROW(linkCandidateImages(candidate));

  const auto other = output_ / "diagnostics/run/candidates/other";
  // A real images folder is kept and not replaced by a link.
  fs::create_directories(other / "images");
  linkCandidateImages(other);
  EXPECT_FALSE(fs::is_symlink(other / "images"));
}

TEST_F(Promotion, PublishCandidateArtifacts) {
  // Only database.db and logs/a.txt are to be published. The sparse folders, diagnostics and
  // hidden entries stay behind in the run folder.
  for (const char* name : {"database.db", "sparse/0/x", "sparse-1/x", "diagnostics/x", ".hidden", "logs/a.txt"})
    write(root_ / "run" / name, "new");
  // An older file at the destination must be overwritten, not kept.
  write(root_ / "dest/database.db", "old");
  publishCandidateArtifacts(root_ / "run", root_ / "dest");
  EXPECT_EQ(readFile(root_ / "dest/database.db"), "new");
  EXPECT_EQ(readFile(root_ / "dest/logs/a.txt"), "new");
  for (const char* name : {"sparse", "sparse-1", "diagnostics", ".hidden"}) EXPECT_FALSE(fs::exists(root_ / "dest" / name));
}

TEST_F(Promotion, AppendTrainingAuthorizationOnce) {
  const auto project = root_ / "Project.orvaletamrik";
  // No report has been stored yet, so there is nothing to append to and the call throws.
  EXPECT_THROW(appendTrainingAuthorization({.id = Uuid::random()}, project), ArtifactError);
  auto stored = report();
  // Stored as version 3, the report must read back as version 4 once an authorization has been
  // added.
  stored.schemaVersion = 3;
  fs::create_directories(decisionReportURL(project).parent_path());
  writeDecisionReport(decisionReportURL(project).parent_path(), stored);
  const ReconstructionTrainingAuthorization authorization{.id = Uuid::random(), .datasetRelativePath = "Reconstruction/GLOMAP"};
  appendTrainingAuthorization(authorization, project);
  // The same authorization a second time adds no entry, so a repeated call does no harm.
  appendTrainingAuthorization(authorization, project);
  const auto reread = ReconstructionDecisionReport::fromJson(parseJson(readFile(decisionReportURL(project))));
  EXPECT_EQ(reread.schemaVersion, 4);
  ASSERT_TRUE(reread.trainingAuthorizations);
  EXPECT_EQ(reread.trainingAuthorizations->size(), 1u);
}

}  // namespace
}  // namespace ot
