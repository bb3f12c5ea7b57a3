// Dataset ingest speed: PLY import, COLMAP points, JPEG decode + resize, scene loader throughput.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/dataset/colmap_reader.h"
#include "engine/dataset/image.h"
#include "engine/dataset/log.h"
#include "engine/dataset/scene_loader.h"
#include "engine/splat-files/ply_export.h"
#include "engine/splat-files/ply_import.h"

namespace {

namespace fs = std::filesystem;
using namespace vrenna;

// Builds the import fixture once per call: n splats of random values in [-1, 1], serialised by the
// project's own exporter. The fixed seed gives the same sequence of values on every run, so
// timings stay comparable.
std::shared_ptr<const std::vector<std::uint8_t>> degree3_ply(std::size_t n) {
  splat_files::HostSplats s;
  s.coeffs_per_channel = 16;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  s.transforms.resize(n * 10);
  // 16 coefficients for each of 3 colour channels make 48 floats per splat.
  s.sh_coeffs.resize(n * 48);
  s.raw_opacities.resize(n);
  for (auto& v : s.transforms) v = u(rng);
  for (auto& v : s.sh_coeffs) v = u(rng);
  for (auto& v : s.raw_opacities) v = u(rng);
  return std::make_shared<const std::vector<std::uint8_t>>(*splat_files::export_splat_ply(s, std::nullopt));
}

void BM_ImportBinaryPly1M(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the million splats are generated only on the first call.
  static const auto bytes = degree3_ply(1'000'000);
  for (auto _ : state) {
    auto u = splat_files::load_init_ply(std::make_unique<splat_files::MemoryReader>(bytes), std::nullopt);
    // SkipWithError does not leave the loop body, so the line after it still runs with the failed
    // result.
    if (!u || u->data.num_splats() != 1'000'000) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_ImportBinaryPly1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes a COLMAP binary points file: a 64-bit count, then one record per point. With three track
// entries a record takes 8 + 24 + 3 + 8 + 8 + 24 = 75 bytes, so a million points give 75,000,008
// bytes.
std::shared_ptr<const std::vector<std::uint8_t>> points_bin(std::size_t n) {
  std::vector<std::uint8_t> out;
  // Appends raw memory in the host's byte order. Fields go in one by one, so no struct padding can
  // slip between them.
  auto put = [&](const void* p, std::size_t k) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + k);
  };
  const std::uint64_t count = n;
  put(&count, 8);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(i);
    const double xyz[3] = {double(i), 1.0, 2.0};
    const std::uint8_t rgb[3] = {1, 2, 3};
    const double err = 0.5;
    const std::uint64_t len = 3;
    put(&id, 8);
    put(xyz, 24);
    put(rgb, 3);
    put(&err, 8);
    put(&len, 8);
    for (int k = 0; k < 3; ++k) {
      // One track entry: an image id and the index of a 2D point in that image.
      const std::int32_t e[2] = {k, k};
      put(e, 8);
    }
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

void BM_ColmapPoints1M(benchmark::State& state) {
  static const auto bytes = points_bin(1'000'000);
  for (auto _ : state) {
    splat_files::MemoryReader reader(bytes);
    auto pts = dataset::read_points3d(reader, true, false);
    if (!pts || pts->size() != 1'000'000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(pts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_ColmapPoints1M)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string jpeg(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
  // The pattern varies by pixel and channel and wraps at 256: x = 40, y = 10, c = 2 gives 280 + 30
  // + 100 + 9 = 419, stored as 163.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t((x * 7 + y * 3 + c * 50 + (x * y) % 17) & 0xFF);
  tjhandle tj = tjInitCompress();
  // A null buffer lets TurboJPEG allocate the output itself, which is why tjFree releases it,
  // after the copy into the string.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), int(w), 0, int(h), TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// Owns a temporary folder for one benchmark's lifetime. The process id in its name keeps
// simultaneous runs apart.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("vrenna-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

void BM_DecodeResize12MP(benchmark::State& state) {
  Folder dir;
  // The temporary stream closes at the end of this statement, so the photo is flushed before the
  // first load.
  std::ofstream(dir.path / "photo.jpg", std::ios::binary) << jpeg(4000, 3000);
  dataset::ViewImage view;
  view.vfs = *dataset::VrennaVfs::from_path(dir.path);
  view.path = "photo.jpg";
  view.max_resolution = 1920;
  for (auto _ : state) {
    // The photo is 4000 pixels wide, so a width of 1920 shows that the resize ran as well as the
    // decode.
    auto img = dataset::load_view_image(view);
    if (!img || img->width != 1920) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_DecodeResize12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoaderBatches(benchmark::State& state) {
  // Declared first and so destroyed last: the photos outlive the loader that reads them.
  Folder dir;
  const std::string photo = jpeg(2400, 1600);
  std::vector<dataset::SceneView> views;
  for (int i = 0; i < 48; ++i) std::ofstream(dir.path / ("v" + std::to_string(i) + ".jpg"), std::ios::binary) << photo;
  auto vfs = *dataset::VrennaVfs::from_path(dir.path);
  for (int i = 0; i < 48; ++i) {
    dataset::SceneView v;
    v.image.vfs = vfs;
    v.image.path = "v" + std::to_string(i) + ".jpg";
    views.push_back(v);
  }
  auto scene = std::make_shared<const dataset::Scene>(dataset::Scene{views});
  // Cache budget in bytes. The 48 photos would take about 553 MB as 8-bit RGB (2400 x 1600 x 3
  // each), well below the 4 GiB of the second case.
  const std::uint64_t budget = static_cast<std::uint64_t>(state.range(1));
  // Started before the timed loop, so its start-up is not measured and one loader serves all
  // iterations.
  auto loader = dataset::SceneLoader::start_with_workers(scene, 1, budget, static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto b = loader->next_batch();
    if (!b) state.SkipWithError("loader failed");
    benchmark::DoNotOptimize(b);
  }
  // An item here is one batch, so the reported rate is batches per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// 16 workers, decoding every batch (budget 0) and with a cache large enough for the scene.
BENCHMARK(BM_LoaderBatches)->Args({16, 0})->Args({16, 1ll << 32})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
