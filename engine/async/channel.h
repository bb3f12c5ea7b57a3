#pragma once
// Multi-producer, single-consumer channels, bounded or unbounded.
//
//   auto [tx, rx] = bounded_channel<Batch>(4);     // or unbounded_channel<Batch>()
//   tx.send(batch);                                // blocks while 4 are waiting (bounded)
//   while (auto b = rx.recv()) use(*b);            // nullopt once every sender is gone and drained
//
// Both ends also work inside tasks (runtime.h) without blocking their thread:
// `co_await tx.send_async(v)` and `co_await rx.recv_async()`.
//
// Senders are copyable; the channel closes for the receiver when the last sender is dropped
// (after the values already sent have been received). When the receiver is dropped, sends fail
// (return false) and the value is dropped.

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/async/runtime.h"

namespace vrenna::async {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;  // for blocking senders and receivers
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  Waker receiver_waiter;              // a task waiting for a value or the close
  std::deque<Waker> sender_waiters;   // tasks waiting for room

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
  void wake_receiver(std::unique_lock<std::mutex>& lock) {
    Waker w = std::exchange(receiver_waiter, Waker());
    lock.unlock();
    changed.notify_all();
    if (w) w.wake();
    lock.lock();
  }
  void wake_senders(std::unique_lock<std::mutex>& lock) {
    std::deque<Waker> ws = std::exchange(sender_waiters, {});
    lock.unlock();
    changed.notify_all();
    for (auto& w : ws) w.wake();
    lock.lock();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while a bounded channel is full. False when the receiver is gone (value dropped).
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->full() || !state_->receiver_alive; });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->wake_receiver(lock);
    return true;
  }

  // Never blocks: false when full or when the receiver is gone (the value is dropped).
  bool try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive || state_->full()) return false;
    state_->queue.push_back(std::move(value));
    state_->wake_receiver(lock);
    return true;
  }

  // Inside a task: waits for room without blocking the thread; yields false when the receiver
  // is gone (the value is dropped).
  Task<bool> send_async(T value) {
    Sender keep_open = *this;  // the channel must not close under a send still in progress
    auto state = state_;
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        if (!state->receiver_alive) co_return false;
        if (!state->full()) {
          state->queue.push_back(std::move(value));
          state->wake_receiver(lock);
          co_return true;
        }
      }
      co_await RoomAwaiter{state.get()};
    }
  }

 private:
  // Suspends until a receive makes room (or the receiver leaves); several senders may be woken
  // for one free slot, so send_async checks again.
  struct RoomAwaiter {
    detail::ChannelState<T>* state;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive || !state->full()) return false;
      state->sender_waiters.push_back(LocalRuntime::current()->waker(h));
      return true;
    }
    void await_resume() const noexcept {}
  };

  void release() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) state_->wake_receiver(lock);
    lock.unlock();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks for the next value; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // The next value if one is waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  // Inside a task: waits for the next value without blocking the thread.
  auto recv_async() {
    struct Awaiter {
      Receiver* receiver;
      bool await_ready() {
        std::lock_guard lock(receiver->state_->mutex);
        return !receiver->state_->queue.empty() || receiver->state_->senders == 0;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        auto& state = *receiver->state_;
        std::lock_guard lock(state.mutex);
        if (!state.queue.empty() || state.senders == 0) return false;
        state.receiver_waiter = LocalRuntime::current()->waker(h);
        return true;
      }
      std::optional<T> await_resume() {
        std::unique_lock lock(receiver->state_->mutex);
        return receiver->pop(lock);
      }
    };
    return Awaiter{this};
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->wake_senders(lock);
    return value;
  }
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::unique_lock lock(state_->mutex);
      state_->receiver_alive = false;
      state_->receiver_waiter = Waker();
      dropped.swap(state_->queue);
      state_->wake_senders(lock);
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` (>= 1) unreceived values.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vrenna::async
