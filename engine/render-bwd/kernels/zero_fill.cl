// Clears a float buffer, 64 elements per invocation: a queued fill runs on one core of a CPU
// device, a kernel on all of them.
#pragma OPENCL FP_CONTRACT OFF

#define ZERO_FILL_SPAN 64u

VRENNA_KERNEL void zero_fill_kernel(__global float* out, uint n) {
  const uint first = vrenna_global_linear_id() * ZERO_FILL_SPAN;
  if (first >= n) return;
  if (n - first >= ZERO_FILL_SPAN) {
    for (uint k = 0u; k < ZERO_FILL_SPAN; k += 16u) vstore16((float16)0.0f, 0, out + first + k);
  } else {
    for (uint i = first; i < n; ++i) out[i] = 0.0f;
  }
}
