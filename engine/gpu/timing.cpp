/*
 * Turns OpenCL profiling timestamps, which are in nanoseconds, into durations, either for one
 * event or between two queue markers. The timer's constructor queues the first marker and stop()
 * the second. Both ways need a queue created with profiling enabled, or the timestamp queries
 * fail.
 */
#include "engine/gpu/timing.h"

#include "engine/core/fatal.h"

namespace vrenna::gpu {

std::chrono::nanoseconds event_duration(cl_event event) {
  check_cl(clWaitForEvents(1, &event), "clWaitForEvents");
  cl_ulong start = 0, end = 0;
  check_cl(clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr),
           "clGetEventProfilingInfo");
  check_cl(clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr),
           "clGetEventProfilingInfo");
  // The timestamps are unsigned, so without this test an end before the start would wrap to a huge
  // duration.
  return std::chrono::nanoseconds(end > start ? end - start : 0);
}

GpuTimer::GpuTimer(Device& device) : device_(device) {
  check_cl(clEnqueueMarkerWithWaitList(device_.queue(), 0, nullptr, &start_),
           "clEnqueueMarkerWithWaitList");
}

GpuTimer::~GpuTimer() {
  if (start_) clReleaseEvent(start_);
}

std::chrono::nanoseconds GpuTimer::stop() {
  cl_event end = nullptr;
  check_cl(clEnqueueMarkerWithWaitList(device_.queue(), 0, nullptr, &end),
           "clEnqueueMarkerWithWaitList");
  // With an empty wait list the marker completes after everything queued earlier, start_ included,
  // so both timestamps can be read from here on.
  check_cl(clWaitForEvents(1, &end), "clWaitForEvents");
  cl_ulong started = 0, ended = 0;
  check_cl(clGetEventProfilingInfo(start_, CL_PROFILING_COMMAND_END, sizeof started, &started,
                                   nullptr),
           "clGetEventProfilingInfo");
  check_cl(clGetEventProfilingInfo(end, CL_PROFILING_COMMAND_END, sizeof ended, &ended, nullptr),
           "clGetEventProfilingInfo");
  clReleaseEvent(end);
  return std::chrono::nanoseconds(ended > started ? ended - started : 0);
}

}  // namespace vrenna::gpu
