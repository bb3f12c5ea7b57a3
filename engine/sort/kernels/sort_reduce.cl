#pragma OPENCL FP_CONTRACT OFF
#include "sort_common.clh"

// Sums the per-block digit counts over chunks of up to 1024 blocks:
// reduced[d * R + c] = sum of counts[d * B + b] for the blocks b of chunk c.
VRENNA_KERNEL void sort_reduce_kernel(__global const uint* num_keys_arr,
                                      __global const uint* counts, __global uint* reduced) {
  __local uint scratch[SORT_WG];
  const uint n = num_keys_arr[0];
  const uint blocks = sort_block_count(n);
  const uint chunks = sort_chunk_count(blocks);
  const uint g = vrenna_group_linear_id();
  if (g >= SORT_BINS * chunks) return;
  const uint t = (uint)get_local_id(0);
  const uint d = g / chunks;
  const uint c = g % chunks;
  const uint row = d * blocks;
  const uint first = c * SORT_BLOCK;
  uint s = 0u;
  for (uint i = 0u; i < 4u; ++i) {
    const uint j = first + i * SORT_WG + t;
    if (j < blocks) s += counts[row + j];
  }
  const uint total = vrenna_wg_sum_u32(s, scratch);
  if (t == 0u) reduced[g] = total;
}
