// Training figures: one training step (render, loss, backward, Adam, noise) with 100k splats at
// SH degree 3 at 512 x 512, and one refine pass at 1M splats. Peak resident memory is reported
// beside each figure (VmHWM of this process).

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

#include "engine/loss/image_loss.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "engine/train/refine.h"
#include "engine/train/splat_init.h"
#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

// Finds the VmHWM line of the process status and converts its kB figure to MiB, so 2097152 kB
// gives 2048. std::stod skips the leading blanks and stops at the unit. The mark belongs to the
// whole process and covers benchmarks that ran earlier, so filter to one benchmark for its own
// peak. Without a readable line the result is 0.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

render::Camera front_camera() {
  render::Camera c;
  c.fov_x = 0.9;
  c.fov_y = 0.9;
  return c;
}

// Builds n splats with k SH coefficients per colour channel: 16 for degree 3, 1 for degree 0. One
// seeded generator feeds every field, so the order of the draws is part of the scene, and adding
// or moving one changes all later values.
render::Splats make_splats(std::size_t n, std::size_t k, std::uint64_t seed) {
  const auto rng = seeded_random(seed);
  std::vector<float> means, rot, scales, sh, opac;
  for (std::size_t i = 0; i < n; ++i) {
    means.insert(means.end(), {uniform_range(rng, -1.2f, 1.2f), uniform_range(rng, -1.2f, 1.2f),
                               uniform_range(rng, 2.0f, 4.0f)});
    rot.insert(rot.end(), {1, 0, 0, 0});
    // Scales are passed as logarithms, here about -6.2 to -3.9, and one value serves all three
    // axes.
    const float s = std::log(uniform_range(rng, 0.002f, 0.02f));
    scales.insert(scales.end(), {s, s, s});
    // The first three values are the constant term of the three channels and take the full range;
    // the higher terms are kept to a twentieth of it. With k = 1 only the constant term exists.
    for (std::size_t j = 0; j < k * 3; ++j) sh.push_back(j < 3 ? uniform_range(rng, -1, 1) : 0.05f * uniform_range(rng, -1, 1));
    opac.push_back(uniform_range(rng, -3, 3));
  }
  return render::Splats::from_host_data(means, rot, scales, sh, opac, render::SplatRenderMode::Default);
}

// Makes a gradient image with one 32-bit word per pixel: x in the lowest byte, y in the next, then
// 96 and 255. Coordinates wrap at 256, so pixel (300, 2) is 0xff60022c and a 512-pixel image
// repeats the pattern twice along each axis.
std::shared_ptr<dataset::PackedImage> photo(std::uint32_t size) {
  auto p = std::make_shared<dataset::PackedImage>();
  p->width = p->height = size;
  p->data.resize(std::size_t{size} * size);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) p->data[y * size + x] = (x & 255) | ((y & 255) << 8) | (96u << 16) | (255u << 24);
  return p;
}

void BM_TrainStep100kSh3At512(benchmark::State& state) {
  auto splats = make_splats(100000, 16, 1);
  // The bounds are taken here, while splats still holds the scene; the first step moves it away.
  auto trainer = *SplatTrainer::create(TrainConfig{}, gpu::Device::shared(), splat_set_bounds(splats, 0.8f));
  trainer.set_noise_random(seeded_random(2));
  const dataset::SceneBatch batch{.image = photo(512), .camera = front_camera()};
  for (int i = 0; i < 2; ++i) {  // warm the kernel cache and the optimizer records
    auto [next, st] = trainer.step(batch, std::move(splats));
    splats = std::move(next);
    benchmark::DoNotOptimize(st.loss.item());
  }
  for (auto _ : state) {
    // A step consumes the splats and returns the updated set, which must be stored before the next
    // call. The loop therefore continues one training run instead of repeating the same step.
    auto [next, st] = trainer.step(batch, std::move(splats));
    splats = std::move(next);
    benchmark::DoNotOptimize(st.loss.item());  // waits for the device
  }
  // Read before the profiled step below, so that step cannot raise the reported peak.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  // One more step with phase timings, so the figure can be read phase by phase.
  set_gpu_timestamp_profiling(trainer, true);
  auto [next, st] = trainer.step(batch, std::move(splats));
  benchmark::DoNotOptimize(st.loss.item());
  set_gpu_timestamp_profiling(trainer, false);
  for (const auto& [name, seconds] : st.phase_timings) {
    // Keeps the phases under the train. prefix, drops those six characters and turns seconds into
    // milliseconds: train.loss at 0.003 would become loss_ms = 3.
    if (name.rfind("train.", 0) == 0) state.counters[name.substr(6) + "_ms"] = seconds * 1000.0;
  }
}
BENCHMARK(BM_TrainStep100kSh3At512)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// The image loss of a training step (value and gradient) at 512 x 512, scoring the colour channels
// of a four-channel render.
void BM_ImageLossMean512(benchmark::State& state) {
  const std::uint32_t size = 512;
  const auto rng = seeded_random(6);
  std::vector<float> img(std::size_t{size} * size * 4);
  for (auto& v : img) v = uniform_unit(rng);
  // The target holds one packed word per pixel, hence two dimensions, while the prediction has
  // four floats per pixel.
  const auto gt = tensor::Tensor::from_data(photo(size)->data, {size, size});
  const auto pred = tensor::track(tensor::Tensor::from_data(img, {size, size, 4}));
  // SSIM grows as the images agree, so its negative weight makes a better match lower the loss.
  const loss::ImageLossConfig cfg{.l1_weight = 0.8f, .ssim_weight = -0.2f};
  for (auto _ : state) {
    // The fourth channel has weight zero, and the three colours share the rest equally.
    const auto total = loss::image_loss_mean(pred, gt, cfg, {1.0f / 3, 1.0f / 3, 1.0f / 3, 0.0f});
    const auto grads = tensor::backward(total);
    benchmark::DoNotOptimize(grads.get(pred)->to_vector<float>().size());  // waits for the device
  }
}
BENCHMARK(BM_ImageLossMean512)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One Adam update of the SH coefficients of 100k splats at degree 3 (the largest parameter).
void BM_AdamShCoeffs100k(benchmark::State& state) {
  const std::size_t n = 100000, k = 16;
  const auto rng = seeded_random(8);
  std::vector<float> g(n * k * 3);
  for (auto& v : g) v = uniform_range(rng, -1e-3f, 1e-3f);
  tensor::Param param(tensor::Tensor::zeros({n, k, 3}));
  const auto grad = tensor::Tensor::from_data(g, {n, k, 3});
  ScaledAdam adam;
  // The record must be in place before the first step. Its factors have shape {1, k, 1}: one per
  // coefficient, shared by all splats and channels.
  adam.set_record(param.id(), ScaledAdamState{.lr_factor = tensor::Tensor::from_data(sh_lr_factors(k, 20.0f), {1, k, 1}),
                                              .reduce_second_moment = true});
  for (auto _ : state) {
    // The parameter and its optimizer record persist across iterations, so these are successive
    // updates with one constant gradient.
    adam.step(param, grad, 2.5e-3);
    benchmark::DoNotOptimize(param.value().buffer().download<float>(1, 0)[0]);  // waits for the device
  }
}
BENCHMARK(BM_AdamShCoeffs100k)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_RefinePass1M(benchmark::State& state) {
  const std::size_t n = 1000000;
  TrainConfig cfg;
  cfg.max_splats = 1200000;
  cfg.total_train_iters = 30000;
  // Serves only to compute the bounds. The loop rebuilds its splats with the same arguments, so
  // the bounds fit them.
  const auto base = make_splats(n, 1, 3);
  auto trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), splat_set_bounds(base, 0.8f));
  trainer.set_sampling_random(seeded_random(4));
  const auto rng = seeded_random(5);
  std::vector<float> w(n), vis(n), ext(n);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = uniform_range(rng, 0.0f, 0.005f);
    vis[i] = uniform_unit(rng) < 0.8f ? 1.0f : 0.0f;
    ext[i] = uniform_range(rng, 0.0f, 0.6f);
  }
  const auto wt = tensor::Tensor::from_vector(w), vt = tensor::Tensor::from_vector(vis), et = tensor::Tensor::from_vector(ext);
  for (auto _ : state) {
    state.PauseTiming();
    // Refinement consumes the splats and may change their number, so each iteration starts from a
    // fresh set with a new optimizer and fresh statistics. The order matters: the optimizer has to
    // exist again before a record is added to it, and the accumulator must be sized to n before it
    // gathers the n-element tensors.
    render::Splats splats = make_splats(n, 1, 3);
    trainer.optimizer().reset();
    trainer.ensure_optimizer(splats);
    trainer.optimizer()->set_record(splats.raw_opacities.id(), {});  // a training step would have made it
    trainer.refine_stats() = RefineAccumulator::zeros(n, gpu::Device::shared());
    trainer.refine_stats()->gather(wt, vt, et);
    state.ResumeTiming();
    auto [out, stats] = refine_splats(trainer, std::move(splats), 1000);
    // Reading the transforms back waits for the device, and the transfer is part of the measured
    // time.
    benchmark::DoNotOptimize(out.transforms.value().to_vector<float>().size());
    // Overwritten on each pass, so the report shows the last iteration's counts.
    state.counters["added"] = stats.num_added;
    state.counters["pruned"] = stats.num_pruned;
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// The count is fixed because setup is untimed: a count derived from measured time alone could
// repeat that costly setup many times.
BENCHMARK(BM_RefinePass1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vrenna::train
BENCHMARK_MAIN();
