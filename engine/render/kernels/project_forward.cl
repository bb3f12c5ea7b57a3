// First projection pass: culls every splat, counts the visible ones and the tiles each covers.
// Settings: CAMERA_MODEL (with its CAM_* constants), MIP_SPLATTING.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

// Culls one splat; for a visible one gives its depth, its tile count and its largest extent as a
// fraction of the image, and writes its footprint row (see write_splat_footprint).
inline bool project_splat(__global const float* transforms, __global const float* raw_opacities, uint gid,
                          const ProjectUniforms* up, float* depth, uint* tiles, float* radius,
                          __global float* footprints) {
  const ProjectUniforms u = *up;
  uint base = gid * 10u;
  float4 mean_c = read_transform_mean_camera(transforms, base, &u);
  // Every test is written so that NaN culls.
  if (!(is_finite_f32(mean_c.x) && is_finite_f32(mean_c.y) && is_finite_f32(mean_c.z) && mean_c.z <= 1e10f))
    return false;

#if CAMERA_MODEL == 0
  if (!(mean_c.z >= 0.01f)) return false;
#else
  // Wide-angle models see behind the image plane: cull by the angle from the optical axis.
  float r_xy = sqrt(mean_c.x * mean_c.x + mean_c.y * mean_c.y);
  float theta = atan2(r_xy, mean_c.z);
  if (!(theta <= u.half_max_render_fov)) return false;
#endif

  float4 scale = read_transform_log_scale(transforms, base);
  if (!(is_finite_f32(scale.x) && is_finite_f32(scale.y) && is_finite_f32(scale.z))) return false;

  float4 quat = read_transform_quat(transforms, base);
  float q2 = dot4(quat, quat);
  if (!(q2 >= 1e-6f && is_finite_f32(q2))) return false;

  float raw = raw_opacities[gid];
  if (!is_finite_f32(raw)) return false;

  float4 quat_n = normalize4(quat);
  float4 blurred = blur_cov2d(calc_cov2d(scale, quat_n, mean_c, &u), MIP_SPLATTING);
  float3 cov = blurred.xyz;
  float opacity = sigmoid(raw) * blurred.w;
  if (!(is_finite_f32(cov.x) && is_finite_f32(cov.z) && is_finite_f32(cov.y))) return false;

  float2 mean2d = camera_project(mean_c, &u);

  if (!(opacity >= 0.0039215689f)) return false;
  float power = log(opacity * 255.0f);

  float3 conic = inverse_sym2x2(cov);
  float2 extent = compute_bbox_extent(conic, power);
  if (!(extent.x >= 0.0f && extent.y >= 0.0f)) return false;

  float w = (float)u.img_w;
  float h = (float)u.img_h;
  if (!(mean2d.x + extent.x > 0.0f && mean2d.x - extent.x < w && mean2d.y + extent.y > 0.0f &&
        mean2d.y - extent.y < h))
    return false;

  uint4 rect = get_tile_bbox(mean2d.x, mean2d.y, extent.x, extent.y, u.tile_bw, u.tile_bh);
  *tiles = count_covered_tiles(rect, mean2d.x, mean2d.y, conic, power);
  *radius = max(extent.x / w, extent.y / h);
  *depth = mean_c.z;
  write_splat_footprint(footprints, gid, mean2d, conic, opacity);
  return true;
}

// The visible splats of a work-group take consecutive compact slots: the group counts them in
// its own memory and claims its slots with one atomic add on each device-wide counter, rather
// than every splat contending for the counters' cache line with every other core.
VRENNA_KERNEL void project_forward_kernel(
    __global const float* transforms, __global const float* raw_opacities, __global uint* global_from_compact_gid,
    __global float* depths, volatile __global uint* num_visible, __global uint* intersect_counts,
    volatile __global uint* num_intersections, __global float* max_radius, __global float* footprints,
    ProjectUniforms u) {
  __local uint group_visible, group_intersections, group_base;
  const uint l = vrenna_local_linear_id();
  if (l == 0u) {
    group_visible = 0u;
    group_intersections = 0u;
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  const uint gid = vrenna_global_linear_id();
  float depth = 0.0f, radius = 0.0f;
  uint tiles = 0u, slot = 0u;
  const bool visible =
      gid < u.total_splats && project_splat(transforms, raw_opacities, gid, &u, &depth, &tiles, &radius, footprints);
  // Every splat's entries are written (zero for a culled one), so they need no clearing first.
  if (gid < u.total_splats) {
    intersect_counts[gid] = tiles;
    max_radius[gid] = radius;
  }
  if (visible) {
    slot = atomic_inc(&group_visible);
    atomic_add(&group_intersections, tiles);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (l == 0u) {
    group_base = group_visible == 0u ? 0u : atomic_add(num_visible, group_visible);
    if (group_intersections != 0u) atomic_add(num_intersections, group_intersections);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (visible) {
    global_from_compact_gid[group_base + slot] = gid;
    depths[group_base + slot] = depth;
  }
}
