// The result preview's rules: content rows, image folder, calm stages and their words, the
// journey track, the photos shown and the photo strip.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/enum_names.h"
#include "app/ui/health/result_preview_rules.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using C = ResultPreviewContent;
using P = ReconstructionProcessStage;

// Each row of the table sets the fields that matter to it and leaves the others at their defaults.
// Together the rows fix an order: a running state stays live although its result is complete, a
// model file opens in quick look at progress 0.2 whatever the case of its extension, and review
// needs progress 1, since 0.99 with the same scene model is still liveEnded.
TEST(ResultPreviewRules, ContentRows) {
  const fs::path out = "/p/out";
  struct Case {
    ResultPreviewState state;
    C content;
  };
  const Case cases[] = {
      {{.isRunning = true, .outputURL = out, .progress = 1, .hasSceneModel = true, .finishedSparseLoad = true}, C::liveRunning},
      {{.outputURL = fs::path("/p/model.USDZ"), .progress = 0.2}, C::quickLook},
      {{.outputURL = out, .progress = 1, .hasSceneModel = true, .finishedSparseLoad = true}, C::review},
      {{.outputURL = out, .progress = 0.99, .hasSceneModel = true, .finishedSparseLoad = true}, C::liveEnded},
      {{.progress = 1, .finishedSparseLoad = true, .hasDiagnosticArtifacts = true}, C::report},
      {{.outputURL = out, .progress = 1, .finishedSparseLoad = true}, C::sparseUnavailable},
      {{.outputURL = out, .progress = 1, .finishedSparseLoad = false, .hasDiagnosticArtifacts = true}, C::liveEnded},
      {{.progress = 1, .finishedSparseLoad = true}, C::liveEnded},
  };
  // The message names the expected content, because the rows share this one line and a failure
  // would otherwise not tell which row broke.
  for (const auto& c : cases)
    EXPECT_EQ(resultPreviewContent(c.state), c.content) << resultPreviewContentName(c.content);
  // A missing folder is written as "-" in the key, so a load without an output differs from one
  // with a path.
  EXPECT_EQ(sparseLoadKey("/p", std::nullopt, false), "/p::-::false");
  EXPECT_EQ(sparseLoadKey("/p", fs::path("/p/o"), true), "/p::/p/o::true");
}

TEST(ResultPreviewRules, ReviewImageFolder) {
  // The process id keeps test processes that run at the same time out of each other's folder, and
  // the removal clears what an earlier run may have left under the same id.
  const fs::path root = fs::temp_directory_path() / ("ot-preview-rules-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cand/images");
  fs::create_directories(root / "cand/sparse");
  // The images folder beside the given sparse folder is found, here cand/images next to
  // cand/sparse.
  EXPECT_EQ(reviewImageDirectory(root, root / "cand/sparse", std::nullopt), root / "cand/images");
  // The expected folder was not created above, so this fallback is returned without having to
  // exist.
  EXPECT_EQ(reviewImageDirectory(root, std::nullopt, root / "other/sparse"), root / "Reconstruction/GLOMAP/images");
  // A model file as the last argument has no image folder to offer, and neither has a missing one.
  EXPECT_FALSE(reviewImageDirectory(root, std::nullopt, root / "m.usdz"));
  EXPECT_FALSE(reviewImageDirectory(root, std::nullopt, std::nullopt));
  fs::remove_all(root);
}

TEST(ResultPreviewRules, CalmStages) {
  struct Case {
    bool failed;
    std::optional<P> stage;
    std::string detail;
    double progress;
    bool running;
    CalmStage calm;
  };
  // The rows fix which input wins. Failure beats a stage and a "stopped" text, and progress 1
  // means done whether or not the run is still going. The detail text decides when the stage is
  // absent or is the general working one. The same kind of text outside a run is ignored:
  // "Checking scene level" at 0.4 stays notStarted.
  const Case cases[] = {
      {true, P::solving, "", 0.5, true, CalmStage::issue},
      {false, std::nullopt, "Repairing weak pairs", 0.5, true, CalmStage::recovery},
      {false, P::working, "Building the match graph", 0.5, true, CalmStage::building},
      {false, P::working, "", 0.4, true, CalmStage::preparing},
      // Outside a run without a result: never "Scene ready".
      {false, std::nullopt, "", 0, false, CalmStage::notStarted},
      {false, std::nullopt, "Ready to reconstruct", 0, false, CalmStage::notStarted},
      {false, std::nullopt, "Reconstruction stopped", 0, false, CalmStage::stopped},
      {false, P::finishing, "Reconstruction stopped", 0, false, CalmStage::stopped},
      {false, std::nullopt, "Checking scene level", 0.4, false, CalmStage::notStarted},
      {true, std::nullopt, "Reconstruction stopped", 0, false, CalmStage::issue},
      {false, std::nullopt, "", 1, false, CalmStage::done},
      {false, std::nullopt, "", 1, true, CalmStage::done},
      {false, P::finishing, "", 0.3, true, CalmStage::done},
      {false, P::graph, "", 0.3, true, CalmStage::connecting},
      {false, P::rescue, "", 0.3, true, CalmStage::recovery},
      {false, P::quality, "", 0.3, true, CalmStage::checking},
      {false, P::issue, "", 0.3, true, CalmStage::issue},
      {false, std::nullopt, "Evaluating candidates", 0.3, true, CalmStage::checking},
      {false, std::nullopt, "Extracting features", 0.3, true, CalmStage::connecting},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyCalmStage(c.failed, c.stage, c.detail, c.progress, c.running), c.calm) << c.detail;

  EXPECT_EQ(calmStageTexts(CalmStage::preparing, 25, false, {}).detail, "Getting 25 photos ready.");
  // A count of zero must not read "Getting 0 photos ready.", so the number is replaced by "your".
  EXPECT_EQ(calmStageTexts(CalmStage::preparing, 0, false, {}).detail, "Getting your photos ready.");
  // The failure message is trimmed at both ends before it is shown. One made of blanks alone
  // counts as no message and gives way to the general advice.
  EXPECT_EQ(calmStageTexts(CalmStage::issue, 3, true, "  \n COLMAP stopped.\n").detail, "COLMAP stopped.");
  EXPECT_EQ(calmStageTexts(CalmStage::issue, 3, true, " \n\t ").detail,
            "Try again with more overlap between nearby photos.");
  EXPECT_EQ(calmStageTexts(CalmStage::done, 3, false, {}).title, "Scene ready");
  // The whole struct is compared here, so the last value, -1, is checked along with the two texts.
  EXPECT_EQ(calmStageTexts(CalmStage::notStarted, 6, false, {}),
            (CalmStageTexts{"Ready to reconstruct", "Start the reconstruction to turn 6 photos into a scene.", -1}));
  // Fault: a project of one video read "Ready to reconstruct" beside "Add photos or video frames".
  // Ready media without photos are asked to be started, not added.
  EXPECT_EQ(calmStageTexts(CalmStage::notStarted, 0, false, {}).detail,
            "Start the reconstruction to turn your media into a scene.");
  EXPECT_EQ(calmStageTexts(CalmStage::stopped, 6, false, {}),
            (CalmStageTexts{"Reconstruction stopped",
                            "No scene was built. Start the reconstruction again when you\u2019re ready.", -1}));
}

TEST(ResultPreviewRules, JourneyTrack) {
  auto g = journeyTrackGeometry(400, 4, CalmStage::preparing);
  // Four steps share a width of 400, which makes 100 each. The rail runs from the middle of the
  // first step, at 50, to the middle of the last, at 350, hence the length of 300.
  EXPECT_EQ(g.stepWidth, 100);
  EXPECT_EQ(g.railX, 50);
  EXPECT_EQ(g.railLength, 300);
  EXPECT_EQ(g.fillLength, 0);
  // The values stand in the order filled, checked, current and, where a fourth is given, failed.
  EXPECT_EQ(g.dots[0], (JourneyDot{true, false, true}));
  EXPECT_EQ(g.dots[1], (JourneyDot{false, false, false}));
  g = journeyTrackGeometry(400, 4, CalmStage::done);
  EXPECT_EQ(g.fillLength, 300);
  for (const auto& dot : g.dots) EXPECT_TRUE(dot.filled && dot.checked);
  EXPECT_TRUE(g.dots[3].current);
  // Recovery stands on the last step without completing it: the step before is ticked, its own is
  // filled but not ticked.
  g = journeyTrackGeometry(400, 4, CalmStage::recovery);
  EXPECT_TRUE(g.dots[2].checked);
  EXPECT_FALSE(g.dots[3].checked);
  EXPECT_TRUE(g.dots[3].filled);
  // A failed run ticks no step and crosses the one it stands on.
  g = journeyTrackGeometry(400, 4, CalmStage::issue);
  EXPECT_TRUE(g.failed);
  for (const auto& dot : g.dots) EXPECT_FALSE(dot.checked);
  EXPECT_EQ(g.dots[3], (JourneyDot{true, false, true, true}));
  EXPECT_FALSE(g.dots[2].failed);
  // A run that failed at a stage reached that step and no later one: its step is crossed, the
  // steps before it are red, the steps after it are not drawn as reached.
  using P = ReconstructionProcessStage;
  // Seven stages fall onto four steps, so neighbours such as matching and graph share one. The
  // number is the index of the step that must be crossed.
  const std::vector<std::pair<P, int>> failures = {
      {P::photos, 0}, {P::matching, 1}, {P::graph, 1}, {P::solving, 2}, {P::working, 2}, {P::quality, 3}, {P::rescue, 3}};
  for (const auto& [failedAt, step] : failures) {
    SCOPED_TRACE(std::string(rawValue(failedAt)));
    g = journeyTrackGeometry(400, 4, CalmStage::issue, failedAt);
    EXPECT_TRUE(g.failed);
    // The fill ends at the middle of the failed step, 100 for each step passed: a failure while
    // solving, step 2, fills 200 of the 300.
    EXPECT_EQ(g.fillLength, 100.0 * step);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g.dots[i].filled, i <= step) << i;
      EXPECT_EQ(g.dots[i].failed, i == step) << i;
      EXPECT_FALSE(g.dots[i].checked) << i;
    }
  }
  // Before a run and after a stop nothing is reached.
  for (auto stage : {CalmStage::notStarted, CalmStage::stopped}) {
    g = journeyTrackGeometry(400, 4, stage);
    EXPECT_EQ(g.fillLength, 0);
    EXPECT_FALSE(g.failed);
    for (const auto& dot : g.dots) EXPECT_EQ(dot, JourneyDot{});
  }
  // A view that has no width yet must give lengths of zero, not negative ones.
  g = journeyTrackGeometry(0, 4, CalmStage::building);
  EXPECT_EQ(g.railLength, 0);
  EXPECT_EQ(g.fillLength, 0);
}

TEST(ResultPreviewRules, PhotosAndStrip) {
  std::vector<LivePhoto> items;
  // The photos go in from 25 down to 1, so the order checked below must come from livePhotoList.
  // IMG_10 at index 9 shows that the numbers are compared as numbers; plain text order would put
  // it right after IMG_1.
  for (int i = 25; i >= 1; --i) items.push_back({std::to_string(i), "IMG_" + std::to_string(i) + ".jpg", true});
  // The false flag marks an entry that is no photo, and the list of 25 must leave it out.
  items.push_back({"v", "clip.mov", false});
  const auto photos = livePhotoList(items);
  ASSERT_EQ(photos.size(), 25u);
  EXPECT_EQ(photos[0].displayName, "IMG_1.jpg");
  EXPECT_EQ(photos[9].displayName, "IMG_10.jpg");

  EXPECT_EQ(stripAspect(4000, 1), 4000);
  // The true ratio is 0.01 and is raised to 0.1, while the wide side above passes unchanged.
  EXPECT_EQ(stripAspect(1, 100), 0.1);
  // Two tiles of 500 and a gap of 14 fill the width of 1014. The height is 500 / 1.5, which fits
  // into 400, and pair 2 shifts the row by two steps of 514.
  auto g = photoStripGeometry(1014, 400, 1.5, 5, 2);
  EXPECT_EQ(g.tileHeight, 1000 / 3.0);
  EXPECT_NEAR(g.tileWidth, 500, 1e-9);
  EXPECT_NEAR(g.rowShift, 2 * 514, 1e-9);
  EXPECT_NEAR(g.windowWidth, 1014, 1e-9);
  g = photoStripGeometry(1014, 400, 1.5, 3, 9);  // a stale pair index is clamped for display
  EXPECT_EQ(g.displayedPair, 1);
  // A single photo takes the full height of 300, is 300 * 1.5 = 450 wide and is centred: (600 -
  // 450) / 2 = 75.
  g = photoStripGeometry(600, 300, 1.5, 1, 0);
  EXPECT_EQ(g.tileHeight, 300);
  EXPECT_EQ(g.tileWidth, 450);
  EXPECT_EQ(g.windowX, 75);

  // Five photos: 0, 1, 2, 3, 2, 1, 0, 1.
  int pair = 0, direction = 1;
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) {
    // The direction has to be carried from call to call with the pair, since it alone tells
    // whether pair 2 is followed by 3 or by 1. Five photos make pairs 0 to 3.
    std::tie(pair, direction) = cyclePair(pair, direction, 5);
    seen.push_back(pair);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 2, 1, 0, 1}));
  pair = 0;
  direction = 1;
  // Three photos make just the pairs 0 and 1, so the direction turns at once at either end.
  std::tie(pair, direction) = cyclePair(pair, direction, 3);
  EXPECT_EQ(pair, 1);
  std::tie(pair, direction) = cyclePair(pair, direction, 3);
  EXPECT_EQ(pair, 0);
}

}  // namespace
}  // namespace ot
