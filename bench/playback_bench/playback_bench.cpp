// The inspector's playback view, our reader-fed player against the player Qt Multimedia makes
// with its GStreamer backend, on the same 10 s 1080p30 H.264 clip (a keyframe every 2 s), side by
// side in one run:
// - first frame: from making the player for the file (what selecting a video does) to its first
//   frame on show;
// - seek: a paused player asked for a frame-exact time, until the frame of that time is on show;
// - play: frames shown per second over 5 s from the start, and frames dropped (ours counts the
//   ones it passed over; the GStreamer side counts the frames its sink never got).
// The first frame's figure counts the reader processes started over the timed opens: a player
// replaced while its reader decodes ahead should hand that reader back whole, and the pool have a
// started one ready for the next video.
// Ours decodes at the inspector's size (348 x 196 points at scale 2) in a picture reader;
// GStreamer decodes in this process at the clip's size. Each figure is reported with the load and
// the host's steal beside it. The GStreamer side runs only when its backend is installed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "app/media/tests/test_video.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/ui/media/reader_video_player.h"
#include "app/ui/media/video_frame_view.h"
#include "bench/common/machine_steal.h"

#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr int kFrames = 300;
constexpr int kViewWidth = 696;  // 348 x 196 points at scale 2
constexpr int kViewHeight = 392;
constexpr double kPlaySeconds = 5;

const fs::path& clip() {
  static const fs::path path = [] {
    static fs::path folder = fs::temp_directory_path() / ("ot-playback-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    const fs::path file = folder / "walk-around.mp4";
    ot::testing::writeTestVideo(file, {.width = 1920, .height = 1080, .fps = kFps, .frameCount = kFrames,
                                       .codec = "libx264", .gopSize = 60});
    return file;
  }();
  return path;
}

// Runs the event loop until `done` holds (looked at every millisecond); false after `seconds`.
bool waitFor(const std::function<bool()>& done, double seconds = 30) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

// The one-minute load average, read beside the figures.
double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// Load and steal over the benchmark's run.
struct MachineWatch {
  ot::bench::ProcessorTicks from = ot::bench::readProcessorTicks();
  void report(benchmark::State& state) const {
    state.counters["load"] = loadAverage();
    state.counters["steal%"] = ot::bench::stealPercent(from, ot::bench::readProcessorTicks());
  }
};

// Frame times of the clip to seek to, the same for both players: spread over it, across and
// within groups of pictures, forwards and backwards.
std::vector<int> seekFrames() {
  std::mt19937 random(61);
  std::uniform_int_distribution<int> frame(0, kFrames - 1);
  std::vector<int> frames(64);
  for (int& f : frames) f = frame(random);
  return frames;
}
double frameTime(int frame) { return frame / static_cast<double>(kFps); }
// Within the frame's time, halfway: a time in whole milliseconds is never rounded to the frame
// before.
double seekTime(int frame) { return (frame + 0.5) / kFps; }

// Ours, over a frame view of the inspector's size.
struct ReaderSide {
  std::unique_ptr<ot::VideoFrameView> view = [] {
    auto item = std::make_unique<ot::VideoFrameView>();
    item->setSize(QSizeF(kViewWidth, kViewHeight));
    return item;
  }();
  std::unique_ptr<ot::ReaderVideoPlayer> player;
  void open() { player = std::make_unique<ot::ReaderVideoPlayer>(clip(), view.get(), ot::VideoPlaybackEvents{}); }
  bool hasFrame() const { return player->shownFrameTime().has_value(); }
  bool showing(int frame) const {
    const auto shown = player->shownFrameTime();
    return shown && std::abs(*shown - frameTime(frame)) < 0.25 / kFps;
  }
  void seek(int frame) { player->seek(seekTime(frame)); }
  void play() { player->play(); }
  std::int64_t shown() const { return player->framesShown(); }
  std::int64_t dropped() const { return player->framesDropped(); }
  // Reader processes started so far: what the opens cost the pool beyond the readers it had.
  static int readersStarted() { return ot::PictureReaderPool::shared().startedReaders(); }
};

#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
// Qt Multimedia's player with no audio output, its frames going to a sink (what its video output
// item would draw). Its frames' times count from where a seek started, so a frame is told by the
// number the clip draws in it.
struct GStreamerSide {
  std::unique_ptr<QMediaPlayer> player;
  QVideoSink sink;
  std::int64_t frames = 0;  // that came to the sink
  std::int64_t playedFrom = 0;
  int shownNumber = -1;  // of the newest frame
  int playedFromNumber = 0;
  GStreamerSide() {
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](QVideoFrame frame) {
      if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly)) return;
      ++frames;
      // The number's blocks, black or white, read from the first plane: luma, or a packed RGB.
      const int bytesPerPixel = frame.planeCount() > 1 ? 1 : 4;
      const uchar* row = frame.bits(0) + static_cast<std::ptrdiff_t>(frame.bytesPerLine(0)) * 12;
      int number = 0;
      for (int bit = 0; bit < 10; ++bit)
        if (row[(bit * 16 + 8) * bytesPerPixel] > 128) number |= 1 << bit;
      frame.unmap();
      shownNumber = number;
    });
  }
  void open() {
    shownNumber = -1;
    player = std::make_unique<QMediaPlayer>();
    player->setVideoOutput(&sink);
    QObject::connect(player.get(), &QMediaPlayer::mediaStatusChanged, player.get(),
                     [p = player.get()](QMediaPlayer::MediaStatus status) {
                       if (status == QMediaPlayer::LoadedMedia && p->playbackState() == QMediaPlayer::StoppedState)
                         p->pause();  // paused on its first frame, as the old view opened it
                     });
    player->setSource(QUrl::fromLocalFile(QString::fromStdString(clip().string())));
  }
  bool hasFrame() const { return shownNumber >= 0; }
  bool showing(int frame) const { return shownNumber == frame; }
  void seek(int frame) { player->setPosition(static_cast<qint64>(std::llround(seekTime(frame) * 1000))); }
  void play() {
    playedFrom = frames;
    playedFromNumber = shownNumber;
    player->play();
  }
  std::int64_t shown() const { return frames - playedFrom; }
  // The frames after the first up to the newest one shown that never came to the sink.
  std::int64_t dropped() const { return std::max<std::int64_t>(0, shownNumber - playedFromNumber - shown()); }
  static int readersStarted() { return 0; }
};

bool gstreamerInstalled() {
  const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/multimedia/libgstreamermediaplugin.so";
  return QFileInfo::exists(plugin);
}
#endif

template <typename Side>
void firstFrame(benchmark::State& state) {
  MachineWatch watch;
  Side side;
  side.open();  // once untimed: the pool's readers start, GStreamer's plugins load
  waitFor([&] { return side.hasFrame(); });
  const int startedBefore = Side::readersStarted();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    side.open();
    if (!waitFor([&] { return side.hasFrame(); })) state.SkipWithError("no frame");
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  // Each a second or so of a core, on the first frame's way when no started reader was free.
  state.counters["readersStarted"] = Side::readersStarted() - startedBefore;
  watch.report(state);
}

template <typename Side>
void seek(benchmark::State& state) {
  MachineWatch watch;
  Side side;
  side.open();
  waitFor([&] { return side.showing(0); });
  const std::vector<int> frames = seekFrames();
  std::size_t next = 0;
  for (auto _ : state) {
    const int frame = frames[next++ % frames.size()];
    QElapsedTimer timer;
    timer.start();
    side.seek(frame);
    if (!waitFor([&] { return side.showing(frame); }, 10)) {
      state.SkipWithError(("frame " + std::to_string(frame) + " never showed").c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  watch.report(state);
}

template <typename Side>
void play(benchmark::State& state) {
  MachineWatch watch;
  std::int64_t shown = 0, dropped = 0;
  double seconds = 0;
  for (auto _ : state) {
    Side side;
    side.open();
    waitFor([&] { return side.showing(0); });
    waitFor([] { return false; }, 0.3);  // paused on its first frame a moment, as a person would be
    QElapsedTimer timer;
    timer.start();
    side.play();
    waitFor([] { return false; }, kPlaySeconds);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    seconds += elapsed;
    shown += side.shown();
    dropped += side.dropped();
    state.SetIterationTime(elapsed);
  }
  state.counters["shown/s"] = static_cast<double>(shown) / seconds;
  state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
  watch.report(state);
}

// A person going from one video to the next: the main thread's time to end the player on show
// and make the next one (the reader's close and opening run on the players' workers), measured
// per change while the frames of the one before may still be coming. Ours only: it is the main
// thread's share that matters, and GStreamer's opens in this process.
void replace(benchmark::State& state) {
  MachineWatch watch;
  ReaderSide side;
  side.open();
  waitFor([&] { return side.hasFrame(); });
  double longest = 0;
  int change = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    side.open();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
    waitFor([] { return false; }, (change++ * 7 % 60) / 1000.0);  // a person's pace, uneven
  }
  waitFor([&] { return side.hasFrame(); });
  state.counters["longest ms"] = longest * 1000;
  watch.report(state);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt 6.4's own FFmpeg backend is not the yardstick; the GStreamer one the view used is.
  qputenv("QT_MEDIA_BACKEND", "gstreamer");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  clip();
  // Each pair side by side: ours, then GStreamer's.
  const auto add = [](const char* name, void (*run)(benchmark::State&), int iterations) {
    benchmark::RegisterBenchmark(name, run)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
  };
#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
  const bool gstreamer = gstreamerInstalled();
#else
  const bool gstreamer = false;
#endif
  add("FirstFrame/reader", firstFrame<ReaderSide>, 20);
#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
  if (gstreamer) add("FirstFrame/gstreamer", firstFrame<GStreamerSide>, 20);
#endif
  add("Seek/reader", seek<ReaderSide>, 64);
#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
  if (gstreamer) add("Seek/gstreamer", seek<GStreamerSide>, 64);
#endif
  add("Play1080p30/reader", play<ReaderSide>, 2);
#ifdef OT_BENCH_WITH_QT_MULTIMEDIA
  if (gstreamer) add("Play1080p30/gstreamer", play<GStreamerSide>, 2);
#endif
  add("Replace/reader", replace, 40);
  if (!gstreamer) std::fprintf(stderr, "Qt Multimedia's GStreamer backend is not installed: only our player runs.\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
