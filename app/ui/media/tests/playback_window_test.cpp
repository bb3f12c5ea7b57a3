// The inspector's player in a real window (Xvfb) on videos whose files tell more than their data
// holds: a file cut short, one whose data after its header is garbage, one whose time stamps
// jump a month ahead; and a video played on after its reader was given back. It saves
// screenshots of the player, dark and light, into the build tree's "screenshots" folder.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/media/capture/capture_media.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/projects/capture_source.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/reader_video_player.h"
#include "app/ui/shell/theme/tests/contrast.h"
#include "app/ui/media/tests/app_instance.h"
#include "app/ui/media/tests/grid_inspector_scene.h"
#include "app/ui/media/video_frame_view.h"
#include "app/ui/media/video_playback_controller.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::findItems;

#define WAIT_LONG(condition) \
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 30000)) << #condition

constexpr double kFps = 30;
constexpr double kMonth = 30.0 * 24 * 3600;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites everything inside the MP4's media data box with random bytes: its header and index
// stay sound, no frame's data is.
void garbleMp4MediaData(const fs::path& path) {
  std::string bytes = readBytes(path);
  std::mt19937 random(7);
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (size < 8 || at + size > bytes.size()) throw std::runtime_error("test video: a box of no size");
    if (bytes.compare(at + 4, 4, "mdat") == 0) {
      for (std::size_t i = at + 8; i < at + size; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
      writeBytes(path, bytes);
      return;
    }
    at += size;
  }
  throw std::runtime_error("test video: no media data box");
}

// Copies the video with every packet from frame `fromFrame` on shown `shiftSeconds` later, as a
// camera whose clock jumped writes it.
void shiftTimestampsFrom(const fs::path& from, const fs::path& to, int fromFrame, double shiftSeconds) {
  AVFormatContext* rawInput = nullptr;
  if (avformat_open_input(&rawInput, from.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("test video: open");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(rawInput,
                                                                     [](AVFormatContext* c) { avformat_close_input(&c); });
  if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("test video: stream info");
  AVFormatContext* rawOutput = nullptr;
  if (avformat_alloc_output_context2(&rawOutput, nullptr, "matroska", to.c_str()) < 0)
    throw std::runtime_error("test video: output");
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(rawOutput, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  AVStream* in = input->streams[0];
  AVStream* out = avformat_new_stream(output.get(), nullptr);
  avcodec_parameters_copy(out->codecpar, in->codecpar);
  out->codecpar->codec_tag = 0;
  out->time_base = AVRational{1, 1000};
  if (avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output.get(), nullptr) < 0)
    throw std::runtime_error("test video: header");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  for (int frame = 0; av_read_frame(input.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index != 0) continue;
    av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
    if (frame++ >= fromFrame) {
      const auto shift = static_cast<std::int64_t>(std::llround(shiftSeconds * 1000));
      packet->pts += shift;
      packet->dts += shift;
    }
    packet->pos = -1;
    if (av_interleaved_write_frame(output.get(), packet.get()) < 0) throw std::runtime_error("test video: packet");
  }
  if (av_write_trailer(output.get()) < 0) throw std::runtime_error("test video: trailer");
}

// Runs the window's event loop as the application does (a test's waits sleep between their
// rounds, which would hide a timer that fires at once, over and over) until `done`.
template <typename Done>
bool runEventLoopUntil(Done done, int timeoutMs) {
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer since;
  since.start();
  bool met = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if ((met = done()) || since.elapsed() > timeoutMs) loop.quit();
  });
  poll.start(50);
  loop.exec();
  return met;
}

// Counts the timer events the GUI thread delivers.
struct TimerEventCount : QObject {
  std::int64_t count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++count;
    return false;
  }
};

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The grid and the inspector in a window, on a project of one video; its tile selected.
struct PlayerWindow : ::testing::Test {
  fs::path root;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  QObject* inspector = nullptr;
  QQuickItem* playerView = nullptr;
  VideoPlaybackController* controller = nullptr;
  VideoFrameView* output = nullptr;
  // The frames shown, by number, in turn.
  std::vector<int> shown;

  void SetUp() override {
    testing::coreApplication();
    useTamrikTheme();
    useMediaViews();
    root = testing::scratchFolder();
  }
  void TearDown() override {
    window.reset();
    engine.reset();
    TamrikTheme::instance()->setDark(false);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path clipPath(const std::string& name) {
    fs::create_directories(root / "Captures");
    return root / "Captures" / name;
  }

  // Opens the window on `clip` and selects its tile; the player is looked for when `withPlayer`.
  void show(const fs::path& clip, bool withPlayer = true) {
    const fs::path project = root / "Walk.orvale";
    fs::create_directories(project);
    CaptureSource source;
    source.kind = CaptureSourceKind::video;
    source.path = clip.string();
    source.displayName = clip.filename().string();
    const std::vector<CaptureSource> sources{source};
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addMediaThumbnailProvider(*engine);
    QQmlComponent component(engine.get());
    component.setData(testing::kGridInspectorScene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QObject* grid = window->findChild<QObject*>("grid");
    inspector = window->findChild<QObject*>("inspector");
    grid->setProperty("projectPath", QString::fromStdString(project.string()));
    grid->setProperty("sources", QVariant::fromValue(sources));
    grid->setProperty("snapshot", QVariant::fromValue(makeCaptureMediaSnapshot(sources, project)));
    WAIT_LONG(!findItems(window.get(), "mediaTile").isEmpty());
    testing::clickItem(window.get(), findItems(window.get(), "mediaTile").first());
    if (!withPlayer) return;
    WAIT_LONG((playerView = inspector->property("player").value<QQuickItem*>()) != nullptr);
    controller = playerView->property("controller").value<VideoPlaybackController*>();
    ASSERT_TRUE(controller);
    WAIT_LONG((output = playerView->findChild<VideoFrameView*>("videoOutput")) != nullptr && output->hasFrame());
    QObject::connect(output, &VideoFrameView::frameChanged, output, [this] {
      if (output->hasFrame()) shown.push_back(shownFrame());
    });
  }
  ReaderVideoPlayer* player() const { return dynamic_cast<ReaderVideoPlayer*>(controller->player()); }
  int shownFrame() const {
    const auto seconds = player() ? player()->shownFrameTime() : std::nullopt;
    return seconds ? static_cast<int>(std::lround(*seconds * kFps)) : -1;
  }
  void seekToFrame(int frame) { controller->setSliderValue((frame + 0.5) / kFps); }
  void clickPlay() { testing::clickItem(window.get(), findItems(window.get(), "playButton").first()); }
  QString text(const char* name) const {
    const QList<QQuickItem*> items = findItems(window.get(), name);
    return items.isEmpty() ? QString() : items.first()->property("text").toString();
  }
  static int longestStep(const std::vector<int>& frames, std::size_t from) {
    int longest = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < frames.size(); ++i)
      longest = std::max(longest, frames[i] - frames[i - 1]);
    return longest;
  }
};

// A copy that stopped halfway: its index, written first, lists 20 s; its data holds the first
// 10 s. The player stops on the last frame there, its length is the data's, and the rest is
// named as missing.
TEST_F(PlayerWindow, ACutFileEndsOnItsLastFrameAndNamesWhatIsMissing) {
  const fs::path clip = clipPath("Cut.mp4");
  testing::writeTestVideo(clip, {.fps = 30, .frameCount = 600, .gopSize = 30, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(clip, 300);
  show(clip);
  WAIT_LONG(controller->duration() > 0);

  // Played from shortly before the cut, it ends on the data's last frame at its end.
  seekToFrame(270);
  WAIT_LONG(shownFrame() == 270);
  clickPlay();
  WAIT_LONG(player()->isAtEnd());
  WAIT_LONG(!controller->isPlaying());
  EXPECT_EQ(shownFrame(), 299);
  EXPECT_NEAR(controller->duration(), 10.0, 0.05) << "the length the data holds";
  EXPECT_EQ(controller->timeText().toStdString(), "0:10 / 0:10");
  const QString missing = text("playbackLostStretch");
  EXPECT_TRUE(missing.contains("data ends at 10.0 s") && missing.contains("20.0 s")) << missing.toStdString();
  const QList<QQuickItem*> missingItems = findItems(window.get(), "playbackLostStretch");
  EXPECT_TRUE(!missingItems.isEmpty() && missingItems.first()->isVisible());
  // The inspector's Duration row tells the same length.
  QString durationRow;
  for (QQuickItem* row : findItems(window.get(), "statRow"))
    if (row->property("title").toString() == "Duration") durationRow = row->property("value").toString();
  EXPECT_EQ(durationRow.toStdString(), "0m 10s");
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    testing::screenshot(window.get(), QString("player-cut-file-%1.png").arg(dark ? "dark" : "light"));
  }
  // The slider stands at its end.
  QQuickItem* slider = findItems(window.get(), "playbackSlider").first();
  EXPECT_NEAR(slider->property("position").toDouble(), 1.0, 0.01);
}

// A seek past the data of a cut file shows its last frame; playing on ends at once, there.
TEST_F(PlayerWindow, ASeekPastTheDataShowsItsLastFrame) {
  const fs::path clip = clipPath("Cut.mp4");
  testing::writeTestVideo(clip, {.fps = 30, .frameCount = 600, .gopSize = 30, .indexFirst = true});
  testing::cutTestVideoBeforeFrame(clip, 300);
  show(clip);
  WAIT_LONG(controller->duration() > 0);
  seekToFrame(450);
  WAIT_LONG(shownFrame() == 299);
  WAIT_LONG(controller->timeText() == "0:10 / 0:10");
  clickPlay();
  WAIT_LONG(player()->isAtEnd());
  WAIT_LONG(!controller->isPlaying());
  EXPECT_EQ(shownFrame(), 299);
  EXPECT_EQ(controller->timeText().toStdString(), "0:10 / 0:10");
  EXPECT_FALSE(text("playbackLostStretch").isEmpty());
}

// A video whose last 5 s of 20 are lost, in the ways a file loses them: the player's words said
// the frames of a WMV were "missing from the file" where random bytes lie over them to the
// file's end, though the file holds those bytes (an extraction already named them damaged), and
// of an AVI said nothing, its length the frames'. It names them
// damaged there, and missing where the file ends before its data does; either way playback ends
// on the last frame that reads and the length is the frames'.
struct LostEndCase {
  std::string name;
  std::string file;
  std::string container;
  std::string codec;
  bool cut = false;  // cut short there, or random bytes from there to the file's end
  std::string words;
  // Played from shortly before the loss to its end. (An AVI whose index went with its end shows
  // the frame after the one asked for after a seek: not these words' to hold.)
  bool playedToTheEnd = true;
};

void PrintTo(const LostEndCase& c, std::ostream* out) { *out << c.name; }

class PlayerWindowLostEnd : public PlayerWindow, public ::testing::WithParamInterface<LostEndCase> {};

TEST_P(PlayerWindowLostEnd, EndsOnTheLastFrameThatReadsAndNamesTheRestDamagedOrMissing) {
  const LostEndCase& c = GetParam();
  const fs::path clip = clipPath(c.file);
  testing::writeTestVideo(clip, {.fps = 30, .frameCount = 600, .codec = c.codec, .gopSize = 30, .container = c.container});
  if (c.cut) {
    testing::cutTestVideoBeforeFrame(clip, 450);
  } else {
    testing::randomizeTestVideoBytesFrom(clip, 15.0, static_cast<std::int64_t>(fs::file_size(clip)));
  }
  show(clip);
  WAIT_LONG(!text("playbackLostStretch").isEmpty());
  EXPECT_EQ(text("playbackLostStretch").toStdString(), c.words);
  const QList<QQuickItem*> told = findItems(window.get(), "playbackLostStretch");
  EXPECT_TRUE(!told.isEmpty() && told.first()->isVisible());
  const auto shoot = [&] {
    for (const bool dark : {false, true}) {
      TamrikTheme::instance()->setDark(dark);
      testing::screenshot(window.get(), QString::fromStdString("player-lost-end-" + c.name + (dark ? "-dark.png" : "-light.png")));
    }
  };
  if (!c.playedToTheEnd) {
    shoot();
    return;
  }
  seekToFrame(435);
  WAIT_LONG(shownFrame() == 435);
  clickPlay();
  WAIT_LONG(player()->isAtEnd());
  // An ASF packet that holds the end of the last frame before the loss and the start of the
  // first one lost goes with them.
  EXPECT_GE(shownFrame(), 448);
  EXPECT_LE(shownFrame(), 449);
  EXPECT_NEAR(controller->duration(), 15.0, 0.05) << "the length the frames hold";
  EXPECT_EQ(text("playbackLostStretch").toStdString(), c.words) << "the same words at the end";
  shoot();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlayerWindowLostEnd,
    ::testing::Values(
        LostEndCase{"wmv_random_bytes", "Overwritten.wmv", "asf", "wmv2", false,
                    "The video's frames from 15.0 s to its end at 20.0 s are damaged: they cannot be shown."},
        LostEndCase{"avi_random_bytes", "Overwritten.avi", "avi", "mpeg4", false,
                    "The video's frames from 15.0 s to its end at 20.0 s are damaged: they cannot be shown.", false},
        LostEndCase{"wmv_cut", "Cut.wmv", "asf", "wmv2", true,
                    "The file's data ends at 15.0 s of the 20.0 s it states: the video from 15.0 s to 20.0 s is "
                    "missing."},
        LostEndCase{"matroska_cut", "Cut.mkv", "matroska", "mpeg4", true,
                    "The file's data ends at 15.0 s of the 20.0 s it states: the video from 15.0 s to 20.0 s is "
                    "missing."}),
    [](const auto& info) { return info.param.name; });

// A file whose data after a sound header is garbage has nothing to play: its tile and the
// inspector say so, naming the damage as the cause, and no player stands there.
TEST_F(PlayerWindow, AVideoWithNoFrameThatDecodesIsToldSoOnItsTileAndInTheInspector) {
  const fs::path clip = clipPath("Noise.mp4");
  testing::writeTestVideo(clip,
                          {.fps = 30, .frameCount = 300, .codec = "libx264", .gopSize = 30, .indexFirst = true});
  garbleMp4MediaData(clip);
  show(clip, false);
  WAIT_LONG(text("refusedVideoReason").contains("Its video data is damaged, so no frame could be decoded"));
  WAIT_LONG(text("inspectorRefusal").contains("Its video data is damaged, so no frame could be decoded"));
  EXPECT_EQ(text("inspectorKind").toStdString(), "Video that cannot be read");
  WAIT_LONG(inspector->property("player").value<QQuickItem*>() == nullptr);
  // Off the card, its words stand in place of a picture (the pointer on it shows them as a tip).
  QTest::mouseMove(window.get(), QPoint(300, 500));
  WAIT_LONG(findItems(window.get(), "refusedVideoReason").first()->isVisible());
  for (const bool dark : {false, true}) {
    TamrikTheme::instance()->setDark(dark);
    // Its kind is a warning in words that read on the inspector's card.
    const QColor kind = findItems(window.get(), "inspectorKind").first()->property("color").value<QColor>();
    EXPECT_GE(testing::contrastRatio(kind, TamrikTheme::instance()->panelFill()), 4.5) << (dark ? "dark" : "light");
    testing::screenshot(window.get(), QString("player-no-frame-%1.png").arg(dark ? "dark" : "light"));
  }
}

// The player alone refuses it too, with the reader's words, before the inspector's check is in.
TEST_F(PlayerWindow, APlayerOfAVideoWithNoFrameRefusesIt) {
  const fs::path clip = clipPath("Noise.mp4");
  testing::writeTestVideo(clip,
                          {.fps = 30, .frameCount = 300, .codec = "libx264", .gopSize = 30, .indexFirst = true});
  garbleMp4MediaData(clip);
  VideoPlaybackController alone;
  alone.setSource(QString::fromStdString(clip.string()));
  WAIT_LONG(!alone.refusal().isEmpty());
  EXPECT_TRUE(alone.refusal().contains("Noise.mp4")) << alone.refusal().toStdString();
  EXPECT_TRUE(alone.refusal().contains("its video data is damaged, so no frame could be decoded"))
      << alone.refusal().toStdString();
  EXPECT_EQ(alone.timeText().toStdString(), "0:00 / 0:00");
}

// A video paused long enough gives its reader back; a large picture then takes the reader that
// opens it again a while to decode up to the frame on show. Play goes on from that frame, not
// from where the clock ran to meanwhile.
TEST_F(PlayerWindow, PlayAfterTheReaderWasGivenBackGoesOnFromTheFrameShown) {
  const fs::path clip = clipPath("Wide.mp4");
  testing::writeTestVideo(clip, {.width = 1280, .height = 720, .fps = 30, .frameCount = 420, .gopSize = 420});
  PictureReaderPool& pool = PictureReaderPool::shared();
  const std::uint64_t idleBudget = pool.budget().reservedBytes();
  show(clip);
  WAIT_LONG(controller->duration() > 13);
  seekToFrame(360);
  WAIT_LONG(shownFrame() == 360);
  clickPlay();
  WAIT_LONG(shownFrame() >= 365);
  clickPlay();
  WAIT_LONG(!controller->isPlaying());
  const int paused = shownFrame();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.budget().reservedBytes() == idleBudget; },
                              static_cast<int>(ReaderVideoPlayer::kReaderReleaseAfter.count()) + 10000))
      << "the paused player gave its reader back";
  const std::size_t before = shown.size();
  clickPlay();
  WAIT_LONG(shownFrame() >= paused + 30 || player()->isAtEnd());
  ASSERT_GT(shown.size(), before);
  const std::vector<int> after(shown.begin() + static_cast<std::ptrdiff_t>(before), shown.end());
  std::vector<int> played{paused};
  played.insert(played.end(), after.begin(), after.end());
  std::cout << "after the reopening, the longest step between two frames shown: " << longestStep(played, 1)
            << " frames\n";
  EXPECT_LE(longestStep(played, 1), 8) << "frames the reopening cost";
  EXPECT_LE(after.front(), paused + 2) << "played on from the frame on show";
}

// A camera's clock that jumped a month: the frame after the jump is due in 30 days, which no
// timer's milliseconds hold. The window neither freezes nor spins meanwhile, and a seek past the
// jump shows its frames.
TEST_F(PlayerWindow, ATimestampJumpOfAMonthNeitherFreezesNorSpinsTheWindow) {
  const fs::path written = root / "written.mkv";
  testing::writeTestVideo(written, {.fps = 30, .frameCount = 90, .gopSize = 30, .container = "matroska"});
  const fs::path clip = clipPath("Jump.mkv");
  shiftTimestampsFrom(written, clip, 45, kMonth);
  show(clip);
  WAIT_LONG(controller->duration() > 0);
  std::cout << "the jumping file's length: " << controller->duration() << " s\n";
  seekToFrame(40);
  WAIT_LONG(shownFrame() == 40);
  clickPlay();
  WAIT_LONG(shownFrame() == 44);
  // Waiting for the frame after the jump, the GUI thread sleeps: its timers fire a few dozen
  // times a second (the time label's, this test's), not at once over and over.
  TimerEventCount timers;
  QCoreApplication::instance()->installEventFilter(&timers);
  const double cpuBefore = threadSeconds();
  const double clockBefore = player()->position();
  ASSERT_TRUE(runEventLoopUntil([&] { return player()->position() > clockBefore + 2; }, 30000));
  const double waited = player()->position() - clockBefore;
  QCoreApplication::instance()->removeEventFilter(&timers);
  std::cout << "while it waited, the GUI thread's timer events a second: " << timers.count / waited
            << ", its share of a core: " << (threadSeconds() - cpuBefore) / waited << "\n";
  EXPECT_LT(timers.count / waited, 200) << "the GUI thread spun";
  EXPECT_EQ(shownFrame(), 44);
  // It answers: pause, then a seek past the jump shows the frame there.
  clickPlay();
  WAIT_LONG(!controller->isPlaying());
  if (controller->duration() > kMonth) {
    controller->setSliderValue(kMonth + (60 + 0.5) / kFps);
    WAIT_LONG(shownFrame() == static_cast<int>(std::lround(kMonth * kFps)) + 60);
  }
}

// The slider's knob is white on its track in either appearance, and follows the time while the
// video plays.
TEST_F(PlayerWindow, TheSlidersKnobShowsAndFollowsTheTimeInDarkAndLight) {
  const fs::path clip = clipPath("Walk.mp4");
  testing::writeTestVideo(clip, {.fps = 30, .frameCount = 150, .gopSize = 30});
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TamrikTheme::instance()->setDark(dark);
    show(clip);
    // A dark desktop hands the application's windows a dark palette, as it does to every program.
    if (dark) {
      for (const char* role : {"window", "base", "button", "light", "midlight"})
        QQmlProperty::write(window.get(), QString("palette.") + role, QColor(0x1e, 0x1e, 0x1e));
      for (const char* role : {"mid", "dark"}) QQmlProperty::write(window.get(), QString("palette.") + role, QColor(0x10, 0x10, 0x10));
    }
    WAIT_LONG(controller->duration() > 4.9);
    QQuickItem* slider = findItems(window.get(), "playbackSlider").first();
    auto* knob = slider->property("handle").value<QQuickItem*>();
    ASSERT_TRUE(knob);
    const double startX = knob->x();
    clickPlay();
    WAIT_LONG(controller->currentTime() > 2);
    WAIT_LONG(knob->x() > startX + (slider->width() - knob->width()) * 0.3);
    clickPlay();
    WAIT_LONG(!controller->isPlaying());
    const QImage shot =
        testing::screenshot(window.get(), QString("player-slider-%1.png").arg(dark ? "dark" : "light"));
    const qreal scale = shot.devicePixelRatio();
    const QPointF centre = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2)) * scale;
    const QColor knobColour = shot.pixelColor(centre.toPoint());
    const QPointF beside = slider->mapToScene(QPointF(slider->width() / 2, -6)) * scale;
    const QColor around = shot.pixelColor(beside.toPoint());
    std::cout << "knob " << knobColour.name().toStdString() << " beside " << around.name().toStdString() << "\n";
    EXPECT_GT(knobColour.lightnessF(), 0.9) << "a white knob";
    if (dark) {
      EXPECT_GT(knobColour.lightnessF() - around.lightnessF(), 0.5) << "the knob stands out from the panel";
    }
    window.reset();
    engine.reset();
    shown.clear();
  }
}

}  // namespace
}  // namespace ot
