/*
 * Passes lines between two threads under one mutex, with a condition variable for each direction.
 * Overflow is sticky: clear() empties the queue but leaves the flag set, and only close() releases
 * a writer held in push().
 */
#include "app/media/readers/reader_line_queue.h"

namespace ot {

void ReaderLineQueue::push(std::string_view line) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // An empty queue takes one line whatever its size. With mostBytes_ at 100 and 90 bytes held, a
  // line of 11 overflows.
  if (overflowed_ || (!lines_.empty() && (lines_.size() >= mostLines_ || bytes_ + line.size() > mostBytes_))) {
    overflowed_ = true;
    arrived_.notify_all();
    closing_.wait(lock, [&] { return closed_; });
    return;
  }
  lines_.emplace_back(line);
  bytes_ += line.size();
  lock.unlock();
  arrived_.notify_all();
}

ReaderLineQueue::Received ReaderLineQueue::pop(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  arrived_.wait_until(lock, until, [&] { return !lines_.empty() || overflowed_; });
  if (lines_.empty()) return {.overflowed = overflowed_};
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  bytes_ -= line.size();
  return {.line = std::move(line)};
}

bool ReaderLineQueue::hasOverflowed() {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

void ReaderLineQueue::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  bytes_ = 0;
}

void ReaderLineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    lines_.clear();
    bytes_ = 0;
  }
  closing_.notify_all();
}

}  // namespace ot
