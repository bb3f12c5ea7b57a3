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
// baseline).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <algorithm>
#include <functional>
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

constexpr int kViews = 90;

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
  const auto folder = benchFolder() / "frames";
  if (fs::exists(folder / ("frame_" + std::to_string(kViews - 1) + ".png"))) return folder;
  fs::remove_all(folder);
  ot::testing_support::renderOrbit(folder, kViews);
  return folder;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Measured {
  double plainSeconds = 0;
  std::int64_t plainRegistered = 0;
  double firstSeconds = 0;
  std::int64_t firstRegistered = 0;
  double cachedSeconds = 0;
};

// The tool's own three commands with the sequence baseline's options.
void plainToolRun(Measured& measured, const fs::path& images) {
  const auto folder = benchFolder() / "plain";
  fs::remove_all(folder);
  fs::create_directories(folder / "sparse");
  const auto database = folder / "database.db";
  const auto tool = ot::bundledToolURL("colmap");
  const auto baseline = ot::protectedSequenceBaseline().options;
  const auto start = Clock::now();
  run(tool, ot::featureExtractorArguments(database, images, true, baseline));
  run(tool, ot::matcherArguments(database, false, baseline.sequenceOverlap, ot::ReconstructionMatchingMode::sequence));
  auto incremental = baseline;
  incremental.mapperMode = ot::ReconstructionMapperMode::incremental;
  run(tool, ot::mapperArguments(database, images, folder / "sparse", std::nullopt, incremental, false));
  measured.plainSeconds = seconds(start);
  const auto counts = ot::readSparseModelCounts(folder / "sparse");
  measured.plainRegistered = counts ? counts->imageCount : 0;
}

void BM_AutomaticSequenceRun(benchmark::State& state) {
  const auto images = frames();
  Measured measured;
  std::vector<std::pair<Clock::time_point, std::string>> timeline;
  for (auto _ : state) {
    plainToolRun(measured, images);

    ot::OrvaleProject project;
    project.url = benchFolder() / "Scene.orvaletamrik";
    fs::remove_all(project.url);
    fs::create_directories(project.url);
    project.sources.push_back(ot::CaptureSource::make(ot::CaptureSourceKind::imageFolder, "frames", images.string()));
    const auto services = ot::makeReconstructionStrategyServices();
    const auto automatic = [&] {
      const auto start = Clock::now();
      timeline.clear();
      const auto result = ot::runReconstruction(
          project, {}, ot::ReconstructionMatchingMode::automatic,
          [&](const ot::ReconstructionEvent& event) {
            if (timeline.empty() || timeline.back().second != event.detail) timeline.emplace_back(Clock::now(), event.detail);
          },
          services);
      timeline.emplace_back(Clock::now(), "(end)");
      const auto elapsed = seconds(start);
      const auto counts = result.promotedOutputURL ? ot::readSparseModelCounts(*result.promotedOutputURL)
                                                   : std::optional<ot::SparseModelCounts>();
      return std::pair(elapsed, counts ? counts->imageCount : 0);
    };
    std::tie(measured.firstSeconds, measured.firstRegistered) = automatic();
    measured.cachedSeconds = automatic().first;
    // Where the cached run spends its time: each shown step until the next one, longest first.
    std::vector<std::pair<double, std::string>> steps;
    for (std::size_t i = 0; i + 1 < timeline.size(); ++i)
      steps.emplace_back(std::chrono::duration<double>(timeline[i + 1].first - timeline[i].first).count(),
                         timeline[i].second);
    std::ranges::sort(steps, std::greater<>());
    std::fprintf(stderr, "Cached run, longest steps:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(steps.size(), 8); ++i)
      std::fprintf(stderr, "  %7.2f s  %s\n", steps[i].first, steps[i].second.c_str());
  }
  state.counters["plain_s"] = measured.plainSeconds;
  state.counters["automatic_s"] = measured.firstSeconds;
  state.counters["cached_s"] = measured.cachedSeconds;
  state.counters["overhead_pct"] = 100 * (measured.firstSeconds / measured.plainSeconds - 1);
  state.counters["cached_pct"] = 100 * measured.cachedSeconds / measured.firstSeconds;
  state.counters["plain_registered"] = static_cast<double>(measured.plainRegistered);
  state.counters["automatic_registered"] = static_cast<double>(measured.firstRegistered);
}
BENCHMARK(BM_AutomaticSequenceRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
