// Second projection pass: one invocation per visible splat in depth order; writes its projected
// record (the footprint the culling pass found, with the view-dependent colour) and its
// splat-tile intersections, in the range the prefix sum of the hit counts reserved for it. One
// dispatch for both: on a CPU device every dispatch wakes all the worker threads.
// Settings: SH_DEGREE.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

VRENNA_KERNEL void project_visible_kernel(
    __global const float* transforms, __global const float* coeffs, __global const float* footprints,
    __global const uint* global_from_compact_gid, __global float* projected, __global const uint* splat_cum_hit_counts,
    __global uint* tile_id_from_isect, __global uint* compact_gid_from_isect, uint max_intersections,
    ProjectUniforms u) {
  uint cid = vrenna_global_linear_id();
  if (cid >= u.num_visible) return;
  // Depth order scatters the rows read: fetch those of a splat a few places ahead.
  uint k = (SH_DEGREE + 1u) * (SH_DEGREE + 1u);
  if (cid + SPLAT_PREFETCH_AHEAD < u.num_visible) {
    uint ahead = global_from_compact_gid[cid + SPLAT_PREFETCH_AHEAD];
    if (ahead < u.total_splats) {
      VRENNA_PREFETCH(transforms + 10u * (size_t)ahead);
      VRENNA_PREFETCH(footprints + SPLAT_FOOTPRINT_FLOATS * (size_t)ahead);
      for (uint f = 0u; f < 3u * k; f += 16u) VRENNA_PREFETCH(coeffs + 3u * k * (size_t)ahead + f);
    }
  }
  uint gid = global_from_compact_gid[cid];
  // Unfilled slots of a bounded render hold the splat count.
  if (gid >= u.total_splats) return;

  uint row = 10u * gid;
  float4 mean = vec4_from_scalars(transforms[row], transforms[row + 1u], transforms[row + 2u]);
  __global const float* fp = footprints + (size_t)gid * SPLAT_FOOTPRINT_FLOATS;

  // Direction from the camera to the world-space mean.
  float4 dir = normalize3(mean - vec4_from_scalars(u.camera_x, u.camera_y, u.camera_z));
  float4 rgb = evaluate_sh_color(coeffs, 3u * k * gid, SH_DEGREE, dir);

  float v0 = rgb.x + 0.5f;
  float v1 = rgb.y + 0.5f;
  float v2 = rgb.z + 0.5f;
  v0 = clamp(is_finite_f32(v0) ? v0 : 0.0f, -100.0f, 100.0f);
  v1 = clamp(is_finite_f32(v1) ? v1 : 0.0f, -100.0f, 100.0f);
  v2 = clamp(is_finite_f32(v2) ? v2 : 0.0f, -100.0f, 100.0f);

  const float3 conic = (float3)(fp[2], fp[3], fp[4]);
  write_projected_splat(projected, cid, fp[0], fp[1], conic, fp[5], v0, v1, v2);
  map_splat_intersections(cid, fp[0], fp[1], conic, fp[5], splat_cum_hit_counts, tile_id_from_isect,
                          compact_gid_from_isect, u.tile_bw, u.tile_bh, max_intersections);
}
