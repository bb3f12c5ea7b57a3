/*
 * Each Running shares ownership of the counter, so the counter outlives a stopAndWait that times
 * out.
 */
#include "app/viewer/workspace_background_work.h"

namespace ot {

WorkspaceBackgroundWork::Running::~Running() {
  // A moved-from Running holds null, so one start() is counted down once.
  if (!work_) return;
  {
    const std::lock_guard lock(work_->mutex_);
    --work_->running_;
  }
  work_->ended_.notify_all();
}

WorkspaceBackgroundWork::Running WorkspaceBackgroundWork::start() {
  const std::lock_guard lock(mutex_);
  ++running_;
  return Running(shared_from_this());
}

bool WorkspaceBackgroundWork::stopAndWait(std::chrono::milliseconds limit) {
  stop_.cancel();
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, limit, [this] { return running_ == 0; });
}

}  // namespace ot
