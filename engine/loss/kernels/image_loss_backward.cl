// Gradient of the fused L1 + SSIM loss map with respect to the prediction. One 8 x 8 workgroup
// per block and channel plane. The window statistics are recomputed (nothing is saved by the
// forward pass) over a 28 x 28 neighbourhood (halo 10: 5 for the statistics, 5 for spreading
// the gradient back), then the three SSIM partial maps, weighted by the incoming gradient, are
// spread back through the same symmetric separable window. Settings: COMPOSITE, MASK.
#pragma OPENCL FP_CONTRACT OFF
#include "image_loss_common.clh"

#define GT_TILE 28u
#define MAP 18u

VRENNA_KERNEL void image_loss_backward_kernel(__global const float* pred, __global const uint* gt_packed,
                                              __global const float* dl_dmap, __global float* dl_dpred, uint h,
                                              uint w, float l1_weight, float ssim_weight, float bg_r, float bg_g,
                                              float bg_b) {
  __local float gtile[GT_TILE * GT_TILE * 2u];  // 1568; later 18 x 18 x 3 partial maps
  __local float mbuf[GT_TILE * MAP * 5u];       // 2520; later 18 x 8 x 3 row sums
  const uint ix = (uint)get_local_id(0), iy = (uint)get_local_id(1);
  const uint bx = (uint)get_group_id(0), by = (uint)get_group_id(1), c = (uint)get_group_id(2);
  const uint px = 8u * bx + ix, py = 8u * by + iy;
  const uint by0 = 8u * by, bx0 = 8u * bx;
  const uint tid = 8u * iy + ix;

  if (c == 3u) {
    if (px < w && py < h) {
      uint i = 3u * h * w + py * w + px;
      float a = read_gt_pixel(gt_packed, 0u, py, px, 0u, w).y;
      float d = pred[i] - a;
      float g = dl_dmap[i];
#if MASK
      g = g * a;
#endif
      dl_dpred[i] = l1_sign(d) * g;
    }
    return;
  }
  const float bg = background_for_channel(c, bg_r, bg_g, bg_b);

  // Phase 1: prediction and target of the 28 x 28 neighbourhood.
  for (uint k = 0u; k < 13u; ++k) {
    uint idx = 64u * k + tid;
    if (idx < GT_TILE * GT_TILE) {
      uint ty = idx / GT_TILE, tx = idx % GT_TILE;
      uint3 g = halo_coords(by0, bx0, ty, tx, 10u, h, w);
      gtile[(ty * GT_TILE + tx) * 2u] = read_pred_or_zero(pred, c, g.x, g.y, g.z, h, w);
      gtile[(ty * GT_TILE + tx) * 2u + 1u] = gt_target(read_gt_pixel(gt_packed, c, g.x, g.y, g.z, w), bg);
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Phase 2: horizontal moments, 28 rows x 18 columns.
  for (uint k = 0u; k < 8u; ++k) {
    uint idx = 64u * k + tid;
    if (idx < GT_TILE * MAP) {
      uint r = idx / MAP, s = idx % MAP;
      uint tc = s + 5u;
      float m[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#define HPAIR(d, gw)                                                                                   \
  MOMENTS_PAIR(m, gtile[(r * GT_TILE + tc - (d)) * 2u], gtile[(r * GT_TILE + tc - (d)) * 2u + 1u],    \
               gtile[(r * GT_TILE + tc + (d)) * 2u], gtile[(r * GT_TILE + tc + (d)) * 2u + 1u], gw)
      GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
      MOMENTS_CENTRE(m, gtile[(r * GT_TILE + tc) * 2u], gtile[(r * GT_TILE + tc) * 2u + 1u], GAUSS_CENTRE);
      for (uint q = 0u; q < 5u; ++q) mbuf[(r * MAP + s) * 5u + q] = m[q];
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Phase 3: SSIM partials of the 18 x 18 map pixels, times their incoming gradient.
  for (uint k = 0u; k < 6u; ++k) {
    uint idx = 64u * k + tid;
    if (idx < MAP * MAP) {
      uint r = idx / MAP, s = idx % MAP;
      uint rr = r + 5u;
      float m[5];
      for (uint q = 0u; q < 5u; ++q) {
        float v = 0.0f;
#define VPAIR(d, gw) v = v + (mbuf[((rr - (d)) * MAP + s) * 5u + q] + mbuf[((rr + (d)) * MAP + s) * 5u + q]) * (gw)
        GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
        m[q] = v + mbuf[(rr * MAP + s) * 5u + q] * GAUSS_CENTRE;
      }
      float3 pm = ssim_partials(m);
      float p0 = pm.x, p1 = pm.y, p2 = pm.z;
      uint3 gc = halo_coords(by0, bx0, r, s, 5u, h, w);
      float g = read_pred_or_zero(dl_dmap, c, gc.x, gc.y, gc.z, h, w);
#if MASK
      g = g * read_gt_pixel(gt_packed, c, gc.x, gc.y, gc.z, w).y;
#endif
      gtile[(r * MAP + s) * 3u] = p0 * g;
      gtile[(r * MAP + s) * 3u + 1u] = p1 * g;
      gtile[(r * MAP + s) * 3u + 2u] = p2 * g;
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Phase 4: horizontal window sums of the partial maps, 18 rows x 8 columns.
  for (uint k = 0u; k < 3u; ++k) {
    uint r = iy + 8u * k;
    if (r < MAP) {
      uint cc = ix + 5u;
      for (uint q = 0u; q < 3u; ++q) {
        float v = 0.0f;
#define HPAIR(d, gw) v = v + (gtile[(r * MAP + cc - (d)) * 3u + q] + gtile[(r * MAP + cc + (d)) * 3u + q]) * (gw)
        GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
        mbuf[(r * 8u + ix) * 3u + q] = v + gtile[(r * MAP + cc) * 3u + q] * GAUSS_CENTRE;
      }
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Phase 5: vertical sums and the pixel's gradient.
  if (px < w && py < h) {
    uint rr = iy + 5u;
    float acc[3];
    for (uint q = 0u; q < 3u; ++q) {
      float v = 0.0f;
#define VPAIR(d, gw) v = v + (mbuf[((rr - (d)) * 8u + ix) * 3u + q] + mbuf[((rr + (d)) * 8u + ix) * 3u + q]) * (gw)
      GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
      acc[q] = v + mbuf[(rr * 8u + ix) * 3u + q] * GAUSS_CENTRE;
    }
    uint i = c * h * w + py * w + px;
    float x = pred[i];
    float2 gt = read_gt_pixel(gt_packed, c, py, px, 0u, w);
    float y = gt_target(gt, bg);
    float t = ((acc[0] + (2.0f * x) * acc[1]) + y * acc[2]);
    float g = dl_dmap[i];
#if MASK
    g = g * gt.y;
#endif
    dl_dpred[i] = ssim_weight * t + (l1_weight * l1_sign(x - y)) * g;
  }
}
