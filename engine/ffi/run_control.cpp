/*
 * Lets another thread pause or cancel a run through atomic flags that are polled between sleeps.
 * The pacing wait calls the pause check before each sleep, so a cancel is noticed within about one
 * recheck interval.
 */
#include "engine/ffi/run_control.h"

#include <algorithm>
#include <thread>

#include "engine/ffi/training_control.h"

namespace vrenna::ffi {

void sleep_on_this_thread(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

bool wait_while_paused(orvale_vrenna_training_control* control, const EventSink& sink, const Sleeper& sleep) {
  if (control == nullptr) return false;
  bool announced = false;
  while (control->paused.load(std::memory_order_acquire) != 0) {
    // Checked inside the loop so that a paused run can be cancelled without being resumed first.
    if (control->cancelled.load(std::memory_order_acquire) != 0) return true;
    if (!announced) {
      emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, "Training paused.");
      announced = true;
    }
    sleep(kControlRecheck);
  }
  return control->cancelled.load(std::memory_order_acquire) != 0;
}

bool pacing_wait(std::chrono::nanoseconds duration, orvale_vrenna_training_control* control, const EventSink& sink,
                 const Sleeper& sleep) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  while (true) {
    if (Clock::now() - start >= duration) return false;
    if (wait_while_paused(control, sink, sleep)) return true;
    // Measured again because a pause may have used up the time. Without one, a 300 ms wait sleeps
    // about 120, 120 and 60 ms.
    const auto remaining = duration - (Clock::now() - start);
    if (remaining <= std::chrono::nanoseconds::zero()) return false;
    sleep(std::min<std::chrono::nanoseconds>(remaining, kControlRecheck));
  }
}

}  // namespace vrenna::ffi
