// Against the installed structure-from-motion tool: one candidate of a generated 24-view scene in
// both matcher families, every translated command line accepted, and a text model imported
// through the tool's converter.

#include <gtest/gtest.h>
#include <iostream>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/candidate_execution.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/tests/raycast_scene.h"
#include "app/reconstruction/runner/tests/odd_photos.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class ColmapCandidateTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    try {
      tool_ = bundledToolURL("colmap");
    } catch (const ReconstructionRunnerError&) {
      GTEST_SKIP() << "the build has no Tools/colmap";
    }
    // The tool's own log files would land in TMPDIR without the runner's log folder.
    fs::create_directories(folder_ / "tmp");
    tmp_.emplace("TMPDIR", (folder_ / "tmp").string());
    const auto photos = folder_ / "photos";
    fs::create_directories(photos);
    for (int i = 0; i < 24; ++i) {
      const auto file = photos / fmt::format("view_{:02}.png", i);
      const auto pixels = testing::renderRaycastScene(-23 + 2.0 * i, 320, 240);
      auto out = OIIO::ImageOutput::create(file.string());
      ASSERT_TRUE(out && out->open(file.string(), OIIO::ImageSpec(320, 240, 1, OIIO::TypeDesc::UINT8)));
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
      out->close();
    }
    project_.url = folder_ / "Scene.orvaletamrik";
    project_.sources.push_back({CaptureSourceKind::imageFolder, "photos", photos.string(), std::nullopt, {}, {}});
  }
  void TearDown() override {
    tmp_.reset();
    TempFolderTest::TearDown();
  }
  ReconstructionWorkspace workspace(const std::string& name) {
    const auto working = project_.url / "Reconstruction" / name;
    fs::create_directories(working);
    return {working, project_.url / "Reconstruction" / "GLOMAP"};
  }
  // Each view of the candidate's database as the tool read it: how many features it found and in
  // how many image pairs it verified matches. Unlike what the mapper registers, which its threads
  // make vary from run to run, these follow from the pictures.
  struct ReadView {
    std::string name;
    std::int64_t features = 0;
    std::int64_t verifiedPairs = 0;
  };
  static std::vector<ReadView> readViews(const fs::path& database) {
    auto db = SqliteDatabase::open(database, SqliteOpenMode::readOnly);
    auto rows = db.prepare(
        "SELECT name, COALESCE(keypoints.rows, 0), (SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0 AND "
        "(pair_id / 2147483647 = images.image_id OR pair_id % 2147483647 = images.image_id)) "
        "FROM images LEFT JOIN keypoints USING (image_id) ORDER BY name");
    std::vector<ReadView> views;
    while (rows.step()) views.push_back({rows.columnText(0).value_or(""), rows.columnInt64(1), rows.columnInt64(2)});
    return views;
  }
  bool tmpHasToolLogs() const {
    for (const auto& entry : fs::directory_iterator(folder_ / "tmp"))
      if (entry.path().filename().string().starts_with("colmap")) return true;
    return false;
  }

  fs::path tool_;
  OrvaleProject project_;
  std::optional<environment::ScopedOverride> tmp_;
  ReconstructionRunContext context_{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, nullptr};
  testing::EventLog log_;
};

// Views stored in forms the tool cannot read as they are (16-bit grey and alpha PNG, float TIFF,
// signed 16-bit TIFF, linear DNG) are staged as pictures it reads: it finds features in every view
// and matches each with others, as it does the plain ones.
TEST_F(ColmapCandidateTest, ViewsTheToolCannotReadAsTheyAreRegisterToo) {
  const auto photos = folder_ / "photos";
  const std::vector<std::pair<int, testing::OddPhoto>> odd = {{3, testing::OddPhoto::greyAlpha16Png},
                                                              {9, testing::OddPhoto::float32Tiff},
                                                              {15, testing::OddPhoto::signed16Tiff},
                                                              {21, testing::OddPhoto::linearDng}};
  for (const auto& [view, kind] : odd) {
    fs::remove(photos / fmt::format("view_{:02}.png", view));
    const auto name = testing::oddPhotoFileName(kind, fmt::format("view_{:02}", view));
    ASSERT_TRUE(testing::writeOddPhoto(kind, photos / name, testing::renderRaycastScene(-23 + 2.0 * view, 320, 240),
                                       320, 240))
        << name;
  }
  ReconstructionRunOptions options;
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  options.featureSettings.maxFeatureCount = 600;
  const auto w = workspace("odd-views");
  const auto record = executeCandidate(context_, tool_, w, project_, ReconstructionMatchingMode::allPairs, options,
                                       log_.handler());
  for (const auto& line : log_.logLines()) EXPECT_EQ(line.find("Left out"), std::string::npos) << line;
  ASSERT_TRUE(readSparseModelCounts(record.sparseOutputURL));
  const auto views = readViews(w.workingURL / "database.db");
  EXPECT_EQ(views.size(), 24u);
  for (const auto& view : views) {
    EXPECT_GE(view.features, 100) << view.name;
    EXPECT_GE(view.verifiedPairs, 1) << view.name;
  }
  const auto manifest = readInputManifest(w.workingURL);
  ASSERT_TRUE(manifest);
  for (const auto& item : manifest->items)
    EXPECT_EQ(item.stagingStatus, ReconstructionInputStagingStatus::staged) << item.originalIdentifier;
  EXPECT_EQ(manifest->items.size(), 24u);
}

// The candidate's model and its records agree on what the tool registered.
TEST_F(ColmapCandidateTest, AllPairsIncrementalModelAndItsRecordsAgree) {
  ReconstructionRunOptions options;
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  options.featureSettings.maxFeatureCount = 600;
  const auto w = workspace("all-pairs");
  const auto record = executeCandidate(context_, tool_, w, project_, ReconstructionMatchingMode::allPairs, options,
                                       log_.handler());
  const auto counts = readSparseModelCounts(record.sparseOutputURL);
  ASSERT_TRUE(counts);
  // A sound run registers every view with about 1,600 points (24 of 24 and 1,641-1,655 points in
  // twenty runs on a fully loaded machine); the mapper's threads may cost a view or two.
  std::cout << "all pairs: registered " << counts->imageCount << " of 24 views, " << counts->pointCount << " points\n";
  EXPECT_GE(counts->imageCount, 22);
  EXPECT_LE(counts->imageCount, 24);
  EXPECT_GE(counts->pointCount, 1000);
  ASSERT_TRUE(record.healthReport);
  EXPECT_EQ(record.healthReport->global.registeredImageCount, counts->imageCount);
  for (const char* item : {"sparse/0/images.bin", "sparse/model-component-selection.json", "sparse/auto-level.json",
                           "input-manifest.json", "camera-groups.json", "observations"})
    EXPECT_TRUE(fs::exists(w.workingURL / item)) << item;
  EXPECT_FALSE(tmpHasToolLogs());
  EXPECT_TRUE(fs::exists(w.workingURL / ".colmap-logs"));
  EXPECT_FALSE(log_.foreignThread);

  // The pair-list import of the ablation is accepted by the tool too.
  ReconstructionPairPlan plan;
  plan.pairs = {{"00001-view-00.png", "00005-view-04.png", ReconstructionPairKind::stride, 1}};
  writeMatchList(plan, w.workingURL / "pairs.txt");
  runToolCommand(context_,
                 {.executableURL = tool_,
                  .arguments = pairImportArguments(w.workingURL / "database.db", w.workingURL / "pairs.txt"),
                  .title = "Checking the weak photo span",
                  .progressEnd = 0.62},
                 log_.handler());

  // A text model of that result is imported through the tool's converter.
  const auto text = folder_ / "text-dataset";
  fs::create_directories(text / "sparse" / "0");
  runToolCommand(context_,
                 {.executableURL = tool_,
                  .arguments = {"model_converter", "--input_path", (w.workingURL / "sparse" / "0").string(),
                                "--output_path", (text / "sparse" / "0").string(), "--output_type", "TXT"},
                  .title = "Converting",
                  .progressEnd = 1},
                 log_.handler());
  fs::copy(w.workingURL / "images", text / "images");
  const auto imported = COLMAPDatasetTransfer::importDataset({COLMAPDatasetSource::Kind::folder, text}, project_,
                                                             [](const auto&) {}, {}, tool_);
  EXPECT_EQ(imported.modelFormat, COLMAPDatasetTransfer::ModelFormat::text);
  EXPECT_EQ(imported.imageCount, counts->imageCount);
  EXPECT_EQ(readSparseModelCounts(imported.outputURL)->imageCount, counts->imageCount);
  EXPECT_FALSE(tmpHasToolLogs());
}

// The run judges what the tool registered against the 24 photos, whatever it registered: the
// gate's verdict it reports is the one over 24 inputs, never the one over 44.
TEST_F(ColmapCandidateTest, FilesThatDoNotDecodeAreNoInputsOfTheAcceptance) {
  // 24 photos and 20 broken files: counted as inputs, at most 24 registered of 44 is 0.55 and fails.
  const auto photos = folder_ / "photos";
  const auto good = readFile(photos / "view_00.png");
  for (int i = 0; i < 5; ++i) {
    writeFileAtomically(photos / fmt::format("empty_{}.jpg", i), "");
    writeFileAtomically(photos / fmt::format("noise_{}.jpg", i), std::string(300 + i, static_cast<char>(0x5a + i)));
    writeFileAtomically(photos / fmt::format("cut_{}.png", i), good.substr(0, 60 + i));
    writeFileAtomically(photos / fmt::format("notes_{}.jpeg", i), "a text file under a picture's name");
  }
  ReconstructionRunOptions options;
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  options.featureSettings.maxFeatureCount = 2000;  // enough points per photo for the gate
  options.acceptancePolicy = ReconstructionAcceptancePolicy::warn;
  const auto record = executeCandidate(context_, tool_, workspace("broken-files"), project_,
                                       ReconstructionMatchingMode::allPairs, options, log_.handler());
  ASSERT_TRUE(record.healthReport);
  ASSERT_FALSE(evaluateAcceptanceGate(record.healthReport, 44).empty());
  std::string expected;
  for (const auto& reason : evaluateAcceptanceGate(record.healthReport, 24))
    expected += (expected.empty() ? "Acceptance gate: " : "; ") + reason;
  const auto lines = log_.logLines();
  const auto gate = std::ranges::find_if(lines, [](const auto& line) { return line.starts_with("Acceptance gate: "); });
  EXPECT_EQ(gate == lines.end() ? std::string() : *gate, expected);
  EXPECT_EQ(std::ranges::count_if(lines, [](const auto& line) { return line.starts_with("Left out "); }), 20);
}

TEST_F(ColmapCandidateTest, SequenceGlobalRunsTheMapperAfterTheSkippedCalibrator) {
  ReconstructionRunOptions options;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  options.sequenceOverlap = 6;
  options.featureSettings.maxFeatureCount = 600;
  options.guidedMatchingEnabled = true;
  const auto w = workspace("sequence");
  const auto record = executeCandidate(context_, tool_, w, project_, ReconstructionMatchingMode::sequence, options,
                                       log_.handler());
  const auto skipped = std::ranges::find(log_.events, std::string("Calibrating view graph"), &ReconstructionEvent::detail);
  ASSERT_NE(skipped, log_.events.end());
  const auto mapper = std::ranges::find_if(log_.events, [](const auto& e) {
    return e.subprocess && e.subprocess->id == "mapper";
  });
  ASSERT_NE(mapper, log_.events.end());
  EXPECT_GT(mapper - log_.events.begin(), skipped - log_.events.begin());
  // As for all pairs (24 of 24 and 1,572-1,638 points in twenty runs on a fully loaded machine).
  const auto sequenceCounts = readSparseModelCounts(record.sparseOutputURL);
  ASSERT_TRUE(sequenceCounts);
  std::cout << "sequence: registered " << sequenceCounts->imageCount << " of 24 views, " << sequenceCounts->pointCount
            << " points\n";
  EXPECT_GE(sequenceCounts->imageCount, 22);
  EXPECT_LE(sequenceCounts->imageCount, 24);
  EXPECT_GE(sequenceCounts->pointCount, 1000);
  std::vector<std::string> commands;
  for (const auto& stage : record.telemetrySnapshot.stages) commands.push_back(stage.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"stage_input_images", "feature_extractor", "sequential_matcher", "mapper"}));
  EXPECT_FALSE(tmpHasToolLogs());
}

}  // namespace
}  // namespace ot
