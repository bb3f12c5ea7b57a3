#pragma once
// The media benchmarks' worker loop: files handed out one at a time to a number of threads, as the
// application's loading pools hand out a grid's tiles, with the machine's steal and load beside
// the rate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/common/machine_steal.h"

namespace ot::bench {

// Runs `read` over every file on `workers` threads; counts those that came back, as `rateName`
// a second.
template <typename Read>
void readAll(benchmark::State& state, const std::vector<std::filesystem::path>& files, unsigned workers,
             const char* rateName, Read read) {
  const auto before = readProcessorTicks();
  const double loadBefore = readLoadAverage();
  std::atomic<int> made{0};
  for (auto _ : state) {
    made = 0;
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < workers; ++t)
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
          if (read(files[i])) ++made;
      });
  }
  if (made != static_cast<int>(files.size())) state.SkipWithError("a file was not read");
  state.counters["steal%"] = stealPercent(before, readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = readLoadAverage();
  state.counters[rateName] =
      benchmark::Counter(static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace ot::bench
