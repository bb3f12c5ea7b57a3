#pragma OPENCL FP_CONTRACT OFF
#include "sort_common.clh"

// Turns the per-block digit counts into per-block output offsets, in place: each work-group scans
// one chunk (up to 1024 blocks of one digit's row) and adds the chunk's start from `reduced`.
VRENNA_KERNEL void sort_scan_add_kernel(__global const uint* num_keys_arr,
                                        __global const uint* reduced, __global uint* counts) {
  __local uint staging[SORT_BLOCK];
  __local uint scratch[SORT_WG];
  const uint n = num_keys_arr[0];
  const uint blocks = sort_block_count(n);
  const uint m = SORT_BINS * sort_chunk_count(blocks);
  const uint g = vrenna_group_linear_id();
  if (g >= m) return;
  const uint t = (uint)get_local_id(0);
  const uint chunks = m / SORT_BINS;
  const uint d = g / chunks;
  const uint c = g % chunks;
  const uint row = d * blocks;
  const uint first = c * SORT_BLOCK;
  for (uint j = 0u; j < 4u; ++j) {
    const uint p = j * SORT_WG + t;
    const uint b = first + p;
    staging[(p % 4u) * SORT_WG + p / 4u] = b < blocks ? counts[row + b] : 0u;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  (void)sort_scan_staged(staging, scratch, t, reduced[g]);
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint j = 0u; j < 4u; ++j) {
    const uint p = j * SORT_WG + t;
    const uint b = first + p;
    if (b < blocks) counts[row + b] = staging[(p % 4u) * SORT_WG + p / 4u];
  }
}
