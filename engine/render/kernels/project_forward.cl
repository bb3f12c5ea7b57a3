// First projection pass: culls every splat, counts the visible ones and the tiles each covers.
// Settings: CAMERA_MODEL (with its CAM_* constants), MIP_SPLATTING.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

VRENNA_KERNEL void project_forward_kernel(
    __global const float* transforms, __global const float* raw_opacities, __global uint* global_from_compact_gid,
    __global float* depths, volatile __global uint* num_visible, __global uint* intersect_counts,
    volatile __global uint* num_intersections, __global float* max_radius, ProjectUniforms u) {
  uint gid = vrenna_global_linear_id();
  if (gid >= u.total_splats) return;

  uint base = gid * 10u;
  float4 mean_c = read_transform_mean_camera(transforms, base, &u);
  // Every test is written so that NaN culls.
  if (!(is_finite_f32(mean_c.x) && is_finite_f32(mean_c.y) && is_finite_f32(mean_c.z) && mean_c.z <= 1e10f)) return;

#if CAMERA_MODEL == 0
  if (!(mean_c.z >= 0.01f)) return;
#else
  // Wide-angle models see behind the image plane: cull by the angle from the optical axis.
  float r_xy = sqrt(mean_c.x * mean_c.x + mean_c.y * mean_c.y);
  float theta = atan2(r_xy, mean_c.z);
  if (!(theta <= u.half_max_render_fov)) return;
#endif

  float4 scale = read_transform_log_scale(transforms, base);
  if (!(is_finite_f32(scale.x) && is_finite_f32(scale.y) && is_finite_f32(scale.z))) return;

  float4 quat = read_transform_quat(transforms, base);
  float q2 = dot4(quat, quat);
  if (!(q2 >= 1e-6f && is_finite_f32(q2))) return;

  float raw = raw_opacities[gid];
  if (!is_finite_f32(raw)) return;

  float4 quat_n = normalize4(quat);
  float4 blurred = blur_cov2d(calc_cov2d(scale, quat_n, mean_c, &u), MIP_SPLATTING);
  float3 cov = blurred.xyz;
  float opacity = sigmoid(raw) * blurred.w;
  if (!(is_finite_f32(cov.x) && is_finite_f32(cov.z) && is_finite_f32(cov.y))) return;

  float2 mean2d = camera_project(mean_c, &u);

  if (!(opacity >= 0.0039215689f)) return;
  float power = log(opacity * 255.0f);

  float3 conic = inverse_sym2x2(cov);
  float2 extent = compute_bbox_extent(conic, power);
  if (!(extent.x >= 0.0f && extent.y >= 0.0f)) return;

  float w = (float)u.img_w;
  float h = (float)u.img_h;
  if (!(mean2d.x + extent.x > 0.0f && mean2d.x - extent.x < w && mean2d.y + extent.y > 0.0f &&
        mean2d.y - extent.y < h))
    return;

  uint4 rect = get_tile_bbox(mean2d.x, mean2d.y, extent.x, extent.y, u.tile_bw, u.tile_bh);
  uint n = count_covered_tiles(rect, mean2d.x, mean2d.y, conic, power);

  intersect_counts[gid] = n;
  atomic_add(num_intersections, n);
  max_radius[gid] = max(extent.x / w, extent.y / h);
  uint cid = atomic_add(num_visible, 1u);
  global_from_compact_gid[cid] = gid;
  depths[cid] = mean_c.z;
}
