#pragma once
// BackgroundThread: a thread whose owner never waits for it. Its destructor asks the thread to
// stop and returns at once; the thread ends on its own (a video player's worker still closing its
// video in a reader when the window replaces the player: the window goes on while it closes).
// The body keeps what it needs in its own copies, never its owner. `finishWorkerPools` asks every
// thread still running to stop and waits until each has returned, before the process's static
// objects (the reader pool it may still be talking to) go away.

#include <functional>
#include <memory>
#include <stop_token>

namespace ot {

class BackgroundThread {
 public:
  BackgroundThread() = default;
  // Starts `body` on a thread of its own; its token is stopped by this object's end or a finish.
  explicit BackgroundThread(std::function<void(std::stop_token)> body);
  // Asks the thread to stop; waits for nothing.
  ~BackgroundThread();
  BackgroundThread(BackgroundThread&& other) noexcept = default;
  BackgroundThread& operator=(BackgroundThread&& other) noexcept;
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  void requestStop();

  // Threads started and not yet returned, in the whole process (what a test looks at).
  static int running();

 private:
  std::stop_source stop_{std::nostopstate};
};

}  // namespace ot
