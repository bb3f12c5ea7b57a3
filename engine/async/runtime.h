#pragma once
// A single-threaded runtime for Tasks (task.h), bound to the thread that drives it.
//
//   LocalRuntime runtime;
//   JoinHandle<int> h = runtime.spawn(compute());   // runs when the runtime next runs tasks
//   int v = runtime.block_on(wait_for(std::move(h)));
//
// Tasks of one runtime run one at a time on its thread and interleave only where they await
// (`yield_now`, channel receives, actor handles, join handles). Other threads wake a task through
// its Waker, which queues it on the runtime; a runtime that has been dropped ignores wakes.
// Dropping the runtime destroys every task that has not finished (no more of its code runs).

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/async/task.h"

namespace vrenna::async {

namespace detail {

// The part of a runtime that other threads reach: its wake queue.
struct RuntimeCore {
  std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<std::coroutine_handle<>> woken;
  bool alive = true;
};

// A detached coroutine owned by a runtime: it starts suspended and, when it ends, hands itself
// back to the runtime to be destroyed.
struct RootTask {
  struct promise_type {
    std::deque<std::coroutine_handle<>>* finished = nullptr;
    RootTask get_return_object() {
      return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        h.promise().finished->push_back(h);
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }  // roots catch everything themselves
  };
  std::coroutine_handle<promise_type> handle;
};

}  // namespace detail

// Resumes one suspended task, from any thread, exactly once.
class Waker {
 public:
  Waker() = default;
  Waker(std::shared_ptr<detail::RuntimeCore> core, std::coroutine_handle<> handle)
      : core_(std::move(core)), handle_(handle) {}
  void wake() const;
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
  std::coroutine_handle<> handle_;
};

template <class T>
class JoinHandle;

namespace detail {

template <class T>
struct JoinState {
  std::mutex mutex;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  Waker waiter;
};

template <>
struct JoinState<void> {
  std::mutex mutex;
  bool done = false;
  std::exception_ptr error;
  Waker waiter;
};

}  // namespace detail

class LocalRuntime {
 public:
  LocalRuntime();
  ~LocalRuntime();
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  // The runtime running tasks on this thread, if any.
  static LocalRuntime* current();

  // Queues `task` to run on this runtime; the handle gives its result. Dropping the handle does
  // not stop the task.
  template <class T>
  JoinHandle<T> spawn(Task<T> task);

  // Runs this runtime's tasks on the calling thread until `task` has finished and returns its
  // result (or rethrows its exception). Other tasks that are still unfinished then stay queued.
  // Must not be called from inside a task.
  template <class T>
  T block_on(Task<T> task);

  // A waker for a task of this runtime that is suspending now.
  Waker waker(std::coroutine_handle<> handle) const { return Waker(core_, handle); }
  // Queues a task of this runtime to run after those that are ready now (same thread only).
  void schedule(std::coroutine_handle<> handle) { ready_.push_back(handle); }

 private:
  template <class T>
  static detail::RootTask run_root(Task<T> task, std::shared_ptr<detail::JoinState<T>> state);
  void adopt(detail::RootTask root);
  // Runs tasks until *done is true.
  void run_until(const bool& done_flag, std::mutex& done_mutex);

  std::shared_ptr<detail::RuntimeCore> core_;
  std::deque<std::coroutine_handle<>> ready_;
  std::deque<std::coroutine_handle<>> finished_;
  std::unordered_set<void*> roots_;  // addresses of unfinished root frames
};

// The handle of a task spawned on a LocalRuntime: await it (from a task of any runtime) for the
// task's result. Awaiting rethrows the task's exception.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  bool await_ready() const { return is_finished(); }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(state_->mutex);
    if (state_->done) return false;
    state_->waiter = LocalRuntime::current()->waker(h);
    return true;
  }
  T await_resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

// Suspends the awaiting task once, letting every other task that is ready now run first. Outside
// a runtime it does nothing.
struct YieldNow {
  bool await_ready() const noexcept { return LocalRuntime::current() == nullptr; }
  void await_suspend(std::coroutine_handle<> h) const { LocalRuntime::current()->schedule(h); }
  void await_resume() const noexcept {}
};
inline YieldNow yield_now() { return {}; }

// Spawns on the runtime of the calling task.
template <class T>
JoinHandle<T> spawn_local(Task<T> task) {
  return LocalRuntime::current()->spawn(std::move(task));
}

// ---- templates ---------------------------------------------------------------------------------

template <class T>
detail::RootTask LocalRuntime::run_root(Task<T> task, std::shared_ptr<detail::JoinState<T>> state) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await task;
    } catch (...) {
      error = std::current_exception();
    }
    Waker waiter;
    {
      std::lock_guard lock(state->mutex);
      state->error = error;
      state->done = true;
      waiter = std::move(state->waiter);
    }
    if (waiter) waiter.wake();
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await task);
    } catch (...) {
      error = std::current_exception();
    }
    Waker waiter;
    {
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->error = error;
      state->done = true;
      waiter = std::move(state->waiter);
    }
    if (waiter) waiter.wake();
  }
}

template <class T>
JoinHandle<T> LocalRuntime::spawn(Task<T> task) {
  auto state = std::make_shared<detail::JoinState<T>>();
  adopt(run_root(std::move(task), state));
  return JoinHandle<T>(state);
}

template <class T>
T LocalRuntime::block_on(Task<T> task) {
  auto state = std::make_shared<detail::JoinState<T>>();
  adopt(run_root(std::move(task), state));
  run_until(state->done, state->mutex);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Runs `task` to its end on a fresh runtime on the calling thread (for threads without one).
template <class T>
T block_on(Task<T> task) {
  LocalRuntime runtime;
  return runtime.block_on(std::move(task));
}

}  // namespace vrenna::async
