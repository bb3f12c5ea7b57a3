// build/bench/ot_export_bench (needs scripts/setup's converter)
// Targets: 100,000 splats to PLY, Compressed PLY and SPZ each under 2 s through the bridge; SOG
// of 2,000 splats on the processor (no GPU) under 6 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/tests/export_fixture.h"

namespace {

using namespace ot;
namespace fs = std::filesystem;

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

void exportBench(benchmark::State& state, SplatExportFormat format, std::int64_t count, const char* name) {
  const fs::path input = scene(count);
  const SplatExportBridge bridge;
  for (auto _ : state) bridge.exportSplat(input, folder() / "out" / name, format);
  state.counters["splats"] = double(count);
}

void BM_Ply100k(benchmark::State& state) { exportBench(state, SplatExportFormat::ply, 100000, "scan.ply"); }
void BM_CompressedPly100k(benchmark::State& state) {
  exportBench(state, SplatExportFormat::compressedPLY, 100000, "scan.compressed.ply");
}
void BM_Spz100k(benchmark::State& state) { exportBench(state, SplatExportFormat::spz, 100000, "scan.spz"); }
void BM_SogWithoutGpu2k(benchmark::State& state) { exportBench(state, SplatExportFormat::sog, 2000, "scan.sog"); }

BENCHMARK(BM_Ply100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompressedPly100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Spz100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SogWithoutGpu2k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
