#pragma once
// Processor time for the benchmarks' figures: a thread's own work, apart from the time it waits for
// another thread or, on a busy or virtual machine, for a processor.
#include <time.h>

namespace ot::bench {

// The processor time of `clock` in seconds: the calling thread's by default, every thread of the
// process with CLOCK_PROCESS_CPUTIME_ID.
inline double processorSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double threadProcessorMilliseconds() { return processorSeconds() * 1e3; }

}  // namespace ot::bench
