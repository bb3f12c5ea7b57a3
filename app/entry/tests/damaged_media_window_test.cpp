// Damaged media in the application's main window under a real X server, with the real media
// services: a photo cut short in its data (libjpeg would paint its lower half grey) is marked as
// no picture in the grid, and a video cut off halfway gives the frames it holds through
// "Extract Frames", which then names the stretch it lost. Screenshots dark and light in
// build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include "app/common/atomic_file.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/cut_picture_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_damaged_media_tests"); }

class DamagedMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = media;  // real snapshots, thumbnails and frame extraction
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }

  // Opens the project "Bench" over a folder of four photos and the files given.
  void openFolderOf(const std::map<std::string, std::string>& files) {
    const fs::path folder = f.root / "Bench";
    testing::writeSamplePhotos(folder, 4, "Bench_");
    for (const auto& [name, bytes] : files) writeFileAtomically(folder / name, bytes);
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
    OT_WAIT_FOR(workspace->mediaTotalCount() == static_cast<int>(4 + files.size()));
  }

  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }
  std::string text(const char* name) { return testing::visibleText(window, name); }
  std::map<std::string, QQuickItem*> settledThumbnails(std::size_t count) {
    return testing::settledThumbnails(window, count);
  }
  // The grid's tile of a video, or null.
  QQuickItem* videoTile() {
    for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
      if (tile->isVisible() && tile->property("item").toMap().value("isVideo").toBool()) return tile;
    }
    return nullptr;
  }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

TEST_F(DamagedMedia, APhotoCutShortIsMarkedNotAPictureInTheGrid) {
  const std::string jpeg = testing::texturedPictureBytes(".jpg");
  openFolderOf({{"Cut.jpg", testing::cutShort(jpeg, 0.5)}, {"NoEnd.jpg", jpeg.substr(0, jpeg.size() - 2)}});
  // The cut photo carries the mark; the one whose end marker alone is missing is whole.
  const auto thumbnails = settledThumbnails(6);
  ASSERT_EQ(thumbnails.size(), 6u);
  for (const auto& [name, view] : thumbnails) {
    EXPECT_EQ(view->property("hasFailed").toBool(), name == "Cut.jpg") << name;
    EXPECT_EQ(view->property("hasPicture").toBool(), name != "Cut.jpg") << name;
  }
  std::vector<QQuickItem*> marks;
  for (QQuickItem* mark : ot::testing::findItems(window, "notPictureText"))
    if (mark->isVisible()) marks.push_back(mark);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.front()->property("text").toString(), "Not a picture");
  QQuickItem* card = marks.front();
  while (card && card->objectName() != "tilePreview") card = card->parentItem();
  ASSERT_NE(card, nullptr);
  bool onTheCutPhoto = false;
  for (QQuickItem* child : card->childItems())
    if (child->objectName() == "tileThumbnail")
      onTheCutPhoto = fs::path(child->property("path").toString().toStdString()).filename() == "Cut.jpg";
  EXPECT_TRUE(onTheCutPhoto);
  ot::testing::clickItem(window, thumbnails.at("Cut.jpg"));
  OT_WAIT_FOR(!text("inspectorKind").empty());
  testing::shootLightAndDark(window, "cut-short-photo-grid");
}

// The inspector's kind comes from the media statistics, which take a file whose header opens for
// a photo; they decide by a decode in the picture readers once those are in.
TEST_F(DamagedMedia, TheInspectorOfAPhotoCutShortSaysNotAPicture) {
  const std::string jpeg = testing::texturedPictureBytes(".jpg");
  openFolderOf({{"Cut.jpg", testing::cutShort(jpeg, 0.5)}});
  const auto thumbnails = settledThumbnails(5);
  ot::testing::clickItem(window, thumbnails.at("Cut.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Not a picture");
  ot::testing::clickItem(window, thumbnails.at("Bench_2.jpg"));
  OT_WAIT_FOR(text("inspectorKind") == "Photo");
}

TEST_F(DamagedMedia, ExtractFramesOfAVideoCutHalfwayKeepsItsFramesAndNamesTheLostStretch) {
  openFolderOf({});
  // 2 s at 24 fps, the file ending where the data of frame 24 would begin: the index, written
  // first, still lists all 48.
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 48, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(video, 24);
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5);
  OT_WAIT_FOR(videoTile());
  ot::testing::clickItem(window, videoTile());
  OT_WAIT_FOR(workspace->selectedMediaItemId().endsWith("Walk.mp4"));
  OT_WAIT_FOR(visibleItem("extractButton") && visibleItem("extractButton")->isEnabled());
  ot::testing::clickItem(window, visibleItem("extractButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("extractionMessage").starts_with("Frames added"); }, 60000))
      << text("extractionMessage");
  // The automatic preset samples nine candidates of 2 s: from the fifth on (its slice starts at
  // 8/9 s) the frames are not in the file.
  EXPECT_EQ(text("extractionMessage"),
            "Frames added. The video is damaged from 0.9 s to 2.0 s: no frames could be taken from there.");
  EXPECT_FALSE(workspace->isShowingError());
  const std::int64_t frames = countExtractedFrames(video, workspace->currentProject().url);
  EXPECT_GE(frames, 1);
  OT_WAIT_FOR(workspace->mediaTotalCount() == 5 + frames);
  testing::shootLightAndDark(window, "damaged-video-frames");
}

}  // namespace
}  // namespace ot
