#pragma OPENCL FP_CONTRACT OFF
#include "sort_common.clh"

// Per-block digit histogram of one radix pass: counts[d * B + b] = number of keys of block b
// whose 4-bit digit (key >> shift) & 15 is d. B comes from the live key count, not the capacity.
VRENNA_KERNEL void sort_count_kernel(__global const uint* num_keys_arr, __global const uint* src,
                                     __global uint* counts, uint shift) {
  __local uint histogram[SORT_BINS];
  const uint n = num_keys_arr[0];
  const uint blocks = sort_block_count(n);
  const uint g = vrenna_group_linear_id();
  if (g >= blocks) return;  // the same for the whole work-group, before any barrier
  const uint t = (uint)get_local_id(0);
  if (t < SORT_BINS) histogram[t] = 0u;
  barrier(CLK_LOCAL_MEM_FENCE);
  uint i = g * SORT_BLOCK + t;
  for (uint k = 0; k < 4u; ++k) {
    if (i < n) atomic_inc(&histogram[(src[i] >> shift) & 15u]);
    i += SORT_WG;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (t < SORT_BINS) counts[t * blocks + g] = histogram[t];
}
