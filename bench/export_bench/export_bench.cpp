// build/bench/ot_export_bench (needs scripts/setup's converter)
// Targets: 100,000 splats to PLY, Compressed PLY and SPZ each under 2 s through the bridge; SOG
// on the processor (no GPU) through the bridge of 43,687 splats (a 72-photo capture's training)
// in at most 5 s and of 1,000,000 in at most 120 s on 16 cores. The palette benchmarks run the
// SOG palette's k-means alone on the same scenes' SH rows and report its mean squared error; the
// JavaScript one runs the script's earlier k-means (reference-kmeans.mjs, minutes) on the same
// rows and seed, for the native error to stay within 2 % of it. Every figure comes with the
// host's steal, the load average and the processor time of all threads and children, since this
// machine is shared.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "app/common/child_process.h"
#include "app/viewer/sog_palette/palette_kmeans.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/tests/export_fixture.h"
#include "bench/common/machine_steal.h"
#include "bench/common/processor_time.h"

namespace {

using namespace ot;
namespace fs = std::filesystem;

constexpr std::size_t kShDims = 45;
constexpr std::uint64_t kPaletteSeed = 2026;

const fs::path& folder() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("ot-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

const fs::path& scene(std::int64_t count) {
  static std::map<std::int64_t, fs::path> files;
  auto it = files.find(count);
  if (it == files.end()) {
    const fs::path file = folder() / ("scene-" + std::to_string(count) + ".ply");
    testing::writeSeededSplatPLY(file, count, 2026);
    it = files.emplace(count, file).first;
  }
  return it->second;
}

// The SH rows of scene(count) as the SOG writer clusters them (f_rest_0..44 of every splat).
std::vector<float> shRows(std::int64_t count) {
  std::ifstream in(scene(count), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t body = bytes.find("end_header\n") + std::strlen("end_header\n");
  const auto names = testing::standardProperties(int(kShDims));
  const std::size_t first = std::size_t(std::find(names.begin(), names.end(), "f_rest_0") - names.begin());
  std::vector<float> rows(std::size_t(count) * kShDims);
  for (std::int64_t i = 0; i < count; ++i) {
    std::memcpy(rows.data() + std::size_t(i) * kShDims, bytes.data() + body + (std::size_t(i) * names.size() + first) * 4,
                kShDims * 4);
  }
  return rows;
}

// The SOG writer's palette size for `count` splats.
std::size_t paletteSize(std::int64_t count) {
  const double exponent = std::floor(std::log2(double(count) / 1024.0));
  return std::size_t(std::min(64.0, std::pow(2.0, exponent)) * 1024.0);
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// The processor time of the ended children this process waited for, and of theirs.
double childrenProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `body` once per iteration and reports the host's steal and the load meanwhile, and the
// processor time of all threads and children per iteration: on a machine busy with other work
// the wall time says little, that time divided by the cores says what an idle machine would take.
template <class Body>
void measured(benchmark::State& state, std::int64_t count, Body body) {
  const auto from = bench::readProcessorTicks();
  const double loadBefore = loadAverage();
  const double processorBefore = bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID) + childrenProcessorSeconds();
  for (auto _ : state) body(state);
  const double processor = bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID) + childrenProcessorSeconds() - processorBefore;
  state.counters["splats"] = double(count);
  state.counters["steal_percent"] = bench::stealPercent(from, bench::readProcessorTicks());
  state.counters["load"] = (loadBefore + loadAverage()) / 2;
  state.counters["processor_seconds"] = processor / double(state.iterations());
}

void exportBench(benchmark::State& state, SplatExportFormat format, std::int64_t count, const char* name) {
  const fs::path input = scene(count);
  const SplatExportBridge bridge;
  // Every round writes over the last round's output.
  measured(state, count, [&](benchmark::State&) {
    bridge.exportSplat(input, folder() / "out" / name, format, std::nullopt, ExistingDestination::replace);
  });
}

void BM_Ply100k(benchmark::State& state) { exportBench(state, SplatExportFormat::ply, 100000, "scan.ply"); }
void BM_CompressedPly100k(benchmark::State& state) {
  exportBench(state, SplatExportFormat::compressedPLY, 100000, "scan.compressed.ply");
}
void BM_Spz100k(benchmark::State& state) { exportBench(state, SplatExportFormat::spz, 100000, "scan.spz"); }
void BM_SogWithoutGpu(benchmark::State& state) { exportBench(state, SplatExportFormat::sog, state.range(0), "scan.sog"); }

void BM_SogPalette(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const auto rows = shRows(count);
  double error = 0;
  measured(state, count, [&](benchmark::State&) {
    const auto palette = clusterPalette(rows, kShDims, {.clusters = paletteSize(count), .seed = kPaletteSeed});
    error = paletteMeanSquaredError(rows, palette.centroids, kShDims, palette.labels);
  });
  state.counters["clusters"] = double(paletteSize(count));
  state.counters["mse"] = error;
}

void BM_JavaScriptPalette(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const auto rows = shRows(count);
  const fs::path points = folder() / ("sh-" + std::to_string(count) + ".f32");
  std::ofstream(points, std::ios::binary).write(reinterpret_cast<const char*>(rows.data()), std::streamsize(rows.size() * 4));
  double error = 0;
  measured(state, count, [&](benchmark::State& s) {
    ChildProcessOptions options;
    options.executable = "node";
    options.arguments = {(OT_SOURCE_DIR / "bench/export_bench/reference-kmeans.mjs").string(), points.string(),
                         std::to_string(kShDims), std::to_string(paletteSize(count)), std::to_string(kPaletteSeed)};
    auto child = ChildProcess::start(options);
    if (!child.wait().succeeded()) {
      s.SkipWithError(child.standardError().c_str());
      return;
    }
    error = nlohmann::json::parse(child.standardOutput())["mse"].get<double>();
  });
  state.counters["clusters"] = double(paletteSize(count));
  state.counters["mse"] = error;
}

BENCHMARK(BM_Ply100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompressedPly100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Spz100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SogWithoutGpu)->Arg(2000)->Arg(43687)->Arg(250000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SogPalette)->Arg(43687)->Arg(250000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JavaScriptPalette)->Arg(43687)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
