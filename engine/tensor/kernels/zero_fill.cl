// Clears up to four buffers of 32-bit words in one dispatch, 64 words per invocation: a queued
// fill runs on one core of a CPU device, a kernel on all of them. The invocations cover the chunks of the
// first buffer, then those of the second, and so on; an unused buffer has length 0.
#pragma OPENCL FP_CONTRACT OFF

#define ZERO_FILL_SPAN 64u

inline uint zero_fill_chunks(uint n) { return (n + ZERO_FILL_SPAN - 1u) / ZERO_FILL_SPAN; }

inline void zero_fill_chunk(__global float* out, uint n, uint chunk) {
  const uint first = chunk * ZERO_FILL_SPAN;
  if (n - first >= ZERO_FILL_SPAN) {
    for (uint k = 0u; k < ZERO_FILL_SPAN; k += 16u) vstore16((float16)0.0f, 0, out + first + k);
  } else {
    for (uint i = first; i < n; ++i) out[i] = 0.0f;
  }
}

VRENNA_KERNEL void zero_fill_kernel(__global float* a, uint na, __global float* b, uint nb, __global float* c,
                                    uint nc, __global float* d, uint nd) {
  uint g = vrenna_global_linear_id();
  const uint ca = zero_fill_chunks(na), cb = zero_fill_chunks(nb), cc = zero_fill_chunks(nc),
             cd = zero_fill_chunks(nd);
  if (g < ca) {
    zero_fill_chunk(a, na, g);
    return;
  }
  g -= ca;
  if (g < cb) {
    zero_fill_chunk(b, nb, g);
    return;
  }
  g -= cb;
  if (g < cc) {
    zero_fill_chunk(c, nc, g);
    return;
  }
  g -= cc;
  if (g < cd) zero_fill_chunk(d, nd, g);
}
