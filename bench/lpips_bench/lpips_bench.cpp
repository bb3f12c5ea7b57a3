// One perceptual distance of a tracked render against a photo, with its backward pass into the
// render, as a training step runs it; generated weights (same cost as the published ones).
#include <benchmark/benchmark.h>

#include <random>

#include "engine/loss/lpips/lpips.h"
#include "engine/loss/lpips/testing/generated_weights.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/nn.h"

namespace {

using namespace vrenna;

// The perceptual benchmarks share one model loaded from generated weights and compare seeded
// random images, with and without a backward pass. Both read their result back as plain numbers in
// every iteration. The convolution benchmark bypasses the model and times single layers on
// constant tensors.
const lpips::LpipsModel& model() {
  static const lpips::LpipsModel m =
      *lpips::load_vgg_record_from(lpips::testing::generated_vgg_record_bytes(1), gpu::Device::shared());
  return m;
}

tensor::Tensor random_image(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(size * size * 3);
  for (float& x : v) x = u(rng);
  // Images are laid out with channels last, unlike the channels-first maps in BM_Conv.
  return tensor::Tensor::from_data(v, {1, size, size, 3});
}

void BM_LpipsForwardBackward(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Only the render is tracked, so the backward pass yields its gradient; the different seeds keep
  // the two images from being identical.
  const tensor::Tensor pred = tensor::track(random_image(size, 1));
  const tensor::Tensor target = random_image(size, 2);
  for (auto _ : state) {
    const auto d = model().forward(pred, target);
    const auto grads = tensor::backward(d);
    benchmark::DoNotOptimize(grads.get(pred)->to_vector<float>());
  }
}
BENCHMARK(BM_LpipsForwardBackward)->Arg(32)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LpipsForwardOnly(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const tensor::Tensor a = random_image(size, 1);
  const tensor::Tensor b = random_image(size, 2);
  for (auto _ : state) benchmark::DoNotOptimize(model().forward(a, b).item());
}
BENCHMARK(BM_LpipsForwardOnly)->Arg(32)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 3x3 convolution of VGG's shapes: in channels, out channels, map size.
void BM_Conv(benchmark::State& state) {
  const auto c = static_cast<std::size_t>(state.range(0)), o = static_cast<std::size_t>(state.range(1)),
             s = static_cast<std::size_t>(state.range(2));
  auto x = tensor::Tensor::full({1, c, s, s}, 0.5);
  // Filters are prepared once before the loop, so their preparation stays out of the timing.
  auto w = tensor::nn::prepare_filters(tensor::Tensor::full({o, c, 3, 3}, 0.01));
  auto b = tensor::Tensor::zeros({o});
  for (auto _ : state) {
    benchmark::DoNotOptimize(tensor::nn::conv2d(x, w, b, 1));
    // The output is never read back here, so finish() waits for the device's work inside the timed
    // iteration.
    gpu::Device::shared()->finish();
  }
  // Counts a multiply and an add per weight at each of s x s output positions. For {64, 64, 512}
  // that is 2 * 64 * 64 * 9 * 512 * 512, about 19.3 billion operations per iteration; the flag
  // scales this by the iterations and divides by the elapsed time.
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * static_cast<double>(o * c * 9 * s * s),
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Conv)
    ->Args({64, 64, 512})
    ->Args({128, 128, 256})
    ->Args({256, 256, 128})
    ->Args({512, 512, 64})
    ->Args({512, 512, 32})
    ->Args({64, 64, 32})
    ->Args({512, 512, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
