// Exercises the ISP array routines. Setting: RUNTIME_BOUND (a range bound that is not a
// compile-time constant, which must fail the build).
#pragma OPENCL FP_CONTRACT OFF
#include "kernels/ppisp_array.clh"

VRENNA_KERNEL void ppisp_probe(__global const float* p, __global float* out, uint n) {
  __local float shared[8u * PPISP_ROW];
  __local float scratch[WG_SIZE * PPISP_ROW];
  const uint lid = vrenna_local_linear_id();
  float grad[45];
  for (uint i = 0u; i < 45u; ++i) grad[i] = 7.0f;
  ppisp_clear_local_array(0u, 45u, grad);
  for (uint i = 0u; i < 45u; ++i) grad[i] += (i == 2u) ? (float)lid : 1.0f;
#if RUNTIME_BOUND
  ppisp_clear_local_array(0u, n, grad);
#endif
  ppisp_reduce_to_shared(0u, 45u, grad, shared, scratch);
  barrier(CLK_LOCAL_MEM_FENCE);

  float a[10];
  float v[9];
  for (uint i = 0u; i < 10u; ++i) a[i] = 100.0f;
  for (uint i = 0u; i < 9u; ++i) v[i] = (float)(i + 1u);
  ppisp_add_scaled_shifted(0u, 9u, a, 2.0f, v);
  ppisp_add_scaled_shifted(3u, 3u, a, 1000.0f, v);  // empty: nothing happens
  float acc = 0.5f;
  ppisp_dot_unrolled(0u, 9u, acc, p, 1u, v);

  if (lid == 0u) {
    for (uint i = 0u; i < 2u * PPISP_ROW; ++i) out[i] = shared[i];
    for (uint i = 0u; i < 10u; ++i) out[2u * PPISP_ROW + i] = a[i];
    out[2u * PPISP_ROW + 10u] = acc;
  }
}
