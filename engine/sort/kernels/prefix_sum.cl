#pragma OPENCL FP_CONTRACT OFF
#include "block_scan.clh"

// Inclusive prefix sum of u32 counts (wrapping modulo 2^32) in blocks of 512 elements: the scan
// kernel scans every block, the scan-sums kernel scans the block totals level by level, and the
// add kernel adds the scanned totals back down. Lengths travel beside the buffers because a
// buffer always holds at least one element, also for an empty array.
#define PREFIX_WG 512u

VRENNA_KERNEL void prefix_sum_scan_kernel(__global const uint* input, uint input_len,
                                          __global uint* output, uint output_len) {
  __local uint scratch[BLOCK_SCAN_SCRATCH];
  const uint g = vrenna_global_linear_id();
  const uint value = g < input_len ? input[g] : 0u;
  const uint sum = block_inclusive_scan_u32(value, scratch);
  if (g < output_len) output[g] = sum;
}

// Entry g of the output becomes the sum of the totals of the input's blocks before block g,
// within the output's own block of 512 entries; input[g * 512 - 1] is the last (scanned) element
// of the input's block g - 1, which is that block's total.
VRENNA_KERNEL void prefix_sum_scan_sums_kernel(__global const uint* input, uint input_len,
                                               __global uint* output, uint output_len) {
  __local uint scratch[BLOCK_SCAN_SCRATCH];
  const uint g = vrenna_global_linear_id();
  uint value = 0u;
  if (g != 0u) {
    const uint i = g * PREFIX_WG - 1u;
    if (i < input_len) value = input[i];
  }
  const uint sum = block_inclusive_scan_u32(value, scratch);
  if (g < output_len) output[g] = sum;
}

// Adds entry w of the scanned totals to every element of block w of the output.
VRENNA_KERNEL void prefix_sum_add_scanned_sums_kernel(__global const uint* input, uint input_len,
                                                      __global uint* output, uint output_len) {
  const uint w = vrenna_group_linear_id();
  const uint g = vrenna_global_linear_id();
  if (g < output_len && w < input_len) output[g] += input[w];
}

// The values of a gathered prefix sum on a GPU: output[i] = input[index[i]], 0 for an index past
// the input's length (as the tensor gather gives); the blocks then scan the output.
VRENNA_KERNEL void prefix_sum_gather_kernel(__global const uint* input, uint input_len, __global const uint* index,
                                            uint n, __global uint* output) {
  const uint g = vrenna_global_linear_id();
  if (g >= n) return;
  const uint s = index[g];
  output[g] = s < input_len ? input[s] : 0u;
}
