// The inspector's playback view in the application's main window under a real X server, with the
// real media services: a clip plays, pauses and seeks to a numbered frame; a Matroska file of 999
// video tracks is selected and played without the application growing; a file the readers
// refuse shows their reason in place of a player. Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/real_media_window.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/stopped_readers.h"
#include "app/media/tests/test_video.h"
#include "app/ui/media/reader_video_player.h"
#include "app/ui/media/tests/shown_frame.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/media/video_frame_view.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/event_loop_stall_watch.h"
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

// The inspector's player, timed where the main thread makes and ends it.
class TimedPlayer final : public VideoPlaybackPlayer {
 public:
  struct Times {
    int made = 0;
    qint64 longestMilliseconds = 0;
    void add(const QElapsedTimer& timer) { longestMilliseconds = std::max(longestMilliseconds, timer.elapsed()); }
  };
  // The times are shared: the last player ends with the window, after the test's body.
  TimedPlayer(const QString& path, QObject* output, VideoPlaybackEvents events, std::shared_ptr<Times> times)
      : times_(std::move(times)) {
    QElapsedTimer timer;
    timer.start();
    inner_ = std::make_unique<ReaderVideoPlayer>(path.toStdString(), output, std::move(events));
    ++times_->made;
    times_->add(timer);
  }
  ~TimedPlayer() override {
    QElapsedTimer timer;
    timer.start();
    inner_.reset();
    times_->add(timer);
  }
  void play() override { inner_->play(); }
  void pause() override { inner_->pause(); }
  void seek(double seconds) override { inner_->seek(seconds); }
  double position() const override { return inner_->position(); }
  bool isPlaying() const override { return inner_->isPlaying(); }
  bool isAtEnd() const override { return inner_->isAtEnd(); }
  void setVideoOutput(QObject* output) override { inner_->setVideoOutput(output); }
  const ReaderVideoPlayer& inner() const { return *inner_; }

 private:
  std::shared_ptr<Times> times_;
  std::unique_ptr<ReaderVideoPlayer> inner_;
};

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
  QQuickItem* videoTile(const QString& fileName = {}) {
    for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
      const QVariantMap item = tile->property("item").toMap();
      if (tile->isVisible() && item.value("isVideo").toBool() &&
          (fileName.isEmpty() || item.value("id").toString().endsWith(fileName)))
        return tile;
    }
    return nullptr;
  }
  // Adds the video to the project without selecting it.
  void add(const fs::path& video) {
    const int before = workspace->mediaTotalCount();
    f.panels.answers.push_back({video});
    workspace->addVideo();
    OT_WAIT_FOR(workspace->mediaTotalCount() == before + 1);
  }
  // Scrolls the grid to its last row, as a person does to reach what was added last.
  void scrollGridToEnd() {
    QQuickItem* rows = visibleItem("mediaRows");
    ASSERT_NE(rows, nullptr);
    QMetaObject::invokeMethod(rows, "positionViewAtEnd");
    QTest::qWait(50);
  }
  // Clicks the video's tile, as a person does, and waits for the selection to be it.
  void select(const fs::path& video) {
    const QString name = QString::fromStdString(video.filename().string());
    QQuickItem* tile = nullptr;
    OT_WAIT_FOR((tile = videoTile(name)));
    ot::testing::clickItem(window, tile);
    ASSERT_TRUE(ot::testing::waitFor([&] { return workspace->selectedMediaItemId().endsWith(name); }))
        << "selected " << workspace->selectedMediaItemId().toStdString() << " not " << name.toStdString()
        << "; tile at " << tile->mapToScene({0, 0}).x() << "," << tile->mapToScene({0, 0}).y() << " size "
        << tile->width();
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
  // The time of the frame on show, of any size; nothing while none is on show.
  std::optional<double> shownTime() {
    VideoPlaybackController* playback = controller();
    const auto* player = playback ? dynamic_cast<const ReaderVideoPlayer*>(playback->player()) : nullptr;
    if (const auto* timed = playback ? dynamic_cast<const TimedPlayer*>(playback->player()) : nullptr)
      player = &timed->inner();
    return player && picture() && picture()->hasFrame() ? player->shownFrameTime() : std::nullopt;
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
  // It played on from the seek to the cut, a little before 10 s (where the slider's click lands
  // depends on the window's layout, so the seek may be only a few frames before it).
  EXPECT_GT(*last, seekedTo);
  EXPECT_GE(*last, 285);
  EXPECT_LT(*last, 300);
  EXPECT_NE(visibleItem("playButton"), nullptr);
  testing::shootLightAndDark(window, "video-playback-cut");
}

// The hover effects under the pointer that draw their control through a layer. Without a GPU the
// graphical effects a hover drew its layer through had their shaders compiled again by the
// software renderer at every hover, on the render thread the main thread waits for.
std::vector<std::string> hoversDrawnThroughALayer(QQuickWindow* window) {
  std::vector<std::string> layered;
  std::vector<QQuickItem*> items{window->contentItem()};
  for (std::size_t next = 0; next < items.size(); ++next)
    for (QQuickItem* child : items[next]->childItems()) items.push_back(child);
  for (QQuickItem* hover : items) {
    if (!hover->property("isProminent").isValid() || !hover->property("active").toBool()) continue;
    auto* target = hover->property("target").value<QQuickItem*>();
    auto* layer = target ? target->property("layer").value<QObject*>() : nullptr;
    if (layer && layer->property("enabled").toBool())
      layered.push_back(target->objectName().isEmpty() ? target->metaObject()->className() : target->objectName().toStdString());
  }
  return layered;
}

// Selecting one video after another at the pace of arrow keys, while one plays and the one before
// is still opening or decoding: the window never waits for a reader (a video's close, a request
// under way, a reader's start).
TEST_F(VideoPlaybackWindow, ChangingTheSelectionBetweenPlayingVideosNeverStallsTheWindow) {
  std::vector<fs::path> clips;
  for (int i = 0; i < 4; ++i) {
    clips.push_back(f.root / "Clips" / ("Take" + std::to_string(i) + ".mp4"));
    fs::create_directories(clips.back().parent_path());
    testing::writeTestVideo(clips.back(), {.width = 1920, .height = 1080, .fps = 30, .frameCount = 60});
    ASSERT_NO_FATAL_FAILURE(add(clips.back()));
  }
  ASSERT_NO_FATAL_FAILURE(scrollGridToEnd());
  ASSERT_NO_FATAL_FAILURE(select(clips[0]));
  OT_WAIT_FOR(shownTime() == 0.0);
  ot::testing::clickItem(window, visibleItem("playButton"));
  OT_WAIT_FOR(shownTime().value_or(0) > 0.15);

  // The tiles are found first: looking through the window's items takes the main thread too.
  std::vector<QQuickItem*> tiles;
  for (const fs::path& clip : clips) tiles.push_back(videoTile(QString::fromStdString(clip.filename().string())));
  ASSERT_EQ(std::ranges::count(tiles, nullptr), 0);
  QQuickItem* playButton = visibleItem("playButton");
  // A first round through the clips draws each once: the software renderer compiles what it
  // draws with the first time, on the render thread the main thread syncs with.
  for (std::size_t i = 1; i <= 4; ++i) {
    ot::testing::clickItem(window, tiles[i % 4]);
    QTest::qWait(400);
  }
  const auto times = std::make_shared<TimedPlayer::Times>();
  controller()->setPlayerFactory([times](const QString& path, QObject* output, VideoPlaybackEvents events) {
    return std::make_unique<TimedPlayer>(path, output, std::move(events), times);
  });
  testing::EventLoopStallWatch watch;
  // For the first dozen changes every reader stands stopped in the middle of its work: a change
  // that waited for one (a video's close, a request under way) would stand until the pool's time
  // limit ended that reader, and the changes would take minutes. How long a change takes the main
  // thread is in bench/playback_bench.
  std::optional<testing::StoppedReaders> stopped;
  stopped.emplace();
  ASSERT_GE(stopped->count(), 1u);
  for (int change = 1; change <= 30; ++change) {
    if (change == 13) stopped.reset();
    const std::size_t next = static_cast<std::size_t>(change % 4);
    ot::testing::clickItem(window, tiles[next]);
    QTest::qWait(20 + change * 37 % 120);
    ASSERT_TRUE(workspace->selectedMediaItemId().endsWith(QString::fromStdString(clips[next].filename().string())))
        << "change " << change;
    // The pointer rests on the tile it clicked: its hover is drawn without a layer.
    EXPECT_THAT(hoversDrawnThroughALayer(window), ::testing::IsEmpty()) << "change " << change;
    // Now and then the new player is played at once, so the next change finds its worker in the
    // middle of a request.
    if (change % 3 == 0) {
      ot::testing::clickItem(window, playButton);
      EXPECT_THAT(hoversDrawnThroughALayer(window), ::testing::IsEmpty()) << "the play button, change " << change;
    }
  }
  std::cout << "over 30 selection changes: the longest main-thread stall " << watch.longestMilliseconds()
            << " ms, the longest a player took the main thread to make or end " << times->longestMilliseconds << " ms\n";
  EXPECT_LT(watch.longestMilliseconds(), testing::kLongestAllowedStallMilliseconds)
      << "the window stood still while a reader was stopped";
  EXPECT_LT(times->longestMilliseconds, testing::kLongestAllowedStallMilliseconds)
      << "making or ending a player waited for a stopped reader";
  EXPECT_EQ(times->made, 30) << "a player of its own for each selection";
  // The hover's outline, brightening and shadow as a person sees them, on a tile and on a button.
  const auto shootHovered = [this](QQuickItem* item, const QString& name) {
    for (bool dark : {false, true}) {
      TamrikTheme::instance()->setDark(dark);
      QTest::mouseMove(window, QPoint(window->width() / 2, 4));
      QTest::mouseMove(window, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
      QTest::qWait(300);
      testing::screenshot(window, name + (dark ? "-dark.png" : "-light.png"));
    }
    TamrikTheme::instance()->setDark(false);
  };
  shootHovered(tiles[1], "video-tile-hover");
  shootHovered(playButton, "video-play-button-hover");
  // The next one selected shows its first frame and plays.
  ASSERT_NO_FATAL_FAILURE(select(clips[3]));
  OT_WAIT_FOR(shownTime() == 0.0);
  ot::testing::clickItem(window, visibleItem("playButton"));
  OT_WAIT_FOR(shownTime().value_or(0) > 0.15);
}

// The application on a machine of two processors, where the pool has two readers: a person
// selects a video (its player shows the first frame, paused) and starts its extraction, then
// scrolls the grid to photos not shown before. The paused player gives its reader back, so their
// tiles are read beside the extraction instead of after it, and the extraction has the cores.
// The process-wide pool is made once, for the processors the process may use when it is made, so
// each case runs in a process of its own (this program again, for that case alone), kept to two
// processors before anything reads a picture, whatever this process ran before.
class TwoReaderWindow : public VideoPlaybackWindow {
 protected:
  static constexpr const char* kOwnProcess = "OT_TWO_READER_WINDOW_PROCESS";
  static bool inOwnProcess() { return std::getenv(kOwnProcess) != nullptr; }
  void SetUp() override {
    if (!inOwnProcess()) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < 2; ++cpu) CPU_SET(cpu, &two);
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    ASSERT_EQ(PictureReaderPool::shared().options().size, 2);
    ASSERT_NO_FATAL_FAILURE(VideoPlaybackWindow::SetUp());
  }
  // Runs the current case in a new process of this program and reports its verdict here.
  static void runInOwnProcess() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto child = ChildProcess::start(
        {.executable = fs::read_symlink("/proc/self/exe"),
         .arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
         .environment = {{kOwnProcess, "1"}},
         .onStdoutLine = [](std::string_view line) { std::cout << "  | " << line << "\n"; }});
    const auto status = child.wait();
    EXPECT_TRUE(status.succeeded()) << "the case failed in its own process (exit " << status.exitCode << "):\n"
                                    << child.standardError().substr(0, 4000);
  }
};

TEST_F(TwoReaderWindow, APausedPlayerDelaysNeitherTheTilesNorAnExtraction) {
  if (!inOwnProcess()) return runInOwnProcess();
  // 300 photos (hard links to 10 distinct ones, each path read on its own): the grid reads the
  // tiles in view only.
  const fs::path shots = f.root / "Shots";
  testing::writeSamplePhotos(shots, 10, "Shot_");
  for (int i = 10; i < 300; ++i)
    fs::create_hard_link(shots / ("Shot_" + std::to_string(i % 10 + 1) + ".jpg"),
                         shots / ("Shot_" + std::to_string(i + 1) + ".jpg"));
  f.panels.answers.push_back({shots});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 304);
  const fs::path video = f.root / "Clips" / "Long.mp4";
  fs::create_directories(video.parent_path());
  // Long enough that its extraction outlasts the player's reader by far.
  testing::writeTestVideo(video, {.width = 1920, .height = 1080, .fps = 30, .frameCount = 3600});
  ASSERT_NO_FATAL_FAILURE(add(video));
  ASSERT_NO_FATAL_FAILURE(scrollGridToEnd());
  ASSERT_NO_FATAL_FAILURE(select(video));
  OT_WAIT_FOR(shownTime() == 0.0);
  OT_WAIT_FOR(visibleItem("extractButton") && visibleItem("extractButton")->isEnabled());
  ot::testing::clickItem(window, visibleItem("extractButton"));
  OT_WAIT_FOR(workspace->isExtractingFramesForSelection());
  QElapsedTimer extracting;
  extracting.start();

  // The middle of the photos, never in view before.
  QQuickItem* rows = visibleItem("mediaRows");
  rows->setProperty("contentY", rows->property("contentHeight").toDouble() / 2);
  QTest::qWait(200);
  const auto tilesInView = [&](bool shown) {
    const QRectF view = rows->mapRectToScene(QRectF(0, 0, rows->width(), rows->height()));
    int count = 0;
    for (QQuickItem* tile : ot::testing::findItems(window, "tileThumbnail"))
      if (tile->isVisible() && view.intersects(tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()))) &&
          (!shown || tile->property("hasPicture").toBool()))
        ++count;
    return count;
  };
  const int inView = tilesInView(false);
  ASSERT_GT(inView, 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tilesInView(true) == inView || !workspace->isExtractingFramesForSelection(); },
                              240000));
  const qint64 tilesAfter = extracting.elapsed();
  std::cout << "the " << inView << " tiles in view showed " << tilesAfter << " ms into the extraction; the pool counts "
            << PictureReaderPool::shared().videosDecoding() << " videos decoding\n";
  EXPECT_EQ(tilesInView(true), inView) << "the tiles waited for the whole extraction";
  EXPECT_TRUE(workspace->isExtractingFramesForSelection()) << "the extraction ended first, after " << tilesAfter << " ms";
  // The extraction has the cores to itself meanwhile: the paused player decodes nothing.
  EXPECT_EQ(PictureReaderPool::shared().videosDecoding(), 1);
  testing::shootLightAndDark(window, "two-readers-tiles-beside-extraction");
  ot::testing::clickItem(window, visibleItem("cancelExtractionButton"));
  OT_WAIT_FOR(!workspace->isExtractingFramesForSelection());
}

// Playback keeps wall time while the window is busy: the grid loads 400 photo tiles, and twice
// the main thread is taken for a quarter of a second. Frames that came due meanwhile are passed
// over; the position is never held back.
TEST_F(VideoPlaybackWindow, OneSecondOfPlayIsASecondOfTheVideoWhileTheWindowIsBusy) {
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  // 4K, so that its frames take the reader a while each, as on a busy machine.
  testing::writeTestVideo(video, {.width = 3840, .height = 2160, .fps = 30, .frameCount = 60});
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  OT_WAIT_FOR(shownTime() == 0.0 && controller()->duration() > 1.9);
  VideoPlaybackController* playback = controller();
  const fs::path shots = f.root / "Shots";
  fs::create_directories(shots);
  for (int i = 0; i < 400; ++i) {
    const fs::path file = shots / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    if (i < 20) {
      QImage image(320, 240, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(i * 17 % 360, 160, 200));
      QPainter(&image).fillRect(40 + i * 5, 60, 80, 80, Qt::white);
      ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG", 85));
    } else {
      fs::create_hard_link(shots / ("IMG_" + std::to_string(1000 + i % 20) + ".jpg"), file);
    }
  }
  f.panels.answers.push_back({shots});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 405);

  // From the moment it plays: the click itself waits for the busy window. The player's clock
  // starts within the click, before it says it plays: its position lies between the time since
  // it said so and the time since the click began, whatever the load.
  QElapsedTimer sinceClick;
  QElapsedTimer wall;
  const QObject watching;  // the connection ends with the test
  QObject::connect(playback, &VideoPlaybackController::playingChanged, &watching, [&] {
    if (playback->isPlaying() && !wall.isValid()) wall.start();
  });
  QQuickItem* playButton = visibleItem("playButton");
  sinceClick.start();
  ot::testing::clickItem(window, playButton);
  ASSERT_TRUE(playback->isPlaying());
  for (const int at : {150, 550}) QTimer::singleShot(at, [] { QThread::msleep(250); });
  QTest::qWait(1000);
  const double duration = controller()->duration();
  const double saidPlaying = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  const double position = playback->player()->position();
  const double clicked = static_cast<double>(sinceClick.nsecsElapsed()) / 1e9;
  std::cout << "one second of play under load: " << saidPlaying << " s of wall time, " << position << " s of video\n";
  // The clock is wall time itself, held back by nothing the busy window does (up to the end).
  EXPECT_GE(position, std::min(saidPlaying, duration)) << "the video fell behind time";
  EXPECT_LE(position, std::min(clicked, duration)) << "the video ran ahead of time";
  // The picture keeps up with it: the frame on show is one of the last few. Once the clock is at
  // the clip's end the frame on show is its last one, however late it came (the player took the
  // clip's last frames for late and ended on an older one).
  const bool keptUp = ot::testing::waitFor([&] { return shownTime().value_or(0) >= playback->player()->position() - 0.2; });
  EXPECT_TRUE(keptUp) << (playback->player()->isAtEnd() ? "playback ended on an old frame, at " : "the picture fell behind, at ")
                      << shownTime().value_or(-1) << " s with the player at " << playback->player()->position() << " s";
}

// Fault: when the clip's last frames came from the reader after their time (the clock already at
// the clip's end, as when the window was busy), the player passed each over as late, last one
// included, since the reader tells that a frame was the last only after it: playback ended on
// an old frame. It ends on the clip's last frame, drawn.
TEST_F(VideoPlaybackWindow, PlayThatFallsBehindTheClockEndsOnTheClipsLastFrame) {
  const fs::path video = f.root / "Clips" / "Short.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 30});
  ASSERT_NO_FATAL_FAILURE(addAndSelect(video));
  OT_WAIT_FOR(shownTime() == 0.0 && controller()->duration() > 0.9);
  VideoPlaybackController* playback = controller();
  ot::testing::clickItem(window, visibleItem("playButton"));
  ASSERT_TRUE(playback->isPlaying());
  // The window is held past the clip's whole length: every frame after the first few comes late.
  QThread::msleep(1500);
  // Then the window's own event loop runs, as the application's does: each frame the reader hands
  // is looked at as it comes (a wait that sleeps between looks would let the reader tell the end
  // before the last frame is looked at).
  QEventLoop loop;
  QTimer look;
  look.callOnTimeout([&] {
    if (playback->player()->isAtEnd()) loop.quit();
  });
  look.start(20);
  QTimer::singleShot(ot::testing::kConditionWaitMilliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(playback->player()->isAtEnd());
  EXPECT_NEAR(shownTime().value_or(-1), 29.0 / 30, 1e-3) << "playback ended on an older frame";
  EXPECT_EQ(shownFrame(), 29);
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
