// The inspector's video player on Qt Multimedia (offscreen): the pictures it shows are read from
// its video sink by mapping the frame's planes and identified by the number each test frame
// carries.
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/media/tests/test_video.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// The frame the sink holds as a stored RGBA picture (before the turn it is shown with); nothing
// while there is none. The planes are read directly: a YUV frame gives its luma as grey, which is
// all a frame number needs.
std::optional<RasterImage> shownPicture(QVideoSink* sink) {
  QVideoFrame frame = sink->videoFrame();
  if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly)) return std::nullopt;
  const int width = frame.width();
  const int height = frame.height();
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
  // Byte offsets of red, green and blue in a four-byte pixel; -1 for a luma plane.
  int r = -1, g = -1, b = -1;
  switch (format) {
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888: r = 2, g = 1, b = 0; break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888: r = 0, g = 1, b = 2; break;
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_XRGB8888: r = 1, g = 2, b = 3; break;
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888: r = 3, g = 2, b = 1; break;
    default: break;
  }
  const uchar* bits = frame.bits(0);
  const int stride = frame.bytesPerLine(0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      if (r < 0) {
        p[0] = p[1] = p[2] = bits[y * stride + x];
      } else {
        const uchar* q = bits + y * stride + x * 4;
        p[0] = q[r], p[1] = q[g], p[2] = q[b];
      }
      p[3] = 255;
    }
  }
  frame.unmap();
  return image;
}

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
  QVideoSink* sink() { return controller->mediaPlayer() ? controller->mediaPlayer()->videoSink() : nullptr; }
  int shownFrame() {
    if (!sink()) return -1;
    const std::optional<RasterImage> picture = shownPicture(sink());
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
    EXPECT_TRUE(controller->mediaPlayer()->audioOutput()->isMuted());
  }
}

TEST_F(Playback, ADragWhilePlayingResumesAtTheRelease) {
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  controller->togglePlayback();
  OT_WAIT_FOR(controller->mediaPlayer()->playbackState() == QMediaPlayer::PlayingState);
  controller->scrubEditingChanged(true);
  EXPECT_EQ(controller->mediaPlayer()->playbackState(), QMediaPlayer::PausedState);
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
  OT_WAIT_FOR(controller->mediaPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia);
  OT_WAIT_FOR(!controller->isPlaying());
  controller->togglePlayback();
  QTest::qWait(400);
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_EQ(shownFrame(), 29);
  EXPECT_EQ(controller->timeText(), "0:01 / 0:01");
}

TEST_F(Playback, ANewVideoStopsTheFirstAndOpensPausedAtTheStart) {
  open(clips().make("long.mp4", {.frameCount = 150, .codec = "libx264"}));
  OT_WAIT_FOR(controller->duration() > 4.9 && shownFrame() == 0);
  controller->togglePlayback();
  OT_WAIT_FOR(shownFrame() > 10);
  QPointer<QMediaPlayer> first = controller->mediaPlayer();
  open(clips().make("mpeg4.mp4", {.frameCount = 60, .codec = "mpeg4", .withAudio = true}));
  EXPECT_TRUE(first.isNull()) << "the first player is released";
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
  // Shown upright: the frame carries the quarter turn of the file's display matrix, which the
  // video output applies (the same turn app/media's reader reports), over the stored picture.
  seek(frameTime(21));
  OT_WAIT_FOR(shownFrame() == 21);
  EXPECT_EQ(static_cast<int>(sink()->videoFrame().rotationAngle()), 90);
}

TEST_F(Playback, AnUnreadableFileShowsNoTime) {
  const fs::path garbage = clips().folder / "garbage.mp4";
  std::ofstream(garbage) << std::string(4096, 'x');
  open(garbage);
  QTest::qWait(500);
  EXPECT_EQ(controller->timeText(), "0:00 / 0:00");
  EXPECT_EQ(controller->sliderMaximum(), 0.1);
  seek(3);
  EXPECT_EQ(controller->mediaPlayer()->position(), 0);
}

}  // namespace
}  // namespace ot
