// Clears up to eight buffers of 32-bit words in one dispatch, 64 words per invocation: a queued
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

// Slot s clears its buffer when the invocation's chunk falls in its range and passes the rest on.
#define ZERO_FILL_SLOT(buffer, n)              \
  {                                            \
    const uint chunks = zero_fill_chunks(n);   \
    if (g < chunks) {                          \
      zero_fill_chunk(buffer, n, g);           \
      return;                                  \
    }                                          \
    g -= chunks;                               \
  }

VRENNA_KERNEL void zero_fill_kernel(__global float* a, uint na, __global float* b, uint nb, __global float* c,
                                    uint nc, __global float* d, uint nd, __global float* e, uint ne,
                                    __global float* f, uint nf, __global float* g2, uint ng, __global float* h,
                                    uint nh) {
  uint g = vrenna_global_linear_id();
  ZERO_FILL_SLOT(a, na)
  ZERO_FILL_SLOT(b, nb)
  ZERO_FILL_SLOT(c, nc)
  ZERO_FILL_SLOT(d, nd)
  ZERO_FILL_SLOT(e, ne)
  ZERO_FILL_SLOT(f, nf)
  ZERO_FILL_SLOT(g2, ng)
  ZERO_FILL_SLOT(h, nh)
}
