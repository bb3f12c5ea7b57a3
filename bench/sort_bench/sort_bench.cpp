// GPU radix argsort and prefix sum against their host counterparts on the same data, in one run:
// std::stable_sort of the same (key, value) pairs, and std::inclusive_scan of the same counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "engine/gpu/buffer.h"
#include "engine/gpu/device.h"
#include "engine/sort/radix_sort.h"

namespace {

using vrenna::sort::DeviceArray;

// The generator's seed is fixed, so the GPU and host benchmarks sort identical keys for the same
// arguments. Keys keep only their low bits: 13 bits gives the mask 0x1fff, so keys from 0 to 8191.
// Shifting a 32-bit 1 by 32 is undefined, hence the separate full mask.
std::vector<uint32_t> random_keys(int64_t n, uint32_t bits) {
  std::mt19937 rng(42);
  const uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  for (auto& k : keys) k = rng() & mask;
  return keys;
}

// Each value is its pair's starting position, so after the sort the values are the permutation
// that orders the keys.
std::vector<uint32_t> indices(int64_t n) {
  std::vector<uint32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// The library multiplies items by the iteration count and divides by the measured time, so items
// is one iteration's work, already scaled to the unit in the name. For 1 << 20 pairs that is
// 1.048576, and 2 ms per iteration reads as about 524 Mkeys/s.
void set_rate(benchmark::State& state, double items, const char* name) {
  state.counters[name] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate);
}

// args: number of pairs, key bits
void BM_GpuRadixArgsort(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto bits = static_cast<uint32_t>(state.range(1));
  auto device = vrenna::gpu::Device::shared();
  // The sort only reads its inputs, so the same device arrays serve every iteration.
  const DeviceArray keys{vrenna::gpu::Buffer::from(device, random_keys(n, bits)),
                         static_cast<uint64_t>(n)};
  const DeviceArray values{vrenna::gpu::Buffer::from(device, indices(n)),
                           static_cast<uint64_t>(n)};
  (void)vrenna::sort::radix_argsort(keys, values, bits);  // compiles the kernels
  // Drains the warm-up sort, which would otherwise run into the first timed iteration.
  device->finish();
  for (auto _ : state) {
    auto sorted = vrenna::sort::radix_argsort(keys, values, bits);
    // Inside the timed loop, so the figure covers the sort's execution and not just its
    // submission.
    device->finish();
    benchmark::DoNotOptimize(sorted.keys.buffer.handle());
  }
  set_rate(state, static_cast<double>(n) / 1e6, "Mkeys/s");
}

void BM_HostStableSort(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto bits = static_cast<uint32_t>(state.range(1));
  const auto keys = random_keys(n, bits);
  std::vector<std::pair<uint32_t, uint32_t>> input(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) input[i] = {keys[i], static_cast<uint32_t>(i)};
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the unsorted order, since sorting an already sorted array would measure something
    // else. After the first iteration the copy reuses the vector's storage.
    pairs = input;
    state.ResumeTiming();
    // Compares keys only, leaving equal keys in index order. The 13-bit case depends on this:
    // 4,194,304 pairs share 8192 possible keys, about 512 pairs to each.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
  set_rate(state, static_cast<double>(n) / 1e6, "Mkeys/s");
}

// Five repetitions: on a shared machine the median says more than any single run.
void repeated(benchmark::internal::Benchmark* b) {
  // Rates follow wall time too; CPU time would miss what the host thread spends waiting for the
  // device.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
}

void sort_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pairs", "bits"});
  b->Args({1 << 20, 32})->Args({8 << 20, 32})->Args({4 << 20, 13});
  repeated(b);
}

BENCHMARK(BM_GpuRadixArgsort)->Apply(sort_sizes);
BENCHMARK(BM_HostStableSort)->Apply(sort_sizes);

std::vector<uint32_t> random_counts(int64_t n) {
  std::mt19937 rng(7);
  std::vector<uint32_t> counts(static_cast<size_t>(n));
  // Counts stay at or below 63, so 10,000,000 of them sum to at most 630,000,000 and the running
  // total fits in 32 bits.
  for (auto& c : counts) c = rng() % 64;
  return counts;
}

void BM_GpuPrefixSum(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto device = vrenna::gpu::Device::shared();
  const DeviceArray input{vrenna::gpu::Buffer::from(device, random_counts(n)),
                          static_cast<uint64_t>(n)};
  (void)vrenna::sort::prefix_sum(input);
  device->finish();
  for (auto _ : state) {
    auto result = vrenna::sort::prefix_sum(input);
    device->finish();
    benchmark::DoNotOptimize(result.buffer.handle());
  }
  set_rate(state, static_cast<double>(n) / 1e9, "Gelem/s");
}

void BM_HostInclusiveScan(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto input = random_counts(n);
  std::vector<uint32_t> output(input.size());
  for (auto _ : state) {
    // The input is left unchanged and the output is allocated beforehand, so nothing needs
    // restoring between iterations.
    std::inclusive_scan(input.begin(), input.end(), output.begin());
    benchmark::DoNotOptimize(output.data());
  }
  set_rate(state, static_cast<double>(n) / 1e9, "Gelem/s");
}

BENCHMARK(BM_GpuPrefixSum)->Arg(10'000'000)->Apply(repeated);
BENCHMARK(BM_HostInclusiveScan)->Arg(10'000'000)->Apply(repeated);

}  // namespace

BENCHMARK_MAIN();
