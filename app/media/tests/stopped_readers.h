#pragma once
// Every picture reader this test process started, stopped (SIGSTOP) for as long as the object
// lives, then let go on (SIGCONT): while they stand, whatever waits for a reader's answer without
// cancelling its request stands until the pool's time limit ends that reader.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/environment.h"
#include "app/media/tests/media_test_support.h"

namespace ot::testing {

class StoppedReaders {
 public:
  StoppedReaders() {
    for (const auto& child : liveChildProcesses())
      if (::kill(child.pid, SIGSTOP) == 0) stopped_.push_back(child.pid);
  }
  ~StoppedReaders() {
    for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
  }
  StoppedReaders(const StoppedReaders&) = delete;
  StoppedReaders& operator=(const StoppedReaders&) = delete;

  std::size_t count() const { return stopped_.size(); }

 private:
  std::vector<pid_t> stopped_;
};

#ifdef OT_STOP_AT_START_LIBRARY
// Every picture reader started while the object lives stops itself before its main runs (the
// preloaded library of stop_at_start_preload.cpp), and all of them go on once the object goes:
// whatever waits for such a reader to be ready waits until the pool's time limit ends it. The
// readers running when it was made are left as they are.
class ReaderStartsStopped {
 public:
  ReaderStartsStopped() {
    for (const auto& child : liveChildProcesses()) before_.push_back(child.pid);
  }
  ~ReaderStartsStopped() {
    preload_.reset();
    // A reader still loading its libraries stops itself once it gets to the preloaded one: it is
    // let go on only once it stands.
    for (const pid_t pid : standingStarts()) ::kill(pid, SIGCONT);
  }
  ReaderStartsStopped(const ReaderStartsStopped&) = delete;
  ReaderStartsStopped& operator=(const ReaderStartsStopped&) = delete;

 private:
  static std::optional<char> state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
  }

  // Whether the reader was started with the library preloaded.
  static bool startedHeld(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return environment.find(OT_STOP_AT_START_LIBRARY) != std::string::npos;
  }

  // The readers started since the object was made, each waited for until it stands stopped or
  // has ended; those that stand.
  std::vector<pid_t> standingStarts() const {
    std::vector<pid_t> standing;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (const auto& child : liveChildProcesses()) {
      if (std::find(before_.begin(), before_.end(), child.pid) != before_.end()) continue;
      if (!startedHeld(child.pid)) continue;  // started once the object was going
      std::optional<char> now = state(child.pid);
      while (now && *now != 'T' && *now != 'Z' && *now != 'X' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = state(child.pid);
      }
      if (now == 'T') standing.push_back(child.pid);
    }
    return standing;
  }

  std::vector<pid_t> before_;
  std::optional<environment::ScopedOverride> preload_{std::in_place, "LD_PRELOAD", OT_STOP_AT_START_LIBRARY};
};
#endif

}  // namespace ot::testing
