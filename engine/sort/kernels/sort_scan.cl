#pragma OPENCL FP_CONTRACT OFF
#include "sort_common.clh"

// Exclusive prefix sum, in place, of the 16 * R digit-major chunk sums: afterwards reduced[k] is
// the output position where chunk k's keys of its digit begin. One work-group walks the table in
// windows of 1024 entries and carries the running total, so one launch serves every key count.
VRENNA_KERNEL void sort_scan_kernel(__global const uint* num_keys_arr, __global uint* reduced) {
  __local uint staging[SORT_BLOCK];
  __local uint scratch[SORT_WG];
  const uint n = num_keys_arr[0];
  const uint m = SORT_BINS * sort_chunk_count(sort_block_count(n));
  const uint t = (uint)get_local_id(0);
  uint carry = 0u;
  for (uint i = 0u; i < m; i += SORT_BLOCK) {
    for (uint j = 0u; j < 4u; ++j) {
      const uint p = j * SORT_WG + t;
      staging[(p % 4u) * SORT_WG + p / 4u] = i + p < m ? reduced[i + p] : 0u;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    const uint total = sort_scan_staged(staging, scratch, t, carry);
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint j = 0u; j < 4u; ++j) {
      const uint p = j * SORT_WG + t;
      if (i + p < m) reduced[i + p] = staging[(p % 4u) * SORT_WG + p / 4u];
    }
    // The next window reuses staging and the scratch.
    barrier(CLK_LOCAL_MEM_FENCE);
    carry += total;
  }
}
