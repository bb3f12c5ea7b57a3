#pragma once
// Actors: a named OS thread with its own LocalRuntime and a job queue.
//
//   Actor loader = spawn_actor_thread("colmap-loader");
//   ActorHandle<Cameras> a = loader.run([path] { return read_cameras(path); });  // -> Task<Cameras>
//   ActorHandle<Images> b = loader.run([path] { return read_images(path); });
//   Cameras cameras = a.get();            // or, inside a task: co_await a.join()
//
// Any thread hands the actor a function that makes a Task; the function is called on the actor
// thread (in the order the jobs were queued) and its task runs there, interleaving with the
// actor's other tasks at their await points. So the task's state never crosses threads; only the
// function and the result do.
//
// Lifetime: the actor lives as long as an Actor value for it exists. When the last one is
// dropped the queue closes; the thread still calls the jobs already queued, then drops its
// runtime, so tasks that have not finished by then never finish and their handles report
// "vrenna-async: actor dropped before task completed". Keep the Actor until its handles are
// awaited if the tasks must finish. The thread is detached; it ends on its own.
//
// Failures (each raised as core::FatalError when the handle is awaited):
// - the task threw: the same exception, with its own message (other tasks of the actor go on);
// - the task threw async::Cancelled: "vrenna-async: actor task was cancelled";
// - no outcome will ever come: "vrenna-async: actor dropped before task completed".
// A function that throws before making its task is not inside a task: it ends the actor thread,
// and every handle still waiting reports the dropped actor.

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/async/channel.h"
#include "engine/async/runtime.h"
#include "engine/async/task.h"
#include "engine/core/fatal.h"

namespace vrenna::async {

// Thrown inside a task to end it as cancelled.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

namespace detail {

struct ReplyCancelled {};

template <class T>
using ReplyValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct ReplyState {
  std::mutex mutex;
  std::condition_variable arrived;
  // The task's value, its exception, or its cancellation.
  std::optional<std::variant<ReplyValue<T>, std::exception_ptr, ReplyCancelled>> outcome;
  bool sender_gone = false;
  Waker waiter;
};

// The sending end of a one-shot reply. Dropping it unsent tells the receiver nothing will come.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyState<T>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() { finish(std::nullopt); }

  template <class V>
  void send(V&& outcome) {
    finish(std::optional<std::variant<ReplyValue<T>, std::exception_ptr, ReplyCancelled>>(
        std::forward<V>(outcome)));
  }

 private:
  void finish(std::optional<std::variant<ReplyValue<T>, std::exception_ptr, ReplyCancelled>> outcome) {
    if (!state_) return;
    Waker waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (outcome)
        state_->outcome = std::move(outcome);
      else
        state_->sender_gone = true;
      waiter = std::exchange(state_->waiter, Waker());
    }
    state_->arrived.notify_all();
    if (waiter) waiter.wake();
    state_.reset();
  }
  std::shared_ptr<ReplyState<T>> state_;
};

using Job = std::move_only_function<void()>;

}  // namespace detail

// The receiving end of one actor task's result. Dropping it does not stop the task.
template <class T>
class ActorHandle {
 public:
  explicit ActorHandle(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

  // Inside a task of any runtime: co_await handle.join().
  auto join() {
    struct Awaiter {
      std::shared_ptr<detail::ReplyState<T>> state;
      bool await_ready() {
        std::lock_guard lock(state->mutex);
        return state->outcome || state->sender_gone;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lock(state->mutex);
        if (state->outcome || state->sender_gone) return false;
        state->waiter = LocalRuntime::current()->waker(h);
        return true;
      }
      T await_resume() { return ActorHandle::take(*state); }
    };
    return Awaiter{state_};
  }

  // On any thread that is not running a task: blocks until the outcome is there.
  T get() {
    {
      std::unique_lock lock(state_->mutex);
      state_->arrived.wait(lock, [&] { return state_->outcome || state_->sender_gone; });
    }
    return take(*state_);
  }

 private:
  static T take(detail::ReplyState<T>& state) {
    std::unique_lock lock(state.mutex);
    if (!state.outcome) throw core::FatalError("vrenna-async: actor dropped before task completed");
    auto outcome = std::move(*state.outcome);
    state.outcome.reset();
    lock.unlock();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    if (std::holds_alternative<detail::ReplyCancelled>(outcome))
      throw core::FatalError("vrenna-async: actor task was cancelled");
    if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(outcome));
  }
  std::shared_ptr<detail::ReplyState<T>> state_;
};

class Actor {
 public:
  // Queues `f` (a function returning Task<T>) to be called on the actor thread. Never blocks and
  // never fails; failures come out of the handle.
  template <class F>
  auto run(F f) -> ActorHandle<typename std::invoke_result_t<F&>::value_type> {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto state = std::make_shared<detail::ReplyState<T>>();
    detail::Job job = [f = std::move(f), reply = detail::ReplySender<T>(state)]() mutable {
      Task<T> task = f();  // a throw here ends the actor thread
      LocalRuntime::current()->spawn(watch(std::move(task), std::move(reply)));
    };
    // A closed queue (the thread has ended) drops the job, and with it the reply sender.
    jobs_.send(std::move(job));
    return ActorHandle<T>(state);
  }

 private:
  friend Actor spawn_actor_thread(std::string name);
  explicit Actor(Sender<detail::Job> jobs) : jobs_(std::move(jobs)) {}

  template <class T>
  static Task<void> watch(Task<T> task, detail::ReplySender<T> reply) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        reply.send(std::monostate{});
      } else {
        reply.send(co_await task);
      }
    } catch (const Cancelled&) {
      reply.send(detail::ReplyCancelled{});
    } catch (...) {
      reply.send(std::current_exception());
    }
  }

  Sender<detail::Job> jobs_;
};

// Starts an actor thread named `name` and returns its Actor. Raises core::FatalError
// "vrenna-async: spawn actor thread: <reason>" when the thread cannot be created.
Actor spawn_actor_thread(std::string name);

// Actor threads are detached, but an engine call must not return (and its library must not be
// unloaded) while one of them still runs engine code. After dropping its actors, a call waits here
// until every actor thread of the process has ended.
std::size_t live_actor_threads();
void wait_for_actor_threads();

}  // namespace vrenna::async
