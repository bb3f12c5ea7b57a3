// Turns the intersection count held on the device into the clamped count and the dispatch
// arguments of the tile sort and of the tile-range pass of a bounded render (the rasterizer now
// finds the tile ranges itself, but the arguments of a one-pass tile-range dispatch stay part of
// what this kernel hands over).
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

VRENNA_KERNEL void prepare_bounded_indirect_args_kernel(__global const uint* actual_intersections,
                                                   __global uint* clamped_intersections,
                                                   __global uint* sort_count_dispatch,
                                                   __global uint* sort_reduce_dispatch,
                                                   __global uint* tile_offsets_dispatch, uint capacity,
                                                   uint sort_block_size, uint sort_bin_count,
                                                   uint tile_offsets_items_per_workgroup) {
  if (vrenna_global_linear_id() > 0u) return;
  uint clamped = min(actual_intersections[0], capacity);
  clamped_intersections[0] = clamped;
  uint blocks = (clamped + sort_block_size - 1u) / sort_block_size;
  uint reduce = sort_bin_count * ((blocks + sort_block_size - 1u) / sort_block_size);
  uint tiles = (clamped + tile_offsets_items_per_workgroup - 1u) / tile_offsets_items_per_workgroup;
  sort_count_dispatch[0] = max(blocks, 1u);
  sort_count_dispatch[1] = 1u;
  sort_count_dispatch[2] = 1u;
  sort_reduce_dispatch[0] = max(reduce, 1u);
  sort_reduce_dispatch[1] = 1u;
  sort_reduce_dispatch[2] = 1u;
  tile_offsets_dispatch[0] = max(tiles, 1u);
  tile_offsets_dispatch[1] = 1u;
  tile_offsets_dispatch[2] = 1u;
}
