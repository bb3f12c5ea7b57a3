// The media grid's speed goals, on 2,000 photos in one folder (hard links to 40 distinct
// 4032 x 3024 JPEGs, so each path is its own cache entry and decode) shown at the workspace's
// media-stage size of a 1560 x 900 window (5 columns, about 35 cards in view):
// - the snapshot of the folder, and the grid's rows for 2,000 items and a re-flow on a width
//   change (under 5 ms);
// - from showing the grid to every card in view showing its picture: cold (under 1.0 s) and warm
//   (under 150 ms);
// - a steady scroll from top to bottom at 2,000 px/s: main-thread time per frame (its processor
//   time from the scroll step through the scene sync, the sync counted as the render thread's
//   processor time while the main thread waits for it: median, 95th
//   percentile under 16.7 ms, no frame over 50 ms);
// - after a jump to the middle, until the cards in view are filled (under 1.0 s);
// - the pointer moved from card to card (each hover eases its outline, brightening and shadow in
//   and out): the longest the main thread's event loop went without a turn (under 50 ms);
// - one scrub step on a 1080p clip.
// Run under xvfb-run (a real window drawn with OpenGL on llvmpipe).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/media/capture/capture_media.h"
#include "app/media/tests/test_video.h"
#include "app/media/capture/thumbnails.h"
#include "app/ui/media/media_grid_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/media/tests/media_fixture.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "bench/common/processor_time.h"
#include "cmake/test_main/quick_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 2000;
constexpr int kDistinct = 40;

fs::path root() { return fs::temp_directory_path() / "ot-media-grid-bench"; }
fs::path photoFolder() { return root() / "Two thousand photos"; }

// Made once per run (and removed at its end): 40 camera-sized JPEGs and 2,000 links to them.
void makePhotos() {
  const fs::path distinct = root() / "distinct";
  if (fs::exists(photoFolder() / ("IMG_" + std::to_string(kPhotos - 1) + ".jpg"))) return;
  fs::create_directories(distinct);
  fs::create_directories(photoFolder());
  for (int i = 0; i < kDistinct; ++i) {
    const fs::path file = distinct / ("photo_" + std::to_string(i) + ".jpg");
    if (!fs::exists(file)) ot::testing::writeScenePhoto(ot::testing::scenePhoto(4032, 3024, i), file, i % 4 == 1 ? 6 : 1, 90);
  }
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path link = photoFolder() / ("IMG_" + std::to_string(i) + ".jpg");
    if (!fs::exists(link)) fs::create_hard_link(distinct / ("photo_" + std::to_string(i % kDistinct) + ".jpg"), link);
  }
}

std::vector<ot::CaptureSource> sources() {
  ot::CaptureSource folder;
  folder.kind = ot::CaptureSourceKind::imageFolder;
  folder.path = photoFolder().string();
  folder.displayName = photoFolder().filename().string();
  return {folder};
}

const ot::CaptureMediaSnapshot& snapshot() {
  static const ot::CaptureMediaSnapshot shared = [] {
    makePhotos();
    return ot::makeCaptureMediaSnapshot(sources(), root() / "Project.orvale");
  }();
  return shared;
}

// The grid's panel at the media stage of a 1560 x 900 window: the stage is what the sidebar (240)
// and the workspace's bars and margins leave.
ot::MediaStageLayout stage() { return ot::mediaStageLayout(1560 - 240 - 2 * 24, 900 - 2 * 60); }

void SnapshotBuild(benchmark::State& state) {
  makePhotos();
  for (auto _ : state) {
    auto built = ot::makeCaptureMediaSnapshot(sources(), root() / "Project.orvale");
    benchmark::DoNotOptimize(built.items.data());
  }
}
BENCHMARK(SnapshotBuild)->Unit(benchmark::kMillisecond);

void GridRows(benchmark::State& state) {
  const auto& media = snapshot();
  const double width = stage().browserWidth - 28;
  for (auto _ : state) {
    ot::MediaGridModel model;
    model.setSources(sources());
    model.setWidth(width);
    model.setSnapshot(media);
    benchmark::DoNotOptimize(model.rowCount());
  }
  state.SetLabel(std::to_string(ot::mediaGridColumnCount(width)) + " columns");
}
BENCHMARK(GridRows)->Unit(benchmark::kMillisecond);

void GridReflow(benchmark::State& state) {
  ot::MediaGridModel model;
  model.setSources(sources());
  const double width = stage().browserWidth - 28;
  model.setWidth(width);
  model.setSnapshot(snapshot());
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    model.setWidth(narrow ? width - 200 : width);  // 5 and 4 columns
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(GridReflow)->Unit(benchmark::kMillisecond);

constexpr char windowScene[] = R"(
import QtQuick
import OrvaleTamrik.Theme
Window {
    width: 1560; height: 900; visible: true
    color: TamrikTheme.windowBackground
}
)";

constexpr char gridScene[] = R"(
import OrvaleTamrik.Media
CaptureMediaGridView { objectName: "grid"; x: 264; y: 60 }
)";

// The application's one engine, with the media views loaded once, as in the application.
QQmlEngine& engine() {
  static QQmlEngine* made = [] {
    auto* engine = new QQmlEngine;
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    ot::addMediaThumbnailProvider(*engine);
    return engine;
  }();
  return *made;
}

QQmlComponent& componentOf(const char* scene) {
  auto* made = new QQmlComponent(&engine());
  made->setData(scene, QUrl());
  return *made;
}

// The application's one window, shown once: as the workspace shows its media stage, each round
// shows a new grid inside it, so a round holds no window, graphics context or font set-up.
QQuickWindow& appWindow() {
  static QQuickWindow* window = [] {
    auto* made = qobject_cast<QQuickWindow*>(componentOf(windowScene).create());
    if (!QTest::qWaitForWindowExposed(made)) qWarning("The grid window was not shown.");
    return made;
  }();
  return *window;
}

// A grid over the 2,000 photos, shown in the window from its construction to its end.
struct GridWindow {
  QQuickWindow* window = nullptr;
  std::unique_ptr<QQuickItem> grid;
  QQuickItem* list = nullptr;

  explicit GridWindow(double contentY = 0) : window(&appWindow()) {
    static QQmlComponent& gridComponent = componentOf(gridScene);
    grid.reset(qobject_cast<QQuickItem*>(gridComponent.beginCreate(engine().rootContext())));
    grid->setParentItem(window->contentItem());
    grid->setSize(QSizeF(stage().browserWidth, stage().browserHeight));
    gridComponent.completeCreate();
    grid->setProperty("sources", QVariant::fromValue(sources()));
    grid->setProperty("snapshot", QVariant::fromValue(snapshot()));
    list = ot::testing::findItems(window, "mediaRows").value(0);
    list->setProperty("contentY", contentY);
  }

  int cardsInView() {
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    int count = 0;
    for (QQuickItem* thumb : ot::testing::findItems(window, "tileThumbnail")) {
      if (thumb->isVisible() && thumb->mapRectToScene(QRectF(0, 0, thumb->width(), thumb->height())).intersects(view)) ++count;
    }
    return count;
  }
  bool filled() {
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    int shown = 0;
    for (QQuickItem* thumb : ot::testing::findItems(window, "tileThumbnail")) {
      if (!thumb->isVisible() || !thumb->mapRectToScene(QRectF(0, 0, thumb->width(), thumb->height())).intersects(view)) continue;
      if (!thumb->property("hasPicture").toBool()) return false;
      ++shown;
    }
    return shown > 0;
  }
  // Seconds until every card in view shows its picture.
  double secondsUntilFilled(Clock::time_point start) {
    while (!filled()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      if (Clock::now() - start > std::chrono::seconds(60)) return 60;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

double contentHeightOf(QQuickItem* list) { return list->property("contentHeight").toDouble(); }

void FirstScreenCold(benchmark::State& state) {
  appWindow();
  // Each round shows a part of the folder that no round showed before: its paths are not in the
  // thumbnail cache (the files themselves are in the system's file cache after the first round).
  int round = 1;
  int cards = 0;
  for (auto _ : state) {
    const double contentY = 1500.0 * round++;
    const auto start = Clock::now();
    GridWindow shown(contentY);
    const double seconds = shown.secondsUntilFilled(start);
    state.SetIterationTime(seconds);
    cards = shown.cardsInView();
  }
  state.counters["cards"] = cards;
}
BENCHMARK(FirstScreenCold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void FirstScreenWarm(benchmark::State& state) {
  {
    GridWindow first;
    first.secondsUntilFilled(Clock::now());
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    GridWindow shown;
    state.SetIterationTime(shown.secondsUntilFilled(start));
  }
}
BENCHMARK(FirstScreenWarm)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void JumpToTheMiddle(benchmark::State& state) {
  GridWindow shown;
  shown.secondsUntilFilled(Clock::now());
  double offset = 0;
  for (auto _ : state) {
    // A new middle each round, never shown before.
    offset += shown.list->height() * 1.5;
    const double target = contentHeightOf(shown.list) / 2 + offset;
    const auto start = Clock::now();
    shown.list->setProperty("contentY", target);
    state.SetIterationTime(shown.secondsUntilFilled(start));
  }
}
BENCHMARK(JumpToTheMiddle)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void SteadyScroll(benchmark::State& state) {
  std::vector<double> frames;  // the main thread's processor time of a frame, with the sync
  std::vector<double> walls;   // from the scroll step to the end of the sync, waits included
  std::vector<double> syncs;   // the synchronisation alone, waits included
  for (auto _ : state) {
    state.PauseTiming();
    GridWindow shown;
    shown.secondsUntilFilled(Clock::now());
    // The main thread's share of a frame: from the scroll step (with its new rows and their
    // delegates) to the end of the scene's synchronisation, after which the render thread draws.
    // The sync runs on the render thread while the main thread waits: its processor time is
    // what the frame costs; its wall time also holds the render thread's waits for a processor
    // on a busy machine, which no code of the grid causes.
    QObject round;  // the round's connections end with it
    std::atomic<Clock::rep> synced{0};
    std::atomic<Clock::rep> syncing{0};
    std::atomic<double> syncingCpu{0};
    std::atomic<double> syncedCpu{0};
    QObject::connect(
        shown.window, &QQuickWindow::beforeSynchronizing, &round,
        [&] {
          syncingCpu = ot::bench::threadProcessorMilliseconds();
          syncing = Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QObject::connect(
        shown.window, &QQuickWindow::afterSynchronizing, &round,
        [&] {
          syncedCpu = ot::bench::threadProcessorMilliseconds();
          synced = Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    std::atomic<int> swapped{0};
    QObject::connect(
        shown.window, &QQuickWindow::frameSwapped, &round, [&swapped] { ++swapped; },
        Qt::DirectConnection);
    state.ResumeTiming();
    const double bottom = contentHeightOf(shown.list) - shown.list->height();
    const double step = 2000.0 / 60.0;
    for (double y = step; y <= bottom; y += step) {
      const auto start = Clock::now();
      const double startCpu = ot::bench::threadProcessorMilliseconds();
      synced = 0;
      const int before = swapped;
      shown.list->setProperty("contentY", y);
      shown.window->update();
      while (synced.load() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      const double sync = std::chrono::duration<double, std::milli>(Clock::duration(synced.load() - syncing.load())).count();
      frames.push_back(ot::bench::threadProcessorMilliseconds() - startCpu + (syncedCpu.load() - syncingCpu.load()));
      walls.push_back(std::chrono::duration<double, std::milli>(Clock::duration(synced.load()) - start.time_since_epoch()).count());
      syncs.push_back(sync);
      // Paced at 60 Hz: the rest of the frame's time the main thread is free.
      while (swapped == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667));
    }
  }
  std::sort(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  state.counters["max_ms"] = frames.back();
  std::sort(walls.begin(), walls.end());
  state.counters["wall_median_ms"] = walls[walls.size() / 2];
  state.counters["wall_p95_ms"] = walls[walls.size() * 95 / 100];
  std::sort(syncs.begin(), syncs.end());
  state.counters["sync_median_ms"] = syncs[syncs.size() / 2];
  state.counters["sync_p95_ms"] = syncs[syncs.size() * 95 / 100];
  state.counters["sync_max_ms"] = syncs.back();
}
BENCHMARK(SteadyScroll)->Iterations(1)->Unit(benchmark::kSecond);

void HoverAcrossCards(benchmark::State& state) {
  GridWindow shown;
  shown.secondsUntilFilled(Clock::now());
  std::vector<QQuickItem*> cards;
  const QRectF view = shown.list->mapRectToScene(QRectF(0, 0, shown.list->width(), shown.list->height()));
  for (QQuickItem* card : ot::testing::findItems(shown.window, "tileThumbnail")) {
    if (card->isVisible() && view.contains(card->mapRectToScene(QRectF(0, 0, card->width(), card->height()))))
      cards.push_back(card);
  }
  qint64 longest = 0;
  for (auto _ : state) {
    // A timer asking to run every 2 ms: the longest gap between its runs is the longest the
    // main thread went without a turn of its event loop, waits for the render thread included.
    QElapsedTimer since;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(2);
    QObject::connect(&ticks, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
    since.start();
    ticks.start();
    for (QQuickItem* card : cards) {
      QTest::mouseMove(shown.window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
      QTest::qWait(150);
    }
  }
  state.counters["cards"] = static_cast<double>(cards.size());
  state.counters["longest_stall_ms"] = static_cast<double>(longest);
}
BENCHMARK(HoverAcrossCards)->Iterations(1)->Unit(benchmark::kSecond);

void ScrubStep(benchmark::State& state) {
  const fs::path clip = root() / "orbit-1080p.mp4";
  if (!fs::exists(clip)) {
    ot::testing::writeTestVideo(clip, {.width = 1920, .height = 1080, .fps = 30, .frameCount = 300, .codec = "libx264", .gopSize = 30});
  }
  int step = 0;
  for (auto _ : state) {
    const double fraction = ((step++ * 7) % 25) / 24.0;
    auto frame = ot::scrubFrameThumbnail(clip, std::nullopt, fraction, 420, 236);
    benchmark::DoNotOptimize(frame.get());
  }
}
BENCHMARK(ScrubStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  ot::useTamrikTheme();
  ot::useMediaViews();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root(), ignored);
  return 0;
}
