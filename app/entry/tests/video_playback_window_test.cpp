// The inspector's playback view in the application's main window under a real X server, with the
// real media services: a clip plays, pauses and seeks to a numbered frame; a Matroska file of 999
// video tracks is selected and played without the application growing; a file the readers
// refuse shows their reason in place of a player. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/real_media_window.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/tests/test_video.h"
#include "app/ui/media/tests/shown_frame.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/media/video_frame_view.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_video_playback_tests"); }

// The application's resident memory now, from the kernel's count.
std::uint64_t residentBytes() {
  const auto memory = readProcessMemory(::getpid());
  return memory ? memory->residentBytes : 0;
}

class VideoPlaybackWindow : public testing::RealMediaWindow {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RealMediaWindow::SetUp());
    const fs::path folder = f.root / "Bench";
    testing::writeSamplePhotos(folder, 4, "Bench_");
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Bench", folder, workspace));
    OT_WAIT_FOR(workspace->mediaTotalCount() == 4);
  }

  // Adds the video to the project and selects its tile.
  void addAndSelect(const fs::path& video) {
    f.panels.answers.push_back({video});
    workspace->addVideo();
    OT_WAIT_FOR(workspace->mediaTotalCount() == 5);
    QQuickItem* tile = nullptr;
    OT_WAIT_FOR((tile = videoTile()));
    ot::testing::clickItem(window, tile);
    OT_WAIT_FOR(workspace->selectedMediaItemId().endsWith(QString::fromStdString(video.filename().string())));
  }
  QQuickItem* videoTile() {
    for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
      if (tile->isVisible() && tile->property("item").toMap().value("isVideo").toBool()) return tile;
    }
    return nullptr;
  }
  VideoFrameView* picture() { return qobject_cast<VideoFrameView*>(visibleItem("videoOutput")); }
  VideoPlaybackController* controller() {
    QQuickItem* button = visibleItem("playButton");
    QQuickItem* view = button;
    while (view && !view->property("controller").isValid()) view = view->parentItem();
    return view ? view->property("controller").value<VideoPlaybackController*>() : nullptr;
  }
  // The number the frame on show carries; nothing while none is on show.
  std::optional<int> shownFrame() {
    const std::optional<RasterImage> image = testing::shownPicture(picture());
    if (!image) return std::nullopt;
    return testing::readFrameNumber(*image);
  }
  // Clicks the slider where its thumb stands for `seconds`, as a person does.
  void clickSliderAt(double seconds) {
    QQuickItem* slider = visibleItem("playbackSlider");
    ASSERT_NE(slider, nullptr);
    const double fraction = seconds / slider->property("to").toDouble();
    // The thumb's centre runs between the slider's padding on either side.
    const double left = slider->property("leftPadding").toDouble();
    const double span = slider->width() - left - slider->property("rightPadding").toDouble();
    const QPointF at = slider->mapToScene(QPointF(left + span * fraction, slider->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
  }

};

TEST_F(VideoPlaybackWindow, AClipPlaysPausesAndShowsTheFrameASeekLandsOn) {
  // 3 s at 30 fps, small enough that the inspector shows its frames at their own size.
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 160, .height = 90, .fps = 30, .frameCount = 90, .codec = "libx264"});
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  OT_WAIT_FOR(controller() && shownFrame() == 0);
  VideoPlaybackController* playback = controller();
  OT_WAIT_FOR(playback->timeText() == "0:00 / 0:03");
  EXPECT_FALSE(playback->isPlaying()) << "opened paused on its first frame";

  ot::testing::clickItem(window, visibleItem("playButton"));
  EXPECT_TRUE(playback->isPlaying());
  OT_WAIT_FOR(shownFrame().value_or(0) >= 15);
  ot::testing::clickItem(window, visibleItem("playButton"));
  EXPECT_FALSE(playback->isPlaying());
  const std::optional<int> paused = shownFrame();
  ASSERT_TRUE(paused);
  QTest::qWait(400);
  EXPECT_EQ(shownFrame(), paused) << "pause holds its frame";
  EXPECT_LT(*paused, 89);

  // A click on the slider seeks there: the frame shown at that time, exactly.
  ASSERT_NO_FATAL_FAILURE(clickSliderAt(2.0));
  const double at = playback->currentTime();
  EXPECT_NEAR(at, 2.0, 0.2);
  const int expected = static_cast<int>(at * 30 + 1e-6);
  OT_WAIT_FOR(shownFrame() == expected);
  EXPECT_FALSE(playback->isPlaying());
  // And from there it plays on to the end, where it stays.
  ot::testing::clickItem(window, visibleItem("playButton"));
  OT_WAIT_FOR(!playback->isPlaying());
  EXPECT_EQ(shownFrame(), 89);
  EXPECT_EQ(playback->timeText(), "0:03 / 0:03");
  ASSERT_NO_FATAL_FAILURE(clickSliderAt(1.0));
  OT_WAIT_FOR(shownFrame() == static_cast<int>(playback->currentTime() * 30 + 1e-6));
  testing::shootLightAndDark(window, "video-playback");
}

// 20 s at 30 fps written with its index first and cut to half its size inside a frame's data, as
// an interrupted download leaves it: the player was refused at the cut. It plays the first half
// to the last frame there is and stops on it, the frame kept on show.
TEST_F(VideoPlaybackWindow, ADownloadCutInsideAFramePlaysToWhereItsDataEndsAndStopsThere) {
  const fs::path video = f.root / "Clips" / "Download.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 160, .height = 90, .fps = 30, .frameCount = 600, .codec = "libx264",
                                  .gopSize = 30, .indexFirst = true});
  fs::resize_file(video, fs::file_size(video) / 2);
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  OT_WAIT_FOR(controller() && shownFrame() == 0);
  VideoPlaybackController* playback = controller();
  ASSERT_NO_FATAL_FAILURE(clickSliderAt(9.0));
  const int seekedTo = static_cast<int>(playback->currentTime() * 30 + 1e-6);
  OT_WAIT_FOR(shownFrame() == seekedTo);
  EXPECT_LT(seekedTo, 285);
  ot::testing::clickItem(window, visibleItem("playButton"));
  EXPECT_TRUE(playback->isPlaying());
  OT_WAIT_FOR(!playback->isPlaying());
  const std::optional<int> last = shownFrame();
  ASSERT_TRUE(last) << "the player went when the data broke off";
  // It played on from the seek to the cut, a little before 10 s.
  EXPECT_GE(*last, std::max(seekedTo + 10, 285));
  EXPECT_LT(*last, 300);
  EXPECT_NE(visibleItem("playButton"), nullptr);
  testing::shootLightAndDark(window, "video-playback-cut");
}

// The file took the application to 13 GB when its player demuxed and decoded it in-process.
TEST_F(VideoPlaybackWindow, AFileOf999VideoTracksIsSelectedAndPlayedWithoutTheApplicationGrowing) {
  const fs::path video = f.root / "Clips" / "Tracks.mkv";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 128, .height = 96, .fps = 10, .frameCount = 10, .codec = "libx264",
                                  .videoTrackCount = 999, .container = "matroska"});
  testing::settledThumbnails(window, 4);
  const std::uint64_t before = residentBytes();
  std::uint64_t most = before;
  const auto watch = [&](int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
      QTest::qWait(50);
      most = std::max(most, residentBytes());
    }
  };
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  // The readers open it for the tile and for the player: either plays it or tells why not.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        most = std::max(most, residentBytes());
        return (picture() && picture()->hasFrame()) || visibleItem("playbackRefusal") || visibleItem("inspectorRefusal");
      },
      60000));
  if (QQuickItem* play = visibleItem("playButton")) ot::testing::clickItem(window, play);
  watch(3000);
  EXPECT_LT(most - before, std::uint64_t{200} << 20) << "grew from " << (before >> 20) << " MB to " << (most >> 20);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(VideoPlaybackWindow, AFileTheReadersRefuseShowsTheirReasonInPlaceOfAPlayer) {
  // A GIF named as a video: FFmpeg reads it, the readers do not.
  const fs::path video = f.root / "Clips" / "Loop.mp4";
  fs::create_directories(video.parent_path());
  writeFileAtomically(video, std::string("GIF89a\x40\x00\x40\x00\x80\x00\x00", 13) +
                                 std::string("\x20\x60\xA0\xFF\xFF\xFF", 6) +
                                 std::string(",\x00\x00\x00\x00\x40\x00\x40\x00\x00", 10) +
                                 std::string("\x02\x02\x44\x01\x00;", 6));
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  // The inspector tells the reason once, in its own words, and makes no player.
  OT_WAIT_FOR(visibleItem("inspectorRefusal") && !visibleItem("videoPlayback"));
  const std::string reason = testing::visibleText(window, "inspectorRefusal");
  EXPECT_NE(reason.find("is not a video in a format the application reads"), std::string::npos) << reason;
  EXPECT_EQ(visibleItem("playbackRefusal"), nullptr);
  EXPECT_EQ(visibleItem("playButton"), nullptr);
  EXPECT_EQ(visibleItem("videoPicture"), nullptr);
  testing::shootLightAndDark(window, "video-playback-refused");
}

}  // namespace
}  // namespace ot
