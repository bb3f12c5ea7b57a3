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

// A small scene of richly textured solids, seen by `frames` cameras on an arc around it, rendered
// by POV-Ray as numbered pictures ("frame_00.png", ...) in `folder`.
void renderOrbit(const fs::path& folder, int frames, int width = 320, int height = 240) {
  fs::create_directories(folder);
  const auto scene = folder.parent_path() / "scene.pov";
  std::ofstream(scene) << R"(#version 3.7;
global_settings { assumed_gamma 1.0 }
#declare Angle = clock * 60 - 30;
camera { perspective location <8*sin(radians(Angle)), 3, -8*cos(radians(Angle))> look_at <0, 0.8, 0> angle 55 }
light_source { <20, 30, -20> color rgb 1.2 }
light_source { <-20, 20, -10> color rgb 0.5 }
background { color rgb <0.6, 0.7, 0.9> }
plane { y, 0 pigment { granite color_map { [0 rgb <0.9,0.8,0.6>] [0.5 rgb <0.3,0.25,0.2>] [1 rgb <0.8,0.5,0.3>] } scale 0.6 } }
plane { z, 6 pigment { agate color_map { [0 rgb <0.2,0.4,0.6>] [1 rgb <0.9,0.9,0.8>] } scale 0.8 } }
sphere { <-1.5, 1, 0>, 1 pigment { granite color_map { [0 rgb <0.1,0.5,0.2>] [1 rgb <0.9,1,0.8>] } scale 0.4 } }
box { <0.5, 0, -0.5>, <2, 1.5, 1> pigment { bozo color_map { [0 rgb <0.8,0.2,0.2>] [0.5 rgb <1,0.9,0.7>] [1 rgb <0.2,0.1,0.4>] } scale 0.15 } }
cylinder { <0, 0, 2>, <0, 2.5, 2>, 0.6 pigment { marble turbulence 1 color_map { [0 rgb <0.9,0.9,0.3>] [1 rgb <0.2,0.2,0.6>] } scale 0.3 } }
)";
  auto process = ChildProcess::start(
      {.executable = "povray",
       .arguments = {"+I" + scene.string(), "+O" + (folder / "frame_.png").string(), "+W" + std::to_string(width),
                     "+H" + std::to_string(height), "+KFI0", "+KFF" + std::to_string(frames - 1), "+KI0", "+KF1",
                     "-D", "+WT4"}});
  const auto status = process.wait();
  ASSERT_TRUE(status.succeeded()) << process.standardError();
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
  renderOrbit(root / "frames", 30);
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
  renderOrbit(root / "frames", 24);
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
