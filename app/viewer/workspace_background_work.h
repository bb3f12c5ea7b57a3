#pragma once
// The worker threads a viewer workspace starts, counted so that the workspace, when it goes (the
// application quits), can stop them and wait for them: an export's script is then ended and its
// work folder removed, instead of the conversion running on detached with the staged scene left
// behind.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/common/cancellation.h"

namespace ot {

class WorkspaceBackgroundWork : public std::enable_shared_from_this<WorkspaceBackgroundWork> {
 public:
  // Counts one thread while it lives (moved into the thread's work).
  class Running {
   public:
    explicit Running(std::shared_ptr<WorkspaceBackgroundWork> work) : work_(std::move(work)) {}
    Running(Running&&) = default;
    Running& operator=(Running&&) = default;
    ~Running();

   private:
    std::shared_ptr<WorkspaceBackgroundWork> work_;
  };

  // Cancelled by stopAndWait: the work that can end early watches it.
  CancellationToken stopToken() const { return stop_.token(); }
  Running start();
  // Cancels the stop token and waits up to `limit` for every counted thread to end; whether they
  // all did.
  bool stopAndWait(std::chrono::milliseconds limit);

 private:
  CancellationSource stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace ot
