// The GUI thread of the application's main window during a real reconstruction of the 72-view
// orbit of the real-road tests (POV-Ray views of 640 x 480, rendered once per build folder into
// build/bench/window_reconstruction_scene), started with the window's own button and run by the
// installed structure-from-motion tool. Run it under a real X server (xvfb-run).
//
// Goal: the window answers a click within 100 ms throughout the run: no lateness of a 10 ms timer
// on the GUI thread over 100 ms. Beside the longest stall stand the GUI thread's processor time
// within it and the most it spent between two ticks (its own work, whatever the machine), its
// share of one processor over the whole run and over the mapper's stage ("Building scene"), and
// the machine's load and steal: on a loaded machine a stall with little processor time in it is
// the machine's, not the window's.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "bench/common/machine_steal.h"
#include "bench/common/processor_time.h"

namespace {
namespace fs = std::filesystem;
using namespace ot;

constexpr int kViews = 72;

fs::path sceneFolder() { return fs::path(OT_BUILD_DIR) / "bench" / "window_reconstruction_scene"; }

fs::path photos() {
  const fs::path folder = sceneFolder() / "photos-72-640";
  if (fs::exists(folder / ("frame_" + std::to_string(kViews - 1) + ".png"))) return folder;
  fs::remove_all(folder);
  ot::testing_support::renderOrbit(folder, kViews, 640, 480);
  return folder;
}

struct Figures {
  double seconds = 0, longestStallMs = 0, longestStallBusyMs = 0, longestBusyMs = 0;
  double busyShare = 0, buildingBusyShare = 0, buildingSeconds = 0;
  double load = 0, steal = 0;
  bool completed = false;
};

Figures oneRun(const fs::path& images) {
  ot::testing::windowTestApplication("ot_window_reconstruction_bench");
  TamrikTheme::instance()->setReduceMotion(true);
  const fs::path support = sceneFolder() / "Support";
  ot::testing::MainWindowFixture f(true);
  ot::testing::FakeNeighbours fakes;
  ToolReconstructionServices reconstruction{AppFolders(OT_BUILD_DIR, support)};
  JudgementAuthorizationServices authorization;
  ProjectWorkspaceProcessing::Services services = fakes.services();
  services.media = std::make_shared<CaptureMediaServices>();
  services.reconstruction = &reconstruction;
  services.authorization = &authorization;
  f.makeModel(true, services);
  QQmlApplicationEngine qml;
  QQuickWindow* window = ot::testing::openMainWindow(qml, f, 1440);
  if (!window) throw std::runtime_error("the main window did not show");
  const OrvaleProject project = f.model->store().createProject("Orbit", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  if (!QTest::qWaitFor([&] { return (workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject(); }, 60000))
    throw std::runtime_error("the project did not open");
  f.panels.answers.push_back({images});
  workspace->addMediaFolder();
  workspace->selectWorkflowStep(1);
  QQuickItem* start = nullptr;
  if (!QTest::qWaitFor([&] {
        start = ot::testing::visibleItem(window, "reconstructionStartButton");
        return workspace->mediaTotalCount() == kViews && start && start->isEnabled();
      }, 120000))
    throw std::runtime_error("the reconstruct step offered no start");

  // How late each 10 ms tick comes is how long the GUI thread was held.
  Figures figures;
  QElapsedTimer sinceTick, run;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  double threadAtTick = bench::processorSeconds();
  const double threadAtStart = threadAtTick;
  double buildingThread = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double held = static_cast<double>(sinceTick.restart()) - 10.0;
    const double thread = bench::processorSeconds();
    const double busy = (thread - threadAtTick) * 1000.0;
    if (workspace->processSubprocessStage() == "solving") {
      buildingThread += thread - threadAtTick;
      figures.buildingSeconds += (held + 10.0) / 1000.0;
    }
    threadAtTick = thread;
    if (held > figures.longestStallMs) {
      figures.longestStallMs = held;
      figures.longestStallBusyMs = busy;
    }
    figures.longestBusyMs = std::max(figures.longestBusyMs, busy);
    if (held > 100.0)
      std::fprintf(stderr, "GUI thread held %.0f ms (%.0f ms of it on the processor) at %.1f s: %s\n", held, busy,
                   run.elapsed() / 1000.0, workspace->processDetail().toStdString().c_str());
  });
  const bench::ProcessorTicks ticksBefore = bench::readProcessorTicks();
  run.start();
  sinceTick.start();
  ticker.start(10);
  ot::testing::clickItem(window, start);
  if (!QTest::qWaitFor([&] { return workspace->processState() == "running"; }, 60000))
    std::fprintf(stderr, "the run did not start within a minute\n");
  if (!QTest::qWaitFor([&] { return workspace->processState() != "running"; }, 60 * 60 * 1000))
    std::fprintf(stderr, "the run did not end within an hour\n");
  ticker.stop();
  figures.seconds = run.elapsed() / 1000.0;
  figures.busyShare = 100.0 * (bench::processorSeconds() - threadAtStart) / figures.seconds;
  figures.buildingBusyShare = figures.buildingSeconds > 0 ? 100.0 * buildingThread / figures.buildingSeconds : 0;
  figures.load = bench::readLoadAverage();
  figures.steal = bench::stealPercent(ticksBefore, bench::readProcessorTicks());
  figures.completed = workspace->processState() == "complete";
  f.model->contentDisappeared();
  return figures;
}

void BM_WindowDuringReconstruction(benchmark::State& state) {
  const fs::path images = photos();
  Figures figures;
  for (auto _ : state) figures = oneRun(images);
  if (!figures.completed) state.SkipWithError("the reconstruction did not complete");
  state.counters["seconds"] = figures.seconds;
  state.counters["longest_stall_ms"] = figures.longestStallMs;
  state.counters["stall_busy_ms"] = figures.longestStallBusyMs;
  state.counters["longest_busy_ms"] = figures.longestBusyMs;
  state.counters["gui_busy_pct"] = figures.busyShare;
  state.counters["building_busy_pct"] = figures.buildingBusyShare;
  state.counters["building_s"] = figures.buildingSeconds;
  state.counters["load"] = figures.load;
  state.counters["steal_pct"] = figures.steal;
}
BENCHMARK(BM_WindowDuringReconstruction)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
