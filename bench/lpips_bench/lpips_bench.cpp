// One perceptual distance of a tracked render against a photo, with its backward pass into the
// render, as a training step runs it; generated weights (same cost as the published ones).
#include <benchmark/benchmark.h>

#include <random>

#include "engine/loss/lpips/lpips.h"
#include "engine/loss/lpips/testing/generated_weights.h"
#include "engine/tensor/autodiff.h"

namespace {

using namespace vrenna;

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
  return tensor::Tensor::from_data(v, {1, size, size, 3});
}

void BM_LpipsForwardBackward(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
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

}  // namespace

BENCHMARK_MAIN();
