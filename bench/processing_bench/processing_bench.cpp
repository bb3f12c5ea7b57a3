// The whole road against the same steps by hand, in one program.
//
// The whole road: a project links a folder of rendered photos and full auto runs on the
// processing object with the real neighbours (the tool from the build tree, the decision and
// authorization, the training client and the built engine), on a real event loop. By hand: the
// tool's feature extractor, exhaustive matcher and incremental mapper on the CPU, then one
// training through the engine's C interface on that model with the options record full auto
// used. Goals: the whole road at most 1.2 x the by-hand total; no main-thread stall (lateness of a
// 10 ms timer) over 100 ms. Beside the longest stall stand the main thread's processor time
// within it and the most it spent between two ticks, which tell its own work from the machine's.
//
// The capture is the rendered orbit of the real-road tests (textured solids, numbered views on an
// arc; PROCESSING_BENCH_VIEWS, _WIDTH and _HEIGHT set it, 72 views of 640 x 480 by default): the
// decision must allow automatic training for the road to reach the export. Training uses the
// smallest advanced limits (5,000 steps, 250,000 splats) on both roads.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/processing/tests/real_services.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/training/vrenna_training_control.h"
#include "app/training/vrenna_training_run.h"
#include "bench/common/processor_time.h"
#include "engine/include/orvale_vrenna.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path benchFolder() { return fs::path(OT_BUILD_DIR) / "bench" / "processing_bench_scene"; }

fs::path photos() {
  const int views = setting("PROCESSING_BENCH_VIEWS", 72);
  const auto folder = benchFolder() / ("photos-" + std::to_string(views) + "-" +
                                       std::to_string(setting("PROCESSING_BENCH_WIDTH", 640)));
  if (fs::exists(folder / ("frame_" + std::to_string(views - 1) + ".png"))) return folder;
  fs::remove_all(folder);
  ot::testing_support::renderOrbit(folder, views, setting("PROCESSING_BENCH_WIDTH", 640),
                                   setting("PROCESSING_BENCH_HEIGHT", 480));
  return folder;
}

struct RoadFigures {
  double reconstructionSeconds = 0, trainingSeconds = 0, totalSeconds = 0;
  // The longest lateness of the tick, the main thread's processor time within it, and the most
  // processor time the main thread spent between two ticks (its own work, whatever the machine).
  double longestStallMilliseconds = 0, longestStallBusyMilliseconds = 0, longestBusyMilliseconds = 0;
  std::int64_t registered = 0, steps = 0;
  bool completed = false;
  std::string ending;
  std::optional<ot::VrennaTrainingOptions> options;
};

RoadFigures wholeRoad(const fs::path& images) {
  using namespace ot::testing;
  application();
  RoadFigures figures;
  const auto root = benchFolder() / "road";
  fs::remove_all(root);
  fs::create_directories(root);
  RealServicesWorkspace workspace(root);
  RecordingEngine engine(workspace.engine);
  workspace.services.engine = &engine;
  workspace.panel.answer = {images};
  auto project = workspace.store.createProject("Bench", root);
  ot::ProjectWorkspaceProcessing processing(workspace.store, workspace.services);
  processing.showProject(project);
  processing.addMediaFolder();
  auto& choice = processing.trainingSettings();
  choice.usesAdvancedSettings = true;
  choice.advancedMaxSplatCount = 250'000;
  choice.advancedTrainingIterations = 5'000;
  {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!processing.mediaSnapshot().items.empty()) loop.quit();
    });
    poll.start(20);
    loop.exec();
  }

  // The main thread's timer: how late each 10 ms tick comes is how long the thread was held.
  // The thread's processor time between two ticks tells its own work from waiting for a
  // processor (a loaded or virtual machine holds a thread that does nothing). Every hold over
  // 50 ms is printed with the moment and the states it ended in, to say where it came from.
  const auto start = Clock::now();
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  double threadSecondsAtTick = ot::bench::processorSeconds();
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double held = static_cast<double>(sinceTick.restart()) - 10.0;
    const double threadSeconds = ot::bench::processorSeconds();
    const double busy = (threadSeconds - threadSecondsAtTick) * 1000.0;
    threadSecondsAtTick = threadSeconds;
    if (held > figures.longestStallMilliseconds) {
      figures.longestStallMilliseconds = held;
      figures.longestStallBusyMilliseconds = busy;
    }
    figures.longestBusyMilliseconds = std::max(figures.longestBusyMilliseconds, busy);
    if (held > 50.0)
      std::fprintf(stderr,
                   "main thread held %.0f ms (%.0f ms of it on the processor), ending at %.1f s (process: %s; "
                   "training: %s, step %lld)\n",
                   held, busy, since(start), processing.reconstructionState().processDetail.c_str(),
                   processing.trainingState().trainingDetail.c_str(),
                   static_cast<long long>(processing.trainingState().trainingStep));
  });

  std::optional<Clock::time_point> trainingStart;
  QEventLoop loop;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!trainingStart && processing.hasTrainingTask()) {
      trainingStart = Clock::now();
      figures.reconstructionSeconds = since(start);
    }
    figures.steps = std::max(figures.steps, processing.trainingState().trainingStep);
    const bool done = processing.hasPendingTrainingPrompt() ||
                      (!processing.isFullAutoRunning() && !processing.hasProcessTask() && !processing.hasTrainingTask());
    if (done) loop.quit();
  });
  watch.start(50);
  sinceTick.start();
  ticker.start(10);
  processing.performPrimaryAction();
  loop.exec();
  ticker.stop();
  figures.totalSeconds = since(start);
  if (trainingStart) figures.trainingSeconds = since(*trainingStart);
  figures.completed = processing.trainingState().trainingDetail == "Training complete";
  figures.ending = processing.reconstructionState().processDetail + " / " + processing.trainingState().trainingDetail;
  const auto counts = ot::readSparseModelCounts(project.url / "Reconstruction" / "GLOMAP" / "sparse");
  figures.registered = counts ? counts->imageCount : 0;
  figures.options = engine.options();
  return figures;
}

struct HandFigures {
  double featuresSeconds = 0, matchingSeconds = 0, mappingSeconds = 0, trainingSeconds = 0, totalSeconds = 0;
  std::int64_t registered = 0, steps = 0;
  bool trained = false;
};

void runTool(const std::vector<std::string>& arguments) {
  // The road's own tool: the build tree's "Tools/colmap".
  const auto tool = ot::AppFolders(OT_BUILD_DIR, benchFolder() / "Support").toolsFolder() / "colmap";
  auto process = ot::ChildProcess::start({.executable = tool.string(), .arguments = arguments});
  if (!process.wait().succeeded()) throw std::runtime_error(arguments.front() + " failed");
}

void countStep(const orvale_vrenna_event* event, void* user) {
  auto* steps = static_cast<std::int64_t*>(user);
  *steps = std::max<std::int64_t>(*steps, static_cast<std::int64_t>(event->step));
}

HandFigures byHand(const fs::path& images, const ot::VrennaTrainingOptions& options) {
  HandFigures figures;
  const auto dataset = benchFolder() / "by-hand";
  fs::remove_all(dataset);
  fs::create_directories(dataset / "sparse");
  fs::create_directories(dataset / "logs");
  fs::create_directory_symlink(images, dataset / "images");
  const ot::environment::ScopedOverride logs("GLOG_log_dir", (dataset / "logs").string());
  const auto database = (dataset / "database.db").string();
  const auto start = Clock::now();
  runTool({"feature_extractor", "--database_path", database, "--image_path", images.string(),
           "--ImageReader.single_camera", "1", "--SiftExtraction.use_gpu", "0"});
  figures.featuresSeconds = since(start);
  auto stage = Clock::now();
  runTool({"exhaustive_matcher", "--database_path", database, "--SiftMatching.use_gpu", "0"});
  figures.matchingSeconds = since(stage);
  stage = Clock::now();
  runTool({"mapper", "--database_path", database, "--image_path", images.string(), "--output_path",
           (dataset / "sparse").string()});
  figures.mappingSeconds = since(stage);
  const auto counts = ot::readSparseModelCounts(dataset / "sparse");
  figures.registered = counts ? counts->imageCount : 0;

  stage = Clock::now();
  const auto library = ot::engineLibraryURL();
  void* handle = library ? ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (handle) {
    using Train = std::int32_t (*)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);
    const auto train = reinterpret_cast<Train>(::dlsym(handle, "orvale_vrenna_train_blocking"));
    const auto exports = dataset / "exports";
    fs::create_directories(exports);
    const std::string exportPath = exports.string();
    const auto engineOptions = ot::makeEngineOptions(options, 0, nullptr, exportPath.c_str());
    figures.trained = train && train(dataset.c_str(), &engineOptions, countStep, &figures.steps) == 0;
    ::dlclose(handle);
  }
  figures.trainingSeconds = since(stage);
  figures.totalSeconds = since(start);
  return figures;
}

void BM_WholeRoadBesideByHand(benchmark::State& state) {
  const auto images = photos();
  RoadFigures road;
  HandFigures hand;
  for (auto _ : state) {
    road = wholeRoad(images);
    if (!road.completed || !road.options) {
      // The project stays for a look at its reports; the next run starts it anew.
      state.SkipWithError(("the road did not reach a saved export: " + road.ending + " (its project stays in " +
                           (benchFolder() / "road").string() + ")")
                              .c_str());
      return;
    }
    hand = byHand(images, *road.options);
  }
  state.counters["road_reconstruction_s"] = road.reconstructionSeconds;
  state.counters["road_training_s"] = road.trainingSeconds;
  state.counters["road_total_s"] = road.totalSeconds;
  state.counters["road_registered"] = static_cast<double>(road.registered);
  state.counters["road_steps_per_s"] = road.trainingSeconds > 0 ? road.steps / road.trainingSeconds : 0;
  state.counters["road_longest_stall_ms"] = road.longestStallMilliseconds;
  state.counters["road_longest_stall_busy_ms"] = road.longestStallBusyMilliseconds;
  state.counters["road_longest_busy_ms"] = road.longestBusyMilliseconds;
  state.counters["hand_features_s"] = hand.featuresSeconds;
  state.counters["hand_matching_s"] = hand.matchingSeconds;
  state.counters["hand_mapping_s"] = hand.mappingSeconds;
  state.counters["hand_training_s"] = hand.trainingSeconds;
  state.counters["hand_total_s"] = hand.totalSeconds;
  state.counters["hand_registered"] = static_cast<double>(hand.registered);
  state.counters["hand_steps_per_s"] = hand.trainingSeconds > 0 ? hand.steps / hand.trainingSeconds : 0;
  state.counters["road_over_hand"] = hand.totalSeconds > 0 ? road.totalSeconds / hand.totalSeconds : 0;
  if (!hand.trained) state.SetLabel("the by-hand training failed");
  // The rendered photos stay for the next run; both roads' outputs go.
  std::error_code ignored;
  fs::remove_all(benchFolder() / "road", ignored);
  fs::remove_all(benchFolder() / "by-hand", ignored);
}
BENCHMARK(BM_WholeRoadBesideByHand)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
