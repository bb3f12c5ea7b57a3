// Importing a COLMAP dataset whose text model holds a points3D.txt of a few kilobytes and one of
// 2 GiB: text models are read as streams, so the import's peak resident memory (this process's,
// from the import's start; the tool's converter is a child of its own) is the same for both. The
// fixture is written by the benchmark into the temporary folder and removed after it: three
// small photos, a model of three images and a thousand points, and comment lines that bring
// points3D.txt to its size (the converter reads them as it reads any line, without keeping them).
// Run on its own: `build/bench/ot_dataset_import_bench`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/tests/dataset_pictures.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace ot;

// The process's peak resident memory since it was last reset, in bytes.
double peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024;
  return 0;
}

// Lets the peak resident memory count from now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

fs::path colmapOnPath() {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');)
    if (::access((fs::path(folder) / "colmap").c_str(), X_OK) == 0) return fs::path(folder) / "colmap";
  return {};
}

// A dataset of three photos and a text model whose points3D.txt is `pointsBytes` long.
fs::path writeDataset(const fs::path& root, std::uint64_t pointsBytes) {
  std::vector<testing::TestImage> images;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const auto name = "p" + std::to_string(i) + ".jpg";
    testing::writePicture(root / "images" / name, 64, 48);
    images.push_back({.id = i, .t = {double(i), 0, 0}, .name = name});
  }
  std::vector<testing::TestPoint> points;
  for (std::uint64_t i = 1; i <= 1000; ++i) points.push_back({.id = i, .position = {double(i), 1, 2}});
  const auto model = testing::textModel(images, points);
  const auto folder = root / "sparse" / "0";
  testing::writeTextModel(folder, model);
  std::ofstream out(folder / "points3D.txt", std::ios::binary | std::ios::app);
  const std::string comment = "# " + std::string(1021, 'x') + "\n";
  for (auto size = model.points.size(); size + comment.size() <= pointsBytes; size += comment.size()) out << comment;
  return root;
}

void BM_ImportTextModel(benchmark::State& state) {
  const auto pointsBytes = static_cast<std::uint64_t>(state.range(0));
  const auto folder = fs::temp_directory_path() / ("ot-dataset-import-bench-" + std::to_string(::getpid()));
  const auto tool = colmapOnPath();
  if (tool.empty()) {
    state.SkipWithError("no colmap on PATH");
    return;
  }
  const auto dataset = writeDataset(folder / "dataset", pointsBytes);
  OrvaleProject project;
  project.url = folder / "Scene.orvaletamrik";
  for (auto _ : state) {
    resetPeakResident();
    try {
      const auto result = COLMAPDatasetTransfer::importDataset({COLMAPDatasetSource::Kind::folder, dataset}, project,
                                                               [](const auto&) {}, {}, tool);
      if (result.imageCount != 3) state.SkipWithError("the import took the wrong images");
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    state.counters["peak_rss_MiB"] = peakResidentBytes() / (1 << 20);
    state.PauseTiming();
    fs::remove_all(project.url);
    state.ResumeTiming();
  }
  state.counters["points3D_MiB"] = static_cast<double>(fs::file_size(dataset / "sparse" / "0" / "points3D.txt")) / (1 << 20);
  fs::remove_all(folder);
}
BENCHMARK(BM_ImportTextModel)
    ->Arg(std::int64_t{16} << 10)
    ->Arg(std::int64_t{2} << 30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
