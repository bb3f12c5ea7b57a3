// xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/ot_viewer_bench
// Targets on this machine (Mesa llvmpipe): sort at most 130 ms at 1M; in the window at least
// 1 frame/s at 1M and 8 at 100k with a moving camera; reading a 1M-splat SH-3 PLY under 1 s.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_4_5_Core>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <time.h>

#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_gl_renderer.h"
#include "app/viewer/splat_renderer.h"
#include "app/viewer/splat_view_item.h"
#include "app/viewer/tests/splat_scenes.h"

namespace {

using namespace ot;
namespace fs = std::filesystem;

const GaussianSplatCloud& scene(std::int64_t count) {
  static std::map<std::int64_t, GaussianSplatCloud> scenes;
  auto it = scenes.find(count);
  if (it == scenes.end()) {
    it = scenes.emplace(count, testing::seededScene(count, 3, 2026)).first;
    it->second.sourceURL = "/bench/" + std::to_string(count) + ".ply";
  }
  return it->second;
}

// A 1M-splat SH-3 PLY in the engine's layout (62 floats a row), written once.
fs::path plyFile() {
  static const fs::path path = [] {
    const fs::path file = fs::temp_directory_path() / ("ot_viewer_bench_" + std::to_string(::getpid()) + ".ply");
    std::ofstream out(file, std::ios::binary);
    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 1000000\n";
    std::vector<std::string> names = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (int i = 0; i < 45; ++i) names.push_back("f_rest_" + std::to_string(i));
    for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"}) names.emplace_back(n);
    for (const auto& n : names) header += "property float " + n + "\n";
    header += "end_header\n";
    out << header;
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0, 1);
    std::vector<float> row(names.size());
    for (int i = 0; i < 1'000'000; ++i) {
      for (float& v : row) v = normal(rng);
      row[names.size() - 7] = -5 + 0.5f * normal(rng);
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
    }
    return file;
  }();
  return path;
}

void BM_ReadPly1M(benchmark::State& state) {
  const fs::path file = plyFile();
  readSplatPLY(file);  // warm cache
  for (auto _ : state) benchmark::DoNotOptimize(readSplatPLY(file));
  state.counters["MB"] = double(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_ReadPly1M)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HostStableSort1M(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<SortEntry> entries(1'000'000);
  for (std::uint32_t i = 0; i < entries.size(); ++i) entries[i] = {std::uint32_t(rng()), i};
  for (auto _ : state) {
    auto copy = entries;
    std::stable_sort(copy.begin(), copy.end(), [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_HostStableSort1M)->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU time of the whole process (every rasteriser thread included), in milliseconds: the work a
// step costs, which other programs' load does not stretch the way it stretches the wall time.
double processCpuMilliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct GLContext {
  QOffscreenSurface surface;
  QOpenGLContext context;
  GLContext() {
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    context.setFormat(QSurfaceFormat::defaultFormat());
    context.create();
    context.makeCurrent(&surface);
  }
};

// The offscreen context of the sort, draw and pick benchmarks, made current; it lives as long
// as the process (after the application).
void makeOffscreenContextCurrent() {
  static GLContext* gl = new GLContext;
  gl->context.makeCurrent(&gl->surface);
}

// A seeded scene uploaded to a GL renderer in the offscreen context, with its camera.
struct UploadedScene {
  bool contextCurrent = (makeOffscreenContextCurrent(), true);  // before the renderer is made
  GaussianSplatRenderer camera{systemUptimeSeconds};
  SplatGLRenderer renderer;
  explicit UploadedScene(std::int64_t count) {
    const auto& cloud = scene(count);
    camera.setCloud(std::make_shared<GaussianSplatCloud>(cloud), std::nullopt);
    renderer.uploadCloud(cloud, 1);
  }
};

// Sort and draw of a 1M scene at 1280 x 720 with the camera turning a little every frame.
void BM_SortAndDraw(benchmark::State& state, bool draw) {
  UploadedScene uploaded(state.range(0));
  auto& camera = uploaded.camera;
  auto& renderer = uploaded.renderer;
  QOpenGLFramebufferObject fbo(1280, 720);
  fbo.bind();
  auto* f = QOpenGLContext::currentContext()->functions();
  f->glViewport(0, 0, 1280, 720);
  std::uint64_t revision = 0;
  double sortMilliseconds = 0, drawMilliseconds = 0, sortCpu = 0, drawCpu = 0;
  double bestSort = 1e300, bestDraw = 1e300;  // the runs least disturbed by other programs
  for (auto _ : state) {
    camera.beginDrag({0, 0});
    camera.drag(GaussianSplatDragKind::rotate, {4, 0});
    camera.endDrag();
    const Uniforms u = camera.makeUniforms(1280, 720);
    const GaussianSplatSortSignature signature{1, ++revision, 1280, 720};
    f->glFinish();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuMilliseconds();
    renderer.encodeDepthSort(u, camera.cameraBasis().forward, signature);
    f->glFinish();
    const double sortWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sortMilliseconds += sortWall;
    bestSort = std::min(bestSort, sortWall);
    const double cpuSorted = processCpuMilliseconds();
    sortCpu += cpuSorted - cpuStart;
    // The frame draws with the sort just made (its signature is unchanged).
    const auto drawStart = std::chrono::steady_clock::now();
    if (draw) renderer.renderFrame(u, camera.cameraBasis().forward, signature, {});
    f->glFinish();
    const double drawWall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawStart).count();
    drawMilliseconds += drawWall;
    bestDraw = std::min(bestDraw, drawWall);
    drawCpu += processCpuMilliseconds() - cpuSorted;
  }
  fbo.release();
  const double n = double(state.iterations());
  state.counters["sort_ms"] = sortMilliseconds / n;
  state.counters["sort_cpu_ms"] = sortCpu / n;
  state.counters["sort_best_ms"] = bestSort;
  if (draw) {
    state.counters["draw_ms"] = drawMilliseconds / n;
    state.counters["draw_best_ms"] = bestDraw;
    state.counters["draw_cpu_ms"] = drawCpu / n;
  }
}
BENCHMARK_CAPTURE(BM_SortAndDraw, sort, false)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_CAPTURE(BM_SortAndDraw, frame, true)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A double click's pick at the centre of a 1M scene at 1280 x 720 (the sort is already made).
void BM_Pick(benchmark::State& state) {
  UploadedScene uploaded(state.range(0));
  auto& camera = uploaded.camera;
  auto& renderer = uploaded.renderer;
  const Uniforms u = camera.makeUniforms(1280, 720);
  const GaussianSplatSortSignature signature{1, 1, 1280, 720};
  renderer.encodeDepthSort(u, camera.cameraBasis().forward, signature);
  auto* f = QOpenGLContext::currentContext()->functions();
  f->glFinish();
  int hits = 0;
  for (auto _ : state) hits += renderer.pickWorldPosition(u, camera.cameraBasis().forward, signature, 0.5f, 0.5f) ? 1 : 0;
  state.counters["hits"] = hits;
}
BENCHMARK(BM_Pick)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Frames per second in a Qt Quick window with a moving camera (a drag in progress every frame).
void BM_WindowFramesPerSecond(benchmark::State& state) {
  const auto& cloud = scene(state.range(0));
  QQuickWindow window;
  window.resize(1280, 720);
  auto* item = new GaussianSplatViewItem(window.contentItem());
  item->setSize({1280, 720});
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    state.SkipWithError("the window was not exposed");
    return;
  }
  item->setCloud(std::make_shared<GaussianSplatCloud>(cloud), std::nullopt);
  double framesPerSecond = 0, cpuPerFrame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuMilliseconds();
    const auto first = item->frameStats().frames;
    int step = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
      item->camera().beginDrag({0, 0});
      item->camera().drag(GaussianSplatDragKind::rotate, {double(++step % 40), 0});
      item->camera().endDrag();
      item->update();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto frames = item->frameStats().frames - first;
    framesPerSecond = double(frames) / seconds;
    cpuPerFrame = (processCpuMilliseconds() - cpuStart) / double(std::max<std::uint64_t>(frames, 1));
  }
  state.counters["frames_per_s"] = framesPerSecond;
  state.counters["cpu_ms_per_frame"] = cpuPerFrame;
}
BENCHMARK(BM_WindowFramesPerSecond)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QSurfaceFormat format;
  format.setVersion(4, 5);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(fs::temp_directory_path() / ("ot_viewer_bench_" + std::to_string(::getpid()) + ".ply"), ec);
  return 0;
}
