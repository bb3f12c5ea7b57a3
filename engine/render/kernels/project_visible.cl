// Second projection pass: one invocation per visible splat in depth order; writes its projected
// record with the view-dependent colour. Settings: CAMERA_MODEL, MIP_SPLATTING, SH_DEGREE.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

VRENNA_KERNEL void project_visible_kernel(
    __global const float* transforms, __global const float* coeffs, __global const float* raw_opacities,
    __global const uint* global_from_compact_gid, __global float* projected, ProjectUniforms u) {
  uint cid = vrenna_global_linear_id();
  if (cid >= u.num_visible) return;
  // Depth order scatters the rows read: fetch those of a splat a few places ahead.
  uint k = (SH_DEGREE + 1u) * (SH_DEGREE + 1u);
  if (cid + SPLAT_PREFETCH_AHEAD < u.num_visible) {
    uint ahead = global_from_compact_gid[cid + SPLAT_PREFETCH_AHEAD];
    if (ahead < u.total_splats) {
      VRENNA_PREFETCH(transforms + 10u * (size_t)ahead);
      VRENNA_PREFETCH(raw_opacities + ahead);
      for (uint f = 0u; f < 3u * k; f += 16u) VRENNA_PREFETCH(coeffs + 3u * k * (size_t)ahead + f);
    }
  }
  uint gid = global_from_compact_gid[cid];
  // Unfilled slots of a bounded render hold the splat count.
  if (gid >= u.total_splats) return;

  uint row = 10u * gid;
  float4 mean = vec4_from_scalars(transforms[row], transforms[row + 1u], transforms[row + 2u]);
  float4 scale = read_transform_log_scale(transforms, row);
  float4 quat = normalize4(read_transform_quat(transforms, row));
  float4 mean_c = read_transform_mean_camera(transforms, row, &u);

  float4 blurred = blur_cov2d(calc_cov2d(scale, quat, mean_c, &u), MIP_SPLATTING);
  float opacity = sigmoid(raw_opacities[gid]) * blurred.w;
  float3 conic = inverse_sym2x2(blurred.xyz);
  float2 mean2d = camera_project(mean_c, &u);

  // Direction from the camera to the world-space mean.
  float4 dir = normalize3(mean - vec4_from_scalars(u.camera_x, u.camera_y, u.camera_z));
  float4 rgb = evaluate_sh_color(coeffs, 3u * k * gid, SH_DEGREE, dir);

  float v0 = rgb.x + 0.5f;
  float v1 = rgb.y + 0.5f;
  float v2 = rgb.z + 0.5f;
  v0 = clamp(is_finite_f32(v0) ? v0 : 0.0f, -100.0f, 100.0f);
  v1 = clamp(is_finite_f32(v1) ? v1 : 0.0f, -100.0f, 100.0f);
  v2 = clamp(is_finite_f32(v2) ? v2 : 0.0f, -100.0f, 100.0f);

  write_projected_splat(projected, cid, mean2d.x, mean2d.y, conic, opacity, v0, v1, v2);
}
