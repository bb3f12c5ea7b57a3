// Forward rendering of 100k splats at SH degree 3: the whole render at 512x512 and 1920x1080
// (default and bounded variants), the rasterize kernel alone beside a plain OpenMP loop doing the
// same per-pixel blend over the same tile-sorted lists, and kernel build time per camera model,
// cold (PoCL's disk cache off) and cached.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/environment.h"
#include "engine/gpu/device.h"
#include "engine/gpu/kernel.h"
#include "engine/render/render.h"
#include "engine/tensor/tensor.h"

namespace {

using vrenna::render::Camera;
using vrenna::render::RenderOutput;
using vrenna::render::SplatRenderMode;
using vrenna::render::SplatRenderPass;
using vrenna::tensor::Tensor;

struct Scene {
  Tensor transforms, sh, raw;
};

// 100k splats spread through the view of a camera at the origin looking along +z, a few pixels
// to a few tens of pixels wide at 1080p, like a trained scene seen from one of its views.
const Scene& scene() {
  static const Scene s = [] {
    const size_t n = 100'000, k = 16;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> t, sh, raw;
    for (size_t i = 0; i < n; ++i) {
      const float z = 2.0f + 8.0f * u(rng);
      t.insert(t.end(), {(u(rng) - 0.5f) * 1.3f * z, (u(rng) - 0.5f) * 0.8f * z, z});
      t.insert(t.end(), {u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
      for (int a = 0; a < 3; ++a) t.push_back(std::log(0.005f + 0.03f * u(rng)));
      for (size_t c = 0; c < 3 * k; ++c) sh.push_back(c < 3 ? u(rng) * 2 - 0.5f : (u(rng) - 0.5f) * 0.2f);
      raw.push_back(u(rng) * 5 - 1);
    }
    return Scene{Tensor::from_data(t, {n, 10}), Tensor::from_data(sh, {n, k, 3}), Tensor::from_data(raw, {n})};
  }();
  return s;
}

const Camera kCamera{.fov_x = 1.2, .fov_y = 0.75};

// CPU seconds of the whole process (PoCL's and OpenMP's worker threads included). On a shared,
// busy machine wall time says little; CPU time divided by the cores is what an idle machine
// would take.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void set_cpu_counter(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_ms"] = 1e3 * cpu_seconds / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_core"] =
      1e3 * cpu_seconds / static_cast<double>(state.iterations()) / std::thread::hardware_concurrency();
}

RenderOutput render(uint32_t w, uint32_t h, SplatRenderPass pass = SplatRenderPass::Forward,
                    const Camera& cam = kCamera) {
  const Scene& s = scene();
  return vrenna::render::render_forward(s.transforms, s.sh, s.raw, cam, {w, h}, {0, 0, 0}, SplatRenderMode::Default,
                                        pass);
}

vrenna::core::EnvSnapshot::Variables variant_env(int64_t bounded) {
  if (bounded == 0) return {};
  return {{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "1"}};
}

// args: width, height, bounded (0/1)
void BM_ForwardRender(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  vrenna::core::ScopedEnvSnapshot env{vrenna::core::EnvSnapshot(variant_env(state.range(2)))};
  auto device = vrenna::gpu::Device::shared();
  render(w, h);  // builds the programs
  device->finish();
  uint32_t visible = 0, isect = 0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    auto out = render(w, h);
    device->finish();
    visible = out.aux.num_visible;
    isect = out.aux.num_intersections;
  }
  set_cpu_counter(state, process_cpu_seconds() - cpu0);
  state.counters["visible"] = visible;
  state.counters["intersections"] = isect;
}

// The tile lists of one render read back to the host, and what the OpenMP loop needs of them.
struct HostLists {
  uint32_t w = 0, h = 0, tile_bw = 0;
  std::vector<float> projected;
  std::vector<uint32_t> cids, offsets;
};

HostLists host_lists(uint32_t w, uint32_t h) {
  const auto out = render(w, h);
  return {w, h, out.aux.project_uniforms.tile_bounds[0], out.aux.projected_splats.to_vector<float>(),
          out.aux.compact_gid_from_isect.to_vector<uint32_t>(), out.aux.tile_offsets.to_vector<uint32_t>()};
}

// The rasterizer's per-pixel blend as plain C++: one tile per OpenMP task, pixels in order.
uint64_t openmp_blend(const HostLists& l, std::vector<uint32_t>& image) {
  const int tiles = static_cast<int>(l.offsets.size() / 2);
  uint64_t blends = 0;
#pragma omp parallel for schedule(dynamic, 4) reduction(+ : blends)
  for (int tile = 0; tile < tiles; ++tile) {
    const uint32_t start = l.offsets[2 * tile], end = l.offsets[2 * tile + 1];
    const uint32_t tx = tile % l.tile_bw, ty = tile / l.tile_bw;
    for (uint32_t py = 16 * ty; py < std::min(16 * ty + 16, l.h); ++py) {
      for (uint32_t px = 16 * tx; px < std::min(16 * tx + 16, l.w); ++px) {
        const float cx = px + 0.5f, cy = py + 0.5f;
        float t = 1.0f, r = 0, g = 0, b = 0;
        for (uint32_t i = start; i < end; ++i) {
          const float* s = &l.projected[9 * size_t{l.cids[i]}];
          const float dx = cx - s[0], dy = cy - s[1];
          const float sigma = 0.5f * (s[2] * dx * dx + s[4] * dy * dy) + s[3] * dx * dy;
          const float alpha = std::min(0.999f, s[5] * std::exp(-sigma));
          if (sigma < 0 || alpha < 1.0f / 255) continue;
          const float next = t * (1 - alpha);
          if (next <= 1e-4f) break;
          const float v = alpha * t;
          r += std::max(s[6], 0.0f) * v;
          g += std::max(s[7], 0.0f) * v;
          b += std::max(s[8], 0.0f) * v;
          t = next;
          ++blends;
        }
        const auto to8 = [](float c) { return static_cast<uint32_t>(std::clamp(c * 255.0f, 0.0f, 255.0f)); };
        image[size_t{py} * l.w + px] = to8(r) | to8(g) << 8 | to8(b) << 16 | to8(1 - t) << 24;
      }
    }
  }
  return blends;
}

void BM_OpenMPBlendLoop(benchmark::State& state) {
  const auto l = host_lists(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint32_t> image(size_t{l.w} * l.h);
  uint64_t blends = 0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) blends = openmp_blend(l, image);
  set_cpu_counter(state, process_cpu_seconds() - cpu0);
  state.counters["blends/s"] = benchmark::Counter(static_cast<double>(blends), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = omp_get_max_threads();
}

// The rasterize kernel's own GPU time, from the render's GPU phase timings.
void BM_RasterizeKernel(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const auto l = host_lists(w, h);
  std::vector<uint32_t> image(size_t{w} * h);
  const uint64_t blends = openmp_blend(l, image);
  vrenna::render::set_render_profiling(true, true);
  for (auto _ : state) {
    const auto out = render(w, h);
    for (const auto& t : out.aux.timings)
      if (t.name == "gpu.render.rasterize") state.SetIterationTime(std::chrono::duration<double>(t.duration).count());
  }
  vrenna::render::set_render_profiling(false, false);
  state.counters["blends/s"] = benchmark::Counter(static_cast<double>(blends), benchmark::Counter::kIsIterationInvariantRate);
}

// Build time of the render programs per camera model: the first render of a model builds its
// programs (cold, with PoCL's disk cache off), the second finds them in the process cache.
void report_kernel_builds() {
  using namespace vrenna::render;
  const std::pair<const char*, CameraModel> models[] = {
      {"pinhole", CameraModel::pinhole()},
      {"kannala-brandt4", KannalaBrandt4Params{.k1 = 0.01f}},
      {"radial-tangential8", RadialTangential8Params{.k1 = 0.01f, .p1 = 0.001f}},
      {"thin-prism-fisheye", ThinPrismFisheyeParams{.kb4 = {.k1 = 0.01f}, .sx1 = 0.001f}}};
  auto& cache = vrenna::gpu::Device::shared()->kernels();
  std::printf("%-20s %14s %14s %16s\n", "camera model", "cold render ms", "of it build ms", "cached render ms");
  for (const auto& [name, model] : models) {
    Camera cam = kCamera;
    cam.model = model;
    double ms[2];
    const auto build_before = cache.stats().compile_time;
    for (double& m : ms) {
      const auto t0 = std::chrono::steady_clock::now();
      render(64, 64, SplatRenderPass::Forward, cam);
      vrenna::gpu::Device::shared()->finish();
      m = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double build = std::chrono::duration<double, std::milli>(cache.stats().compile_time - build_before).count();
    std::printf("%-20s %14.1f %14.1f %16.1f\n", name, ms[0], build, ms[1]);
  }
  std::fflush(stdout);
}

// Host and GPU time of each phase of one render, for seeing where the time goes.
void report_phases(uint32_t w, uint32_t h, int64_t bounded) {
  vrenna::core::ScopedEnvSnapshot env{vrenna::core::EnvSnapshot(variant_env(bounded))};
  render(w, h);
  vrenna::gpu::Device::shared()->finish();
  vrenna::render::set_render_profiling(true, true);
  const auto out = render(w, h);
  vrenna::render::set_render_profiling(false, false);
  std::printf("phases of one %ux%u render (%s):\n", w, h, bounded ? "bounded" : "default");
  for (const auto& t : out.aux.timings)
    std::printf("  %-34s %9.2f ms\n", std::string(t.name).c_str(),
                std::chrono::duration<double, std::milli>(t.duration).count());
  std::fflush(stdout);
}

}  // namespace

BENCHMARK(BM_ForwardRender)->Args({512, 512, 0})->Args({512, 512, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterizeKernel)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenMPBlendLoop)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Cold builds must not come from PoCL's disk cache (unless asked to keep it).
  if (std::getenv("RENDER_BENCH_KEEP_POCL_CACHE") == nullptr) setenv("POCL_KERNEL_CACHE", "0", 1);
  benchmark::Initialize(&argc, argv);
  scene();
  report_kernel_builds();
  report_phases(1920, 1080, 0);
  report_phases(1920, 1080, 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
