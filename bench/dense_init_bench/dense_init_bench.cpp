// The dense initial point cloud of a generated capture: 90 views at 640x480 in a row along a
// slab of 30,000 points, each view matched with its three next ones in the tool's database, the
// photos as PNG files. The whole preparation (model and database reads, colours from every
// photo, triangulation, the staged dataset and "init.ply") must take under 5 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <OpenImageIO/imageio.h>

#include "app/reconstruction/health/tests/colmap_model_files.h"
#include "app/training/dense-init/dense_initialization.h"
#include "app/training/dense-init/tests/dense_scene.h"

namespace {

namespace fs = std::filesystem;

fs::path makeDataset() {
  const auto root = fs::current_path() / "dense_init_bench_data";
  const auto dataset = root / "Scene.orvaletamrik" / "Reconstruction" / "GLOMAP";
  if (fs::exists(dataset / "database.db")) return root;
  fs::remove_all(root);
  const auto scene = ot::dense_test::makeDenseScene(90, 30000, 2000, 0.3, 1, /*spread=*/true, /*neighbours=*/3);
  ot::testing::writeColmapModel(dataset / "sparse" / "0", scene.model);
  ot::dense_test::writeDatabase(dataset / "database.db", scene);
  fs::create_directories(dataset / "images");
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgb(640 * 480 * 3);
  for (const auto& image : scene.model.images) {
    for (auto& byte : rgb) byte = static_cast<std::uint8_t>(random());
    auto out = OIIO::ImageOutput::create("png");
    OIIO::ImageSpec spec(640, 480, 3, OIIO::TypeDesc::UINT8);
    out->open((dataset / "images" / image.imageName).string(), spec);
    out->write_image(OIIO::TypeDesc::UINT8, rgb.data());
    out->close();
  }
  return root;
}

void BM_DenseInitialization90Views(benchmark::State& state) {
  const auto root = makeDataset();
  const auto project = root / "Scene.orvaletamrik";
  const auto dataset = project / "Reconstruction" / "GLOMAP";
  for (auto _ : state) {
    const auto result = ot::prepareDenseInitialization(project, dataset, std::nullopt);
    if (!result) {
      state.SkipWithError("no dense points");
      return;
    }
    state.counters["dense_points"] = static_cast<double>(result->densePointCount);
    state.counters["sparse_points"] = static_cast<double>(result->sparsePointCount);
  }
}
BENCHMARK(BM_DenseInitialization90Views)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
