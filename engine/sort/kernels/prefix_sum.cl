#pragma OPENCL FP_CONTRACT OFF
#include "workgroup_scan.clh"

// Inclusive prefix sum of u32 counts (wrapping modulo 2^32) in blocks of 512 elements: the scan
// kernel scans every block, the scan-sums kernel scans the block totals level by level, and the
// add kernel adds the scanned totals back down. Lengths are passed beside the buffers because a
// buffer is never smaller than one element, even for an empty array.
#define PREFIX_WG 512u
#define PREFIX_RUNS 32u

inline uint prefix_group_index(void) {
  return (uint)get_group_id(0) + (uint)get_group_id(1) * (uint)get_num_groups(0) +
         (uint)get_group_id(2) * (uint)get_num_groups(0) * (uint)get_num_groups(1);
}

VRENNA_KERNEL void prefix_sum_scan_kernel(__global const uint* input, uint input_len,
                                          __global uint* output, uint output_len) {
  __local uint scratch[WG_SCAN_SCRATCH(PREFIX_RUNS)];
  const uint u = (uint)get_local_id(0);
  const uint g = prefix_group_index() * PREFIX_WG + u;
  const uint value = g < input_len ? input[g] : 0u;
  uint total;
  const uint sum = wg_inclusive_scan_u32(value, u, PREFIX_RUNS, scratch, &total);
  if (g < output_len) output[g] = sum;
}

// Entry g of the output becomes the sum of the totals of the input's blocks before block g
// within its own block of 512 block totals; input[g * 512 - 1] is the last (scanned) element of
// block g - 1, which is that block's total.
VRENNA_KERNEL void prefix_sum_scan_sums_kernel(__global const uint* input, uint input_len,
                                               __global uint* output, uint output_len) {
  __local uint scratch[WG_SCAN_SCRATCH(PREFIX_RUNS)];
  const uint u = (uint)get_local_id(0);
  const uint g = prefix_group_index() * PREFIX_WG + u;
  uint value = 0u;
  if (g != 0u) {
    const uint i = g * PREFIX_WG - 1u;
    if (i < input_len) value = input[i];
  }
  uint total;
  const uint sum = wg_inclusive_scan_u32(value, u, PREFIX_RUNS, scratch, &total);
  if (g < output_len) output[g] = sum;
}

VRENNA_KERNEL void prefix_sum_add_scanned_sums_kernel(__global const uint* input, uint input_len,
                                                      __global uint* output, uint output_len) {
  (void)input_len;
  const uint w = prefix_group_index();
  const uint g = w * PREFIX_WG + (uint)get_local_id(0);
  if (g < output_len) output[g] += input[w];
}
