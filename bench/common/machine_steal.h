#pragma once
// How much of the machine's processor time a virtual machine's host took for itself (the steal
// column of /proc/stat) while a benchmark ran, and the machine's load: on a shared host the same
// run's wall time and cores busy change with them, so the figures are reported beside them.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace ot::bench {

struct ProcessorTicks {
  std::uint64_t total = 0, steal = 0;
};

// The machine-wide counters of the first line of /proc/stat (zero where it cannot be read).
inline ProcessorTicks readProcessorTicks() {
  std::ifstream stat("/proc/stat");
  std::string line;
  ProcessorTicks ticks;
  if (!std::getline(stat, line) || line.rfind("cpu ", 0) != 0) return ticks;
  std::istringstream fields(line.substr(4));
  std::uint64_t value = 0;
  for (int column = 0; fields >> value; ++column) {
    if (column < 8) ticks.total += value;  // user nice system idle iowait irq softirq steal
    if (column == 7) ticks.steal = value;
  }
  return ticks;
}

// The share of all processors' time, in percent, that the host took between two readings.
inline double stealPercent(const ProcessorTicks& from, const ProcessorTicks& to) {
  const std::uint64_t total = to.total - from.total;
  return total == 0 ? 0.0 : 100.0 * static_cast<double>(to.steal - from.steal) / static_cast<double>(total);
}

// The machine's one-minute load average (the first field of /proc/loadavg; 0 where it cannot
// be read): how many other runnable tasks shared the cores during a run.
inline double readLoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  return loadavg >> load ? load : 0.0;
}

}  // namespace ot::bench
