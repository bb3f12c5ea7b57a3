#pragma once
// A start's settle held until the test lets it go, as a settle of a large folder or of one on an
// unreachable drive is: the real settle once let go.
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/entry/start_settle.h"
#include "app/entry/unfinished_work_at_start.h"

namespace ot::testing {

struct HeldSettle {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool letGo = false;
  StartSettle::Settle settle() {
    return [this](const LeftUnfinishedWork& left, const std::filesystem::path& notices) {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      changed.wait(lock, [this] { return letGo; });
      lock.unlock();
      return settleLeftUnfinishedWork(left, notices);
    };
  }
  void waitUntilStarted() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
};

}  // namespace ot::testing
