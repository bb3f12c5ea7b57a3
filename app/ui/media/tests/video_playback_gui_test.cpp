// The inspector's video player, fed by the video's reader (offscreen): the pictures it shows
// are read from its frame view and identified by the number each test frame carries.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/stopped_readers.h"
#include "app/media/tests/test_video.h"
#include "app/media/readers/video_reader.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/reader_video_player.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/shown_frame.h"
#include "app/ui/media/video_frame_view.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/event_loop_stall_watch.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

using testing::shownPicture;

struct Clips {
  fs::path folder;
  Clips() {
    folder = fs::temp_directory_path() / ("ot-playback-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  ~Clips() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path make(const std::string& name, testing::TestVideoSpec spec) {
    const fs::path path = folder / name;
    if (!fs::exists(path)) testing::writeTestVideo(path, spec);
    return path;
  }
};

Clips& clips() {
  static Clips shared;
  return shared;
}

struct Playback : ::testing::Test {
  void SetUp() override {
    testing::coreApplication();
    useTamrikTheme();
    useMediaViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData(R"(
import QtQuick
import OrvaleTamrik.Media
Window {
    width: 520; height: 360; visible: true
    VideoPlaybackView { objectName: "player"; x: 10; y: 10; width: 480 }
}
)",
                      QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    view = window->findChild<QQuickItem*>("player");
    controller = view->property("controller").value<VideoPlaybackController*>();
    ASSERT_TRUE(controller);
  }
  void open(const fs::path& path) { view->setProperty("path", QString::fromStdString(path.string())); }
  VideoFrameView* output() { return view->findChild<VideoFrameView*>("videoOutput"); }
  ReaderVideoPlayer* player() { return dynamic_cast<ReaderVideoPlayer*>(controller->player()); }
  int shownFrame() {
    const std::optional<RasterImage> picture = shownPicture(output());
    return picture ? testing::readFrameNumber(*picture) : -1;
  }
  // Seeks as a click on the slider does, through the controller.
  void seek(double seconds) { controller->setSliderValue(seconds); }
  static double frameTime(int frame) { return (frame + 0.5) / 30.0; }

  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* view = nullptr;
  VideoPlaybackController* controller = nullptr;
};

TEST_F(Playback, PausedSeeksLandOnTheExactFrameForEachCodec) {
  for (const char* codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    open(clips().make(std::string(codec) + ".mp4", {.frameCount = 60, .codec = codec, .withAudio = true}));
    OT_WAIT_FOR(controller->duration() > 1.9 && shownFrame() == 0);
    EXPECT_FALSE(controller->isPlaying()) << "opened paused on its first frame";
    EXPECT_EQ(controller->timeText(), "0:00 / 0:02");
    seek(1.234);
    OT_WAIT_FOR(shownFrame() == 37);
    // Into the last group of pictures, then backwards within it.
    seek(frameTime(57));
    OT_WAIT_FOR(shownFrame() == 57);
    seek(frameTime(50));
    OT_WAIT_FOR(shownFrame() == 50);
    seek(frameTime(59));
    OT_WAIT_FOR(shownFrame() == 59);
  }
}

TEST_F(Playback, ADragWhilePlayingResumesAtTheRelease) {
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  controller->togglePlayback();
  OT_WAIT_FOR(player()->isPlaying() && shownFrame() > 3);
  controller->scrubEditingChanged(true);
  EXPECT_FALSE(player()->isPlaying());
  seek(frameTime(100));
  OT_WAIT_FOR(shownFrame() == 100);
  seek(frameTime(90));
  OT_WAIT_FOR(shownFrame() == 90);
  controller->scrubEditingChanged(false);
  EXPECT_TRUE(controller->isPlaying());
  OT_WAIT_FOR(shownFrame() > 93);
  const int resumed = shownFrame();
  EXPECT_LT(resumed, 120) << "playback went on from the release";
  controller->togglePlayback();
  EXPECT_FALSE(controller->isPlaying());
}

TEST_F(Playback, PlayAtTheEndStaysAtTheEnd) {
  open(clips().make("short.mp4", {.frameCount = 30, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 0.9 && shownFrame() == 0);
  seek(frameTime(28));
  OT_WAIT_FOR(shownFrame() == 28);
  controller->togglePlayback();
  OT_WAIT_FOR(player()->isAtEnd());
  OT_WAIT_FOR(!controller->isPlaying());
  controller->togglePlayback();
  QTest::qWait(400);
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_EQ(shownFrame(), 29);
  EXPECT_EQ(controller->timeText(), "0:01 / 0:01");
}

TEST_F(Playback, ANewVideoStopsTheFirstAndOpensPausedAtTheStart) {
  // The players made, by file: the one replaced lets go of its memory at once, so a new player
  // may stand at its address and the pointers tell nothing.
  std::vector<std::string> playersMade;
  controller->setPlayerFactory([&playersMade](const QString& path, QObject* output, VideoPlaybackEvents events) {
    playersMade.push_back(std::filesystem::path(path.toStdString()).filename().string());
    return std::make_unique<ReaderVideoPlayer>(path.toStdString(), output, std::move(events));
  });
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  controller->togglePlayback();
  OT_WAIT_FOR(shownFrame() > 10);
  open(clips().make("mpeg4.mp4", {.frameCount = 60, .codec = "mpeg4", .withAudio = true}));
  EXPECT_EQ(playersMade, (std::vector<std::string>{"long.mp4", "mpeg4.mp4"})) << "a player of its own";
  EXPECT_FALSE(controller->isPlaying());
  OT_WAIT_FOR(controller->duration() < 2.5 && controller->duration() > 1.9 && shownFrame() == 0);
  QTest::qWait(300);
  EXPECT_EQ(shownFrame(), 0);
  EXPECT_EQ(controller->timeText(), "0:00 / 0:02");
}

TEST_F(Playback, APortraitClipIsUpright) {
  open(clips().make("portrait.mp4", {.width = 192, .height = 108, .frameCount = 30, .codec = "libx264",
                                     .displayRotationClockwise = 90}));
  OT_WAIT_FOR(controller->duration() > 0.9);
  // Shown upright, as the reader turns every frame by the file's display matrix: turned back a
  // quarter, it is the stored picture with its number.
  seek(frameTime(21));
  OT_WAIT_FOR(output()->frame().size() == QSize(108, 192) && shownPicture(output()) &&
              testing::readFrameNumber(rotateClockwise(*shownPicture(output()), 270)) == 21);
}

// The player's frames come the tiles' road: whatever turn a file's display matrix holds, a
// frame is shown turned as the reader turns the tile's.
TEST_F(Playback, AFrameIsTurnedAsTheReaderTurnsATilesFrame) {
  for (const int degrees : {45, 90, 180, 270}) {
    SCOPED_TRACE(degrees);
    const fs::path path = clips().make("turned-" + std::to_string(degrees) + ".mp4",
                                       {.width = 192, .height = 108, .frameCount = 30, .codec = "libx264",
                                        .displayRotationClockwise = degrees});
    open(path);
    OT_WAIT_FOR(controller->duration() > 0.9);
    seek(frameTime(12));
    OT_WAIT_FOR(output()->hasFrame() && player()->shownFrameTime() && *player()->shownFrameTime() > 0.3);
    VideoReader reader(path);
    const RasterImage tile = reader.frameAt(12 / 30.0, 4000, 4000);
    const std::optional<RasterImage> shown = shownPicture(output());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, tile.width);
    EXPECT_EQ(shown->height, tile.height);
    EXPECT_EQ(shown->rgba, tile.rgba);
  }
}

// Played through, every frame is shown once, in order, at the time it is due; then the last one
// stays and the time is the video's length.
TEST_F(Playback, PlayingShowsEveryFrameInTurnAndStopsOnTheLast) {
  open(clips().make("short.mp4", {.frameCount = 30, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 0.9 && shownFrame() == 0);
  std::vector<int> shown;
  QObject::connect(output(), &VideoFrameView::frameChanged, output(), [&] { shown.push_back(shownFrame()); });
  controller->togglePlayback();
  OT_WAIT_FOR(player()->isAtEnd());
  OT_WAIT_FOR(!controller->isPlaying());
  ASSERT_FALSE(shown.empty());
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << "in order";
  EXPECT_EQ(shown.back(), 29);
  EXPECT_EQ(player()->framesShown() + player()->framesDropped(), 29) << "frames 1 to 29, each due once";
  EXPECT_EQ(controller->timeText(), "0:01 / 0:01");
}

// A paused player gives its reader back to the pool (with what the reader set aside for the
// video) and keeps its frame on show; play and seeks open the video again and go on from there.
TEST_F(Playback, APausedPlayerGivesItsReaderBackAndPlaysOnFromItsFrame) {
  PictureReaderPool& pool = PictureReaderPool::shared();
  const auto budgetUsed = [&] { return pool.budget().reservedBytes(); };
  const std::uint64_t idleBudget = budgetUsed();
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  controller->togglePlayback();
  OT_WAIT_FOR(shownFrame() > 10);
  controller->togglePlayback();
  const int paused = shownFrame();
  EXPECT_GT(budgetUsed(), idleBudget) << "the open video's reader holds its frames' memory";
  // Past the release: the reader's memory is back, and so is the reader (another lease gets one
  // at once even with every other reader of the pool taken).
  ASSERT_TRUE(QTest::qWaitFor([&] { return budgetUsed() == idleBudget; },
                              static_cast<int>(ReaderVideoPlayer::kReaderReleaseAfter.count()) + 3000));
  {
    CancellationSource giveUp;
    std::jthread timeout([&](std::stop_token stop) {
      CancellationToken(stop).sleepFor(std::chrono::seconds(5));
      giveUp.cancel();
    });
    std::vector<std::unique_ptr<PictureReaderPool::Lease>> taken;
    for (int i = 0; i < pool.options().size; ++i) ASSERT_NO_THROW(taken.push_back(pool.lease(giveUp.token())));
  }
  EXPECT_EQ(shownFrame(), paused) << "its frame stays on show";

  std::vector<int> shown;
  QObject::connect(output(), &VideoFrameView::frameChanged, output(), [&] { shown.push_back(shownFrame()); });
  controller->togglePlayback();
  OT_WAIT_FOR(shown.size() >= 8);
  controller->togglePlayback();
  EXPECT_GT(shown.front(), paused) << "played on from the frame on show";
  EXPECT_LT(shown.front(), paused + 15);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << "in order";

  // A seek after the release lands on its exact frame.
  ASSERT_TRUE(QTest::qWaitFor([&] { return budgetUsed() == idleBudget; },
                              static_cast<int>(ReaderVideoPlayer::kReaderReleaseAfter.count()) + 3000));
  seek(frameTime(120));
  OT_WAIT_FOR(shownFrame() == 120);
}

// A paused player (or one showing its first frame) is no video decoding: one opened beside it,
// as an extraction, has the cores it leaves. While it plays it takes its share.
TEST_F(Playback, APlayerCountsAsDecodingOnlyWhileItPlays) {
  PictureReaderPool& pool = PictureReaderPool::shared();
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  // Another video's lease, as an extraction takes one: it alone decodes.
  auto extraction = pool.lease();
  ASSERT_TRUE(ot::testing::waitFor([&] { return pool.videosDecoding() == 1; }))
      << "a player on its first frame counted as decoding";
  controller->togglePlayback();
  OT_WAIT_FOR(shownFrame() > 5);
  EXPECT_EQ(pool.videosDecoding(), 2) << "a playing player shares the cores";
  controller->togglePlayback();
  ASSERT_TRUE(ot::testing::waitFor([&] { return pool.videosDecoding() == 1; }))
      << "a paused player counted as decoding";
}

// Replacing a player waits for no reader: not for its video's close, not for a request under
// way, not for a reader to start.
// With every reader stopped in the middle of its work, and every reader started meanwhile stopped
// before its main runs, a person goes from one video to the other thirteen times, and the event
// loop turns between the changes: had the main thread waited for a reader (to close the video on
// show, to open the next, to be ready), each change would have stood until the pool's time limit
// ended that reader. Once the readers go on, the last video shows. (How
// long a change takes the main thread is in bench/playback_bench.)
TEST_F(Playback, ReplacingAPlayerWaitsForNoReader) {
  const fs::path first = clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"});
  const fs::path second = clips().make("mpeg4.mp4", {.frameCount = 60, .codec = "mpeg4", .withAudio = true});
  open(first);
  OT_WAIT_FOR(shownFrame() == 0 && controller->duration() > 4.9);
  player()->play();  // the reader is decoding frames ahead for the player on show
  OT_WAIT_FOR(shownFrame() > 2);
  {
    const testing::StoppedReaders stopped;
    ASSERT_GE(stopped.count(), 1u);
    const testing::ReaderStartsStopped starts;  // and every reader started on the way
    const testing::EventLoopStallWatch watch;
    for (int change = 0; change < 13; ++change) {
      open(change % 2 == 0 ? second : first);
      bool turned = false;
      QTimer::singleShot(0, [&] { turned = true; });
      OT_WAIT_FOR(turned);  // the event loop goes on between changes, as a person's clicks need
    }
    EXPECT_LT(watch.longestMilliseconds(), testing::kLongestAllowedStallMilliseconds)
        << "a change of player waited for a stopped reader";
    // Whether a change starts a reader (held at its start until the change after it cancels its
    // open) or is served by the one the pool keeps ready, or by one whose cancelled answer came in
    // time, depends on the machine's pace; none of them may hold the window.
  }
  OT_WAIT_FOR(shownFrame() == 0 && controller->duration() < 2.5);
}

TEST_F(Playback, AnUnreadableFileShowsTheReadersReasonAndNoPlayer) {
  const fs::path garbage = clips().folder / "garbage.mp4";
  std::ofstream(garbage) << std::string(4096, 'x');
  open(garbage);
  OT_WAIT_FOR(!controller->refusal().isEmpty());
  EXPECT_TRUE(controller->refusal().contains("garbage.mp4")) << controller->refusal().toStdString();
  EXPECT_TRUE(controller->refusal().contains("could not be opened")) << controller->refusal().toStdString();
  EXPECT_EQ(controller->timeText(), "0:00 / 0:00");
  EXPECT_EQ(controller->sliderMaximum(), 0.1);
  EXPECT_FALSE(output()->hasFrame());
  EXPECT_FALSE(view->findChild<QQuickItem*>("videoPicture")->isVisible());
  EXPECT_FALSE(view->findChild<QQuickItem*>("playButton")->isVisible());
  EXPECT_TRUE(view->findChild<QQuickItem*>("playbackRefusal")->isVisible());
  controller->togglePlayback();
  EXPECT_FALSE(controller->isPlaying());
}

}  // namespace
}  // namespace ot
