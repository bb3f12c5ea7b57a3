// The media grid's tooltips in the application's main window under a real X server, with the
// real media services: a tile's tooltip (the file's name) covers no text of the grid.
// Screenshots in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/tool_tip_probe.h"
#include "app/common/atomic_file.h"
#include "app/media/tests/gif_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// Fault: the tooltip of a tile in the window's lower part stood above the tile, over its
// section's lines ("Video" under a video's name).
// Over every tile, the tooltip shows its name inside the tile, clear of every line of text.
TEST(MediaTileToolTip, CoversNoTextOfTheGrid) {
  testing::windowTestApplication("ot_entry_damaged_media_tests");
  TamrikTheme::instance()->setReduceMotion(true);
  testing::MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  ProjectWorkspaceProcessing::Services services = fakes.services();
  services.media = std::make_shared<CaptureMediaServices>();
  f.makeModel(true, services);
  QQmlApplicationEngine qml;
  QQuickWindow* window = testing::openMainWindow(qml, f, 1440);
  ASSERT_NE(window, nullptr);
  // Enough photos for the video's section to start in the window's lower third.
  testing::writeSamplePhotos(f.root / "Bench", 12, "Bench_");
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", f.root / "Bench", workspace));
  const fs::path video = f.root / "Clips" / "Dunes walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 24, .frameCount = 24});
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 13);
  QTest::qWait(500);

  QList<QQuickItem*> lines;
  for (const char* name : {"groupTitle", "groupSubtitle", "framesLine"})
    for (QQuickItem* line : testing::findItems(window, name))
      if (line->isVisible()) lines << line;
  ASSERT_FALSE(lines.isEmpty());
  int hovered = 0;
  bool videoSeen = false;
  for (QQuickItem* tile : testing::findItems(window, "mediaTile")) {
    const QRectF card = testing::sceneRect(tile);
    if (!tile->isVisible() || card.bottom() > window->height()) continue;
    const QString name = tile->property("item").toMap().value("displayName").toString();
    SCOPED_TRACE(name.toStdString());
    QTest::mouseMove(window, testing::centreOf(tile));
    ASSERT_TRUE(ot::testing::waitFor([&] { return !testing::shownToolTips(window).isEmpty(); })) << "no tooltip";
    QTest::qWait(100);
    for (QObject* shown : testing::shownToolTips(window)) {
      const QRectF tip = testing::toolTipRect(shown);
      EXPECT_TRUE(card.contains(tip)) << "the tooltip at " << tip.x() << ", " << tip.y() << " leaves its tile";
      for (QQuickItem* line : lines)
        EXPECT_FALSE(tip.intersects(testing::sceneRect(line))) << "it covers " << line->property("text").toString().toStdString();
    }
    if (name == "Dunes walk.mp4") {
      videoSeen = true;
      testing::screenshot(window, "media-tile-tooltip-video.png");
    }
    ++hovered;
  }
  EXPECT_TRUE(videoSeen) << "the video's tile is not in the window";
  EXPECT_GT(hovered, 1);
  f.model->contentDisappeared();
}

// Fault: over the tile of a video the readers refuse, the name's tooltip covered "Cannot be read"
// and its reason, and the reason on the card was cut at "(CompuServe Graphics In...".
// The tooltip tells the name and, below it, the reason in full, in place of the card's words:
// it covers no text.
TEST(MediaTileToolTip, TellsARefusedVideosReasonInFull) {
  testing::windowTestApplication("ot_entry_damaged_media_tests");
  TamrikTheme::instance()->setReduceMotion(true);
  testing::MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  ProjectWorkspaceProcessing::Services services = fakes.services();
  services.media = std::make_shared<CaptureMediaServices>();
  f.makeModel(true, services);
  QQmlApplicationEngine qml;
  QQuickWindow* window = testing::openMainWindow(qml, f);
  ASSERT_NE(window, nullptr);
  testing::writeSamplePhotos(f.root / "Bench", 3, "Bench_");
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", f.root / "Bench", workspace));
  const fs::path video = f.root / "Clips" / "video_is_gif.mp4";
  fs::create_directories(video.parent_path());
  writeFileAtomically(video, testing::smallGifBytes());
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 4);
  QQuickItem* tile = nullptr;
  OT_WAIT_FOR([&] {
    for (QQuickItem* one : testing::findItems(window, "mediaTile"))
      if (one->isVisible() && !one->property("refusal").toString().isEmpty()) tile = one;
    return tile != nullptr;
  }());
  const std::string reason = testing::kGifNamedAsVideoReason;
  QObject* tip = testing::toolTipShownOver(window, tile);
  ASSERT_TRUE(tip) << "no tooltip";
  QTest::qWait(100);
  EXPECT_EQ(tip->property("text").toString().toStdString(), "video_is_gif.mp4\nCannot be read: I" + reason.substr(1));
  EXPECT_EQ(testing::textsCoveredBy(window, tip).join(" | ").toStdString(), "");
  testing::shootWithToolTip(window, "media-tile-tooltip-refused-video");
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
