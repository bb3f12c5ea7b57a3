#pragma once
// What this process has read and held so far, as the kernel counts it, for the tests and
// benchmarks that measure what opening a file costs.
#include <cstdint>
#include <fstream>
#include <string>

namespace ot::testing {

// What this process has read so far, of files and pipes alike, as the kernel counts it: read
// calls and bytes.
struct ReadCount {
  std::int64_t reads = 0;
  std::int64_t bytes = 0;
};
inline ReadCount readsSoFar() {
  ReadCount count;
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::int64_t value = 0;
    io >> value;
    if (key == "rchar:") count.bytes = value;
    if (key == "syscr:") count.reads = value;
  }
  return count;
}

// The most memory this process has held at once so far, in bytes.
inline std::int64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

}  // namespace ot::testing
