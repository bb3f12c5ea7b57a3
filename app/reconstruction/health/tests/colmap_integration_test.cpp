// Against the installed structure-from-motion tool: its own database schema for the
// observability report, and a real sparse model of a generated scene for the health report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "app/common/cancellation.h"
#include "app/common/child_process.h"
#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/sparse-model/tests/raycast_scene.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Analyzer = ReconstructionPairGraphAnalyzer;
using Surface = ReconstructionFailureSurface;

bool toolAvailable() {
  try {
    auto probe = ChildProcess::start({.executable = "colmap", .arguments = {"help"}});
    return probe.wait().succeeded();
  } catch (const ChildProcessError&) {
    return false;
  }
}

void runTool(const std::vector<std::string>& arguments) {
  auto process = ChildProcess::start({.executable = "colmap", .arguments = arguments});
  const auto status = process.wait();
  // A fatal assertion returns from this function only; the caller goes on with its next statement,
  // although the test is already marked as failed.
  ASSERT_TRUE(status.succeeded()) << "colmap " << arguments.front() << " failed:\n" << process.standardError();
}

class ColmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/setup installs colmap: a missing tool is a broken setup, not a reason to pass.
    ASSERT_TRUE(toolAvailable()) << "colmap is not on PATH or does not run; run scripts/setup";
    // The process id and the test name keep test processes that run at the same time apart. A
    // folder left over under a reused process id is cleared before use.
    folder_ = fs::temp_directory_path() / ("ot-health-colmap-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp; if the tool check failed,
    // folder_ is still empty and there is nothing to remove.
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  fs::path folder_;
};

// A database made by the tool, filled with images and pair rows as its matcher would leave them.
class ToolDatabase {
 public:
  ToolDatabase(const fs::path& path, int images) : path_(path) {
    // The tool has to create the file first, because the rows below go into the tables of its
    // schema.
    runTool({"database_creator", "--database_path", path.string()});
    db_ = SqliteDatabase::open(path, SqliteOpenMode::readWrite);
    db_.execute("INSERT INTO cameras (camera_id, model, width, height, params, prior_focal_length) "
                "VALUES (1, 1, 640, 480, NULL, 0)");
    auto insert = db_.prepare("INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)");
    for (int i = 0; i < images; ++i) {
      // Image ids start at 1 while the helpers count from 0: index 0 is image 1, named
      // "frame_000.jpg". The reset below lets the same statement be bound and run again for the
      // next image.
      insert.bind(1, std::int64_t{i + 1}).bind(2, name(i)).run();
      insert.reset();
    }
  }
  static std::string name(int index) { return fmt::format("frame_{:03}.jpg", index); }
  void matched(int a, int b, std::int64_t rows) { insert("matches", a, b, rows, ""); }
  // A verified pair also gets a matches row with 10 more matches than the geometry has: rows = 100
  // stores 110 matches and 100 inliers. A different config lets a test store a geometry that is
  // expected not to count as verified.
  void verified(int a, int b, std::int64_t rows, int config = 2) {
    matched(a, b, rows + 10);
    insert("two_view_geometries", a, b, rows, fmt::format(", {}", config));
  }
  // The last step wraps round to image 0, so ring(6, 100) makes 0-1 up to 4-5 and then 5-0. With
  // three or more images, taking one out leaves the others connected.
  void ring(int n, std::int64_t rows) {
    for (int i = 0; i < n; ++i) verified(i, (i + 1) % n, rows);
  }
  void close() { db_.close(); }

 private:
  void insert(const char* table, int a, int b, std::int64_t rows, const std::string& config) {
    // The ids are put in order first, so (a, b) and (b, a) address the same row. COLMAP's key is
    // the smaller id times 2147483647 plus the larger one: indices 3 and 0 are ids 4 and 1, giving
    // 2147483651. Even the smallest key, for ids 1 and 2, is past a signed 32-bit integer, hence
    // the 64-bit type.
    std::int64_t first = std::min(a, b) + 1, second = std::max(a, b) + 1;
    const auto pairID = first * 2147483647 + second;
    // Replacing lets a test write the same pair twice without a key conflict. Only the row counts
    // are stored; the match data itself is left out.
    db_.execute(fmt::format("INSERT OR REPLACE INTO {} (pair_id, rows, cols{}) VALUES ({}, {}, 2{})", table,
                            config.empty() ? "" : ", config", pairID, rows, config));
  }
  fs::path path_;
  SqliteDatabase db_;
};

// Plans pairs of known names in the order (0,1), (0,2) and so on, then pads with names the test
// databases lack. For 30 pairs and 6 names that is the 15 possible pairs and 15 padding pairs; for
// 0 pairs the plan is empty.
ReconstructionTelemetrySnapshot plannedSnapshot(int pairs, int names) {
  ReconstructionTelemetrySnapshot snapshot;
  snapshot.startedAt = std::chrono::system_clock::now();
  int made = 0;
  for (int a = 0; a < names && made < pairs; ++a)
    for (int b = a + 1; b < names && made < pairs; ++b, ++made)
      snapshot.plannedPairs.push_back({ToolDatabase::name(a), ToolDatabase::name(b), "TEMPORAL"});
  for (int extra = 0; made < pairs; ++made, ++extra)
    snapshot.plannedPairs.push_back({"elsewhere_a" + std::to_string(extra), "elsewhere_b", "STRIDE"});
  return snapshot;
}

TEST_F(ColmapTest, FailureLocalizationRules) {
  struct Case {
    const char* name;
    int images;
    std::function<void(ToolDatabase&)> fill;
    int plannedPairs;
    Analyzer::PoseAndFrameEvidence evidence;
    ReconstructionTrackSupportSummary tracks;
    Surface expected;
    const char* text;
  };
  const Analyzer::PoseAndFrameEvidence none{};
  const Analyzer::PoseAndFrameEvidence jump{std::nullopt, 1, false, 0};
  // Case 1 plans 5 pairs for 10 images, fewer than their 9 adjacent transitions. Case 2 links only
  // 0-1 and 2-3, which leaves images 4 and 5 alone. Case 4 verifies 6 pairs against 30 planned
  // ones, and case 5 gives each image two pairs of just 10 inliers.
  const std::vector<Case> cases = {
      {"1 planning", 10, [](ToolDatabase& db) { db.ring(10, 100); }, 5, none, {}, Surface::pairPlanning,
       "planned graph has fewer than one edge per adjacent input transition"},
      {"2 split graph", 6, [](ToolDatabase& db) { db.verified(0, 1, 100); db.verified(2, 3, 100); }, 0, none, {},
       Surface::graphConnectivity, "verified graph is split or relies on fragile articulation points"},
      {"3 nonlocal edges under pose warnings", 14,
       [](ToolDatabase& db) {
         // Thirteen neighbouring pairs plus 0-13 form one loop without a triangle, so the closing
         // pair spans 13 images and no third image supports it. Case 6 has the same pose evidence
         // on a ring of six, whose closing pair spans 5, and expects a different surface.
         for (int i = 0; i + 1 < 14; ++i) db.verified(i, i + 1, 100);
         db.verified(0, 13, 100);
       },
       0, jump, {}, Surface::nonlocalEdgeRisk, "pose warnings coincide with nonlocal edges that have no triangle support"},
      {"4 matching yield", 6, [](ToolDatabase& db) { db.ring(6, 100); }, 30, none, {}, Surface::matchingYield,
       "few planned pairs produced verified geometry"},
      {"5 frame support", 6, [](ToolDatabase& db) { db.ring(6, 10); }, 0, none, {}, Surface::frameSupport,
       "many images have weak verified support"},
      {"6 mapping or pose", 6, [](ToolDatabase& db) { db.ring(6, 100); }, 0, jump, {}, Surface::mappingOrPose,
       "pair graph is connected but the solved camera path remains inconsistent"},
      {"7 none", 6, [](ToolDatabase& db) { db.ring(6, 100); }, 6, none, {}, Surface::none,
       "no dominant graph or resource failure surface was measured"},
      {"8 undetermined", 6, [](ToolDatabase& db) { db.ring(6, 100); }, 0, none,
       ReconstructionTrackSupportSummary{6, 600, 1.6, 1.5, 0}, Surface::undetermined,
       "available evidence does not isolate one failure surface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder_ / (std::string(c.name) + ".db");
    {
      // The database is closed and its scope ended before the analysis opens the same file.
      ToolDatabase db(path, c.images);
      c.fill(db);
      db.close();
    }
    const auto report = Analyzer::analyze(std::nullopt, path, {}, plannedSnapshot(c.plannedPairs, c.images), c.tracks,
                                          c.evidence);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->localization.likelySurface, c.expected);
    // The whole list is compared, so a second reason beside the expected one fails the case too.
    EXPECT_EQ(report->localization.reasonCodes, std::vector<std::string>{c.text});
  }
}

TEST_F(ColmapTest, ReportCountsWhatTheDatabaseHolds) {
  const auto path = folder_ / "database.db";
  {
    ToolDatabase db(path, 4);
    db.verified(0, 1, 120);
    db.verified(1, 2, 80, /*config=*/0);  // rejected geometry: matched only
    db.matched(2, 3, 0);                   // no matches: not counted
    db.verified(0, 3, 60);
    db.close();
  }
  ReconstructionTelemetrySnapshot snapshot;
  snapshot.startedAt = std::chrono::system_clock::now();
  // The first two entries name one pair in both directions under two reasons. They count as one
  // planned pair but once under each reason, hence 2 pairs in total against TEMPORAL 2 and
  // VISUAL_LOOP 1. Pair 0-3 is left out of the plan and must show up as UNPLANNED.
  snapshot.plannedPairs = {{ToolDatabase::name(1), ToolDatabase::name(0), "TEMPORAL"},
                           {ToolDatabase::name(0), ToolDatabase::name(1), "VISUAL_LOOP"},
                           {ToolDatabase::name(1), ToolDatabase::name(2), "TEMPORAL"}};
  ReconstructionHealthReport health;
  health.global.registeredImageCount = 4;
  health.global.poseJumpCount = 2;
  health.global.medianTrackLength = 3;
  health.suspiciousImages.resize(1);
  // The names are out of order and one is not in the database: the report is expected to sort them
  // and to count 4 images, not 5.
  const std::vector<std::string> staged = {ToolDatabase::name(3), ToolDatabase::name(0), ToolDatabase::name(2),
                                           ToolDatabase::name(1), "not_in_database.jpg"};
  const auto report = makeCandidateObservabilityReport(path, staged, health, snapshot, "candidate-1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->candidateID, "candidate-1");
  EXPECT_EQ(report->imageCount, 4);
  EXPECT_EQ(report->plannedPairCount, 2);
  // The matched pairs are 0-1, 1-2 and 0-3, as 2-3 has a row with zero matches. Of these, 0-1 and
  // 0-3 are verified, because 1-2 has config 0.
  EXPECT_EQ(report->matchedPairCount, 3);
  EXPECT_EQ(report->verifiedPairCount, 2);
  EXPECT_EQ(report->pairYieldRatio, 1.0);
  EXPECT_EQ(report->plannedPairCountByReason,
            (std::map<std::string, std::int64_t>{{"TEMPORAL", 2}, {"VISUAL_LOOP", 1}}));
  EXPECT_EQ(report->matchedPairCountByReason,
            (std::map<std::string, std::int64_t>{{"TEMPORAL", 2}, {"UNPLANNED", 1}, {"VISUAL_LOOP", 1}}));
  EXPECT_EQ(report->unplannedVerifiedPairCount, 1);
  EXPECT_EQ(report->tracks.suspiciousImageCount, 1);
  EXPECT_EQ(report->tracks.medianTrackLength, 3);
  EXPECT_EQ(report->graph.images[0].imageName, ToolDatabase::name(0));  // staged names are sorted
  EXPECT_GT(report->resources.finalDatabaseSizeBytes.value_or(0), 0);

  const auto empty = folder_ / "empty.db";
  { ToolDatabase db(empty, 0); }
  EXPECT_FALSE(makeCandidateObservabilityReport(empty, staged, std::nullopt, snapshot));
  EXPECT_FALSE(makeCandidateObservabilityReport(folder_ / "missing.db", staged, std::nullopt, snapshot));
  // Asking for a report on a missing path must not create the file, which SQLite does when it is
  // opened with its create flag.
  EXPECT_FALSE(fs::exists(folder_ / "missing.db"));
}

void renderScene(const fs::path& file, double angleDegrees, int width, int height) {
  const auto pixels = testing::renderRaycastScene(angleDegrees, width, height);
  ASSERT_NE(stbi_write_png(file.c_str(), width, height, 1, pixels.data(), width), 0);
}

// The views' cameras as a COLMAP text model without points, numbered as the feature extractor
// numbered the views in its database (in the order its threads finished them).
void writeKnownCameras(const fs::path& database, const std::vector<double>& angles, int width, int height,
                       const fs::path& model) {
  fs::create_directories(model);
  auto db = SqliteDatabase::open(database, SqliteOpenMode::readOnly);
  const double focal = testing::raycastFocal(width);
  std::ofstream(model / "cameras.txt") << fmt::format("1 PINHOLE {} {} {} {} {} {}\n", width, height, focal, focal,
                                                      width / 2.0, height / 2.0);
  std::ofstream images(model / "images.txt");
  // The ids are read from the database and not taken from the view number, because the
  // triangulator uses them to find each image's stored features and matches.
  auto rows = db.prepare("SELECT image_id, name FROM images");
  while (rows.step()) {
    const std::string name = rows.columnText(1).value_or("");
    // "view_03.png" gives "03", so view 3 and angles[3]. A name without digits there, or a number
    // past the last angle, throws, and the calling test reports that through ASSERT_NO_THROW.
    const int view = std::stoi(name.substr(5, 2));  // view_NN.png
    const auto pose = testing::raycastColmapPose(angles.at(static_cast<std::size_t>(view)));
    // COLMAP's text format has two lines for each image; the second lists its 2D points and stays
    // blank here, hence the double line break. The 1 before the name is the camera id written to
    // cameras.txt.
    images << fmt::format("{} {} {} {} {} {} {} {} 1 {}\n\n", rows.columnInt64(0), pose.rotation[0], pose.rotation[1],
                          pose.rotation[2], pose.rotation[3], pose.translation[0], pose.translation[1],
                          pose.translation[2], name);
  }
  std::ofstream(model / "points3D.txt");
}

// The tool's points for the cameras the views were rendered from: every view is in the model,
// as the mapper, whose threads make it register a different number of views from run to run,
// could not promise.
TEST_F(ColmapTest, RealModelOfAGeneratedSceneIsHealthy) {
  const auto images = folder_ / "images";
  fs::create_directories(images);
  std::vector<double> angles;
  for (int i = 0; i < 8; ++i) {
    angles.push_back(-21 + 6.0 * i);
    renderScene(images / fmt::format("view_{:02}.png", i), angles.back(), 480, 360);
  }
  const auto database = (folder_ / "database.db").string();
  // The views share one camera with given parameters. Its principal point 240,180 is half of 480
  // by 360, the same as writeKnownCameras writes, so a new image size means changing these numbers
  // too.
  runTool({"feature_extractor", "--database_path", database, "--image_path", images.string(),
           "--ImageReader.single_camera", "1", "--ImageReader.camera_model", "PINHOLE", "--ImageReader.camera_params",
           "432,432,240,180", "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads", "4"});
  runTool({"exhaustive_matcher", "--database_path", database, "--SiftMatching.use_gpu", "0",
           "--SiftMatching.num_threads", "4"});
  const auto project = folder_ / "Scene.orvaletamrik";
  const auto sparse = project / "Reconstruction" / "GLOMAP" / "sparse";
  const auto known = folder_ / "known-cameras";
  ASSERT_NO_THROW(writeKnownCameras(database, angles, 480, 360, known));
  fs::create_directories(sparse / "0");
  runTool({"point_triangulator", "--database_path", database, "--image_path", images.string(), "--input_path",
           known.string(), "--output_path", (sparse / "0").string()});
  ASSERT_TRUE(checkpointAndVerifyDatabase(database));

  const auto report = analyzeProjectHealth(project, CancellationToken());
  ASSERT_EQ(report.images.size(), 8u) << "the report leaves out views of the model";
  EXPECT_TRUE(fs::exists(healthArtifactURLs(project).reportURL));
  EXPECT_TRUE(fs::exists(healthArtifactURLs(project).perImageCSVURL));
  EXPECT_EQ(report.global.strongGraphComponentCount, 1);
  EXPECT_EQ(report.global.poseJumpCount, 0);
  EXPECT_TRUE(report.suspiciousImages.empty());
  EXPECT_TRUE(report.badSegments.empty());
  for (const auto& image : report.images) {
    std::string codes;
    for (const auto code : image.reasonCodes) codes += std::string(reasonCodeText(code)) + " ";
    EXPECT_GE(image.healthScore, 0.55) << image.imageName << ": " << codes;
    EXPECT_TRUE(image.reasonCodes.empty()) << image.imageName << ": " << codes;
  }

  // The tool's database of that run gives a report too.
  std::vector<std::string> staged;
  // These names must equal the file names rendered above, since they link the staged list to the
  // image rows of the database. Eight names give 8 * 7 / 2 = 28 planned pairs.
  for (int i = 0; i < 8; ++i) staged.push_back(fmt::format("view_{:02}.png", i));
  ReconstructionTelemetrySnapshot snapshot;
  snapshot.startedAt = std::chrono::system_clock::now();
  snapshot.plannedPairs = plannedPairsForMatcher(staged, "allPairs", 0);
  const auto observability = makeCandidateObservabilityReport(database, staged, report, snapshot);
  ASSERT_TRUE(observability);
  EXPECT_EQ(observability->imageCount, 8);
  EXPECT_EQ(observability->plannedPairCount, 28);
  EXPECT_EQ(observability->graph.componentCount, 1);
  EXPECT_EQ(observability->localization.likelySurface, Surface::none);
}

}  // namespace
}  // namespace ot
