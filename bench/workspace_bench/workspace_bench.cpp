// Targets: one training event through the bound workspace under 2 ms of main-thread time
// (events come about ten a second; 2 ms leaves most of a 16.7 ms frame); a switch between two
// projects with 2,000-item snapshots to the restored content under 100 ms.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <time.h>

#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "app/ui/workspace/workspace_model.h"
#include "bench/common/processor_time.h"
#include "cmake/test_main/quick_window.h"

namespace {
namespace fs = std::filesystem;
using namespace ot;
using namespace ot::testing;

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "workspace_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return new QGuiApplication(argc, argv);
  }();
  return *application;
}

// Two projects of 2,000 photos each (the snapshot comes from the fake media service), the
// workspace view bound in an offscreen window.
struct Bench {
  Bench() {
    app();
    useTamrikTheme();
    useMediaViews();
    useMediaStageViews();
    root = fs::temp_directory_path() / ("ot-workspace-bench-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    a = makeProject("Garden");
    b = makeProject("Harbour");
    media.snapshot = [](const std::vector<CaptureSource>& sources) {
      CaptureMediaSnapshot snapshot;
      const std::string folder = sources.empty() ? "" : sources.front().path;
      for (int i = 0; i < 2000; ++i) {
        const std::string path = folder + "/IMG_" + std::to_string(i) + ".jpg";
        snapshot.items.push_back(CapturePreviewItem{folder + "|" + path, folder, path, path,
                                                    "IMG_" + std::to_string(i) + ".jpg",
                                                    CapturePreviewItemKind::image, true});
      }
      snapshot.totalItemCount = 2000;
      return snapshot;
    };
    ProjectWorkspaceProcessing::Services s = fakes.services();
    s.defaults = &defaults;
    s.urlOpener = &opener;
    model = std::make_unique<ProjectWorkspaceModel>(*store, s);
    model->setProject(a);
    qml = std::make_unique<QQmlEngine>();
    qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addMediaThumbnailProvider(*qml);
    qml->rootContext()->setContextProperty("workspaceModel", model.get());
    QQmlComponent component(qml.get());
    component.setData(R"(
import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Workspace
ApplicationWindow {
    width: 1280; height: 800; visible: true
    ProjectWorkspaceView { anchors.fill: parent; model: workspaceModel }
}
)", QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!QTest::qWaitForWindowExposed(window.get())) throw std::runtime_error("the window did not show");
    waitFor([&] { return model->mediaTotalCount() == 2000; });
  }
  ~Bench() {
    window.reset();
    qml.reset();
    model.reset();
    store.reset();
    fs::remove_all(root);
  }
  OrvaleProject makeProject(const std::string& name) {
    OrvaleProject project = store->createProject(name, root);
    fs::create_directories(root / name);
    return store->saveSources(project.id, {CaptureSource::make(CaptureSourceKind::imageFolder, name, (root / name).string())});
  }
  static void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }

  fs::path root;
  MemorySettings defaults;
  RecordingUrlOpener opener;
  FakeNeighbours fakes;
  FakeReconstruction& reconstruction = fakes.reconstruction;
  FakeAuthorization& authorization = fakes.authorization;
  FakeEngine& engine = fakes.engine;
  FakeMedia& media = fakes.media;
  std::unique_ptr<ProjectStore> store;
  std::unique_ptr<ProjectWorkspaceModel> model;
  std::unique_ptr<QQmlEngine> qml;
  std::unique_ptr<QQuickWindow> window;
  OrvaleProject a, b;
};

// One engine step event applied to the shown project's record, with every binding of the bar,
// the strip and the stage re-evaluated (the frame itself is not drawn).
void BM_TrainingEventThroughTheWorkspace(benchmark::State& state) {
  Bench bench;
  ProjectWorkspaceProcessing& processing = *bench.model->processing();
  processing.updateTrainingState(bench.a.id, [](TrainingWorkspaceState& s) {
    s.trainingState = ProjectProcessState::running(PipelineStep::train);
  });
  std::int64_t step = 0;
  const Timestamp start = std::chrono::system_clock::now();
  for (auto _ : state) {
    ++step;
    VrennaTrainingEvent event;
    event.kind = VrennaTrainingEventKind::trainingStep;
    event.step = step;
    event.totalSteps = 30'000'000;
    event.splatCount = 500'000 + step;
    event.progress = static_cast<double>(step) / 30'000'000.0;
    event.detail = "Training step " + std::to_string(step);
    processing.updateTrainingState(bench.a.id, [&](TrainingWorkspaceState& s) {
      applyTrainingEvent(s, event, start + std::chrono::seconds(step * 5));
    });
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_TrainingEventThroughTheWorkspace)->Unit(benchmark::kMicrosecond);

// A switch to the other project and its 2,000-item snapshot in the grid's hands.
void BM_SwitchBetweenProjectsWith2000Items(benchmark::State& state) {
  Bench bench;
  bool toB = true;
  for (auto _ : state) {
    const OrvaleProject& next = toB ? bench.b : bench.a;
    bench.model->setProject(next);
    Bench::waitFor([&] {
      const auto& items = bench.model->processing()->mediaSnapshot().items;
      return bench.model->isRestoredForCurrentProject() && items.size() == 2000 &&
             items.front().sourcePath == next.sources.front().path;
    });
    QCoreApplication::processEvents();
    toB = !toB;
  }
}
BENCHMARK(BM_SwitchBetweenProjectsWith2000Items)->Unit(benchmark::kMillisecond);

// The main thread's processor time of a switch up to the restored content: the other project's
// grid with its cards in view, drawn once. The work the view does after that (the rows made
// ahead of the scroll, the old stage's items going) is drained untimed and reported beside it
// as `after_ms`; the wall time to the drawn content, which on a busy machine also holds the
// waits for the snapshot's worker, as `wall_ms`.
void BM_SwitchToTheRestoredContent(benchmark::State& state) {
  Bench bench;
  bool toB = true;
  double afterMs = 0;
  double wallMs = 0;
  // Long enough for the rows ahead of the scroll, which are made a few at a time between frames.
  auto drain = [] { QTest::qWait(400); };
  drain();
  for (auto _ : state) {
    const OrvaleProject& next = toB ? bench.b : bench.a;
    const std::string folder = next.sources.front().path;
    QElapsedTimer wall;
    wall.start();
    const double start = ot::bench::threadProcessorMilliseconds();
    bench.model->setProject(next);
    // The cards are looked for only once the snapshot is there: the search walks every item.
    Bench::waitFor([&] {
      const auto& items = bench.model->processing()->mediaSnapshot().items;
      if (items.empty() || items.front().sourcePath != folder) return false;
      for (QQuickItem* tile : ot::testing::findItems(bench.window.get(), "mediaTile")) {
        if (tile->isVisible() && tile->property("item").toMap().value("path").toString().startsWith(QString::fromStdString(folder)))
          return true;
      }
      return false;
    });
    bench.window->grabWindow();
    const double shown = ot::bench::threadProcessorMilliseconds();
    state.SetIterationTime((shown - start) / 1e3);
    wallMs += static_cast<double>(wall.nsecsElapsed()) / 1e6;
    drain();
    afterMs += ot::bench::threadProcessorMilliseconds() - shown;
    toB = !toB;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["after_ms"] = afterMs / n;
  state.counters["wall_ms"] = wallMs / n;
}
BENCHMARK(BM_SwitchToTheRestoredContent)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
