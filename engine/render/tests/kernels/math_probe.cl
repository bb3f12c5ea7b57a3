// Test-only kernels that evaluate single functions of the shared render header, one input per
// invocation, so the device maths can be checked against worked values.
#pragma OPENCL FP_CONTRACT OFF
#include "kernels/render_math.clh"
#include "kernels/raster_blocks.clh"

VRENNA_KERNEL void probe_project(__global const float* points, __global float* out, uint n, ProjectUniforms u) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float4 m = vec4_from_scalars(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  float2 p = camera_project(m, &u);
  Jacobian j = camera_jacobian(m, &u);
  __global float* o = out + 8 * i;
  o[0] = p.x;
  o[1] = p.y;
  o[2] = j.c0.x;
  o[3] = j.c0.y;
  o[4] = j.c1.x;
  o[5] = j.c1.y;
  o[6] = j.c2.x;
  o[7] = j.c2.y;
}

// Per input: scale (3), quaternion (4, used as given), camera-space point (3) -> covariance (3).
VRENNA_KERNEL void probe_cov2d(__global const float* in, __global float* out, uint n, ProjectUniforms u) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  __global const float* p = in + 10 * i;
  float3 c = calc_cov2d(vec4_from_scalars(p[0], p[1], p[2]), vec4_from_scalars_alt(p[3], p[4], p[5], p[6]),
                        vec4_from_scalars(p[7], p[8], p[9]), &u);
  out[3 * i] = c.x;
  out[3 * i + 1] = c.y;
  out[3 * i + 2] = c.z;
}

// Per input (a, b, c): blur (mip off) (4), blur (mip on) (4), inverse (3).
VRENNA_KERNEL void probe_sym2(__global const float* in, __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float3 m = (float3)(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
  float4 b0 = blur_cov2d(m, 0);
  float4 b1 = blur_cov2d(m, 1);
  float3 inv = inverse_sym2x2(m);
  __global float* o = out + 11 * i;
  o[0] = b0.x;
  o[1] = b0.y;
  o[2] = b0.z;
  o[3] = b0.w;
  o[4] = b1.x;
  o[5] = b1.y;
  o[6] = b1.z;
  o[7] = b1.w;
  o[8] = inv.x;
  o[9] = inv.y;
  o[10] = inv.z;
}

// Per input x: is_finite, sigmoid, smooth_alpha_cutoff.
VRENNA_KERNEL void probe_scalar(__global const float* in, __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float x = in[i];
  out[3 * i] = is_finite_f32(x) ? 1.0f : 0.0f;
  out[3 * i + 1] = sigmoid(x);
  out[3 * i + 2] = smooth_alpha_cutoff(x);
}

// Per input opacity: the rasterizers' cut-off exponent.
VRENNA_KERNEL void probe_cut_exponent(__global const float* in, __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  out[i] = raster_cut_exponent(in[i]);
}

// Per input quaternion (w, x, y, z): the nine matrix entries.
VRENNA_KERNEL void probe_quat(__global const float* in, __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  Mat3 m = quat_to_mat3(vec4_from_scalars_alt(in[4 * i], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]));
  __global float* o = out + 9 * i;
  o[0] = m.m0;
  o[1] = m.m1;
  o[2] = m.m2;
  o[3] = m.m3;
  o[4] = m.m4;
  o[5] = m.m5;
  o[6] = m.m6;
  o[7] = m.m7;
  o[8] = m.m8;
}

// Per input direction (3): the SH colour of the coefficient set starting at 0.
VRENNA_KERNEL void probe_sh(__global const float* coeffs, __global const float* dirs, __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float4 rgb = evaluate_sh_color(coeffs, 0u, SH_DEGREE, vec4_from_scalars(dirs[3 * i], dirs[3 * i + 1], dirs[3 * i + 2]));
  out[3 * i] = rgb.x;
  out[3 * i + 1] = rgb.y;
  out[3 * i + 2] = rgb.z;
}

// Per input (mx, my, conic a, b, c, opacity) and a tile grid: the tile rectangle, the number of
// covered tiles and the exponent at (mx + 1, my + 1).
VRENNA_KERNEL void probe_tiles(__global const float* in, __global uint* out, uint n, uint tile_bw, uint tile_bh) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  __global const float* p = in + 6 * i;
  float3 conic = (float3)(p[2], p[3], p[4]);
  float power = log(p[5] * 255.0f);
  float2 e = compute_bbox_extent(conic, power);
  uint4 r = get_tile_bbox(p[0], p[1], e.x, e.y, tile_bw, tile_bh);
  __global uint* o = out + 6 * i;
  o[0] = r.x;
  o[1] = r.y;
  o[2] = r.z;
  o[3] = r.w;
  o[4] = count_covered_tiles(r, p[0], p[1], conic, power);
  o[5] = as_uint(gaussian_exponent(p[0] + 1.0f, p[1] + 1.0f, conic, p[0], p[1]));
}
