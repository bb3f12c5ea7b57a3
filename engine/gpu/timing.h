#pragma once
// GPU timing from profiling events.
//
//   gpu::GpuTimer timer(*device);      // marks the queue
//   ... launches ...
//   auto took = timer.stop();          // marks again, waits, returns GPU time between the marks
//
// The marks are queue markers, so the time covers every command queued between them (and any
// idle gap while the host was still queueing them). Stopping waits for the queue up to the mark.

#include <CL/cl.h>

#include <chrono>

#include "engine/gpu/device.h"

namespace vrenna::gpu {

class GpuTimer {
 public:
  explicit GpuTimer(Device& device);
  ~GpuTimer();
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;

  // The GPU time from the start mark to now. Call once.
  std::chrono::nanoseconds stop();

 private:
  Device& device_;
  cl_event start_ = nullptr;
};

// The profiling time from one event's start to its end, waiting for it first.
std::chrono::nanoseconds event_duration(cl_event event);

}  // namespace vrenna::gpu
