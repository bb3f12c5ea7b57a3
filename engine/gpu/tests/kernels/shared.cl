#pragma OPENCL FP_CONTRACT OFF
#include "vrenna/workgroup.clh"
#include "vrenna/atomics.clh"

// Per invocation: inclusive and exclusive scans of in, the work-group sums (u32 and f32) and the
// total reported by the exclusive scan.
VRENNA_KERNEL void scans(__global const uint* in, __global const float* in_f, __global uint* inclusive,
                         __global uint* exclusive, __global uint* sums, __global uint* totals,
                         __global float* sums_f) {
  __local uint scratch[WG_SIZE];
  __local float scratch_f[WG_SIZE];
  uint i = vrenna_global_linear_id();
  uint x = in[i];
  inclusive[i] = vrenna_wg_inclusive_scan_u32(x, scratch);
  exclusive[i] = vrenna_wg_exclusive_scan_u32(x, scratch);
  sums[i] = vrenna_wg_sum_u32(x, scratch);
  uint total = 0;
  uint ex2 = vrenna_wg_exclusive_scan_total_u32(x, scratch, &total);
  totals[i] = ex2 == exclusive[i] ? total : 0xffffffffu;
  sums_f[i] = vrenna_wg_sum_f32(in_f[i], scratch_f);
}

// Adds values[i % value_count] into target[0] with the CAS form and into target[1] with the
// device's choice, repeat times per invocation; target[2] gets the same through local memory.
VRENNA_KERNEL void atomic_adds(__global const float* values, uint value_count, uint repeat,
                               volatile __global float* target) {
  __local float local_sum[1];
  uint i = vrenna_global_linear_id();
  if (vrenna_local_linear_id() == 0) local_sum[0] = 0.0f;
  barrier(CLK_LOCAL_MEM_FENCE);
  float v = values[i % value_count];
  for (uint r = 0; r < repeat; ++r) {
    vrenna_atomic_add_f32_cas(&target[0], v);
    vrenna_atomic_add_f32(&target[1], v);
    vrenna_atomic_add_local_f32(&local_sum[0], v);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (vrenna_local_linear_id() == 0) vrenna_atomic_add_f32(&target[2], local_sum[0]);
}
