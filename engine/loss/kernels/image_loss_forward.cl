// Fused per-pixel L1 + SSIM loss map. One 16 x 16 workgroup per block and channel plane; the
// plane is the grid's third axis. Colour planes: l1_weight * |p - g| + ssim_weight * SSIM (11 x 11
// Gaussian window, separable); plane 3: |p - alpha| without weights.
// Settings: COMPOSITE, MASK.
#pragma OPENCL FP_CONTRACT OFF
#include "image_loss_common.clh"

#define FWD_TILE 26u

VRENNA_KERNEL void image_loss_forward_kernel(__global const float* pred, __global const uint* gt_packed,
                                             __global float* loss_map, uint h, uint w, float l1_weight,
                                             float ssim_weight, float bg_r, float bg_g, float bg_b) {
  __local float tile[FWD_TILE * FWD_TILE * 2u];
  __local float hbuf[FWD_TILE * 16u * 5u];
  const uint tx = (uint)get_local_id(0), ty = (uint)get_local_id(1);
  const uint bx = (uint)get_group_id(0), by = (uint)get_group_id(1), c = (uint)get_group_id(2);
  const uint x = 16u * bx + tx, y = 16u * by + ty;

  if (c == 3u) {
    // The whole workgroup leaves here, before any barrier.
    if (x < w && y < h) {
      uint i = 3u * h * w + y * w + x;
      float a = read_gt_pixel(gt_packed, 0u, y, x, 0u, w).y;
      float l = fabs(pred[i] - a);
#if MASK
      l = l * a;
#endif
      loss_map[i] = l;
    }
    return;
  }
  const float bg = background_for_channel(c, bg_r, bg_g, bg_b);

  const uint tid = ty * 16u + tx;
  for (uint k = 0u; k < 3u; ++k) {
    uint idx = 256u * k + tid;
    if (idx < FWD_TILE * FWD_TILE) {
      uint ly = idx / FWD_TILE, lx = idx % FWD_TILE;
      uint3 g = halo_coords(16u * by, 16u * bx, ly, lx, 5u, h, w);
      float p = read_pred_or_zero(pred, c, g.x, g.y, g.z, h, w);
      float t = gt_target(read_gt_pixel(gt_packed, c, g.x, g.y, g.z, w), bg);
      tile[(ly * FWD_TILE + lx) * 2u] = p;
      tile[(ly * FWD_TILE + lx) * 2u + 1u] = t;
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Horizontal pass: column tx of tile rows ty and ty + 16.
  for (uint part = 0u; part < 2u; ++part) {
    uint r = ty + 16u * part;
    if (r < FWD_TILE) {
      uint t = tx + 5u;
      float m[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#define HPAIR(d, gw)                                                                  \
  MOMENTS_PAIR(m, tile[(r * FWD_TILE + t - (d)) * 2u], tile[(r * FWD_TILE + t - (d)) * 2u + 1u], \
               tile[(r * FWD_TILE + t + (d)) * 2u], tile[(r * FWD_TILE + t + (d)) * 2u + 1u], gw)
      GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
      MOMENTS_CENTRE(m, tile[(r * FWD_TILE + t) * 2u], tile[(r * FWD_TILE + t) * 2u + 1u], GAUSS_CENTRE);
      for (uint k = 0u; k < 5u; ++k) hbuf[(r * 16u + tx) * 5u + k] = m[k];
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  // Vertical pass for this pixel.
  const uint b = ty + 5u;
  float s[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (uint k = 0u; k < 5u; ++k) {
#define VPAIR(d, gw) s[k] = s[k] + (hbuf[((b - (d)) * 16u + tx) * 5u + k] + hbuf[((b + (d)) * 16u + tx) * 5u + k]) * (gw)
    GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
    s[k] = s[k] + hbuf[(b * 16u + tx) * 5u + k] * GAUSS_CENTRE;
  }

  if (x < w && y < h) {
    float ssim = ssim_from_stats(s[0], s[1], s[2], s[3], s[4]);
    uint t = ((ty + 5u) * FWD_TILE + (tx + 5u)) * 2u;
    float p = tile[t], g = tile[t + 1u];
    float l = (l1_weight * fabs(p - g)) + (ssim_weight * ssim);
#if MASK
    l = l * read_gt_pixel(gt_packed, c, y, x, 0u, w).y;
#endif
    loss_map[c * h * w + y * w + x] = l;
  }
}
