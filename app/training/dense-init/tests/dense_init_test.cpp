/*
 * Checks each stage of dense initialisation alone and then all of them together: PLY encoding,
 * colour sampling, database reading, pair selection, triangulation and the staged dataset. Most
 * tests start from makeDenseScene, whose model, keypoints, pairs and true positions agree with one
 * another. Its parts are either handed straight to triangulateDensePoints or written to a database
 * and model folder that prepareDenseInitialization reads back. The last test compares the source
 * database before and after such a run. Each test works in a temporary folder of its own, so no
 * order between tests is needed.
 */
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "app/common/logger.h"
#include "app/common/stored_json.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/health/tests/colmap_model_files.h"
#include "app/training/dense-init/dense_initialization.h"
#include "app/training/dense-init/tests/dense_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using dense_test::makeDenseScene;
using dense_test::writeDatabase;

// Gives each test an empty folder and deletes it afterwards, also when an assertion ended the test
// early.
class DenseInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running at the same time apart, and the counter does the
    // same for tests within one process. The folder is still cleared first, because a run that was
    // killed may have left one under a process id that is now in use again.
    folder_ = fs::temp_directory_path() / ("ot-dense-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
};

// ---- init.ply ---------------------------------------------------------------------------------

TEST_F(DenseInitTest, PlyHeaderRecordsAndChunks) {
  // One point more than a full chunk. A record takes 15 bytes, three 4-byte floats and three
  // colour bytes, so the writes expected below are the header, 4096 * 15 = 61440 bytes, and 15
  // bytes for the last point.
  std::vector<DensePLYPoint> points(4097);
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = {.position = {static_cast<float>(i), -1.5f, 0.25f}, .red = 1, .green = 2, .blue = static_cast<std::uint8_t>(i)};
  std::vector<std::size_t> writes;
  encodeDenseInitPLY(points, [&](std::string_view bytes) { writes.push_back(bytes.size()); });
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4097\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  EXPECT_EQ(writes, (std::vector<std::size_t>{header.size(), 61440, 15}));

  // The folder "sub" does not exist yet, so the writer has to create it.
  writeDenseInitPLY(points, folder_ / "sub" / "init.ply");
  const auto bytes = read(folder_ / "sub" / "init.ply");
  ASSERT_EQ(bytes.size(), header.size() + 4097 * 15);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // Start of the last record, index 4096, which is the one that went out in the second chunk. A
  // point lost or repeated at the chunk border would show here.
  const char* record = bytes.data() + header.size() + 15 * 4096;
  float xyz[3];
  std::memcpy(xyz, record, 12);
  EXPECT_EQ(xyz[0], 4096.0f);
  EXPECT_EQ(xyz[1], -1.5f);
  EXPECT_EQ(static_cast<unsigned char>(record[12]), 1);
  EXPECT_EQ(static_cast<unsigned char>(record[14]), 0);  // 4096 wraps to 0 in a byte

  writeDenseInitPLY({}, folder_ / "empty.ply");
  // The vertex count starts at byte 51 of the header and "4097" takes four bytes, so replacing
  // bytes 51 to 54 with "0" gives the header of an empty cloud. No points still means a complete
  // header, with no records after it.
  EXPECT_EQ(read(folder_ / "empty.ply"), header.substr(0, 51) + "0" + header.substr(55));
}

TEST_F(DenseInitTest, SparsePointColours) {
  const auto p = densePLYPoint({.id = 1, .position = {1, 2, 3}, .color = {1.0, 0.5, 0.0}});
  // Colours from 0 to 1 are scaled to bytes with rounding: 0.5 * 255 = 127.5 becomes 128, where
  // cutting off the fraction would give 127.
  EXPECT_EQ((std::array{p.red, p.green, p.blue}), (std::array<std::uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(p.score, 0);
}

// ---- colours ---------------------------------------------------------------------------------

// A 64 x 32 JPEG stored with its quadrants red, green (top right), blue and white, and the tag
// that says "rotate 90 degrees to show it upright".
void writeTaggedJpeg(const fs::path& file) {
  const int w = 64, h = 32;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[static_cast<std::size_t>((y * w + x) * 3)];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      const std::array<std::uint8_t, 3> c = !bottom ? (right ? std::array<std::uint8_t, 3>{0, 255, 0}
                                                             : std::array<std::uint8_t, 3>{255, 0, 0})
                                                    : (right ? std::array<std::uint8_t, 3>{255, 255, 255}
                                                             : std::array<std::uint8_t, 3>{0, 0, 255});
      std::memcpy(p, c.data(), 3);
    }
  auto out = OIIO::ImageOutput::create("jpeg");
  OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", 6);
  // High quality keeps the flat quadrants close to their pure colours, within what near() accepts.
  spec.attribute("Compression", "jpeg:100");
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(out->open(file.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgb.data()));
  out->close();
}

// Allows less than 40 steps of difference per channel for JPEG loss, which still tells the four
// quadrant colours apart. A keypoint without a colour counts as no match.
bool near(const std::optional<DenseRGB>& c, int r, int g, int b) {
  return c && std::abs(c->red - r) < 40 && std::abs(c->green - g) < 40 && std::abs(c->blue - b) < 40;
}

TEST_F(DenseInitTest, ColoursComeFromTheStoredPixels) {
  writeTaggedJpeg(folder_ / "images" / "sub" / "tagged.jpg");
  // Keypoints are in stored pixel coordinates of the 64 x 32 picture. Had the rotation tag been
  // applied, the picture would be 32 x 64 and (56, 4) would lie outside its columns. The last two
  // points of image 1 lie outside the picture on purpose: (64, 32) is one past column 63 and row
  // 31.
  const DenseKeypoints keypoints{{1, {{56, 4}, {8, 4}, {8, 28}, {56, 28}, {64, 32}, {-5, -5}}},
                                 {2, {{1, 1}}},
                                 {3, {{1, 1}}}};
  const std::map<std::int64_t, std::string> names{{1, "sub/tagged.jpg"}, {2, "elsewhere/tagged.jpg"}, {3, "missing.jpg"}};
  const auto colors = sampleKeypointColors(names, keypoints, folder_ / "images", 1600);
  ASSERT_TRUE(colors.contains(1));
  const auto& c = colors.at(1);
  EXPECT_TRUE(near(c[0], 0, 255, 0));      // top right as stored
  EXPECT_TRUE(near(c[1], 255, 0, 0));
  EXPECT_TRUE(near(c[2], 0, 0, 255));
  EXPECT_TRUE(near(c[3], 255, 255, 255));
  EXPECT_TRUE(near(c[4], 255, 255, 255));  // on the border: the last column and row
  EXPECT_TRUE(near(c[5], 255, 0, 0));      // negative: the first
  EXPECT_TRUE(colors.contains(2));         // found by its file name
  EXPECT_FALSE(colors.contains(3));
}

// ---- database --------------------------------------------------------------------------------

void exec(const fs::path& file, const std::string& sql) {
  // Opens and closes its own connection on each call, and creates the file if there is none. Every
  // statement is therefore committed before the reader under test opens the database.
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  dense_test::execute(db, sql);
  sqlite3_close(db);
}

TEST_F(DenseInitTest, DatabaseRowsByHand) {
  const auto file = folder_ / "database.db";
  // An empty scene leaves the tables without rows, so what is read back below comes only from the
  // rows inserted here.
  dense_test::DenseScene empty;
  writeDatabase(file, empty);
  // Keypoints with 2, 4 and 6 values a row give the same x and y; a blob one byte short drops them.
  exec(file, "INSERT INTO keypoints VALUES (1, 2, 2, X'0000803F000000400000404000008040')");
  // The AA and BB bytes are filler in the third and fourth value of each row. With four 4-byte
  // values a row is 16 bytes long, so the second point starts at byte 16; a reader that assumed
  // two values per row would take filler for a point.
  exec(file, "INSERT INTO keypoints VALUES (2, 2, 4, X'0000803F00000040AAAAAAAAAAAAAAAA0000404000008040BBBBBBBBBBBBBBBB')");
  exec(file, "INSERT INTO keypoints VALUES (3, 1, 6, X'0000803F00000040000000000000000000000000000000')");
  exec(file, "INSERT INTO keypoints VALUES (4, 1, 2, X'0000803F00000040')");  // not registered
  // A pair id is the first image id times this factor plus the second, so 1 * f + 2 stands for
  // images 1 and 2, and 2 * f for images 2 and 0. Images 0 and 4 are not in the requested set, and
  // the pair (3, 1) has no matches, which leaves only (1, 2) and (2, 3).
  const std::int64_t f = kDensePairIDFactor;
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(1 * f + 2) + ", 2, 2, X'00000000010000000100000000000000', 2)");
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(2 * f) + ", 1, 2, X'0000000000000000', 2)");
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(3 * f) + ", 1, 2, X'0000000000000000', 2)");
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(1 * f + 4) + ", 1, 2, X'0000000000000000', 2)");
  // One match is two 4-byte indices, eight bytes, but this blob has four. The pair still appears
  // in the summaries, which report the row count, and is dropped only when its matches are loaded.
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(2 * f + 3) + ", 1, 2, X'00000000', 2)");  // short
  exec(file, "INSERT INTO two_view_geometries VALUES (" + std::to_string(3 * f + 1) + ", 0, 2, NULL, 2)");

  const auto read = readDenseKeypointsAndPairs(file, {1, 2, 3});
  using Points = std::vector<std::pair<double, double>>;
  EXPECT_EQ(read.keypoints.at(1), (Points{{1, 2}, {3, 4}}));
  EXPECT_EQ(read.keypoints.at(2), (Points{{1, 2}, {3, 4}}));
  EXPECT_FALSE(read.keypoints.contains(3));
  EXPECT_FALSE(read.keypoints.contains(4));
  ASSERT_EQ(read.pairs.size(), 2u);
  // The key and both image ids come from the pair id, and the match count from the row count.
  EXPECT_EQ(read.pairs[0], (DenseCOLMAPPairSummary{.key = {1, 2}, .firstImageID = 1, .secondImageID = 2, .matchCount = 2}));
  EXPECT_EQ(read.pairs[1].key, (DensePairKey{2, 3}));

  const auto matches = loadSelectedPairMatches(file, read.pairs);
  ASSERT_EQ(matches.size(), 1u);  // the short blob is skipped
  EXPECT_EQ(matches[0].matches, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 0}}));
  EXPECT_TRUE(loadSelectedPairMatches(folder_ / "no-such.db", {}).empty());  // not even opened
}

TEST_F(DenseInitTest, DatabaseErrors) {
  try {
    // A reader that let SQLite create the file would leave an empty database behind and fail
    // later, with the table error expected further down. FAIL is reached only when nothing was
    // thrown.
    readDenseKeypointsAndPairs(folder_ / "missing.db", {1});
    FAIL();
  } catch (const DenseInitializationError& error) {
    EXPECT_EQ(error.kind(), DenseInitializationError::Case::databaseOpenFailed);
    EXPECT_EQ(error.description(), "Could not open COLMAP database for dense initialization: unable to open database file");
  }
  exec(folder_ / "other.db", "CREATE TABLE unrelated (x INTEGER)");
  try {
    readDenseKeypointsAndPairs(folder_ / "other.db", {1});
    FAIL();
  } catch (const DenseInitializationError& error) {
    // The file opens well but lacks the table, so the message carries SQLite's own code and text
    // after the name of the table that was being read.
    EXPECT_EQ(error.description(), "Could not read COLMAP keypoints table for dense initialization: SQLite 1: no such table: keypoints");
  }
}

TEST_F(DenseInitTest, BusyDatabaseIsWaitedFor) {
  const auto file = folder_ / "database.db";
  const auto scene = makeDenseScene(3, 20, 0);
  writeDatabase(file, scene);
  sqlite3* holder = nullptr;
  sqlite3_open(file.c_str(), &holder);
  // The lock is taken before the second thread starts, so the read below is sure to meet a locked
  // database. It must keep trying until the commit, about 300 ms later, and not give up at the
  // first busy answer.
  dense_test::execute(holder, "BEGIN EXCLUSIVE");
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dense_test::execute(holder, "COMMIT");
  });
  const auto read = readDenseKeypointsAndPairs(file, {1, 2, 3});
  // The thread still uses the holder connection until its commit is done, so it has to end before
  // that connection is closed.
  release.join();
  sqlite3_close(holder);
  // Three views form 3 * 2 / 2 = 3 pairs.
  EXPECT_EQ(read.pairs.size(), 3u);
  EXPECT_EQ(read.keypoints.at(2).size(), 20u);
}

TEST_F(DenseInitTest, DatabaseMadeByTheTool) {
  // Here the tables are created by the installed tool, so the reader is checked against the real
  // schema and not only the one the test helper writes.
  const auto file = folder_ / "colmap.db";
  const std::string command = "colmap database_creator --database_path '" + file.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto scene = makeDenseScene(3, 10, 0);
  // The tables are already there, so only rows are to be added.
  writeDatabase(file, scene, /*schemaExists=*/true);
  const auto read = readDenseKeypointsAndPairs(file, {1, 2, 3});
  EXPECT_EQ(read.pairs.size(), 3u);
  EXPECT_EQ(loadSelectedPairMatches(file, read.pairs)[0].matches.size(), 10u);
}

// ---- triangulation ---------------------------------------------------------------------------

double nearestTruth(const std::vector<std::array<double, 3>>& truth, const std::array<float, 3>& p) {
  // Compares with every true point in turn. With no true points it returns 1e9, which fails any
  // distance limit.
  double best = 1e9;
  for (const auto& t : truth)
    best = std::min(best, std::hypot(t[0] - p[0], t[1] - p[1], t[2] - p[2]));
  return best;
}

TEST_F(DenseInitTest, TriangulatedPointsLieNearTheTruth) {
  const auto scene = makeDenseScene();
  const auto settings = DenseInitializationSettings::make(std::nullopt);
  const auto points = triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings);
  // Each pair places its own estimate of a point; they fall in different voxels of 0.24 % of the
  // scene, so a point may come back from more than one pair, never from more than all six.
  EXPECT_GT(points.size(), 1300u);
  EXPECT_LE(points.size(), 6 * 1500u);
  std::size_t close = 0;
  for (const auto& p : points) {
    const double distance = nearestTruth(scene.truth, p.position);
    // A hard limit for each point; the check after the loop asks for more than 90 % within 0.1.
    // Together they allow a few noisy estimates but no stray one.
    ASSERT_LT(distance, 0.3);
    close += distance < 0.1;
    EXPECT_EQ(p.red, 192);  // no photos: grey
  }
  EXPECT_GT(close, points.size() * 90 / 100);
  // A lower score is better, so best first means that scores never fall along the list.
  for (std::size_t i = 1; i < points.size(); ++i) ASSERT_LE(points[i - 1].score, points[i].score);
}

TEST_F(DenseInitTest, RejectionRules) {
  const auto settings = DenseInitializationSettings::make(std::nullopt);
  {
    SCOPED_TRACE("keypoints the sparse model uses are never triangulated, even far from its points");
    auto scene = makeDenseScene(4, 0, 50);
    // With the sparse points far away, their voxels cannot be why nothing comes back. What remains
    // is that the keypoints already belong to sparse tracks.
    for (auto& p : scene.sparse.points) p.position = {100, 100, 100};
    EXPECT_TRUE(triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings).empty());
  }
  {
    SCOPED_TRACE("tracks of two images are too short");
    auto scene = makeDenseScene(3, 200, 1);
    // Only the pair (1, 2) is left, so every track covers two images, one below the minimum of
    // three.
    std::erase_if(scene.pairs, [](const auto& p) { return p.summary.secondImageID == 3 || p.summary.firstImageID == 3; });
    EXPECT_TRUE(triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings).empty());
  }
  {
    SCOPED_TRACE("no parallax: every camera at one place");
    auto scene = makeDenseScene(3, 200, 1, 0.0);
    // A camera's centre is its translation rotated back and negated, so a zero translation puts
    // every camera at the origin whatever its rotation. Each view also gets the keypoints of image
    // 1, and no two views have a distance between them to triangulate from.
    for (auto& image : scene.model.images) image.translation = {0, 0, 0};
    for (auto& [id, keys] : scene.keypoints) keys = scene.keypoints.at(1);
    EXPECT_TRUE(triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings).empty());
  }
  {
    SCOPED_TRACE("a budget of exactly the sparse points");
    auto scene = makeDenseScene(3, 200, 1);
    auto tight = settings;
    // The scene has one sparse point and the limit counts sparse and dense points together: 1 - 1
    // leaves no room for a dense one.
    tight.maxOutputPoints = 1;
    EXPECT_TRUE(triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, tight).empty());
  }
  {
    SCOPED_TRACE("points sharing a voxel are kept once");
    auto scene = makeDenseScene(4, 300, 1);
    const auto all = triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings);
    auto coarse = settings;
    coarse.voxelSizeSceneFraction = 0.5;  // a voxel of about a scene radius
    const auto few = triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, coarse);
    // Shows that the scene yields plenty of points at the normal voxel size, so the small number
    // that follows is due to the coarse voxels.
    EXPECT_GT(all.size(), 250u);
    EXPECT_LT(few.size(), 30u);
    EXPECT_GE(few.size(), 1u);
  }
  {
    SCOPED_TRACE("fisheye cameras give no intrinsics");
    // Has to exist before the call, or the warning would not be captured.
    LogCapture log;
    auto scene = makeDenseScene(4, 100, 1, 0.3, /*cameraModel=*/5);
    EXPECT_TRUE(triangulateDensePoints(scene.model, scene.sparse, scene.keypoints, scene.pairs, folder_, settings).empty());
    EXPECT_TRUE(log.contains("fisheye camera 1"));
  }
}

TEST_F(DenseInitTest, SettingsIntrinsicsAndPairSelection) {
  EXPECT_EQ(DenseInitializationSettings::make(std::nullopt).maxOutputPoints, 1500000);
  EXPECT_EQ(DenseInitializationSettings::make(1).maxOutputPoints, 50000);
  EXPECT_EQ(DenseInitializationSettings::make(9000000).maxOutputPoints, 1500000);
  // Model 0 has a single focal length, so 500 becomes both fx and fy.
  const auto k = denseCameraIntrinsics({.modelID = 0, .width = 640, .height = 480, .params = {500, 320, 240}});
  EXPECT_EQ(k, (DenseCameraIntrinsics{500, 500, 320, 240, 640, 480}));
  // Model 1 has separate focal lengths and needs four parameters; only three are given.
  EXPECT_FALSE(denseCameraIntrinsics({.modelID = 1, .width = 640, .height = 480, .params = {500, 500, 320}}));
  // Four usable parameters are given here, so it is the model id itself that is refused.
  EXPECT_FALSE(denseCameraIntrinsics({.modelID = 11, .width = 640, .height = 480, .params = {500, 500, 320, 240}}));
  EXPECT_FALSE(denseCameraIntrinsics({.modelID = 0, .width = 0, .height = 480, .params = {500, 320, 240}}));

  // Image 1 sees most; each reference image anchors at most two pairs, by match count.
  std::vector<COLMAPHealthImage> images(4);
  for (int i = 0; i < 4; ++i) {
    images[static_cast<std::size_t>(i)].imageID = i + 1;
    // Images 1 to 4 get 10, 9, 8 and 7 observations, so with one reference image allowed, image 1
    // is chosen.
    images[static_cast<std::size_t>(i)].observations.resize(static_cast<std::size_t>(10 - i));
  }
  // The key holds the smaller id first, while the two image ids keep the order given. With pair(3,
  // 1, 90) the test can see that selection does not swap them.
  const auto pair = [](std::int64_t a, std::int64_t b, std::int64_t n) {
    return DenseCOLMAPPairSummary{.key = {std::min(a, b), std::max(a, b)}, .firstImageID = a, .secondImageID = b, .matchCount = n};
  };
  auto settings = DenseInitializationSettings::make(std::nullopt);
  settings.referenceImageCount = 1;
  // The pair (2, 3) has the most matches, 99, but does not touch image 1. Of the three that do,
  // those with 90 and 70 matches fill the limit of two, and the one with 50 is left out.
  const auto selected = selectDensePairs({pair(1, 2, 50), pair(3, 1, 90), pair(1, 4, 70), pair(2, 3, 99)}, images, settings);
  EXPECT_EQ(selected, (std::vector{pair(3, 1, 90), pair(1, 4, 70)}));
  // No pair with a reference image: the best pairs instead.
  EXPECT_EQ(selectDensePairs({pair(2, 3, 5), pair(3, 4, 9)}, images, settings), (std::vector{pair(3, 4, 9)}));
}

// ---- the whole dense initial point cloud -----------------------------------------------------

TEST_F(DenseInitTest, PreparesADatasetOfItsOwn) {
  const auto project = folder_ / "Scene.orvaletamrik";
  const auto dataset = project / "Reconstruction" / "GLOMAP";
  LogCapture log;
  // Nothing to build from: no database.
  EXPECT_FALSE(prepareDenseInitialization(project, dataset, std::nullopt));
  EXPECT_TRUE(log.contains("Skipping dense initialization because no COLMAP database was found at"));

  auto scene = makeDenseScene(4, 1500, 40);
  testing::writeColmapModel(dataset / "sparse" / "0", scene.model);
  writeDatabase(dataset / "database.db", scene);
  for (const auto& image : scene.model.images) {
    fs::create_directories(dataset / "images");
    // The content is not a picture, so no colours can be read from it. Preparation must go on and
    // stage the files all the same.
    std::ofstream(dataset / "images" / image.imageName) << "photo";
  }
  std::ofstream(dataset / "images" / "notes.txt") << "x";
  std::ofstream(dataset / "images" / ".hidden.png") << "x";
  fs::create_directories(dataset / "images" / "more");
  // In a subfolder and with an upper-case ending, to show that the staged copy keeps the folder
  // structure and ignores case. The hidden file above has a picture's ending and must still be
  // left out.
  std::ofstream(dataset / "images" / "more" / "extra.JPG") << "x";
  // Stands for the result of an earlier run. The new result has to replace the whole folder and
  // not be merged into it.
  fs::create_directories(project / "Training" / "Vrenna" / "dense-init" / "old");

  const auto result = prepareDenseInitialization(project, dataset, std::nullopt);
  ASSERT_TRUE(result) << "no result";
  const auto root = project / "Training" / "Vrenna";
  EXPECT_EQ(result->datasetURL, root / "dense-init" / "input-dataset");
  EXPECT_FALSE(fs::exists(root / "dense-init" / "old"));
  // No working folder may remain beside the finished one.
  EXPECT_FALSE(fs::exists(root / "dense-init-working"));
  EXPECT_GT(result->densePointCount, 1300);
  EXPECT_EQ(result->sparsePointCount, 40);
  EXPECT_TRUE(fs::exists(result->datasetURL / "images" / "view_0.png"));
  EXPECT_TRUE(fs::exists(result->datasetURL / "images" / "more" / "extra.JPG"));
  EXPECT_FALSE(fs::exists(result->datasetURL / "images" / "notes.txt"));
  EXPECT_FALSE(fs::exists(result->datasetURL / "images" / ".hidden.png"));
  EXPECT_TRUE(fs::exists(result->datasetURL / "sparse" / "0" / "points3D.bin"));
  EXPECT_FALSE(fs::exists(result->datasetURL / "sparse" / "0" / "rigs.bin"));
  EXPECT_TRUE(fs::exists(result->datasetURL / "database.db"));

  const auto report = DenseInitializationReport::fromJson(parseJson(read(result->reportURL)));
  EXPECT_EQ(report.totalInitializerPointCount, result->sparsePointCount + result->densePointCount);
  EXPECT_EQ(report.sourceSparsePointCount, 40);
  EXPECT_EQ(report.selectedPairCount, 5);  // image 1 anchors two pairs, so (1, 4) is left out
  const auto ply = read(result->initPLYURL);
  // The newline closes the number, so a longer count that begins with the same digits cannot
  // match.
  EXPECT_NE(ply.find("element vertex " + std::to_string(report.totalInitializerPointCount) + "\n"), std::string::npos);
  EXPECT_TRUE(log.contains("Prepared dense initialization dataset=" + result->datasetURL.string()));

  // Fewer than 500 dense points: none, and nothing is created.
  fs::remove_all(root);
  // Sixty points seen by at most six pairs give at most 60 * 6 = 360 estimates, which is below the
  // minimum of 500.
  const auto few = makeDenseScene(4, 60, 10);
  testing::writeColmapModel(dataset / "sparse" / "0", few.model);
  // The old database would otherwise still hold the rows of the larger scene.
  fs::remove(dataset / "database.db");
  writeDatabase(dataset / "database.db", few);
  EXPECT_FALSE(prepareDenseInitialization(project, dataset, std::nullopt));
  EXPECT_TRUE(log.contains("Skipping dense initialization because accepted dense points were too low accepted="));
  EXPECT_FALSE(fs::exists(root));
}

// The staged photos are every photo a training input can hold: an imported dataset keeps its GIF
// photos as they are, and the model still names them.
TEST_F(DenseInitTest, StagingKeepsEveryPhotoFormatOfATrainingInput) {
  const auto source = folder_ / "images";
  fs::create_directories(source);
  // Each file holds a single letter, so the choice can rest only on the name, not on the content.
  for (const char* name : {"a.jpg", "b.gif", "c.GIF", "d.webp", "e.png", "notes.txt"}) std::ofstream(source / name) << "x";
  mirrorFolderTree(source, folder_ / "staged", /*imagesOnly=*/true);
  std::set<std::string> staged;
  for (const auto& entry : fs::directory_iterator(folder_ / "staged")) staged.insert(entry.path().filename().string());
  EXPECT_EQ(staged, (std::set<std::string>{"a.jpg", "b.gif", "c.GIF", "d.webp", "e.png"}));
}

// ---- the reconstruction's database is only read ------------------------------------------------

// Leaves the verified pairs in a write-ahead log that was never checkpointed, as a tool that was
// stopped leaves it: the database file alone then holds keypoints and no pairs.
void movePairsIntoAPendingLog(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The pairs wait in a helper table of the main file, since they must be deleted there before the
  // journal mode changes. Deleting them afterwards would put the deletion in the log and leave the
  // rows in the main file.
  dense_test::execute(db, "CREATE TABLE held AS SELECT * FROM two_view_geometries; DELETE FROM two_view_geometries");
  dense_test::execute(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
  // Closing the last connection normally copies the log into the database and removes it. This
  // switch, with automatic checkpoints turned off above, keeps the insert below in the log alone.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  dense_test::execute(db, "INSERT INTO two_view_geometries SELECT * FROM held; DROP TABLE held");
  sqlite3_close(db);
  // Confirms the setup: without a filled log, the cases that need one would test nothing.
  ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
}

// Opens the file read-only, so that counting cannot alter it. A failed open or query gives no row
// and returns -1, which can never equal a number of pairs.
std::int64_t verifiedPairRows(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM two_view_geometries", -1, &count, nullptr);
  const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// The modification time is compared as well as the content, so a rewrite with identical bytes also
// counts as a change.
struct FileState {
  std::string bytes;
  fs::file_time_type modified;
  bool operator==(const FileState&) const = default;
};

// Throws when the file does not exist, because last_write_time does. The test therefore asks
// whether the log exists before it takes its state again.
FileState stateOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return {s.str(), fs::last_write_time(file)};
}

// Dense seeds read the training input, whose database is the reconstruction's own file through
// a hard link where one can be made; nothing of the reconstruction's database may change, and
// what a pending log holds must still reach the seeds and the staged dataset.
TEST_F(DenseInitTest, TheReconstructionDatabaseIsOnlyRead) {
  struct Case {
    const char* what;
    bool pendingLog;
    bool throughTrainingInput;
  };
  // The two switches give all four combinations. The text also names the project folder, so no
  // case sees the files of another.
  for (const auto& c : {Case{"in place", false, false}, Case{"in place, pending log", true, false},
                        Case{"hard-linked input", false, true}, Case{"input, pending log", true, true}}) {
    SCOPED_TRACE(c.what);
    const auto project = folder_ / c.what / "Scene.orvaletamrik";
    const auto reconstruction = project / "Reconstruction" / "GLOMAP";
    const auto scene = makeDenseScene(4, 1500, 40);
    testing::writeColmapModel(reconstruction / "sparse" / "0", scene.model);
    fs::create_directories(reconstruction / "images");
    for (const auto& image : scene.model.images) std::ofstream(reconstruction / "images" / image.imageName) << "photo";
    const auto database = reconstruction / "database.db";
    writeDatabase(database, scene);
    if (c.pendingLog) movePairsIntoAPendingLog(database);
    const auto log = fs::path(database.string() + "-wal");
    // Taken once the log is in place and before any code under test runs, so a later difference
    // can come only from that code.
    const auto before = stateOf(database);
    const auto logBefore = c.pendingLog ? std::optional(stateOf(log)) : std::nullopt;

    fs::path dataset = reconstruction;
    if (c.throughTrainingInput) {
      OrvaleProject orvale;
      orvale.url = project;
      dataset = prepareTrainingInputDataset(orvale, reconstruction, trainingInputDatasetURL(project));
      // A linked database has two names, the reconstruction's and the input's, hence a count of 2.
      // With a pending log the main file alone lacks the pairs, so a link to it would lose them;
      // the input then needs a file of its own, with a count of 1.
      EXPECT_EQ(fs::hard_link_count(dataset / "database.db"), c.pendingLog ? 1u : 2u);
    }
    const auto result = prepareDenseInitialization(project, dataset, std::nullopt);
    EXPECT_TRUE(stateOf(database) == before) << "the reconstruction's database changed";
    if (logBefore) {
      EXPECT_TRUE(fs::exists(log) && stateOf(log) == *logBefore) << "the pending log changed";
    }
    // A fatal assertion would end the whole test here. Recording the failure and moving on lets
    // the other cases run and avoids reading an empty result below.
    if (!result) {
      ADD_FAILURE() << "the verified pairs were not read";
      continue;
    }
    EXPECT_GT(result->densePointCount, 1300);
    // The four views form six pairs. In the cases with a pending log this holds only if the rows
    // in the log reached the staged database.
    EXPECT_EQ(verifiedPairRows(result->datasetURL / "database.db"), static_cast<std::int64_t>(scene.pairs.size()));
  }
}

}  // namespace
}  // namespace ot
