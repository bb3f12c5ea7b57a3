#pragma once
// Every picture reader this test process started, stopped (SIGSTOP) for as long as the object
// lives, then let go on (SIGCONT): while they stand, whatever waits for a reader's answer without
// cancelling its request stands until the pool's time limit ends that reader.
#include <signal.h>

#include <vector>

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

}  // namespace ot::testing
