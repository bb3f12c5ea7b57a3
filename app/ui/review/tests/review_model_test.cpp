#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "cmake/test_main/qt_wait.h"
#include <latch>

#include "app/ui/review/review_model.h"
#include "app/ui/review/tests/review_fixture.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "ot_review_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
  return *app;
}

ReconstructionHealthReport reportAt(int seconds) {
  ReconstructionHealthReport report;
  report.generatedAt = Timestamp(std::chrono::seconds(seconds));
  return report;
}

TEST(ReviewModel, AHealthReportLoadOvertakenByANewProjectIsDropped) {
  application();
  ReconstructionReviewModel model;
  std::latch release(1);
  model.setHealthReportLoader([&](const fs::path& project) -> std::optional<ReconstructionHealthReport> {
    if (project == "/old") {
      release.wait();  // the old project's load ends last
      return reportAt(1);
    }
    return reportAt(2);
  });
  model.setProjectFolder(fs::path("/old"));
  model.setProjectFolder(fs::path("/new"));
  OT_WAIT_FOR(model.hasHealthReport());
  release.count_down();
  QTest::qWait(50);
  EXPECT_EQ(model.healthReport()->generatedAt, reportAt(2).generatedAt);
  EXPECT_EQ(ReconstructionReviewModel::healthTaskKey(std::nullopt), "-");
  model.setProjectFolder(std::nullopt);
  EXPECT_FALSE(model.hasHealthReport());
}

TEST(ReviewModel, FramesSelectionDiscardAndModes) {
  application();
  ReconstructionReviewModel model;
  std::vector<fs::path> discarded;
  int reconstructs = 0;
  model.setExcludeImage([&](const fs::path& file) { discarded.push_back(file); });
  model.setReconstruct([&] { ++reconstructs; });
  EXPECT_TRUE(model.isPreparingFrames());
  model.setImageDirectory(fs::path("/images"));
  model.setReconstruction(std::make_shared<SparseReconstruction>(testing::reviewModel(4, 10)));
  OT_WAIT_FOR((int(model.frameList().size())) == (4));
  EXPECT_FALSE(model.isPreparingFrames());
  // The middle frame shows without being stored.
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[2].id);
  model.selectFrame(int(model.frameList()[0].id));
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[0].id);
  model.discardSelected();
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0], fs::path("/images") / model.frameList()[0].camera.imageName);

  // The owner excludes the photo: the frames are rebuilt without it and the middle one shows.
  model.setExcludedImageNames({model.frameList()[0].camera.imageName});
  OT_WAIT_FOR((int(model.frameList().size())) == (3));
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[1].id);

  model.setMode("threeD");
  model.setMode("sideways");
  EXPECT_EQ(model.mode(), "threeD");
  QSignalSpy reset(&model, &ReconstructionReviewModel::resetTokenChanged);
  const QString token = model.resetToken();
  model.resetScene();
  model.resetScene();
  EXPECT_EQ(reset.count(), 2);
  EXPECT_NE(model.resetToken(), token);
  model.setNavigationModeName("fly");
  EXPECT_EQ(model.navigationMode(), SceneNavigationMode::fly);
  model.reconstructAgain();
  EXPECT_EQ(reconstructs, 1);
  model.setProgress(NAN);
  EXPECT_EQ(model.progress(), 0);
}

}  // namespace
}  // namespace ot
