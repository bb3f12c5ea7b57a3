// The weighted mean of the fused L1 + SSIM loss map together with its gradient: training needs
// both for every step, and the window statistics, the most expensive part, are computed once for
// the two. Five passes over image-sized planes, each a plain map over pixels in which neighbouring
// invocations read neighbouring words (the CPU device runs them in vector lanes):
//
//   planes          prediction P and target T of the colour planes, with a border of 5
//   moments_rows    the five moments summed along rows (11 taps)
//   stats           the window statistics of each pixel: its scaled loss (summed afterwards) and
//                   the three SSIM partial maps times the map's gradient (zero outside the image)
//   partials_rows   the partial maps summed along rows
//   gradient        summed along columns, the gradient of each pixel
//
// Every sum adds its taps in the order of the forward and backward kernels, so the values are
// theirs. The prediction and the gradient are [H, W, C]; plane c scores with `scale_c` = its
// weight / (H * W). A pass covers the colour channels c0 .. c0 + Z - 1 (grid z), each on its own
// set of planes: padded planes (H + 10) x (W + 10), and row planes (H + 10) x W at a pitch of
// `rp` words, an odd number of cache lines, because with a power-of-two pitch the eleven rows of
// a column sum fall into the same few cache sets and evict each other; a channel's five row
// planes are the moments, and later the first three the row sums of the partial maps. Grids: x
// over columns in groups of 64, y over rows.
// Settings: COMPOSITE, MASK.
#pragma OPENCL FP_CONTRACT OFF
#include "image_loss_common.clh"

#define BORDER 5u

inline float channel_scale(uint c, float s0, float s1, float s2, float s3) {
  return c == 0u ? s0 : (c == 1u ? s1 : (c == 2u ? s2 : s3));
}

// P and T over the padded grid; outside the image P is 0 and T what the target reads there.
VRENNA_KERNEL void loss_planes(__global const float* pred, __global const uint* gt_packed, __global float* p_plane,
                               __global float* t_plane, uint h, uint w, uint channels, uint c0, float bg_r,
                               float bg_g, float bg_b) {
  const uint px = (uint)get_global_id(0), py = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  const uint pw = w + 2u * BORDER, ph = h + 2u * BORDER;
  p_plane += (size_t)z * pw * ph;
  t_plane += (size_t)z * pw * ph;
  if (px >= pw || py >= ph) return;
  uint3 g = halo_coords(0u, 0u, py, px, BORDER, h, w);
  uint o = py * pw + px;
  p_plane[o] = g.z ? 0.0f : pred[(g.x * w + g.y) * channels + c];
  t_plane[o] = gt_target(read_gt_pixel(gt_packed, c, g.x, g.y, g.z, w), background_for_channel(c, bg_r, bg_g, bg_b));
}

// The five moments along rows, for every padded row and every image column.
VRENNA_KERNEL void loss_moments_rows(__global const float* p_plane, __global const float* t_plane,
                                     __global float* moments, uint h, uint w, uint rp) {
  const uint x = (uint)get_global_id(0), py = (uint)get_global_id(1), z = (uint)get_global_id(2);
  const uint pw = w + 2u * BORDER, ph = h + 2u * BORDER;
  p_plane += (size_t)z * pw * ph;
  t_plane += (size_t)z * pw * ph;
  moments += (size_t)z * 5u * ph * rp;
  if (x >= w || py >= ph) return;
  const uint i = py * pw + x + BORDER;  // the padded position of column x
  float m[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
#define HPAIR(d, gw) MOMENTS_PAIR(m, p_plane[i - (d)], t_plane[i - (d)], p_plane[i + (d)], t_plane[i + (d)], gw)
  GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
  MOMENTS_CENTRE(m, p_plane[i], t_plane[i], GAUSS_CENTRE);
  const uint plane = ph * rp;
  const uint o = py * rp + x;
  for (uint q = 0u; q < 5u; ++q) moments[o + q * plane] = m[q];
}

// Window statistics of each padded position: outside the image the partial maps are 0; inside,
// the SSIM partials times the map's gradient, and the pixel's loss times the channel's scale in
// loss[(c * H + y) * W + x].
VRENNA_KERNEL void loss_stats(__global const float* p_plane, __global const float* t_plane,
                              __global const float* moments, __global const uint* gt_packed, __global float* q_planes,
                              __global float* loss, uint h, uint w, uint rp, uint c0, float l1_weight,
                              float ssim_weight, float scale_0, float scale_1, float scale_2, float scale_3) {
  const uint px = (uint)get_global_id(0), py = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  const uint pw = w + 2u * BORDER, ph = h + 2u * BORDER;
  p_plane += (size_t)z * pw * ph;
  t_plane += (size_t)z * pw * ph;
  moments += (size_t)z * 5u * ph * rp;
  q_planes += (size_t)z * 3u * pw * ph;
  if (px >= pw || py >= ph) return;
  const float sc = channel_scale(c, scale_0, scale_1, scale_2, scale_3);
  const uint area = ph * pw;
  const uint o = py * pw + px;
  const bool inside = px >= BORDER && py >= BORDER && px < w + BORDER && py < h + BORDER;
  if (!inside) {
    q_planes[o] = 0.0f;
    q_planes[o + area] = 0.0f;
    q_planes[o + 2u * area] = 0.0f;
    return;
  }
  const uint x = px - BORDER, y = py - BORDER;
  const uint plane = ph * rp;
  float m[5];
  for (uint q = 0u; q < 5u; ++q) {
    // The column's centre word (moment row y + 5); the taps lie whole rows above and below.
    __global const float* mq = moments + (size_t)q * plane + (size_t)py * rp + x;
    const int row = (int)rp;
    float v = 0.0f;
#define VPAIR(d, gw) v = v + (mq[-(int)(d) * row] + mq[(int)(d) * row]) * (gw)
    GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
    m[q] = v + mq[0] * GAUSS_CENTRE;
  }
  float3 pm = ssim_partials(m);
  float p0 = pm.x, p1 = pm.y, p2 = pm.z;
  float g = sc;
#if MASK
  float alpha = read_gt_pixel(gt_packed, c, y, x, 0u, w).y;
  g = g * alpha;
#endif
  q_planes[o] = p0 * g;
  q_planes[o + area] = p1 * g;
  q_planes[o + 2u * area] = p2 * g;
  const uint t = py * pw + px;
  float l = (l1_weight * fabs(p_plane[t] - t_plane[t])) + (ssim_weight * ssim_from_stats(m[0], m[1], m[2], m[3], m[4]));
#if MASK
  l = l * alpha;
#endif
  loss[(c * h + y) * w + x] = sc == 0.0f ? 0.0f : l * sc;
}

// The three partial maps summed along rows, for every padded row and every image column.
VRENNA_KERNEL void loss_partials_rows(__global const float* q_planes, __global float* r_planes, uint h, uint w,
                                      uint rp) {
  const uint x = (uint)get_global_id(0), py = (uint)get_global_id(1), z = (uint)get_global_id(2);
  const uint pw = w + 2u * BORDER, ph = h + 2u * BORDER;
  q_planes += (size_t)z * 3u * pw * ph;
  r_planes += (size_t)z * 5u * ph * rp;
  if (x >= w || py >= ph) return;
  const uint area = ph * pw, plane = ph * rp;
  for (uint q = 0u; q < 3u; ++q) {
    __global const float* src = q_planes + q * area + py * pw + x + BORDER;
    float v = 0.0f;
#define HPAIR(d, gw) v = v + (src[-(int)(d)] + src[d]) * (gw)
    GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
    r_planes[q * plane + py * rp + x] = v + src[0] * GAUSS_CENTRE;
  }
}

// Column sums of the row sums and each pixel's gradient, written into the [H, W, C] gradient.
VRENNA_KERNEL void loss_gradient(__global const float* p_plane, __global const float* t_plane,
                                 __global const float* r_planes, __global const uint* gt_packed, __global float* grad,
                                 uint h, uint w, uint rp, uint channels, uint c0, float l1_weight, float ssim_weight,
                                 float scale_0, float scale_1, float scale_2, float scale_3) {
  const uint x = (uint)get_global_id(0), y = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  if (x >= w || y >= h) return;
  const uint pw = w + 2u * BORDER, ph = h + 2u * BORDER;
  p_plane += (size_t)z * pw * ph;
  t_plane += (size_t)z * pw * ph;
  r_planes += (size_t)z * 5u * ph * rp;
  const float sc = channel_scale(c, scale_0, scale_1, scale_2, scale_3);
  const uint out = (y * w + x) * channels + c;
  if (sc == 0.0f) {
    grad[out] = 0.0f;
    return;
  }
  const uint plane = ph * rp;
  const uint rr = y + BORDER;
  float acc[3];
  for (uint q = 0u; q < 3u; ++q) {
    __global const float* rq = r_planes + (size_t)q * plane + (size_t)rr * rp + x;
    const int row = (int)rp;
    float v = 0.0f;
#define VPAIR(d, gw) v = v + (rq[-(int)(d) * row] + rq[(int)(d) * row]) * (gw)
    GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
    acc[q] = v + rq[0] * GAUSS_CENTRE;
  }
  const uint t = rr * pw + x + BORDER;
  float xv = p_plane[t], yv = t_plane[t];
  float tt = ((acc[0] + (2.0f * xv) * acc[1]) + yv * acc[2]);
  float g = sc;
#if MASK
  g = g * read_gt_pixel(gt_packed, c, y, x, 0u, w).y;
#endif
  grad[out] = ssim_weight * tt + (l1_weight * l1_sign(xv - yv)) * g;
}

// The alpha plane (channel 3): |p - alpha| without weights, its gradient, and the loss times the
// scale in loss[(3 * H + y) * W + x]. A scale of 0 writes zeros.
VRENNA_KERNEL void loss_alpha(__global const float* pred, __global const uint* gt_packed, __global float* grad,
                              __global float* loss, uint h, uint w, uint channels, float sc) {
  const uint x = (uint)get_global_id(0), y = (uint)get_global_id(1);
  if (x >= w || y >= h) return;
  uint i = (y * w + x) * channels + 3u;
  float a = read_gt_pixel(gt_packed, 0u, y, x, 0u, w).y;
  float d = pred[i] - a;
  float g = sc;
  float l = fabs(d);
#if MASK
  l = l * a;
  g = g * a;
#endif
  grad[i] = sc == 0.0f ? 0.0f : l1_sign(d) * g;
  loss[(3u * h + y) * w + x] = sc == 0.0f ? 0.0f : l * sc;
}

// out = in * factor[0]: the gradient of the weighted mean times its upstream gradient.
VRENNA_KERNEL void scale_by_device_scalar(__global const float* in, __global const float* factor,
                                          __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i < n) out[i] = in[i] * factor[0];
}
