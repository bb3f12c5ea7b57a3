// Start and end of every tile's run in the tile-sorted intersection list. Each invocation looks
// at eight consecutive entries and writes only at run boundaries, so no two invocations write
// the same element.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

inline void tile_offsets_at(uint base, uint num_inter, uint num_tiles, __global const uint* tile_id_from_isect,
                            __global uint* tile_offsets) {
  for (uint i = 0u; i < 8u; ++i) {
    uint idx = base + i;
    if (idx >= num_inter) continue;
    uint tid = tile_id_from_isect[idx];
    uint prev = (idx == 0u) ? num_tiles : tile_id_from_isect[idx - 1u];
    if (idx > 0u && tid != prev && prev < num_tiles) tile_offsets[2u * prev + 1u] = idx;
    if (tid < num_tiles) {
      if (idx == num_inter - 1u) tile_offsets[2u * tid + 1u] = idx + 1u;
      if (idx == 0u) {
        tile_offsets[2u * tid] = 0u;
      } else if (tid != prev) {
        tile_offsets[2u * tid] = idx;
      }
    }
  }
}

VRENNA_KERNEL void get_tile_offsets(
    uint num_inter, uint num_tiles, __global const uint* tile_id_from_isect, __global uint* tile_offsets) {
  tile_offsets_at(8u * vrenna_global_linear_id(), num_inter, num_tiles, tile_id_from_isect, tile_offsets);
}

// The entry count lives on the device; dispatched for the host-known capacity, surplus groups
// find nothing to do.
VRENNA_KERNEL void get_tile_offsets_dynamic(
    __global const uint* num_inter_arr, uint num_tiles, __global const uint* tile_id_from_isect,
    __global uint* tile_offsets) {
  uint n = num_inter_arr[0];
  if (n == 0u) return;
  tile_offsets_at(8u * vrenna_global_linear_id(), n, num_tiles, tile_id_from_isect, tile_offsets);
}
