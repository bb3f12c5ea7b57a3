/*
 * Drives coroutine tasks on one thread by resuming handles from ready_ in turn, while other
 * threads hand in wakes through the mutex-guarded queue in core_. adopt queues a new root;
 * run_until moves woken handles behind the ready ones and resumes the front one. A root that ends
 * lands in finished_, from which the loop destroys it. roots_ holds the frames still to be
 * destroyed, while ready_ and woken own nothing.
 */
#include "engine/async/runtime.h"

#include "engine/core/fatal.h"

namespace vrenna::async {
namespace {
thread_local LocalRuntime* current_runtime = nullptr;
}

void Waker::wake() const {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->alive) return;  // the runtime and its tasks are gone
    core_->woken.push_back(handle_);
  }
  core_->wakeup.notify_one();
}

LocalRuntime::LocalRuntime() : core_(std::make_shared<detail::RuntimeCore>()) {}

LocalRuntime::~LocalRuntime() {
  {
    std::lock_guard lock(core_->mutex);
    core_->alive = false;
    core_->woken.clear();
  }
  // Destroying a root destroys the tasks it awaits; their destructors may not run tasks.
  LocalRuntime* previous = std::exchange(current_runtime, nullptr);
  // Finished roots are still in roots_, so each is erased first, or the loop below would destroy
  // it a second time.
  for (auto h : finished_) {
    roots_.erase(h.address());
    h.destroy();
  }
  finished_.clear();
  for (void* address : roots_) std::coroutine_handle<>::from_address(address).destroy();
  roots_.clear();
  ready_.clear();
  current_runtime = previous;
}

LocalRuntime* LocalRuntime::current() { return current_runtime; }

void LocalRuntime::adopt(detail::RootTask root) {
  root.handle.promise().finished = &finished_;
  roots_.insert(root.handle.address());
  ready_.push_back(root.handle);
}

void LocalRuntime::run_until(const bool& done_flag, std::mutex& done_mutex) {
  if (current_runtime != nullptr)
    core::fatal("block_on called from inside a task: it would never return");
  current_runtime = this;
  struct Restore {
    ~Restore() { current_runtime = nullptr; }
  } restore;
  auto done = [&] {
    std::lock_guard lock(done_mutex);
    return done_flag;
  };
  for (;;) {
    {
      std::unique_lock lock(core_->mutex);
      while (!core_->woken.empty()) {
        ready_.push_back(core_->woken.front());
        core_->woken.pop_front();
      }
      if (ready_.empty()) {
        if (done()) return;
        // Nothing can run until another thread wakes a task.
        core_->wakeup.wait(lock, [&] { return !core_->woken.empty(); });
        continue;
      }
    }
    std::coroutine_handle<> next = ready_.front();
    ready_.pop_front();
    next.resume();
    // A root queues itself here at its final suspend, so its frame is destroyed after resume has
    // returned and before done is checked.
    while (!finished_.empty()) {
      auto h = finished_.front();
      finished_.pop_front();
      roots_.erase(h.address());
      h.destroy();
    }
    if (done()) return;
  }
}

}  // namespace vrenna::async
