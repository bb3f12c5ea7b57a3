#pragma OPENCL FP_CONTRACT OFF
#include "sort_common.clh"

// Moves every key and its value to its place for this pass's 4-bit digit:
//   dest = counts[d * B + g] (where block g's keys of digit d begin)
//        + the number of keys of digit d before this one inside the block.
// Keys of one digit therefore keep their input order, which makes the multi-pass sort stable.
//
// The rank inside the block is counted by 64 lanes that each walk a run of 16 consecutive
// positions serially, and then by one invocation per digit that turns the per-lane counts into
// per-lane starting offsets. That is three barriers per 1024 keys. Ranking with work-group-wide
// prefix sums instead (one per 2-bit split, four quarters per block) needs about fifty, and on
// CPU devices every barrier is another loop over all work-items: it made this kernel twice as
// slow there. Writes of one digit still land on consecutive addresses in position order.
// Keys and values are read again for the final writes (the block is still in cache) rather than
// kept in private variables across the barriers, which CPU devices spill per work-item.
#define SCATTER_LANES 64u
#define SCATTER_RUN 16u  // SORT_BLOCK / SCATTER_LANES

VRENNA_KERNEL void sort_scatter_kernel(__global const uint* num_keys_arr, __global const uint* src,
                                       __global const uint* values, __global const uint* counts,
                                       __global uint* out, __global uint* out_values, uint shift) {
  __local uchar digits[SORT_BLOCK];
  __local ushort ranks[SORT_BLOCK];
  // Column l of digit d's row: first the keys of digit d in lane l's run, then (after the
  // digit pass) the output position of the first of them.
  __local uint lane_offsets[SORT_BINS * SCATTER_LANES];
  const uint n = num_keys_arr[0];
  const uint blocks = sort_block_count(n);
  const uint g = vrenna_group_linear_id();
  if (g >= blocks) return;  // the same for the whole work-group, before any barrier
  const uint t = (uint)get_local_id(0);
  const uint first = g * SORT_BLOCK;
  const uint live = min(n - first, SORT_BLOCK);  // positions of this block below n

  // Coalesced loads: position j * 256 + t of the block.
  for (uint j = 0u; j < 4u; ++j) {
    const uint p = j * SORT_WG + t;
    if (p < live) digits[p] = (uchar)((src[first + p] >> shift) & 15u);
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Lane l ranks its run; only lane l touches column l, so no atomics are needed.
  if (t < SCATTER_LANES) {
    for (uint d = 0u; d < SORT_BINS; ++d) lane_offsets[d * SCATTER_LANES + t] = 0u;
    const uint end = min((t + 1u) * SCATTER_RUN, live);
    for (uint p = t * SCATTER_RUN; p < end; ++p) {
      const uint slot = (uint)digits[p] * SCATTER_LANES + t;
      const uint r = lane_offsets[slot];
      ranks[p] = (ushort)r;
      lane_offsets[slot] = r + 1u;
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Invocation d turns its digit's row into starting positions, beginning at the block's offset.
  if (t < SORT_BINS) {
    uint acc = counts[t * blocks + g];
    for (uint l = 0u; l < SCATTER_LANES; ++l) {
      const uint c = lane_offsets[t * SCATTER_LANES + l];
      lane_offsets[t * SCATTER_LANES + l] = acc;
      acc += c;
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  for (uint j = 0u; j < 4u; ++j) {
    const uint p = j * SORT_WG + t;
    if (p < live) {
      const uint dest =
          lane_offsets[(uint)digits[p] * SCATTER_LANES + p / SCATTER_RUN] + (uint)ranks[p];
      out[dest] = src[first + p];
      out_values[dest] = values[first + p];
    }
  }
}
