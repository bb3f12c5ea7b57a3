#pragma once
// A one-shot timer on the owner's thread behind a small interface, so that what ticks (the
// checkpoint poll) follows a clock the tests move on instead of real seconds. The application's
// timer is a QTimer: it waits in the event loop and holds no worker thread.

#include <chrono>
#include <functional>
#include <memory>

namespace ot {

class TickTimer {
 public:
  virtual ~TickTimer() = default;
  // Calls `fire` on the owner's thread once `delay` has passed; a start replaces a pending call.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Drops the pending call, if any.
  virtual void stop() = 0;
};

using TickTimerFactory = std::function<std::unique_ptr<TickTimer>()>;

// A single-shot QTimer of the calling thread.
std::unique_ptr<TickTimer> makeQtTickTimer();

}  // namespace ot
