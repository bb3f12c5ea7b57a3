// The 3D filter over the splat set, forward and backward, each in one pass: as a chain of
// element-wise tensor operations it took some thirty dispatches forward and forty backward.
#pragma OPENCL FP_CONTRACT OFF
#include "filter_3d.clh"

// out_transforms [N, 10]: transforms [N, 10] with the log-scales (columns 7-9) replaced by
// 0.5 log(exp(2 s) + f^2); out_raw [N]: the filtered raw opacities. Each invocation takes 16
// splats in vector lanes.
VRENNA_KERNEL void filter_3d_forward(__global const float* transforms, __global const float* raw,
                                     __global const float* filter, __global float* out_transforms,
                                     __global float* out_raw, uint n) {
  const uint first = vrenna_global_linear_id() * 16u;
  if (first >= n) return;
  const uint count = min(16u, n - first);
  float rows[160];
  load_row_block(transforms, first, count, rows);
  const float16 s[3] = {block_column(rows, 7u), block_column(rows, 8u), block_column(rows, 9u)};
  float16 v[3], w[3];
  const float16 p = filter_3d_sigmoid16(load_lanes(raw, first, count)) *
                    filter_3d_factor16(s, load_lanes(filter, first, count), v, w);
  for (uint k = 0u; k < 3u; ++k) set_block_column(rows, 7u + k, log(w[k]) * 0.5f);
  store_row_block(out_transforms, first, count, rows);
  store_lanes(out_raw, first, count, filter_3d_logit16(filter_3d_clamp16(p)));
}

// The gradients of transforms [N, 10] and raw [N] from those of the two outputs; a missing output
// gradient (has_transforms / has_raw zero) counts as zeros. The filter takes no gradient. Where
// the clamp held the opacity, nothing flows through it.
VRENNA_KERNEL void filter_3d_backward(__global const float* transforms, __global const float* raw,
                                      __global const float* filter, __global const float* v_out_transforms,
                                      __global const float* v_out_raw, __global float* v_transforms,
                                      __global float* v_raw, uint n, uint has_transforms, uint has_raw) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  __global const float* row = transforms + (size_t)i * 10u;
  __global float* dst = v_transforms + (size_t)i * 10u;
  __global const float* g = v_out_transforms + (size_t)i * 10u;
  const float f = filter[i];
  const float s[3] = {row[7], row[8], row[9]};
  float v[3], w[3];
  const float o = filter_3d_sigmoid(raw[i]);
  const float c = filter_3d_factor(s, f, v, w);
  const float p = o * c;

  // d new_raw / d p = 1 / (p (1 - p)) on the clamped opacity, zero where the clamp acted.
  float g_p = 0.0f;
  if (has_raw != 0u) {
    const float q = filter_3d_clamp(p);
    if (q == p) g_p = v_out_raw[i] / (q * ((-q) + 1.0f));
  }
  v_raw[i] = g_p * c * (o * ((-o) + 1.0f));

  // d log c / d s_k = f^2 / w_k, and d (0.5 log w_k) / d s_k = v_k / w_k.
  const float ff = f * f;
  for (uint k = 0u; k < 7u; ++k) dst[k] = has_transforms != 0u ? g[k] : 0.0f;
  for (uint k = 0u; k < 3u; ++k) {
    const float through_scale = has_transforms != 0u ? g[7u + k] * (v[k] / w[k]) : 0.0f;
    dst[7u + k] = through_scale + g_p * o * c * (ff / w[k]);
  }
}
