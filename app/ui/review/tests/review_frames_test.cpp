/*
 * Checks how cameras turn into review frames: long steps along the path are found, health and
 * steps give a verdict, image names are resolved to files, and the frame builder joins these
 * results with sorting and exclusions. Models are built in memory, while the folder tests put real
 * files under a temporary root, because resolution depends on which candidate exists. Expected
 * reasons are the literal texts, so rewording one in the review code means changing it here too.
 * The last tests cover the task key, the fallback selection, the layout sizes and the choice of
 * image folder.
 */
#include <gtest/gtest.h>

#include "app/common/stored_json.h"
#include "app/ui/review/review_frames.h"
#include "app/ui/review/tests/review_fixture.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::reviewCamera;
using State = ReconstructionReviewFrameState;
using Code = ReconstructionHealthReasonCode;

SparseReconstruction modelOf(std::vector<SparseReconstruction::Camera> cameras) {
  return makeSparseReconstruction(std::move(cameras), {}, std::nullopt);
}

// Camera i gets id i + 1 and sits at xs[i] on the x axis, so a step is the difference of two
// neighbouring values. {0, 1, 2, 10, 11} gives steps 1, 1, 8, 1, and the 8 lies between ids 3 and
// 4.
std::vector<SparseReconstruction::Camera> line(std::vector<double> xs) {
  std::vector<SparseReconstruction::Camera> cameras;
  for (std::size_t i = 0; i < xs.size(); ++i)
    cameras.push_back(reviewCamera(std::int64_t(i + 1), "IMG_" + std::to_string(i + 1) + ".jpg", {xs[i], 0, 0}));
  return cameras;
}

TEST(ReviewFrames, SpacingTestFlagsBothEndsOfLongStepsOnly) {
  struct Case {
    const char* what;
    std::vector<double> xs;
    std::set<std::int64_t> jumps;
  };
  // A step must be strictly longer than 3.5 times the usual one. In the last row the steps are 1,
  // 1, 3.5, 1; these values are exact in binary, so the row really tests equality and not
  // rounding. With cameras on one spot the steps are 0, and 0 is not longer than 3.5 times 0.
  // Three cameras give no jump even with steps of 1 and 99.
  const Case cases[] = {
      {"three cameras never", {0, 1, 100}, {}},
      {"evenly spaced", {0, 1, 2, 3}, {}},
      {"one long step", {0, 1, 2, 10, 11}, {3, 4}},
      {"all on one spot", {0, 0, 0, 0, 0}, {}},
      {"exactly 3.5 times is not longer", {0, 1, 2, 5.5, 6.5}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pathSpacingJumpCameraIDs(line(c.xs)), c.jumps) << c.what;
}

TEST(ReviewFrames, VerdictTakesTheFirstMatchingRow) {
  // The name must equal that of the camera judged below, since the health map is keyed by image
  // name.
  auto health = [](double score, ReasonCodes codes) {
    ReconstructionImageHealth image;
    image.imageName = "IMG_1.jpg";
    image.healthScore = score;
    image.reasonCodes = std::move(codes);
    return image;
  };
  struct Case {
    const char* what;
    std::optional<ReconstructionImageHealth> image;
    bool jumped;
    ReviewVerdict verdict;
  };
  // Rows that meet several conditions fix the precedence. A pose jump alone asks for review, but
  // together with local inconsistency it is a gap. Scores act without any reason code: 0.44 is a
  // gap, 0.5 a review, and 0.7 passes unless the spacing test flagged the camera.
  const Case cases[] = {
      {"no health, no jump", std::nullopt, false, {State::connected, {}}},
      {"no health, jump", std::nullopt, true, {State::review, "Path spacing changes here"}},
      {"pose jump and inconsistency", health(0.9, {Code::poseJump, Code::localPoseInconsistency}), false,
       {State::gap, "Photo alignment disagrees here"}},
      {"bad registration", health(0.9, {Code::possibleBadRegistration}), false, {State::gap, "Path may have slipped here"}},
      {"score 0.44", health(0.44, {}), false, {State::gap, "Path may have slipped here"}},
      {"pose jump", health(0.9, {Code::poseJump}), false, {State::review, "Path spacing changes here"}},
      {"fragile bridge", health(0.9, {Code::fragileBridge}), false, {State::review, "Photos may not overlap enough"}},
      {"poor coverage", health(0.9, {Code::poorSpatialCoverage}), false, {State::review, "This area may need another pass"}},
      {"score 0.5", health(0.5, {}), false, {State::review, "This area may need another pass"}},
      {"score 0.7 passes", health(0.7, {}), false, {State::connected, {}}},
      {"score 0.7 with a jump", health(0.7, {}), true, {State::review, "Path spacing changes here"}},
      {"short tracks act only through the score", health(0.9, {Code::shortTracks}), false, {State::connected, {}}},
  };
  const auto camera = reviewCamera(1, "IMG_1.jpg", {0, 0, 0});
  for (const Case& c : cases) {
    ImageHealthMap map;
    // Without health the map stays empty, which is how a camera missing from the report looks to
    // the verdict.
    if (c.image) map.emplace(c.image->imageName, *c.image);
    // The 1 is the camera's id, so a jumped row flags this very camera.
    const std::set<std::int64_t> jumps = c.jumped ? std::set<std::int64_t>{1} : std::set<std::int64_t>{};
    EXPECT_EQ(reviewFrameVerdict(camera, map, jumps), c.verdict) << c.what;
  }
}

// Gives each folder test its own root, with the image folder beside the project folder instead of
// inside it, so a hit in one cannot be mistaken for a hit in the other.
class ReviewFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and the tests of one run apart. An earlier run
    // that ended before TearDown may have left the same path, so it is cleared first.
    root = fs::temp_directory_path() / ("ot-review-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    project = root / "Project";
    images = root / "Images";
    // The project folder is not created here; touch makes the parents it needs.
    fs::create_directories(images);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, project, images;
};

TEST_F(ReviewFolders, ImagesAreFoundInTheFoldersInOrderAndUnsafeNamesResolveToNothing) {
  testing::touch(images / "IMG_1.jpg");
  testing::touch(project / "Media" / "ReviewedImages" / "IMG_2.jpg");
  testing::touch(project / "Reconstruction" / "GLOMAP" / "images" / "sub" / "IMG_3.jpg");
  // This file really exists one level above the image folder. The names below that climb to it
  // must therefore be refused for their form, not because nothing is found there.
  testing::touch(root / "secret.txt");
  struct Case {
    const char* name;
    std::optional<fs::path> imageDirectory;
    std::optional<fs::path> projectFolder;
    std::optional<fs::path> expected;
  };
  // Backslashes count as separators. IMG_2 is stored without its "sub" folder and is found by its
  // leaf name, while IMG_3 is found under its full relative path. A name found nowhere still gives
  // the path in the image folder, so a result does not prove that the file exists; without an
  // image folder there is no such fallback.
  const Case cases[] = {
      {"IMG_1.jpg", images, project, images / "IMG_1.jpg"},
      {"sub\\IMG_2.jpg", images, project, project / "Media" / "ReviewedImages" / "IMG_2.jpg"},
      {"sub\\IMG_3.jpg", images, project, project / "Reconstruction" / "GLOMAP" / "images" / "sub" / "IMG_3.jpg"},
      {"missing.jpg", images, project, images / "missing.jpg"},
      {"missing.jpg", std::nullopt, project, std::nullopt},
      {"missing.jpg", std::nullopt, std::nullopt, std::nullopt},
      // Names that could reach outside the candidate folders resolve to nothing at all.
      {"../secret.txt", images, project, std::nullopt},
      {"sub/../../secret.txt", images, project, std::nullopt},
      {"..\\secret.txt", images, project, std::nullopt},
      {"/etc/passwd", images, project, std::nullopt},
      {"sub//IMG_1.jpg", images, project, std::nullopt},
      {"", images, project, std::nullopt},
      {"./IMG_1.jpg", images, project, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveReviewImageURL(c.name, c.imageDirectory, c.projectFolder), c.expected) << c.name;
  }
}

TEST_F(ReviewFolders, FramesAreOrderedJudgedAndBuiltWithoutExcludedPhotos) {
  // The cameras are listed out of order, and two share the name IMG_20.jpg, so both the numeric
  // name sort and the tie-break by id have work to do. Sorted, IMG_10 at x = 3 is followed by id 1
  // at x = 31, a step of 28 beside steps of 1.
  std::vector<SparseReconstruction::Camera> cameras = {
      reviewCamera(5, "IMG_10.jpg", {3, 0, 0}), reviewCamera(2, "IMG_9.jpg", {2, 0, 0}),
      reviewCamera(7, "sub\\IMG_1.jpg", {0, 0, 0}), reviewCamera(3, "IMG_2.jpg", {1, 0, 0}),
      reviewCamera(4, "IMG_20.jpg", {30, 0, 0}), reviewCamera(1, "IMG_20.jpg", {31, 0, 0}),
      reviewCamera(9, "../outside.jpg", {-1, 0, 0})};
  testing::touch(images / "IMG_9.jpg");
  const SparseReconstruction model = modelOf(cameras);

  auto frames = makeReviewFrames(model, project, images, std::nullopt, {});
  std::vector<std::int64_t> ids;
  for (const auto& frame : frames) ids.push_back(frame.id);
  // Finder order with ties by id; the backslash name sorts as stored.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 3, 2, 5, 1, 4, 7}));
  // The long step from IMG_10 to IMG_20 flags both ends.
  EXPECT_EQ(frames[3].state, State::review);
  EXPECT_EQ(frames[3].reason, "Path spacing changes here");
  // The project path is passed on as given; the folder was never created in this test.
  EXPECT_EQ(frames[0].accessURL, project);
  // The unsafe name keeps its frame, without a file (so without "Discard").
  EXPECT_EQ(frames[0].id, 9);
  EXPECT_FALSE(frames[0].imageURL);

  // Excluding by the normalised name; indices run on over the kept frames, and the spacing
  // flags stay as measured over all cameras.
  frames = makeReviewFrames(model, project, images, std::nullopt, {"sub/IMG_1.jpg", "IMG_10.jpg"});
  ids.clear();
  for (const auto& frame : frames) ids.push_back(frame.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 3, 2, 1, 4}));
  // The index is the position among the kept frames: id 1 moves from 4 to 3 once IMG_10 is left
  // out.
  EXPECT_EQ(frames[3].index, 3);
  EXPECT_EQ(frames[3].state, State::review);
  // A bare file name names the picture at the top of the folder, not "sub\\IMG_1.jpg".
  frames = makeReviewFrames(model, project, images, std::nullopt, {"IMG_1.jpg"});
  EXPECT_EQ(frames.size(), 7u);

  // Health looked up under the stored name, then its leaf.
  ReconstructionHealthReport report;
  ReconstructionImageHealth health;
  health.imageName = "IMG_2.jpg";
  // 0.3 is low enough for a gap without any reason code. The report's name matches the frame at
  // position 1, id 3.
  health.healthScore = 0.3;
  report.images.push_back(health);
  frames = makeReviewFrames(model, std::nullopt, std::nullopt, report, {});
  EXPECT_EQ(frames[1].state, State::gap);
  // With neither project nor image folder the frame is still built and judged, but carries no
  // paths.
  EXPECT_FALSE(frames[1].imageURL);
  EXPECT_FALSE(frames[1].accessURL);

  EXPECT_TRUE(makeReviewFrames(modelOf({}), project, images, std::nullopt, {}).empty());
}

TEST(ReviewFrames, TaskKeyMiddleFrameAndLayout) {
  const SparseReconstruction model = modelOf(line({0, 1, 2, 3}));
  ReconstructionHealthReport report;
  // Whole seconds, because the key prints the time as a plain count of seconds.
  report.generatedAt = Timestamp(std::chrono::seconds(1'700'000'000));
  // Absent values appear as "-", while an empty exclusion list leaves nothing after the last
  // separator. The 4 and 0 agree with four cameras and no points.
  EXPECT_EQ(reviewFramesTaskKey(std::nullopt, std::nullopt, model, std::nullopt, {}), "-::-::4::0::-::");
  // Names given as b, a come out as a|b, so the order in which photos were excluded does not
  // change the key.
  EXPECT_EQ(reviewFramesTaskKey(fs::path("/p"), fs::path("/i"), model, report, {"b.jpg", "a.jpg"}),
            "/p::/i::4::0::1700000000::a.jpg|b.jpg");

  std::vector<ReconstructionReviewFrame> frames(4);
  // Ids start at 10 so that an id cannot pass for an index.
  for (int i = 0; i < 4; ++i) frames[i].id = 10 + i;
  // The middle is size / 2 rounded down: 2 of four frames, 1 of three. An unknown id such as 99
  // falls back to it, and an empty list has no selection.
  EXPECT_EQ(selectedReviewFrameIndex(frames, std::nullopt), 2u);
  EXPECT_EQ(selectedReviewFrameIndex(frames, 11), 1u);
  EXPECT_EQ(selectedReviewFrameIndex(frames, 99), 2u);
  frames.pop_back();
  EXPECT_EQ(selectedReviewFrameIndex(frames, std::nullopt), 1u);
  EXPECT_EQ(selectedReviewFrameIndex({}, std::nullopt), std::nullopt);

  EXPECT_FALSE(pathReviewLayout(879, 600).isWide);
  EXPECT_TRUE(pathReviewLayout(880, 600).isWide);
  // The content is 24 lower than the view: 300 gives 276, and 600 gives 576 below.
  const PathReviewLayout low = pathReviewLayout(600, 300);
  EXPECT_EQ(low.contentHeight, 276);
  EXPECT_EQ(low.routeHeight, 144);
  EXPECT_EQ(low.heroHeight, 200);
  // From 900 to 2000 the view gains 1100 in width but the route only 140.
  EXPECT_EQ(pathReviewLayout(900, 600).routeWidth, 320);
  EXPECT_EQ(pathReviewLayout(2000, 600).routeWidth, 460);
  EXPECT_EQ(pathReviewLayout(2000, 600).heroHeight, 576 - 114);
}

TEST(ReviewFrames, ImageFolderOfTheModel) {
  const fs::path root = fs::temp_directory_path() / ("ot-review-images-" + std::to_string(::getpid()));
  // Just the "images" folder is made. Its sibling "sparse" need not exist for the lookup from it
  // to succeed.
  fs::create_directories(root / "run" / "images");
  EXPECT_EQ(reviewImageDirectory("/p", std::nullopt), std::nullopt);
  // The upper-case extension shows that the check for a model file ignores case.
  EXPECT_EQ(reviewImageDirectory("/p", fs::path("/p/model.USDZ")), std::nullopt);
  EXPECT_EQ(reviewImageDirectory("/p", root / "run" / "sparse"), root / "run" / "images");
  // No images folder stands beside this model, so the project's own one is returned.
  EXPECT_EQ(reviewImageDirectory("/p", fs::path("/nowhere/sparse")), fs::path("/p/Reconstruction/GLOMAP/images"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ot
