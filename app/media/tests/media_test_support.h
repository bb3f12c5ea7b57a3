#pragma once
// A fresh scratch folder per test case: CTest runs the cases of one binary in parallel. And the
// picture readers a test started, to kill them as the system or a person may.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/media/capture/capture_media.h"

namespace ot::testing {

// How much a test lets the process's peak memory grow by beyond what it looks for (noise): the
// address sanitizer keeps what is freed aside, up to 256 MB, before it reuses it, so a peak there
// grows by what was freed too.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t kPeakMemoryNoiseBytes = std::uint64_t{288} << 20;
#else
inline constexpr std::uint64_t kPeakMemoryNoiseBytes = std::uint64_t{24} << 20;
#endif

inline std::filesystem::path scratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto folder = std::filesystem::path(::testing::TempDir()) /
                      ("ot-media-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The live child processes of this test process (the picture readers its pools started), with
// the processor time each has used so far, in clock ticks.
struct ChildProcessTime {
  pid_t pid = 0;
  std::uint64_t ticks = 0;
};
inline std::vector<ChildProcessTime> liveChildProcesses() {
  std::vector<ChildProcessTime> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ... utime stime: the fields after the command's closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long long ppid = 0;
    fields >> state >> ppid;
    if (ppid != ::getpid() || state == "Z" || state == "X") continue;
    std::string skipped;
    for (int field = 5; field < 14; ++field) fields >> skipped;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    fields >> user >> system;
    children.push_back({static_cast<pid_t>(std::stoi(name)), user + system});
  }
  return children;
}

// Kills every live child (the readers) with SIGKILL, as the system short of memory does, and
// waits until each of them has ended (the pool may start others meanwhile). Returns how many
// were killed.
inline int killChildProcesses() {
  const auto children = liveChildProcesses();
  for (const auto& child : children) ::kill(child.pid, SIGKILL);
  const auto anyLeft = [&] {
    for (const auto& live : liveChildProcesses())
      for (const auto& killed : children)
        if (live.pid == killed.pid) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (anyLeft() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return static_cast<int>(children.size());
}

}  // namespace ot::testing
