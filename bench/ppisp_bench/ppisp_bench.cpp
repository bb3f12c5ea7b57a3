// The photometric ISP as a training step runs it on a four-channel render: the correction alone,
// and the correction with its backward pass into the image and the five parameters. Arguments:
// image width and height.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/loss/photo-isp/ppisp.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace {

using namespace vrenna;

tensor::Tensor random_render(std::size_t w, std::size_t h) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(w * h * 4);
  for (float& x : v) x = u(rng);
  return tensor::Tensor::from_data(v, {h, w, 4});
}

photo_isp::PhotometricIsp isp_with_views() {
  photo_isp::PhotometricIsp isp;
  isp.set_camera_groups(100, std::vector<std::size_t>(100, 0), 1);
  return isp;
}

void BM_PpispForward(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const tensor::Tensor render = random_render(w, h);
  auto isp = isp_with_views();
  tensor::NoGradGuard no_grad;
  isp.apply(render, 3, true, gpu::Device::shared()).to_vector<float>();  // builds the kernel
  for (auto _ : state) {
    const tensor::Tensor out = isp.apply(render, 3, true, gpu::Device::shared());
    benchmark::DoNotOptimize(tensor::slice(out, 0, 0, 1).to_vector<float>());
  }
}
BENCHMARK(BM_PpispForward)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PpispForwardBackward(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const tensor::Tensor render = tensor::track(random_render(w, h));
  const tensor::Tensor v_out = random_render(w, h);
  auto isp = isp_with_views();
  tensor::backward(isp.apply(render, 3, true, gpu::Device::shared()), v_out);  // builds the kernels
  for (auto _ : state) {
    const tensor::Tensor out = isp.apply(render, 3, true, gpu::Device::shared());
    const auto grads = tensor::backward(out, v_out);
    benchmark::DoNotOptimize(grads.get(isp.params()->exposure.id())->to_vector<float>());
  }
}
BENCHMARK(BM_PpispForwardBackward)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The backward kernel with its partial sums, without the autodiff around it.
void BM_PpispBackwardKernel(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const tensor::Tensor render = random_render(w, h);
  const auto p = photo_isp::initial_params(4, 1, gpu::Device::shared());
  const auto run = [&] {
    return photo_isp::ppisp_backward_raw(p.exposure.value(), p.local_exposure.value(), p.vignetting.value(),
                                         p.color.value(), p.crf.value(), render, render, 0, 0, {}, true)
        .partials.to_vector<float>();
  };
  run();  // builds the kernel
  for (auto _ : state) benchmark::DoNotOptimize(run());
}
BENCHMARK(BM_PpispBackwardKernel)->Args({512, 512})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
