// The backward render of 100k splats at 512x512 and 1920x1080 beside the forward render of the
// same scene (the goal: backward at most 3x forward), the whole forward + backward step, and the
// image loss forward + backward at 1920x1080 with three channels.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/environment.h"
#include "engine/gpu/device.h"
#include "engine/gpu/timing.h"
#include "engine/loss/image_loss.h"
#include "engine/render-bwd/render_bwd.h"
#include "engine/render/render.h"
#include "engine/tensor/tensor.h"

namespace {

using vrenna::render::Camera;
using vrenna::render::RenderOutput;
using vrenna::render::SplatRenderMode;
using vrenna::render::SplatRenderPass;
using vrenna::tensor::Tensor;
using Clock = std::chrono::steady_clock;

struct Scene {
  Tensor transforms, sh, raw;
};

// n splats at SH degree 3 filling the view of a camera at the origin looking along +z, with
// scales from min_scale to min_scale + scale_span.
Scene make_scene(size_t n, float min_scale, float scale_span, uint32_t seed) {
  const size_t k = 16;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> t, sh, raw;
  for (size_t i = 0; i < n; ++i) {
    const float z = 2.0f + 8.0f * u(rng);
    t.insert(t.end(), {(u(rng) - 0.5f) * 1.3f * z, (u(rng) - 0.5f) * 0.8f * z, z, u(rng) - 0.5f, u(rng) - 0.5f,
                       u(rng) - 0.5f, u(rng) - 0.5f});
    for (int a = 0; a < 3; ++a) t.push_back(std::log(min_scale + scale_span * u(rng)));
    for (size_t c = 0; c < 3 * k; ++c) sh.push_back(c < 3 ? u(rng) * 2 - 0.5f : (u(rng) - 0.5f) * 0.2f);
    raw.push_back(u(rng) * 5 - 1);
  }
  return Scene{Tensor::from_data(t, {n, 10}), Tensor::from_data(sh, {n, k, 3}), Tensor::from_data(raw, {n})};
}

// 100k small splats.
const Scene& scene() {
  static const Scene s = make_scene(100'000, 0.005f, 0.03f, 2);
  return s;
}

// 30k splats of a few to a few tens of pixels at 320x240, like an early training run of a scene
// started from a sparse point cloud.
const Scene& coarse_scene() {
  static const Scene s = make_scene(30'000, 0.02f, 0.12f, 4);
  return s;
}

const Camera kCamera{.fov_x = 1.2, .fov_y = 0.75};

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

RenderOutput forward(uint32_t w, uint32_t h, const Scene& s = scene()) {
  return vrenna::render::render_forward(s.transforms, s.sh, s.raw, kCamera, {w, h}, {0, 0, 0},
                                        SplatRenderMode::Default, SplatRenderPass::Backward);
}

void backward(const RenderOutput& f, const Tensor& v_output, uint32_t w, uint32_t h, const Scene& s = scene()) {
  const Tensor v_splats = vrenna::render_bwd::launch_rasterize_backwards(
      f.image, f.aux.projected_splats, f.aux.compact_gid_from_isect, f.aux.tile_offsets, {0, 0, 0}, w, h, v_output,
      false);
  vrenna::render_bwd::launch_project_backwards(s.transforms, s.sh, s.raw, f.aux.global_from_compact_gid,
                                               f.aux.project_uniforms, false, v_splats);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Forward and backward of the same scene, timed separately on every iteration; the counters
// give the mean of each and their ratio.
void BM_RenderForwardAndBackward(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  auto device = vrenna::gpu::Device::shared();
  const Tensor v_output = Tensor::full({h, w, 4}, 1e-3);
  {  // warm the kernels
    const auto f = forward(w, h);
    backward(f, v_output, w, h);
    device->finish();
  }
  double fwd_ms = 0, bwd_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const auto f = forward(w, h);
    device->finish();
    fwd_ms += ms_since(t0);
    t0 = Clock::now();
    backward(f, v_output, w, h);
    device->finish();
    bwd_ms += ms_since(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["forward_ms"] = fwd_ms / n;
  state.counters["backward_ms"] = bwd_ms / n;
  state.counters["backward_over_forward"] = bwd_ms / fwd_ms;
}
BENCHMARK(BM_RenderForwardAndBackward)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImageLossForwardBackward(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  auto device = vrenna::gpu::Device::shared();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> pred(size_t(3) * w * h);
  for (float& v : pred) v = u(rng);
  std::vector<uint32_t> gt(size_t(w) * h);
  for (uint32_t& p : gt) p = static_cast<uint32_t>(rng());
  const Tensor pred_t = Tensor::from_data(pred, {3, h, w});
  const Tensor gt_t = Tensor::from_data(gt, {h, w});
  const Tensor seed = Tensor::full({3, h, w}, 1.0);
  const vrenna::loss::ImageLossConfig cfg{.l1_weight = 0.8f, .ssim_weight = -0.2f};
  vrenna::loss::image_loss_backward_launch(pred_t, gt_t, vrenna::loss::image_loss_launch(pred_t, gt_t, cfg), cfg);
  device->finish();
  for (auto _ : state) {
    const Tensor map = vrenna::loss::image_loss_launch(pred_t, gt_t, cfg);
    const Tensor grad = vrenna::loss::image_loss_backward_launch(pred_t, gt_t, seed, cfg);
    device->finish();
    benchmark::DoNotOptimize(map);
    benchmark::DoNotOptimize(grad);
  }
}
BENCHMARK(BM_ImageLossForwardBackward)->Unit(benchmark::kMillisecond)->UseRealTime();

// Device time of every render kernel phase (forward phases from the render's own GPU timings,
// the two backward kernels each between queue marks): the least of a few runs after a warm-up,
// which on a shared machine is the figure least disturbed by other work.
void report_kernel_times(uint32_t w, uint32_t h, const Scene& s) {
  auto device = vrenna::gpu::Device::shared();
  const Tensor v_output = Tensor::full({h, w, 4}, 1e-3);
  constexpr int kRuns = 9;
  std::vector<std::pair<std::string, double>> ms;
  const auto add = [&](std::string_view name, std::chrono::nanoseconds d) {
    auto it = std::find_if(ms.begin(), ms.end(), [&](const auto& e) { return e.first == name; });
    const double t = std::chrono::duration<double, std::milli>(d).count();
    if (it == ms.end()) it = ms.insert(ms.end(), {std::string(name), t});
    it->second = std::min(it->second, t);
  };
  uint32_t visible = 0, isect = 0;
  // CPU time of the whole process (the device's worker threads included) per pass, summed over
  // the runs: what the work costs whatever else the machine is doing.
  double cpu_forward = 0, cpu_raster = 0, cpu_project = 0;
  for (int run = -1; run < kRuns; ++run) {
    double cpu0 = process_cpu_seconds();
    vrenna::render::set_render_profiling(run >= 0, true);
    const auto f = forward(w, h, s);
    vrenna::render::set_render_profiling(false, false);
    device->finish();
    if (run >= 0) cpu_forward += process_cpu_seconds() - cpu0;
    cpu0 = process_cpu_seconds();
    visible = f.aux.num_visible;
    isect = f.aux.num_intersections;
    vrenna::gpu::GpuTimer raster(*device);
    const Tensor v_splats = vrenna::render_bwd::launch_rasterize_backwards(
        f.image, f.aux.projected_splats, f.aux.compact_gid_from_isect, f.aux.tile_offsets, {0, 0, 0}, w, h, v_output,
        false);
    const auto raster_time = raster.stop();
    if (run >= 0) cpu_raster += process_cpu_seconds() - cpu0;
    cpu0 = process_cpu_seconds();
    vrenna::gpu::GpuTimer project(*device);
    vrenna::render_bwd::launch_project_backwards(s.transforms, s.sh, s.raw, f.aux.global_from_compact_gid,
                                                 f.aux.project_uniforms, false, v_splats);
    const auto project_time = project.stop();
    if (run < 0) continue;
    cpu_project += process_cpu_seconds() - cpu0;
    for (const auto& t : f.aux.timings)
      // The projection of all splats has no GPU phase of its own; the count read-back right
      // after it waits for it.
      if (t.name.starts_with("gpu.") || t.name == "render.count_readback" || t.name == "render.total")
        add(t.name, t.duration);
    add("gpu.backward.rasterize_backwards", raster_time);
    add("gpu.backward.project_backwards", project_time);
  }
  std::printf("render kernels at %ux%u, %zu splats (%u visible, %u intersections), least of %d:\n", w, h,
              s.transforms.dim(0), visible, isect, kRuns);
  {
    // How evenly the tiles share the work: one invocation rasterizes one tile.
    vrenna::core::ScopedEnvSnapshot env{
        vrenna::core::EnvSnapshot(vrenna::core::EnvSnapshot::Variables{{"ORVALE_VRENNA_PROFILE_TILE_OCCUPANCY", "1"}})};
    const auto occupancy = *forward(w, h, s).aux.tile_occupancy;
    std::printf("  tiles with splats %u, splats per tile: median %u, p90 %u, p99 %u, max %u\n",
                occupancy.active_tiles, occupancy.p50.value_or(0), occupancy.p90.value_or(0),
                occupancy.p99.value_or(0), occupancy.max.value_or(0));
  }
  for (const auto& [name, t] : ms) std::printf("  %-36s %9.2f ms\n", name.c_str(), t);
  std::printf("  CPU time per run: forward %.1f ms, rasterize backward %.1f ms, project backward %.1f ms\n",
              1e3 * cpu_forward / kRuns, 1e3 * cpu_raster / kRuns, 1e3 * cpu_project / kRuns);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  report_kernel_times(512, 512, scene());
  report_kernel_times(320, 240, scene());
  report_kernel_times(320, 240, coarse_scene());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
