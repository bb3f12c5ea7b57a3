// The reconstruction review's speed goals: one 3D frame of 24,000 render points and 180 pyramids
// at 1500 x 800 (under 33 ms), the frames of 5,000 cameras whose files exist (under 250 ms), the
// route canvas of 5,000 frames (under 16 ms), and a storage walk of 100,000 files (under 2 s,
// warm cache).

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/ui/review/review_frames.h"
#include "app/ui/review/route_canvas.h"
#include "app/ui/review/sparse_scene.h"
#include "app/ui/review/tests/review_fixture.h"
#include "app/ui/shell/project_storage.h"

namespace {
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() / ("ot-review-bench-" + name);
}

void SceneFrame(benchmark::State& state) {
  // 24,000 render points (a model of 24,000 points keeps them all up to the stride rule) and
  // 400 cameras, of which 180 are drawn as pyramids.
  ot::SparseReconstruction model = ot::testing::reviewModel(400, 24'000);
  model.renderPoints = model.points;
  ot::SparseSceneCamera camera;
  camera.setReconstruction(&model);
  camera.select(7);
  QImage image(1500, 800, QImage::Format_ARGB32_Premultiplied);
  const bool dark = state.range(0) != 0;
  for (auto _ : state) {
    QPainter painter(&image);
    ot::drawSparseScene(painter, QSizeF(1500, 800), camera, 1, dark);
    painter.end();
    benchmark::DoNotOptimize(image.bits());
  }
  state.SetLabel(dark ? "dark" : "light (with halos)");
}
BENCHMARK(SceneFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void MakeReviewFrames(benchmark::State& state) {
  const fs::path project = scratch("frames");
  const fs::path images = project / "Reconstruction" / "GLOMAP" / "images";
  const ot::SparseReconstruction model = ot::testing::reviewModel(5'000, 0);
  if (!fs::exists(images / "frame_5000.jpg")) {
    fs::create_directories(images);
    for (const auto& camera : model.cameras) std::ofstream(images / camera.imageName) << 'x';
  }
  for (auto _ : state) {
    auto frames = ot::makeReviewFrames(model, project, images, std::nullopt, {"frame_17.jpg"});
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(MakeReviewFrames)->Unit(benchmark::kMillisecond);

void RouteCanvas(benchmark::State& state) {
  // A long walk: 5,000 photos over two rounds of a circle, with one long step.
  const ot::SparseReconstruction model = ot::testing::reviewModel(5'000, 0, true, 0.0025);
  const auto frames = ot::makeReviewFrames(model, std::nullopt, std::nullopt, std::nullopt, {});
  QImage image(420, 640, QImage::Format_ARGB32_Premultiplied);
  const auto layout = ot::makeRouteLayout(frames, ot::SceneDisplayFrame::forReconstruction(&model), 420, 640);
  for (auto _ : state) {
    QPainter painter(&image);
    ot::drawRouteCanvas(painter, QSizeF(420, 640), frames, frames[2'500].id, layout, true);
    painter.end();
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(RouteCanvas)->Unit(benchmark::kMillisecond);

void StorageWalk(benchmark::State& state) {
  const fs::path project = scratch("storage");
  if (!fs::exists(project / "done")) {
    fs::remove_all(project);
    for (int folder = 0; folder < 100; ++folder) {
      const fs::path dir = project / ("folder_" + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 1'000; ++file) std::ofstream(dir / ("f" + std::to_string(file))) << "data";
    }
    std::ofstream(project / "done") << 'x';
  }
  ot::measureProjectStorage(project);  // warm the metadata cache
  for (auto _ : state) {
    auto summary = ot::measureProjectStorage(project);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(StorageWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
