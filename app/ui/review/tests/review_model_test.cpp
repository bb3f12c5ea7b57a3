/*
 * Drives the review model through its setters and checks what a view would read back. Report loads
 * and frame rebuilds finish later through the event loop, so each test creates the application
 * first and waits for a condition before it reads the results. The tests cover late loads, wide
 * ids, row changes and the selection, with callbacks that record what the model asks of its owner.
 */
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

// Reuses an application that already exists, since Qt allows one per process. It is never deleted,
// so it outlives the models of every test.
QCoreApplication& application() {
  // Static because QCoreApplication keeps a reference to argc and the argv pointer for as long as
  // it lives.
  static int argc = 1;
  static char name[] = "ot_review_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
  return *app;
}

// The time serves as a mark that tells which load a report came from.
ReconstructionHealthReport reportAt(int seconds) {
  ReconstructionHealthReport report;
  report.generatedAt = Timestamp(std::chrono::seconds(seconds));
  return report;
}

TEST(ReviewModel, AHealthReportLoadOvertakenByANewProjectIsDropped) {
  application();
  ReconstructionReviewModel model;
  std::latch release(1);
  // The loader runs off the test's thread: the load for "/old" blocks on the latch while the test
  // goes on to set "/new".
  model.setHealthReportLoader([&](const fs::path& project) -> std::optional<ReconstructionHealthReport> {
    if (project == "/old") {
      release.wait();  // the old project's load ends last
      return reportAt(1);
    }
    return reportAt(2);
  });
  model.setProjectFolder(fs::path("/old"));
  model.setProjectFolder(fs::path("/new"));
  // Only the "/new" load can satisfy this wait, as the other is still held.
  OT_WAIT_FOR(model.hasHealthReport());
  release.count_down();
  // Gives the late result time to arrive through the event loop. Were it accepted, the time would
  // change from 2 to 1.
  QTest::qWait(50);
  EXPECT_EQ(model.healthReport()->generatedAt, reportAt(2).generatedAt);
  EXPECT_EQ(ReconstructionReviewModel::healthTaskKey(std::nullopt), "-");
  model.setProjectFolder(std::nullopt);
  // No wait is needed here: clearing the project drops the report at once.
  EXPECT_FALSE(model.hasHealthReport());
}

TEST(ReviewModel, IdsAbove32BitsKeepTheirWidth) {
  application();
  ReconstructionReviewModel model;
  model.setImageDirectory(fs::path("/images"));
  // Above the signed 32-bit limit of 2,147,483,647; cut to 32 bits it would read as
  // -1,294,967,295. Its neighbour big - 1 is the middle frame shown by default, so a selection
  // that did not take effect would be noticed.
  const std::int64_t big = 3'000'000'001;
  SparseReconstruction reconstruction = makeSparseReconstruction(
      {testing::reviewCamera(1, "a.jpg", {0, 0, 0}), testing::reviewCamera(big - 1, "b.jpg", {1, 0, 0}),
       testing::reviewCamera(big, "c.jpg", {2, 0, 0})},
      {}, std::nullopt);
  model.setReconstruction(std::make_shared<SparseReconstruction>(reconstruction));
  OT_WAIT_FOR((int(model.frameList().size())) == (3));
  model.selectFrame(big);
  EXPECT_EQ(model.selectedFrameID(), big);
  EXPECT_EQ(model.selectedFrame().value("imageName").toString(), "c.jpg");
  // Through the property, as a view reads it.
  EXPECT_EQ(model.property("selectedFrameID").toLongLong(), big);
}

// The strip's rows persist through a rebuild: a frame that goes is removed, one that changes is
// changed in place, and nothing is reset.
TEST(ReviewModel, FrameRowsChangeRowByRow) {
  application();
  ReconstructionReviewModel model;
  model.setImageDirectory(fs::path("/images"));
  model.setReconstruction(std::make_shared<SparseReconstruction>(testing::reviewModel(6, 10)));
  OT_WAIT_FOR((int(model.frameList().size())) == (6));
  QAbstractListModel* rows = model.frameRows();
  ASSERT_EQ(rows->rowCount(), 6);
  // The spies are attached after the first build, so the rows it inserted are not counted.
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  const QHash<int, QByteArray> roles = rows->roleNames();
  // The role is looked up by its name, as a QML delegate does, so the test does not depend on role
  // numbers.
  const int frameRole = roles.key("frame");
  auto idAt = [&](int row) { return rows->data(rows->index(row), frameRole).toMap().value("id").toLongLong(); };

  model.setExcludedImageNames({model.frameList()[2].camera.imageName});
  OT_WAIT_FOR((int(model.frameList().size())) == (5));
  EXPECT_EQ(resets.count(), 0);
  // An ASSERT, because the next lines index the first recorded signal. Its arguments are the
  // parent, the first row and the last row.
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 2);
  EXPECT_EQ(removed[0][2].toInt(), 2);
  EXPECT_EQ(inserted.count(), 0);
  ASSERT_EQ(rows->rowCount(), 5);
  // The rows and frameList() must agree in order as well as in size.
  for (int row = 0; row < 5; ++row) EXPECT_EQ(idAt(row), model.frameList()[static_cast<std::size_t>(row)].id);

  // The photo comes back: one row is inserted at its place.
  model.setExcludedImageNames({});
  OT_WAIT_FOR((int(model.frameList().size())) == (6));
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(idAt(2), model.frameList()[2].id);
}

TEST(ReviewModel, FramesSelectionDiscardAndModes) {
  application();
  ReconstructionReviewModel model;
  std::vector<fs::path> discarded;
  int reconstructs = 0;
  model.setExcludeImage([&](const fs::path& file) { discarded.push_back(file); });
  model.setReconstruct([&] { ++reconstructs; });
  // A model without inputs already counts as preparing, so a view can show a waiting state from
  // the start.
  EXPECT_TRUE(model.isPreparingFrames());
  model.setImageDirectory(fs::path("/images"));
  model.setReconstruction(std::make_shared<SparseReconstruction>(testing::reviewModel(4, 10)));
  OT_WAIT_FOR((int(model.frameList().size())) == (4));
  EXPECT_FALSE(model.isPreparingFrames());
  // The middle frame shows without being stored.
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[2].id);
  model.selectFrame(int(model.frameList()[0].id));
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[0].id);
  // The callback receives the image folder joined with the camera's name; "/images" need not
  // exist. The frame list changes only after the exclusion below, which is why the same frame can
  // still be read here.
  model.discardSelected();
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0], fs::path("/images") / model.frameList()[0].camera.imageName);

  // The owner excludes the photo: the frames are rebuilt without it and the middle one shows.
  model.setExcludedImageNames({model.frameList()[0].camera.imageName});
  OT_WAIT_FOR((int(model.frameList().size())) == (3));
  // The stored selection named the frame that went, so the choice falls back to the middle of
  // three, 3 / 2 = 1.
  EXPECT_EQ(model.selectedFrameID(), model.frameList()[1].id);

  model.setMode("threeD");
  // An unknown mode name is ignored and the previous mode stays.
  model.setMode("sideways");
  EXPECT_EQ(model.mode(), "threeD");
  QSignalSpy reset(&model, &ReconstructionReviewModel::resetTokenChanged);
  const QString token = model.resetToken();
  // Two resets in a row must each signal a new token, or a view could miss the second one.
  model.resetScene();
  model.resetScene();
  EXPECT_EQ(reset.count(), 2);
  EXPECT_NE(model.resetToken(), token);
  model.setNavigationModeName("fly");
  EXPECT_EQ(model.navigationMode(), SceneNavigationMode::fly);
  model.reconstructAgain();
  EXPECT_EQ(reconstructs, 1);
  // NaN becomes 0 and does not reach the view.
  model.setProgress(NAN);
  EXPECT_EQ(model.progress(), 0);
}

}  // namespace
}  // namespace ot
