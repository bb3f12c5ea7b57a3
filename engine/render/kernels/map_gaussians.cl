// Writes the splat-tile intersections of every visible splat into the range that the prefix sum
// of its hit count reserved; unfilled slots of the range get the sentinel tile id.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

VRENNA_KERNEL void map_gaussians_to_intersect_kernel(
    __global const float* projected, __global const uint* splat_cum_hit_counts, __global uint* tile_id_from_isect,
    __global uint* compact_gid_from_isect, uint tile_bw, uint tile_bh, uint num_visible, uint max_intersections) {
  uint cid = vrenna_global_linear_id();
  if (cid >= num_visible) return;

  uint start = (cid == 0u) ? 0u : splat_cum_hit_counts[max(cid, 1u) - 1u];
  uint count = splat_cum_hit_counts[cid] - start;
  if (count == 0u || start >= max_intersections) return;

  __global const float* rec = projected + (size_t)cid * PROJECTED_SPLAT_FLOATS;
  float mx = rec[0];
  float my = rec[1];
  float3 conic = (float3)(rec[2], rec[3], rec[4]);
  float opacity = rec[5];
  float power = log(opacity * 255.0f);

  float2 extent = compute_bbox_extent(conic, power);
  uint4 rect = get_tile_bbox(mx, my, extent.x, extent.y, tile_bw, tile_bh);

  // One walk over the rectangle, row-major as the projection counted, fills the reserved range
  // and stops once it is full; the sentinel pads whatever the walk left of the range.
  uint written = 0u;
  for (uint ty = rect.y; ty < rect.w && written < count; ++ty) {
    for (uint tx = rect.x; tx < rect.z && written < count; ++tx) {
      if (splat_covers_tile(tile_pixel_box(tx, ty), mx, my, conic, power)) {
        uint slot = start + written;
        if (slot < max_intersections) {
          tile_id_from_isect[slot] = ty * tile_bw + tx;
          compact_gid_from_isect[slot] = cid;
        }
        written += 1u;
      }
    }
  }
  uint sentinel = tile_bw * tile_bh;
  for (uint j = written; j < count; ++j) {
    uint slot = start + j;
    if (slot < max_intersections) {
      tile_id_from_isect[slot] = sentinel;
      compact_gid_from_isect[slot] = cid;
    }
  }
}
