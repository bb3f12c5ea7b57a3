#pragma once
// The processor time of the processes a benchmark started, and theirs (the picture readers): what
// they worked for it, a figure the machine's load does not move as it moves the time it took.
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace ot::bench {

// The user and system time, in seconds, of the processes now running below this one. A process
// that has ended is not counted: take the figure while the processes of interest still run.
inline double descendantProcessorSeconds() {
  struct Process {
    int parent = 0;
    double seconds = 0;
  };
  std::unordered_map<int, Process> processes;
  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    std::ifstream file(entry.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    // The command's name, in parentheses, may hold spaces and parentheses itself.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state;
    Process process;
    long long skipped = 0;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> state >> process.parent;
    for (int i = 0; i < 9; ++i) fields >> skipped;  // pgrp to cmajflt
    if (!(fields >> user >> system)) continue;
    process.seconds = static_cast<double>(user + system) / ticksPerSecond;
    processes.emplace(pid, process);
  }
  const int self = ::getpid();
  double total = 0;
  for (const auto& [pid, process] : processes) {
    for (int up = process.parent, steps = 0; up > 1 && steps < 64; ++steps) {
      if (up == self) {
        total += process.seconds;
        break;
      }
      const auto found = processes.find(up);
      if (found == processes.end()) break;
      up = found->second.parent;
    }
  }
  return total;
}

}  // namespace ot::bench
