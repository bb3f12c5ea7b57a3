#pragma once
// Pause and cancel between the messages of a training stream, and the pacing wait. A paused run
// really stops: the stream advances only when the driver pulls it, and the driver sits here.

#include <chrono>
#include <functional>

#include "engine/ffi/events.h"
#include "engine/include/orvale_vrenna.h"

namespace vrenna::ffi {

// How often a paused run looks at the control again, and the longest single pacing sleep.
constexpr std::chrono::milliseconds kControlRecheck{120};

using Sleeper = std::function<void(std::chrono::nanoseconds)>;
void sleep_on_this_thread(std::chrono::nanoseconds duration);

// Returns true when the run is cancelled. While paused, announces the pause once with a started
// event "Training paused." and re-checks every 120 ms; resuming sends nothing.
bool wait_while_paused(orvale_vrenna_training_control* control, const EventSink& sink,
                       const Sleeper& sleep = sleep_on_this_thread);

// Waits `duration` in sleeps of at most 120 ms, honouring pause and cancel between them (time
// spent paused counts towards the wait). Returns true when the run was cancelled.
bool pacing_wait(std::chrono::nanoseconds duration, orvale_vrenna_training_control* control, const EventSink& sink,
                 const Sleeper& sleep = sleep_on_this_thread);

}  // namespace vrenna::ffi
