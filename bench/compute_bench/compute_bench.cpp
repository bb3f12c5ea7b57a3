// Figures of the OpenCL compute layer on the machine's device (PoCL on a CPU here).
//
//   build/bench/vrenna_compute_bench
//
// Bandwidths count every byte read and written (an add of n floats moves 12n bytes, a copy 8n,
// a sum 4n), so they compare directly with the memcpy lines of the same run: one thread
// (std::memcpy) and all hardware threads (one memcpy per thread over equal slices).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench/common/machine_steal.h"
#include "bench/common/processor_time.h"
#include "vrenna_compute_bench_embedded.h"
#include "engine/gpu/kernel.h"
#include "engine/gpu/timing.h"
#include "engine/tensor/ops.h"

namespace {

using namespace vrenna;

constexpr std::size_t kElements = std::size_t{64} << 20;  // 64 Mi floats, 256 MiB

gpu::KernelSpec bench_spec(std::string_view entry, std::uint32_t salt = 0) {
  gpu::KernelSpec spec{.sources = &compute_bench::kernels::embedded_file,
                       .file = "kernels/bench.cl",
                       .entry = entry,
                       .work_group_size = {64}};
  spec.defines.set("SALT", salt);
  return spec;
}

void EmptyKernelRoundTrip(benchmark::State& state) {
  auto device = gpu::Device::shared();
  gpu::Kernel k = device->kernels().get(bench_spec("empty"));
  gpu::Buffer b = gpu::Buffer::of<std::uint32_t>(device, 1);
  k.launch(gpu::Groups{1}, b);
  device->finish();
  for (auto _ : state) {
    k.launch(gpu::Groups{1}, b);
    device->finish();
  }
  // Seconds per launch, printed with an SI prefix ("117u" is 117 microseconds).
  state.counters["per_launch"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EmptyKernelRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void EmptyKernelQueued(benchmark::State& state) {
  auto device = gpu::Device::shared();
  gpu::Kernel k = device->kernels().get(bench_spec("empty"));
  gpu::Buffer b = gpu::Buffer::of<std::uint32_t>(device, 1);
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) k.launch(gpu::Groups{1}, b);
    device->finish();
  }
  state.counters["per_launch"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EmptyKernelQueued)->UseRealTime()->Unit(benchmark::kMillisecond);

void MemcpySingleThread(benchmark::State& state) {
  std::vector<float> src(kElements, 1.0f), dst(kElements, 0.0f);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kElements * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kElements * 8));
}
BENCHMARK(MemcpySingleThread)->UseRealTime()->Unit(benchmark::kMillisecond);

void MemcpyAllThreads(benchmark::State& state) {
  std::vector<float> src(kElements, 1.0f), dst(kElements, 0.0f);
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t slice = (kElements + threads - 1) / threads;
  for (auto _ : state) {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        std::size_t begin = std::min(kElements, t * slice), end = std::min(kElements, begin + slice);
        std::memcpy(dst.data() + begin, src.data() + begin, (end - begin) * sizeof(float));
      });
    workers.clear();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kElements * 8));
}
BENCHMARK(MemcpyAllThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

void DeviceBufferCopy(benchmark::State& state) {
  auto device = gpu::Device::shared();
  auto a = gpu::Buffer::of<float>(device, kElements), b = gpu::Buffer::of<float>(device, kElements);
  a.fill(1.0f, 0, kElements);
  device->finish();
  for (auto _ : state) {
    b.copy_from(a, kElements * sizeof(float));
    device->finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kElements * 8));
}
BENCHMARK(DeviceBufferCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

void ElementwiseAddF32(benchmark::State& state) {
  auto a = tensor::Tensor::full({kElements}, 1.5), b = tensor::Tensor::full({kElements}, 2.0);
  tensor::add(a, b).device()->finish();  // builds the program
  for (auto _ : state) {
    tensor::Tensor c = tensor::add(a, b);
    c.device()->finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kElements * 12));
}
BENCHMARK(ElementwiseAddF32)->UseRealTime()->Unit(benchmark::kMillisecond);

void SumReductionF32(benchmark::State& state) {
  auto a = tensor::Tensor::full({kElements}, 0.5);
  float expected = 0.5f * static_cast<float>(kElements);
  if (tensor::sum(a).item() != expected) state.SkipWithError("wrong sum");
  for (auto _ : state) {
    tensor::Tensor s = tensor::sum(a);
    s.device()->finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kElements * 4));
}
BENCHMARK(SumReductionF32)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ceiling of the device's parallelism on this machine: queued dispatches of 256 work-groups of
// equal work (arg: steps per invocation, so the work per dispatch), the cores they keep busy (the
// process's processor time over the wall time) and the share of the processors' time a virtual
// machine's host took meanwhile. Short dispatches show the cost of waking the device's threads.
void EvenWorkCoresBusy(benchmark::State& state) {
  auto device = gpu::Device::shared();
  gpu::Kernel k = device->kernels().get(bench_spec("even_work"));
  gpu::Buffer out = gpu::Buffer::of<float>(device, 1);
  const auto steps = static_cast<std::uint32_t>(state.range(0));
  k.launch(gpu::Groups{256}, out, steps);
  device->finish();
  constexpr int kBatch = 20;
  double processor = 0.0, wall = 0.0;
  const auto ticks_start = ot::bench::readProcessorTicks();
  for (auto _ : state) {
    const double cpu_start = ot::bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) k.launch(gpu::Groups{256}, out, steps);
    device->finish();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    processor += ot::bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  }
  state.counters["per_dispatch_us"] = wall * 1e6 / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["work_per_dispatch_us"] = processor * 1e6 / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["cores_busy"] = wall > 0.0 ? processor / wall : 0.0;
  state.counters["host_steal_pct"] = ot::bench::stealPercent(ticks_start, ot::bench::readProcessorTicks());
}
BENCHMARK(EvenWorkCoresBusy)->Arg(200)->Arg(1000)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A program no cache has seen: build plus the first dispatch, which is where PoCL compiles the
// work-group function.
void KernelBuildCold(benchmark::State& state) {
  auto device = gpu::Device::shared();
  gpu::Buffer data = gpu::Buffer::of<float>(device, 64);
  std::uint32_t salt = static_cast<std::uint32_t>(std::random_device{}()) | 1u;
  for (auto _ : state) {
    gpu::Kernel k = device->kernels().get(bench_spec("salted", salt++));
    k.launch(gpu::Groups{1}, data, 64u);
    device->finish();
  }
}
BENCHMARK(KernelBuildCold)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same source in a fresh device: our cache is empty, PoCL's disk cache has the program.
void KernelBuildDriverCached(benchmark::State& state) {
  {
    auto warm = gpu::Device::create().value();
    gpu::Buffer data = gpu::Buffer::of<float>(warm, 64);
    warm->kernels().get(bench_spec("salted", 2)).launch(gpu::Groups{1}, data, 64u);
    warm->finish();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto device = gpu::Device::create().value();
    gpu::Buffer data = gpu::Buffer::of<float>(device, 64);
    state.ResumeTiming();
    gpu::Kernel k = device->kernels().get(bench_spec("salted", 2));
    k.launch(gpu::Groups{1}, data, 64u);
    device->finish();
  }
}
BENCHMARK(KernelBuildDriverCached)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A program this process has built: the in-memory lookup every launch makes.
void KernelLookupCached(benchmark::State& state) {
  auto device = gpu::Device::shared();
  gpu::KernelSpec spec = bench_spec("salted", 3);
  device->kernels().get(spec);
  for (auto _ : state) benchmark::DoNotOptimize(device->kernels().get(spec));
}
BENCHMARK(KernelLookupCached)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
