#pragma once
// Lines from one picture reader's stdout, handed from its drain thread to the caller it serves.
// They are bounded: a line past the bound (a reader that writes without end) is not kept, and the
// drain thread waits there until the reader is ended, so the reader is held at its next write and
// costs the application neither memory nor a processor. The reader is ended once that is seen,
// whether it was serving a request or waiting for one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ot {

class ReaderLineQueue {
 public:
  struct Received {
    std::optional<std::string> line;  // none when nothing came in time
    bool overflowed = false;          // the reader wrote past the bound
  };

  // What the queue may hold unread: so many lines, so many bytes (one line at least).
  ReaderLineQueue(std::size_t mostLines, std::size_t mostBytes) : mostLines_(mostLines), mostBytes_(mostBytes) {}

  // From the drain thread; past the bound it waits until the queue is closed.
  void push(std::string_view line);
  // The lines kept come first, an answer among them: the overflow after them is told once they
  // are taken.
  Received pop(std::chrono::steady_clock::time_point until);
  bool hasOverflowed();
  // Lines written between two requests: no answer to the next one.
  void clear();
  // Before the reader is ended: its drain thread is let go, and keeps nothing more.
  void close();

 private:
  const std::size_t mostLines_;
  const std::size_t mostBytes_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable closing_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool overflowed_ = false;
  bool closed_ = false;
};

}  // namespace ot
