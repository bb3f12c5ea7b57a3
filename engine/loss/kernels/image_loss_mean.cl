// The weighted mean of the fused L1 + SSIM loss map together with its gradient, in one pass:
// training needs both for every step, and the window statistics, the most expensive part, are
// computed once for the two. One 16 x 16 workgroup per block and channel plane.
//
// The prediction and the gradient are [H, W, C] (C = `channels`, 3 or 4). Plane c scores with
// `scale_c` = its weight / (H * W); a plane of scale 0 is not scored and gets a zero gradient.
// Each workgroup writes its plane's scaled loss sum to partial[(block y * blocks x + block x) * C + c].
// The gradient is that of the weighted mean (an upstream gradient of 1).
//
// The statistics and partial maps follow the forward and backward kernels operation by operation
// (same tap order), over a 36 x 36 neighbourhood: halo 10, 5 for the statistics of the 26 x 26
// map pixels that reach the block, 5 for the window around each of those.
// Settings: COMPOSITE, MASK.
#pragma OPENCL FP_CONTRACT OFF
#include "vrenna/workgroup.clh"
#include "image_loss_common.clh"

#define T_IN 36u
#define T_MAP 26u

VRENNA_KERNEL void image_loss_mean_kernel(__global const float* pred, __global const uint* gt_packed,
                                          __global float* grad, __global float* partial, uint h, uint w,
                                          uint channels, float l1_weight, float ssim_weight, float bg_r, float bg_g,
                                          float bg_b, float scale_0, float scale_1, float scale_2, float scale_3) {
  __local float tile[T_IN * T_IN * 2u];
  __local float mom[T_IN * T_MAP * 5u];
  __local float part[T_MAP * T_MAP * 3u];
  __local float hsum[T_MAP * 16u * 3u];
  __local float scratch[WG_SIZE];
  const uint tx = (uint)get_local_id(0), ty = (uint)get_local_id(1);
  const uint bx = (uint)get_group_id(0), by = (uint)get_group_id(1), c = (uint)get_group_id(2);
  const uint x = 16u * bx + tx, y = 16u * by + ty;
  const uint ox = 16u * bx, oy = 16u * by;
  const uint tid = ty * 16u + tx;
  const uint pidx = (by * (uint)get_num_groups(0) + bx) * channels + c;
  const bool inside = x < w && y < h;
  const float sc = c == 0u ? scale_0 : (c == 1u ? scale_1 : (c == 2u ? scale_2 : scale_3));

  if (sc == 0.0f) {
    // The whole workgroup leaves here, before any barrier.
    if (inside) grad[(y * w + x) * channels + c] = 0.0f;
    if (tid == 0u) partial[pidx] = 0.0f;
    return;
  }

  if (c == 3u) {
    // The alpha plane: |p - alpha| without weights.
    float l = 0.0f;
    if (inside) {
      uint i = (y * w + x) * channels + 3u;
      float a = read_gt_pixel(gt_packed, 0u, y, x, 0u, w).y;
      float d = pred[i] - a;
      float g = sc;
      l = fabs(d);
#if MASK
      l = l * a;
      g = g * a;
#endif
      grad[i] = l1_sign(d) * g;
    }
    float total = vrenna_wg_sum_f32(l, scratch);
    if (tid == 0u) partial[pidx] = total * sc;
    return;
  }
  const float bg = background_for_channel(c, bg_r, bg_g, bg_b);

  // Prediction and target of the 36 x 36 neighbourhood.
  for (uint k = 0u; k < 6u; ++k) {
    uint idx = 256u * k + tid;
    if (idx < T_IN * T_IN) {
      uint ly = idx / T_IN, lx = idx % T_IN;
      uint3 g = halo_coords(oy, ox, ly, lx, 10u, h, w);
      tile[idx * 2u] = g.z ? 0.0f : pred[(g.x * w + g.y) * channels + c];
      tile[idx * 2u + 1u] = gt_target(read_gt_pixel(gt_packed, c, g.x, g.y, g.z, w), bg);
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Horizontal moments: 36 rows x 26 map columns (map column s is tile column s + 5).
  for (uint k = 0u; k < 4u; ++k) {
    uint idx = 256u * k + tid;
    if (idx < T_IN * T_MAP) {
      uint r = idx / T_MAP, s = idx % T_MAP;
      uint tc = s + 5u;
      float m[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#define HPAIR(d, gw)                                                                           \
  MOMENTS_PAIR(m, tile[(r * T_IN + tc - (d)) * 2u], tile[(r * T_IN + tc - (d)) * 2u + 1u],    \
               tile[(r * T_IN + tc + (d)) * 2u], tile[(r * T_IN + tc + (d)) * 2u + 1u], gw)
      GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
      MOMENTS_CENTRE(m, tile[(r * T_IN + tc) * 2u], tile[(r * T_IN + tc) * 2u + 1u], GAUSS_CENTRE);
      for (uint q = 0u; q < 5u; ++q) mom[(r * T_MAP + s) * 5u + q] = m[q];
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Statistics of the 26 x 26 map pixels: the loss of the block's own pixels and the SSIM
  // partial maps times the map's gradient (zero outside the image).
  float lsum = 0.0f;
  for (uint k = 0u; k < 3u; ++k) {
    uint idx = 256u * k + tid;
    if (idx < T_MAP * T_MAP) {
      uint r = idx / T_MAP, s = idx % T_MAP;
      uint rr = r + 5u;
      float m[5];
      for (uint q = 0u; q < 5u; ++q) {
        float v = 0.0f;
#define VPAIR(d, gw) v = v + (mom[((rr - (d)) * T_MAP + s) * 5u + q] + mom[((rr + (d)) * T_MAP + s) * 5u + q]) * (gw)
        GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
        m[q] = v + mom[(rr * T_MAP + s) * 5u + q] * GAUSS_CENTRE;
      }
      float mux = m[0], muy = m[2];
      float sx2 = max(0.0f, m[1] - mux * mux);
      float sy2 = max(0.0f, m[3] - muy * muy);
      float sxy = m[4] - mux * muy;
      float a = (mux * mux + muy * muy) + SSIM_C1;
      float b = (sx2 + sy2) + SSIM_C2;
      float cc = ((2.0f * mux) * muy) + SSIM_C1;
      float d = (2.0f * sxy) + SSIM_C2;
      float inv = 1.0f / (a * b);
      float ssim = (cc * d) * inv;
      bool clamped = (ssim < -1.0f) || (ssim > 1.0f);
      float p0 = clamped ? 0.0f : ssim_dmu(mux, muy, a, b, cc, d, inv, ssim);
      float p1 = clamped ? 0.0f : (-ssim) / b;
      float p2 = clamped ? 0.0f : (2.0f * cc) * inv;
      uint3 gc = halo_coords(oy, ox, r, s, 5u, h, w);
      float g = gc.z ? 0.0f : sc;
#if MASK
      float alpha = read_gt_pixel(gt_packed, c, gc.x, gc.y, gc.z, w).y;
      g = g * alpha;
#endif
      part[idx * 3u] = p0 * g;
      part[idx * 3u + 1u] = p1 * g;
      part[idx * 3u + 2u] = p2 * g;
      if (r >= 5u && r < 21u && s >= 5u && s < 21u && !gc.z) {
        uint t = (rr * T_IN + s + 5u) * 2u;
        float l = (l1_weight * fabs(tile[t] - tile[t + 1u])) +
                  (ssim_weight * ssim_from_stats(m[0], m[1], m[2], m[3], m[4]));
#if MASK
        l = l * alpha;
#endif
        lsum += l;
      }
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Horizontal window sums of the partial maps: 26 rows x 16 columns.
  for (uint k = 0u; k < 2u; ++k) {
    uint r = ty + 16u * k;
    if (r < T_MAP) {
      uint cc = tx + 5u;
      for (uint q = 0u; q < 3u; ++q) {
        float v = 0.0f;
#define HPAIR(d, gw) v = v + (part[(r * T_MAP + cc - (d)) * 3u + q] + part[(r * T_MAP + cc + (d)) * 3u + q]) * (gw)
        GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
        hsum[(r * 16u + tx) * 3u + q] = v + part[(r * T_MAP + cc) * 3u + q] * GAUSS_CENTRE;
      }
    }
  }
  // The sum's own barriers also publish hsum.
  float total = vrenna_wg_sum_f32(lsum, scratch);

  // Vertical sums and the pixel's gradient.
  if (inside) {
    uint rr = ty + 5u;
    float acc[3];
    for (uint q = 0u; q < 3u; ++q) {
      float v = 0.0f;
#define VPAIR(d, gw) v = v + (hsum[((rr - (d)) * 16u + tx) * 3u + q] + hsum[((rr + (d)) * 16u + tx) * 3u + q]) * (gw)
      GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
      acc[q] = v + hsum[(rr * 16u + tx) * 3u + q] * GAUSS_CENTRE;
    }
    uint t = ((ty + 10u) * T_IN + tx + 10u) * 2u;
    float xv = tile[t], yv = tile[t + 1u];
    float tt = ((acc[0] + (2.0f * xv) * acc[1]) + yv * acc[2]);
    float g = sc;
#if MASK
    g = g * read_gt_pixel(gt_packed, c, y, x, 0u, w).y;
#endif
    grad[(y * w + x) * channels + c] = ssim_weight * tt + (l1_weight * l1_sign(xv - yv)) * g;
  }
  if (tid == 0u) partial[pidx] = total * sc;
}

// out = in * factor[0]: the gradient of the weighted mean times its upstream gradient.
VRENNA_KERNEL void scale_by_device_scalar(__global const float* in, __global const float* factor,
                                          __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i < n) out[i] = in[i] * factor[0];
}
