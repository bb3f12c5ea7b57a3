// Whole runs with the installed structure-from-motion tool on small rendered captures: the
// automatic road of a numbered sequence (and a second run served by the project's work cache),
// and an explicit exhaustive run.

#include <gtest/gtest.h>
#include <iostream>

#include <fstream>

#include "app/common/child_process.h"
#include "app/common/stored_json.h"
#include "app/projects/project.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/strategy/default_services.h"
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

struct BenchmarkOutcome {
  ChildExitStatus status;
  std::string standardError;
};

BenchmarkOutcome runBenchmark(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--benchmark-reconstruction"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto process = ChildProcess::start({.executable = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik",
                                      .arguments = all,
                                      .environment = {{"QT_QPA_PLATFORM", "offscreen"}}});
  const auto status = process.wait();
  return {status, process.standardError()};
}

// A sound run registers every view of a small orbit (30 of 30 and 24 of 24 in every run on a fully
// loaded machine); the mapper's threads may cost a view or two, a broken run costs most.
constexpr int kLeastRegisteredOf30 = 27;
constexpr int kLeastRegisteredOf24 = 22;

// A numbered sequence in one folder: the headless benchmark's automatic run takes the
// shared-sequence road with the sequence baseline; a second run on the same project is served by
// the work cache.
TEST(ColmapRun, AutomaticBenchmarkOfASequencePublishesTheBaselineAndASecondRunReusesTheCache) {
  const auto root = freshFolder("auto");
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "frames", 30));
  const auto output = root / "run";
  const auto outcome = runBenchmark({"--image-folder", (root / "frames").string(), "--run-output", output.string()});
  ASSERT_TRUE(outcome.status.succeeded()) << outcome.standardError;

  EXPECT_FALSE(readText(output / "events.jsonl").empty());
  const auto summary = parseJson(readText(output / "benchmark-run.json"));
  EXPECT_EQ(summary.at("status"), "succeeded");

  OrvaleProject project = projectOf(root);
  project.url = output / "project.orvaletamrik";
  const auto glomap = project.url / "Reconstruction" / "GLOMAP";
  // The summary says what the published model holds.
  const auto published = readSparseModelCounts(glomap / "sparse");
  ASSERT_TRUE(published);
  std::cout << "registered " << published->imageCount << " of 30 views\n";
  EXPECT_GE(published->imageCount, kLeastRegisteredOf30);
  EXPECT_LE(published->imageCount, 30);
  EXPECT_EQ(summary.at("registeredImageCount").get<std::int64_t>(), published->imageCount);
  EXPECT_TRUE(fs::exists(glomap / "database.db"));
  EXPECT_TRUE(fs::exists(glomap / "sparse" / "0" / "images.bin"));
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
  // What is read below is the second run's own model, not the first one's left in place.
  const auto secondReport = decisionReport(glomap);
  EXPECT_NE(secondReport.runID, report.runID) << "the second run published no model of its own";
  EXPECT_TRUE(fs::exists(glomap / "diagnostics" / secondReport.runID)) << "the published decision names no run of its own";
  EXPECT_TRUE(details(second).contains("Reusing photo features"));
  EXPECT_TRUE(details(second).contains("Reusing photo matches"));
  EXPECT_FALSE(subprocessTitles(second).contains("Finding image features"));
  EXPECT_FALSE(subprocessTitles(second).contains("Matching sequence once"));
  // The cached features and matches build as whole a model as the first run's.
  const auto republished = readSparseModelCounts(glomap / "sparse");
  ASSERT_TRUE(republished);
  std::cout << "the second run registered " << republished->imageCount << " of 30 views\n";
  EXPECT_GE(republished->imageCount, kLeastRegisteredOf30);
  EXPECT_LE(republished->imageCount, 30);
}

// A sequence whose frames are stored in two sizes (landscape 160x120 and portrait 120x160): the
// shared-sequence road's one camera would make the tool leave every portrait frame out of the
// database, so each frame gets its own camera and every frame is extracted.
TEST(ColmapRun, ASequenceOfMixedStoredSizesKeepsEveryFrameInTheDatabase) {
  const auto root = freshFolder("mixed");
  constexpr int kFrames = 24;  // the fewest numbered pictures that make a sequence
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "frames", kFrames, 160, 120));
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "portrait", kFrames, 120, 160));
  for (int i = 1; i < kFrames; i += 4) {
    const auto name = "frame_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
    fs::copy_file(root / "portrait" / name, root / "frames" / name, fs::copy_options::overwrite_existing);
  }
  const auto project = projectOf(root);
  std::vector<ReconstructionEvent> events;
  try {
    events = runOnce(project, ReconstructionMatchingMode::automatic);
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  const auto glomap = project.url / "Reconstruction" / "GLOMAP";
  EXPECT_EQ(decisionReport(glomap).selectedCandidateID, "protected-quality-sequence-global-first-v1");
  auto database = SqliteDatabase::open(glomap / "database.db", SqliteOpenMode::readOnly);
  EXPECT_EQ(database.queryInt64("SELECT COUNT(*) FROM images"), kFrames);
  EXPECT_EQ(database.queryInt64("SELECT COUNT(*) FROM cameras"), kFrames);
  bool told = false;
  for (const auto& event : events)
    told = told || (event.logLine && event.logLine->starts_with("Feature extraction gives each image its own camera"));
  EXPECT_TRUE(told);
}

TEST(ColmapRun, ExplicitAllPairsIncrementalBenchmarkIsPublishedWithoutAutomaticAuthority) {
  const auto root = freshFolder("pairs");
  ASSERT_NO_THROW(testing_support::renderOrbit(root / "frames", 24));
  const auto output = root / "run";
  const auto outcome = runBenchmark({"--image-folder", (root / "frames").string(), "--run-output", output.string(),
                                     "--matching-mode", "allPairs", "--mapper", "incremental"});
  ASSERT_TRUE(outcome.status.succeeded()) << outcome.standardError;
  const auto glomap = output / "project.orvaletamrik" / "Reconstruction" / "GLOMAP";
  const auto report = decisionReport(glomap);
  EXPECT_TRUE(report.outcome);
  EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::explicitNonAutomatic);
  EXPECT_EQ(report.selectedCandidateID, "manual-allPairs");
  const auto published = readSparseModelCounts(glomap / "sparse");
  ASSERT_TRUE(published);
  std::cout << "registered " << published->imageCount << " of 24 views\n";
  EXPECT_GE(published->imageCount, kLeastRegisteredOf24);
  EXPECT_LE(published->imageCount, 24);
}

}  // namespace
}  // namespace ot
