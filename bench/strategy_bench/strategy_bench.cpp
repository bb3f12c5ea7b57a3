// The automatic reconstruction of a 90-frame sequence against the plain tool run it wraps.
//
// Goals: the automatic run (staging, camera plan, features, sequence matches, the solve with its
// checks, the decision and publication) takes at most 15 % more wall time than the tool's own
// feature extractor, sequential matcher and mapper with the same options, and registers the
// same number of images (plus or minus one). A second automatic run on the same project, served
// by the work cache, takes under 30 % of the first run's time.
//
// The capture is rendered once into build/bench/strategy_bench_scene (POV-Ray, 90 views of 320 x
// 240 on an arc, numbered names in one folder, so the automatic strategy picks the sequence
// baseline). STRATEGY_BENCH_FRAMES sets another number of views, for quicker looks.
//
// Both automatic runs list where their time goes, step by step as their events show it, and the
// counters split each run into the mapper's time and everything else: the work cache serves the
// features and matches, never the solve, so the mapper's share bounds what a cached run can gain.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/runner/run_locations.h"
#include "app/reconstruction/runner/tool_arguments.h"
#include "app/reconstruction/runner/tool_runner.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int views() {
  const char* text = std::getenv("STRATEGY_BENCH_FRAMES");
  const int count = text && *text ? std::atoi(text) : 90;
  return count > 0 ? count : 90;
}

fs::path benchFolder() { return fs::path(OT_BUILD_DIR) / "bench" / "strategy_bench_scene"; }

// One command of the tool as the tool runner starts it (its dialect names the options for the
// installed version), without any of the strategy's steps around it.
void run(const fs::path& tool, std::vector<std::string> arguments) {
  ot::ToolCommand command;
  command.executableURL = tool;
  command.title = arguments.front();
  command.arguments = std::move(arguments);
  ot::runToolCommand({}, command, [](const ot::ReconstructionEvent&) {});
}

fs::path frames() {
  const int count = views();
  const auto folder = benchFolder() / ("frames-" + std::to_string(count));
  if (fs::exists(folder / ("frame_" + std::to_string(count - 1) + ".png"))) return folder;
  fs::remove_all(folder);
  ot::testing_support::renderOrbit(folder, count);
  return folder;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where one automatic run spends its time: each step (an event's detail) until the next event,
// summed per step in the order the steps first showed.
class StepTimes {
 public:
  void start() {
    steps_.clear();
    current_ = -1;
    since_ = Clock::now();
    mapperSeconds_ = 0;
    mapperRunning_ = false;
  }
  void take(const ot::ReconstructionEvent& event) {
    close();
    const auto found = std::ranges::find(steps_, event.detail, &Step::name);
    current_ = found != steps_.end() ? found - steps_.begin() : static_cast<std::ptrdiff_t>(steps_.size());
    if (found == steps_.end()) steps_.push_back({event.detail, 0});
    // The tool runner names a command's events after the command it really started.
    mapperRunning_ = event.subprocess && event.subprocess->id == "mapper";
  }
  void finish() {
    close();
    current_ = -1;
  }
  double mapperSeconds() const { return mapperSeconds_; }
  void print(const char* title, double total) const {
    std::fprintf(stderr, "%s: %.1f s, the mapper %.1f s, everything else %.1f s\n", title, total, mapperSeconds_,
                 total - mapperSeconds_);
    for (const auto& step : steps_)
      if (step.seconds >= 0.05) std::fprintf(stderr, "  %8.2f s  %s\n", step.seconds, step.name.c_str());
  }

 private:
  struct Step {
    std::string name;
    double seconds;
  };
  void close() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - since_).count();
    if (current_ >= 0) steps_[static_cast<std::size_t>(current_)].seconds += elapsed;
    if (mapperRunning_) mapperSeconds_ += elapsed;
    since_ = now;
  }
  std::vector<Step> steps_;
  std::ptrdiff_t current_ = -1;
  Clock::time_point since_{};
  double mapperSeconds_ = 0;
  bool mapperRunning_ = false;
};

struct Measured {
  double plainSeconds = 0;
  double plainMapperSeconds = 0;
  std::int64_t plainRegistered = 0;
  double firstSeconds = 0;
  double firstMapperSeconds = 0;
  std::int64_t firstRegistered = 0;
  double cachedSeconds = 0;
  double cachedMapperSeconds = 0;
  std::int64_t cachedRegistered = 0;
};

// The tool's own three commands with the sequence baseline's options: the mapper command is the
// one the automatic run starts for the baseline's global solve, as the installed tool runs it.
void plainToolRun(Measured& measured, const fs::path& images) {
  const auto folder = benchFolder() / "plain";
  fs::remove_all(folder);
  fs::create_directories(folder / "sparse");
  const auto database = folder / "database.db";
  const auto tool = ot::bundledToolURL("colmap");
  const auto baseline = ot::protectedSequenceBaseline().options;
  const auto start = Clock::now();
  // The frames share one stored size, so the baseline's plan gives them one camera.
  const ot::ReconstructionCameraGroupPlan oneCamera{.featureExtractorSingleCamera = true};
  run(tool, ot::featureExtractorArguments(database, images, oneCamera, baseline));
  run(tool, ot::matcherArguments(database, false, baseline.sequenceOverlap, ot::ReconstructionMatchingMode::sequence));
  const auto mapperStart = Clock::now();
  run(tool, ot::mapperArguments(database, images, folder / "sparse", std::nullopt, baseline, false));
  measured.plainMapperSeconds = seconds(mapperStart);
  measured.plainSeconds = seconds(start);
  const auto counts = ot::readSparseModelCounts(folder / "sparse");
  measured.plainRegistered = counts ? counts->imageCount : 0;
}

struct AutomaticRun {
  double seconds = 0;
  double mapperSeconds = 0;
  std::int64_t registered = 0;
};

AutomaticRun automaticRun(const ot::OrvaleProject& project, const ot::ReconstructionStrategyServices& services,
                          const char* title) {
  StepTimes steps;
  const auto start = Clock::now();
  steps.start();
  const auto result = ot::runReconstruction(
      project, {}, ot::ReconstructionMatchingMode::automatic,
      [&](const ot::ReconstructionEvent& event) { steps.take(event); }, services);
  steps.finish();
  const auto elapsed = seconds(start);
  steps.print(title, elapsed);
  const auto counts = result.promotedOutputURL ? ot::readSparseModelCounts(*result.promotedOutputURL)
                                               : std::optional<ot::SparseModelCounts>();
  return {elapsed, steps.mapperSeconds(), counts ? counts->imageCount : 0};
}

void BM_AutomaticSequenceRun(benchmark::State& state) {
  const auto images = frames();
  Measured measured;
  for (auto _ : state) {
    plainToolRun(measured, images);

    ot::OrvaleProject project;
    project.url = benchFolder() / "Scene.orvaletamrik";
    fs::remove_all(project.url);
    fs::create_directories(project.url);
    project.sources.push_back(ot::CaptureSource::make(ot::CaptureSourceKind::imageFolder, "frames", images.string()));
    const auto services = ot::makeReconstructionStrategyServices();
    const auto first = automaticRun(project, services, "First run");
    const auto cached = automaticRun(project, services, "Second run (work cache)");
    measured.firstSeconds = first.seconds;
    measured.firstMapperSeconds = first.mapperSeconds;
    measured.firstRegistered = first.registered;
    measured.cachedSeconds = cached.seconds;
    measured.cachedMapperSeconds = cached.mapperSeconds;
    measured.cachedRegistered = cached.registered;
  }
  state.counters["plain_s"] = measured.plainSeconds;
  state.counters["plain_mapper_s"] = measured.plainMapperSeconds;
  state.counters["automatic_s"] = measured.firstSeconds;
  state.counters["automatic_mapper_s"] = measured.firstMapperSeconds;
  state.counters["cached_s"] = measured.cachedSeconds;
  state.counters["cached_mapper_s"] = measured.cachedMapperSeconds;
  state.counters["overhead_pct"] = 100 * (measured.firstSeconds / measured.plainSeconds - 1);
  state.counters["cached_pct"] = 100 * measured.cachedSeconds / measured.firstSeconds;
  state.counters["plain_registered"] = static_cast<double>(measured.plainRegistered);
  state.counters["automatic_registered"] = static_cast<double>(measured.firstRegistered);
  state.counters["cached_registered"] = static_cast<double>(measured.cachedRegistered);
}
BENCHMARK(BM_AutomaticSequenceRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
