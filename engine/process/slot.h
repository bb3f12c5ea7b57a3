#pragma once
// The shared splat slot: where the process publishes its splat sets for readers outside the
// process stream (previews). One writer handle (`BasicSlotSender`) belongs to the process; reader
// handles (`BasicSlot`) belong to whoever started it. Element i holds the set of frame i; a
// training run uses element 0 only.
//
// Every stored set is an immutable generation: `set` wraps the value it is given in a
// shared_ptr<const T>, and `latest` hands out that pointer. A reader therefore keeps exactly the
// set it read for as long as it holds it, while the writer goes on publishing newer ones; the
// writer must publish a value it will not change afterwards (for splats: a copy of the tensors
// it keeps training, not the live ones).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/core/fatal.h"

namespace vrenna::process {

template <class T>
class BasicSlot;

namespace slot_detail {

template <class T>
struct State {
  mutable std::shared_mutex lock;
  std::vector<std::shared_ptr<const T>> frames;
  std::uint64_t version = 0;  // advanced under the write lock
  bool closed = false;        // the writer has gone
  // Waiting readers; nothing in the engine waits today, but every change wakes them.
  std::mutex wait_mutex;
  std::condition_variable_any changed;

  void notify() {
    std::lock_guard guard(wait_mutex);
    changed.notify_all();
  }
};

}  // namespace slot_detail

template <class T>
class BasicSlotSender {
 public:
  BasicSlotSender(BasicSlotSender&&) noexcept = default;
  BasicSlotSender& operator=(BasicSlotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BasicSlotSender(const BasicSlotSender&) = delete;
  BasicSlotSender& operator=(const BasicSlotSender&) = delete;
  // Releasing the writer closes the slot; what was published stays readable.
  ~BasicSlotSender() { close(); }

  // Stores `value` as element `index`: appends when index == size, replaces below it. An index
  // past the end is a programming fault of the writer and ends the process.
  void set(std::size_t index, T value) {
    auto generation = std::make_shared<const T>(std::move(value));
    std::shared_ptr<const T> replaced;  // released after the lock
    {
      std::unique_lock guard(state_->lock);
      const std::size_t n = state_->frames.size();
      if (index > n) core::fatal(fmt::format("SlotSender::set index {} past end (len = {})", index, n));
      if (index == n)
        state_->frames.push_back(std::move(generation));
      else
        replaced = std::exchange(state_->frames[index], std::move(generation));
      ++state_->version;
    }
    state_->notify();
  }

  void clear() {
    std::vector<std::shared_ptr<const T>> dropped;
    {
      std::unique_lock guard(state_->lock);
      dropped.swap(state_->frames);
      ++state_->version;
    }
    state_->notify();
  }

 private:
  template <class U>
  friend std::pair<BasicSlotSender<U>, BasicSlot<U>> make_slot();
  explicit BasicSlotSender(std::shared_ptr<slot_detail::State<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    {
      std::unique_lock guard(state_->lock);
      state_->closed = true;
      ++state_->version;
    }
    state_->notify();
    state_.reset();
  }

  std::shared_ptr<slot_detail::State<T>> state_;
};

template <class T>
class BasicSlot {
 public:
  // The newest set: the last element, or null when the slot is empty. Frame 2 of three is the
  // newest even when frame 0 was written after it.
  std::shared_ptr<const T> latest() const {
    std::shared_lock guard(state_->lock);
    if (state_->frames.empty()) return nullptr;
    return state_->frames.back();
  }

  std::size_t size() const {
    std::shared_lock guard(state_->lock);
    return state_->frames.size();
  }

  std::uint64_t version() const {
    std::shared_lock guard(state_->lock);
    return state_->version;
  }

  bool closed() const {
    std::shared_lock guard(state_->lock);
    return state_->closed;
  }

  // Blocks until the version differs from `seen` and returns the new version.
  std::uint64_t wait_for_change(std::uint64_t seen) const {
    std::unique_lock guard(state_->wait_mutex);
    std::uint64_t now = seen;
    state_->changed.wait(guard, [&] {
      now = version();
      return now != seen;
    });
    return now;
  }

 private:
  template <class U>
  friend std::pair<BasicSlotSender<U>, BasicSlot<U>> make_slot();
  explicit BasicSlot(std::shared_ptr<slot_detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<slot_detail::State<T>> state_;
};

// A new, empty slot at version 0 with its one writer and a reader (copy it for more readers).
template <class T>
std::pair<BasicSlotSender<T>, BasicSlot<T>> make_slot() {
  auto state = std::make_shared<slot_detail::State<T>>();
  return {BasicSlotSender<T>(state), BasicSlot<T>(state)};
}

}  // namespace vrenna::process
