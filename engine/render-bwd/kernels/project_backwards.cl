// Backward of the projection: one invocation per visible splat (compact index). Carries the ten
// values the rasterize backward accumulated for the splat's projected record (2D mean, conic,
// colour, opacity, refine statistic) back through the projection, the SH colour and the opacity
// activation to the splat's transform row, SH coefficients and raw opacity. Every forward
// quantity is recomputed with the forward's own routines (render_math.clh).
//
// Settings: CAMERA_MODEL with its CAM_* constants and the BWD_* multiples, MIP_SPLATTING, SH_DEGREE.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"
#include "render_bwd_math.clh"

VRENNA_KERNEL void project_backwards_kernel(__global const float* transforms, __global const float* sh_coeffs,
                                            __global const float* raw_opac,
                                            __global const uint* global_from_compact_gid,
                                            __global const float* v_rasterize_grads, __global float* v_transforms,
                                            __global float* v_coeffs, __global float* v_raw_opac,
                                            __global float* v_refine_weight, ProjectUniforms u) {
  const uint i = vrenna_global_linear_id();
  if (i >= u.num_visible) return;
  // Depth order scatters the rows read and written: fetch those of a splat a few places ahead.
  const uint sh_floats = (SH_DEGREE + 1u) * (SH_DEGREE + 1u) * 3u;
  if (i + SPLAT_PREFETCH_AHEAD < u.num_visible) {
    const uint ahead = global_from_compact_gid[i + SPLAT_PREFETCH_AHEAD];
    if (ahead < u.total_splats) {
      VRENNA_PREFETCH(transforms + 10u * (size_t)ahead);
      VRENNA_PREFETCH_FOR_WRITE(v_transforms + 10u * (size_t)ahead);
      VRENNA_PREFETCH(raw_opac + ahead);
      for (uint f = 0u; f < sh_floats; f += 16u) {
        VRENNA_PREFETCH(sh_coeffs + sh_floats * (size_t)ahead + f);
        VRENNA_PREFETCH_FOR_WRITE(v_coeffs + sh_floats * (size_t)ahead + f);
      }
    }
  }
  const uint gid = global_from_compact_gid[i];
  float r[10];
  bool any = false;
  for (uint k = 0u; k < 10u; ++k) {
    r[k] = v_rasterize_grads[(size_t)i * 10u + k];
    any = any || (r[k] != 0.0f);
  }
  if (!any) return;
  if (gid >= u.total_splats) return;

  const uint base = gid * 10u;
  const float4 mean = vec4_from_scalars(transforms[base], transforms[base + 1u], transforms[base + 2u]);
  const float4 s = read_transform_log_scale(transforms, base);
  const float4 q = read_transform_quat(transforms, base);
  const float4 qn = normalize4(q);

  const float4 d = mean - vec4_from_scalars(u.camera_x, u.camera_y, u.camera_z);
  const float len = sqrt(dot4(d, d));
#if CAMERA_MODEL == 1 || CAMERA_MODEL == 3
  // A wide-angle camera sees a splat at its own centre, where the view direction is undefined:
  // such a splat gets no gradient rather than NaN.
  if (!(len > 0.0f)) return;
#endif
  const float4 dn = d * (1.0f / len);

  const uint base_sh = gid * sh_floats;
  const float4 g_rgb = vec4_from_scalars(r[5], r[6], r[7]);
  sh_coeffs_to_color_backward(v_coeffs, base_sh, dn, g_rgb);
  const float4 v_dn = sh_color_direction_backward(sh_coeffs, base_sh, dn, g_rgb);
  const float4 v_mean_sh = (v_dn - dn * dot4(dn, v_dn)) * (1.0f / len);

  Mat3 W;
  W.m0 = u.vm0_x;
  W.m1 = u.vm0_y;
  W.m2 = u.vm0_z;
  W.m3 = u.vm1_x;
  W.m4 = u.vm1_y;
  W.m5 = u.vm1_z;
  W.m6 = u.vm2_x;
  W.m7 = u.vm2_y;
  W.m8 = u.vm2_z;
  const float4 mean_c = mat3_mul_vec3(W, mean) + vec4_from_scalars(u.vm3_x, u.vm3_y, u.vm3_z);

  const Mat3 R = quat_to_mat3(qn);
  const Mat3 M = mat3_mul_diag(R, s);
  const float4 blurred = blur_cov2d(calc_cov2d(s, qn, mean_c, &u), MIP_SPLATTING);

  const float sig = sigmoid(raw_opac[gid]);
  v_raw_opac[gid] = ((blurred.w * r[8]) * sig) * (1.0f - sig);

  float w = is_finite_f32(r[9]) ? r[9] : 0.0f;
  v_refine_weight[gid] = clamp(w, 0.0f, 1e32f);

  const float3 C = inverse_sym2x2(blurred.xyz);
  const float3 V = (float3)(r[2], 0.5f * r[3], r[4]);
  const float3 v_cov2d = inverse_sym2x2_backward(C, V);

  const Sym3 sigma = mat3_mul_transpose_self(M);
  const Sym3 sigma_c = sym3_rotate(sigma, W);
  const Jacobian J = camera_jacobian(mean_c, &u);
  const float2 v_mean2d = (float2)(r[0], r[1]);
  const float4 v_mean_c = camera_projection_backward(J, mean_c, sigma_c, &u, v_cov2d, v_mean2d);
  const Sym3 v_sigma_c = sym2_pull_back(J, v_cov2d);

  const float4 v_mean = vec4_from_scalars(dot4(mat3_col0(W), v_mean_c), dot4(mat3_col1(W), v_mean_c),
                                          dot4(mat3_col2(W), v_mean_c)) +
                        v_mean_sh;
  Sym3 v_sigma = sym3_rotate_transpose(v_sigma_c, W);
  v_sigma.xx = 2.0f * v_sigma.xx;
  v_sigma.xy = 2.0f * v_sigma.xy;
  v_sigma.xz = 2.0f * v_sigma.xz;
  v_sigma.yy = 2.0f * v_sigma.yy;
  v_sigma.yz = 2.0f * v_sigma.yz;
  v_sigma.zz = 2.0f * v_sigma.zz;
  const Mat3 v_M = mat3_from_vec3s(sym3_mul_vec3(v_sigma, mat3_col0(M)), sym3_mul_vec3(v_sigma, mat3_col1(M)),
                                   sym3_mul_vec3(v_sigma, mat3_col2(M)));
  const float4 v_log_s = vec4_from_scalars(dot4(mat3_col0(R), mat3_col0(v_M)) * s.x,
                                           dot4(mat3_col1(R), mat3_col1(v_M)) * s.y,
                                           dot4(mat3_col2(R), mat3_col2(v_M)) * s.z);
  const Mat3 v_R = mat3_mul_diag(v_M, s);
  const float4 v_qn = quat_to_mat3_backward(qn, v_R);
  const float4 v_q = normalize4_backward(q, v_qn);

  __global float* out = v_transforms + base;
  out[0] = v_mean.x;
  out[1] = v_mean.y;
  out[2] = v_mean.z;
  out[3] = v_q.x;
  out[4] = v_q.y;
  out[5] = v_q.z;
  out[6] = v_q.w;
  out[7] = v_log_s.x;
  out[8] = v_log_s.y;
  out[9] = v_log_s.z;
}
