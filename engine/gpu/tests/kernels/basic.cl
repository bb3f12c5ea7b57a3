#pragma OPENCL FP_CONTRACT OFF
#include "helper.clh"

// out[i] = in[i] * SCALE + offset for i < count
VRENNA_KERNEL void scale_add(__global const float* in, __global float* out, uint count,
                             float offset) {
  uint i = vrenna_global_linear_id();
  if (i >= count) return;
  out[i] = in[i] * SCALE + offset;
}

// Writes the value of the define VALUE (a float) into out[0].
VRENNA_KERNEL void write_define(__global float* out) {
  if (vrenna_global_linear_id() == 0) out[0] = VALUE;
}

// Each invocation stores its global ids; the grid is width x height x depth invocations.
VRENNA_KERNEL void write_ids(__global uint* out, uint width, uint height) {
  uint x = get_global_id(0), y = get_global_id(1), z = get_global_id(2);
  out[(z * height + y) * width + x] = helper_pack(x, y, z);
}

// Work-groups past the live count written in dispatch_args leave at once.
VRENNA_KERNEL void mark_live_groups(__global const uint* dispatch_args, __global uint* marks) {
  if (!vrenna_group_is_live(dispatch_args)) return;
  if (vrenna_local_linear_id() == 0) marks[vrenna_group_linear_id()] = 1u;
}

// Adds 1 to counter[0] once per invocation, for counting real dispatches.
VRENNA_KERNEL void count_invocations(__global uint* counter) { atomic_inc(counter); }

// A loop long enough to measure.
VRENNA_KERNEL void busy(__global float* data, uint rounds) {
  uint i = vrenna_global_linear_id();
  float v = data[i];
  for (uint r = 0; r < rounds; ++r) v = v * 0.999f + 0.5f;
  data[i] = v;
}
