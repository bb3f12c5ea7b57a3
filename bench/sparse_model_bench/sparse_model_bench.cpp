// Reading and rewriting a large sparse model: 300 registered images and 1,000,000 points (tracks
// of 3 nearby images, 10,000 observations per image, about 75 MB per file). Goals: reading the
// points, rewriting them without excluded images (the training dataset's filter) and levelling
// the model in place each under 0.5 s.
//
//   build/bench/ot_sparse_model_bench [--benchmark_filter=...]
//
// The model is written once per run below $TMPDIR and removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <unordered_set>

#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 300;
constexpr int kPoints = 1'000'000;
constexpr int kTrack = 3;

struct BenchModel {
  fs::path root;      // removed at exit
  fs::path original;  // root/original: the pristine model
  fs::path sparse;    // root/dataset/sparse holding "0"
};

using M3 = std::array<std::array<double, 3>, 3>;
using V3 = std::array<double, 3>;

V3 times(const M3& m, const V3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// (w, x, y, z) of a proper rotation matrix.
std::array<double, 4> quaternionOf(const M3& r) {
  const double trace = r[0][0] + r[1][1] + r[2][2];
  if (trace > 0) {
    const double s = 2 * std::sqrt(trace + 1);
    return {s / 4, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
  }
  if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    return {(r[2][1] - r[1][2]) / s, s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
  }
  if (r[1][1] > r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
    return {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s};
  }
  const double s = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
  return {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4};
}

// A ring of cameras looking at the middle, the whole rig tilted 12 degrees about world x, so the
// cameras' own vertical asks for a turn.
const BenchModel& model() {
  static const BenchModel m = [] {
    BenchModel b;
    b.root = fs::temp_directory_path() / ("ot-sparse-model-bench-" + std::to_string(::getpid()));
    b.original = b.root / "original";
    b.sparse = b.root / "dataset" / "sparse";
    fs::create_directories(b.sparse);
    std::vector<ot::testing::TestImage> images(kImages);
    const double tilt = 12.0 * M_PI / 180.0;
    const M3 tilted{{{1, 0, 0}, {0, std::cos(tilt), -std::sin(tilt)}, {0, std::sin(tilt), std::cos(tilt)}}};
    for (int i = 0; i < kImages; ++i) {
      auto& image = images[static_cast<std::size_t>(i)];
      image.id = static_cast<std::uint32_t>(i + 1);
      const double a = 2 * M_PI * i / kImages;
      const V3 centre = times(tilted, {5 * std::cos(a), 0, 5 * std::sin(a)});
      const V3 forward = times(tilted, {-std::cos(a), 0, -std::sin(a)});
      const V3 down = times(tilted, {0, -1, 0});
      const M3 worldToCamera{cross(down, forward), down, forward};
      image.q = quaternionOf(worldToCamera);
      const V3 rc = times(worldToCamera, centre);
      image.t = {-rc[0], -rc[1], -rc[2]};
      image.name = "frame_" + std::to_string(i + 1) + ".jpg";
      image.pointIDs.reserve(kPoints * kTrack / kImages + 16);
    }
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<ot::testing::TestPoint> points(kPoints);
    for (int p = 0; p < kPoints; ++p) {
      auto& point = points[static_cast<std::size_t>(p)];
      point.id = static_cast<std::uint64_t>(p + 1);
      point.position = {20 * unit(random) - 10, 20 * unit(random) - 10, 10 * unit(random)};
      point.color = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), 90};
      const int first = p % (kImages - kTrack);
      for (int k = 0; k < kTrack; ++k) {
        auto& image = images[static_cast<std::size_t>(first + k)];
        point.track.emplace_back(image.id, static_cast<std::uint32_t>(image.pointIDs.size()));
        image.pointIDs.push_back(static_cast<std::int64_t>(point.id));
      }
    }
    ot::testing::writeModel(b.original, images, points);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("ot-sparse-model-bench-" + std::to_string(::getpid())), ignored);
    });
    return b;
  }();
  return m;
}

void restoreModel(const BenchModel& m) {
  fs::remove_all(m.sparse / "0");
  fs::copy(m.original, m.sparse / "0", fs::copy_options::recursive);
}

void BM_ReadPoints1M(benchmark::State& state) {
  const auto& m = model();
  for (auto _ : state) {
    auto points = ot::readSparsePoints(m.original / "points3D.bin");
    if (points.size() != kPoints) state.SkipWithError("wrong point count");
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_ReadPoints1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 3D view's whole summary: cameras, every point, the drawn sample and the framing.
void BM_LoadSparseReconstruction1M(benchmark::State& state) {
  const auto& m = model();
  restoreModel(m);
  for (auto _ : state) {
    auto summary = ot::loadSparseReconstruction(m.sparse);
    if (!summary || summary->pointCount != kPoints) state.SkipWithError("wrong summary");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_LoadSparseReconstruction1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The training dataset's filter with ten images excluded: "points3D.bin" alone (the goal), then
// both files.
struct FilterCase {
  std::unordered_set<std::string> excludedNames;
  std::unordered_set<std::uint32_t> excludedIDs;
  std::unordered_set<std::int64_t> retained;
};

const FilterCase& filterCase() {
  static const FilterCase c = [] {
    FilterCase f;
    for (int i = 0; i < kImages; i += kImages / 10) {
      f.excludedNames.insert("frame_" + std::to_string(i + 1) + ".jpg");
      f.excludedIDs.insert(static_cast<std::uint32_t>(i + 1));
    }
    f.retained.reserve(kPoints);
    for (int p = 0; p < kPoints; p += 1)
      if (p % 50 != 0) f.retained.insert(p + 1);  // 2 % dropped, as a filter by views and error would
    return f;
  }();
  return c;
}

void BM_FilterPoints1M(benchmark::State& state) {
  const auto& m = model();
  const auto& f = filterCase();
  const auto out = m.root / "filtered";
  fs::create_directories(out);
  for (auto _ : state) ot::writeFilteredPointsFile(m.original / "points3D.bin", out / "points3D.bin", f.excludedIDs, f.retained);
  state.counters["points kept"] = static_cast<double>(ot::readModelRecordCount(out / "points3D.bin"));
}
BENCHMARK(BM_FilterPoints1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterModel1M(benchmark::State& state) {
  const auto& m = model();
  const auto& f = filterCase();
  const auto out = m.root / "filtered";
  fs::create_directories(out);
  for (auto _ : state) {
    ot::writeFilteredPointsFile(m.original / "points3D.bin", out / "points3D.bin", f.excludedIDs, f.retained);
    ot::writeFilteredImagesFile(m.original / "images.bin", out / "images.bin", f.excludedNames, f.retained);
  }
}
BENCHMARK(BM_FilterModel1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The levelling's rewrite of "points3D.bin" alone (the goal): every point turned, written back.
void BM_LevelPoints1M(benchmark::State& state) {
  const auto& m = model();
  const auto out = m.root / "leveled";
  fs::create_directories(out);
  const ot::LevelQuaternion turn{std::cos(0.1), std::sin(0.1), 0, 0};
  for (auto _ : state)
    ot::writeFileAtomically(out / "points3D.bin",
                            [&](int fd) { ot::rewriteLeveledPointsFile(m.original / "points3D.bin", turn, fd); });
}
BENCHMARK(BM_LevelPoints1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole levelling in place from the cameras' vertical: reads both files, turns every camera and point,
// writes both aside and swaps them in. The pristine model is put back between iterations.
void BM_AutoLevelModel1M(benchmark::State& state) {
  const auto& m = model();
  const auto noMetadata = [](const fs::path&) { return std::optional<ot::ReconstructionAutoLevelMetadata>(); };
  std::string reason;
  bool applied = true;
  for (auto _ : state) {
    state.PauseTiming();
    restoreModel(m);
    state.ResumeTiming();
    const auto result = ot::autoLevelReconstruction(m.sparse / "0", m.root / "dataset" / "images", noMetadata);
    applied = applied && result.status == ot::ReconstructionAutoLevelResult::Status::applied;
    reason = result.reason;
  }
  state.SetLabel((applied ? "applied: " : "NOT APPLIED: ") + reason);
}
BENCHMARK(BM_AutoLevelModel1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The disk's share of each rewrite above: one flushed, renamed write of a file of that size.
void BM_FlushedWriteOfAPointsFileSize(benchmark::State& state) {
  const auto& m = model();
  const std::string bytes(fs::file_size(m.original / "points3D.bin"), 'x');
  for (auto _ : state) ot::writeFileAtomically(m.root / "flushed.bin", bytes);
}
BENCHMARK(BM_FlushedWriteOfAPointsFileSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
