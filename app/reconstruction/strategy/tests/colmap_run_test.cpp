// Whole runs with the installed structure-from-motion tool on small rendered captures: the
// automatic road of a numbered sequence (and a second run served by the project's work cache),
// and an explicit exhaustive run.

#include <gtest/gtest.h>

#include <fstream>

#include "app/common/child_process.h"
#include "app/common/stored_json.h"
#include "app/projects/project.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto folder = fs::path(::testing::TempDir()) /
                      ("strategy-colmap-" + name + "-" + info->name() + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

ReconstructionDecisionReport decisionReport(const fs::path& glomap) {
  return ReconstructionDecisionReport::fromJson(parseJson(readText(glomap / "decision" / "reconstruction-decision.json")));
}

OrvaleProject projectOf(const fs::path& root) {
  OrvaleProject project;
  project.url = root / "Scene.orvaletamrik";
  fs::create_directories(project.url);
  project.sources.push_back(CaptureSource::make(CaptureSourceKind::imageFolder, "frames", (root / "frames").string()));
  return project;
}

std::vector<ReconstructionEvent> runOnce(const OrvaleProject& project, ReconstructionMatchingMode mode,
                                         const ReconstructionRunOptions& options = {}) {
  std::vector<ReconstructionEvent> events;
  runReconstruction(project, options, mode, [&](const ReconstructionEvent& event) { events.push_back(event); });
  return events;
}

std::set<std::string> subprocessTitles(const std::vector<ReconstructionEvent>& events) {
  std::set<std::string> titles;
  for (const auto& event : events)
    if (event.subprocess) titles.insert(event.subprocess->title);
  return titles;
}

std::set<std::string> details(const std::vector<ReconstructionEvent>& events) {
  std::set<std::string> out;
  for (const auto& event : events) out.insert(event.detail);
  return out;
}

// A numbered sequence in one folder: the automatic strategy takes the shared-sequence road with
// the sequence baseline; a second run on the same project is served by the work cache.
TEST(ColmapRun, AutomaticSequenceRunPublishesTheBaselineAndASecondRunReusesTheCache) {
  const auto root = freshFolder("auto");
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "frames", 30));
  const auto project = projectOf(root);

  const auto first = runOnce(project, ReconstructionMatchingMode::automatic);
  EXPECT_TRUE(subprocessTitles(first).contains("Finding image features"));
  const auto glomap = project.url / "Reconstruction" / "GLOMAP";
  EXPECT_TRUE(fs::exists(glomap / "database.db"));
  const auto counts = readSparseModelCounts(glomap / "sparse");
  ASSERT_TRUE(counts);
  EXPECT_GE(counts->imageCount, 28);
  EXPECT_TRUE(fs::exists(glomap / "health" / "reconstruction-health.json"));
  EXPECT_TRUE(fs::exists(glomap / "observability" / "reconstruction-observability.json"));
  const auto report = decisionReport(glomap);
  EXPECT_EQ(report.selectedCandidateID, "protected-quality-sequence-global-first-v1");
  EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::protectedBaseline);
  EXPECT_EQ(std::distance(fs::directory_iterator(glomap / "diagnostics" / report.runID / "candidates"),
                          fs::directory_iterator()),
            1);
  for (const auto& entry : fs::directory_iterator(glomap.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".GLOMAP-working-")) << "no working folder is left";

  const auto second = runOnce(project, ReconstructionMatchingMode::automatic);
  EXPECT_TRUE(details(second).contains("Reusing photo features"));
  EXPECT_TRUE(details(second).contains("Reusing photo matches"));
  EXPECT_FALSE(subprocessTitles(second).contains("Finding image features"));
  EXPECT_FALSE(subprocessTitles(second).contains("Matching sequence once"));
}

TEST(ColmapRun, ExplicitAllPairsIncrementalRunIsPublishedWithoutAutomaticAuthority) {
  const auto root = freshFolder("pairs");
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "frames", 24));
  const auto project = projectOf(root);
  ReconstructionRunOptions options;
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  runOnce(project, ReconstructionMatchingMode::allPairs, options);
  const auto report = decisionReport(project.url / "Reconstruction" / "GLOMAP");
  EXPECT_TRUE(report.outcome);
  EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::explicitNonAutomatic);
  EXPECT_EQ(report.selectedCandidateID, "manual-allPairs");
}

}  // namespace
}  // namespace ot
