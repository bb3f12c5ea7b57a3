// The weighted mean of the fused L1 + SSIM loss map together with its gradient: training needs
// both for every step, and the window statistics, the most expensive part, are computed once for
// the two. Three passes over image-sized planes:
//
//   planes_moments   per row: prediction P and target T of the colour planes, with a border, then
//                    the five moments summed along the row (11 taps)
//   stats_partials   per row: the window statistics of each pixel, the row's scaled loss (the rows
//                    are summed afterwards) and the three SSIM partial maps times the map's
//                    gradient (zero outside the image), then the partial maps summed along the
//                    row; and the alpha plane's loss and gradient
//   gradient         per row: summed along columns, the gradient of each pixel; and the rows'
//                    loss added
//
// A row's intermediate values are read back by the invocation that wrote them, while they are in
// its core's cache; the partial maps never leave the work-group's memory. Every run of LANES
// neighbouring columns of a row is computed in vector lanes (a CPU device does not vectorise the
// scalar form of these passes well); each lane adds its taps in the order of the forward and
// backward kernels, so the values are theirs. The prediction and the gradient are [H, W, C];
// plane c scores with `scale_c` = its weight / (H * W). A pass covers the colour channels
// c0 .. c0 + Z - 1 (grid z), each on its own set of planes.
//
// Every plane has H + 10 rows (row py holds image row py - 5) at a pitch of `rp` words, an odd
// number of cache lines, because with a power-of-two pitch the eleven rows of a column sum fall
// into the same few cache sets and evict each other. P, T and the partial maps keep image column
// x at word x + LEFT, so that a run starts on a whole vector and the five columns of border on
// either side lie within the row; the five moment planes and the three row-sum planes of a
// channel keep column x at word x. rp >= W + 2 * LEFT with W the width rounded up to LANES.
// Grids: every pass y over rows (one invocation a row).
// Settings: COMPOSITE, MASK.
#pragma OPENCL FP_CONTRACT OFF
#include "image_loss_common.clh"

#define BORDER 5
#define LANES 16
#define LEFT 16
typedef float16 floatv;
typedef int16 intv;
#define VLOAD vload16
#define VSTORE vstore16
#define LANE_INDEX ((intv)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))

SSIM_ROUTINES(floatv, _v)

inline float channel_scale(uint c, float s0, float s1, float s2, float s3) {
  return c == 0u ? s0 : (c == 1u ? s1 : (c == 2u ? s2 : s3));
}

// The alpha of the run's pixels (x0 .. x0 + LANES - 1 of row y, 0 past the width).
inline floatv gt_alpha_run(__global const uint* gt_packed, uint y, int x0, uint w) {
  float a[LANES];
  for (int k = 0; k < LANES; ++k) a[k] = x0 + k < (int)w ? read_gt_pixel(gt_packed, 0u, y, (uint)(x0 + k), 0u, w).y : 0.0f;
  return VLOAD(0, a);
}

// P and T of one run; outside the image P is 0 and T what the target reads there.
inline void planes_run(__global const float* pred, __global const uint* gt_packed, __global float* p_row,
                       __global float* t_row, uint h, uint w, uint channels, uint c, float bg, int y, uint run) {
  float pv[LANES], tv[LANES];
  for (int k = 0; k < LANES; ++k) {
    const int x = (int)(run * LANES) + k - LEFT;
    const uint outside = (y < 0 || x < 0 || y >= (int)h || x >= (int)w) ? 1u : 0u;
    const uint gy = outside ? 0u : (uint)y, gx = outside ? 0u : (uint)x;
    pv[k] = outside ? 0.0f : pred[(gy * w + gx) * channels + c];
    tv[k] = gt_target(read_gt_pixel(gt_packed, c, gy, gx, outside, w), bg);
  }
  VSTORE(VLOAD(0, pv), 0, p_row + run * LANES);
  VSTORE(VLOAD(0, tv), 0, t_row + run * LANES);
}

// P and T of a whole row, then the five moments along the row for every run of image columns
// (read back while the row is in this thread's cache).
VRENNA_KERNEL void loss_planes_moments(__global const float* pred, __global const uint* gt_packed,
                                       __global float* p_plane, __global float* t_plane, __global float* moments,
                                       uint h, uint w, uint rp, uint channels, uint c0, float bg_r, float bg_g,
                                       float bg_b) {
  const uint py = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  const uint ph = h + 2u * BORDER;
  if (py >= ph) return;
  const float bg = background_for_channel(c, bg_r, bg_g, bg_b);
  const uint row = (z * ph + py) * rp;
  for (uint run = 0u; run < rp / LANES; ++run)
    planes_run(pred, gt_packed, p_plane + row, t_plane + row, h, w, channels, c, bg, (int)py - BORDER, run);
  const uint plane = ph * rp;
  const uint runs = w / LANES + (w % LANES != 0u);
  for (uint x0 = 0u; x0 < runs * LANES; x0 += LANES) {
    __global const float* p = p_plane + row + x0 + LEFT;
    __global const float* t = t_plane + row + x0 + LEFT;
    floatv m[5] = {(floatv)(0.0f), (floatv)(0.0f), (floatv)(0.0f), (floatv)(0.0f), (floatv)(0.0f)};
#define HPAIR(d, gw) \
  MOMENTS_PAIR(m, VLOAD(0, p - (d)), VLOAD(0, t - (d)), VLOAD(0, p + (d)), VLOAD(0, t + (d)), gw)
    GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
    MOMENTS_CENTRE(m, VLOAD(0, p), VLOAD(0, t), GAUSS_CENTRE);
    const uint o = z * 5u * plane + py * rp + x0;
    for (uint q = 0u; q < 5u; ++q) VSTORE(m[q], 0, moments + o + q * plane);
  }
}

// The window statistics of one run of image row y starting at column x0 (inside the image): the
// SSIM partials times the map's gradient into q (three rows `qp` words apart; zero past the
// width); returns the pixels' loss times the channel's scale (zero past the width).
inline floatv stats_run(__global const float* p_plane, __global const float* t_plane,
                        __global const float* moments, __global const uint* gt_packed, __local float* q, uint qp,
                        uint h, uint w, uint rp, uint z, uint py, int x0, float l1_weight, float ssim_weight,
                        float sc) {
  const uint ph = h + 2u * BORDER, area = ph * rp;
  const uint y = py - BORDER;
  const intv inside = (LANE_INDEX + x0) < (int)w;
  floatv m[5];
  for (uint k = 0u; k < 5u; ++k) {
    // The run's centre words (moment row py); the taps lie whole rows above and below.
    __global const float* mq = moments + (z * 5u + k) * area + py * rp + (uint)x0;
    floatv v = (floatv)(0.0f);
#define VPAIR(d, gw) v = v + (VLOAD(0, mq - (d) * rp) + VLOAD(0, mq + (d) * rp)) * (gw)
    GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
    m[k] = v + VLOAD(0, mq) * GAUSS_CENTRE;
  }
  floatv p0, p1, p2;
  ssim_partials5_v(m[0], m[1], m[2], m[3], m[4], &p0, &p1, &p2);
  floatv g = (floatv)(sc);
#if MASK
  const floatv alpha = gt_alpha_run(gt_packed, y, x0, w);
  g = g * alpha;
#endif
  const floatv zero = (floatv)(0.0f);
  VSTORE(select(zero, p0 * g, inside), 0, q);
  VSTORE(select(zero, p1 * g, inside), 0, q + qp);
  VSTORE(select(zero, p2 * g, inside), 0, q + 2u * qp);
  const uint t = (z * ph + py) * rp + (uint)x0 + LEFT;
  floatv l = (l1_weight * fabs(VLOAD(0, p_plane + t) - VLOAD(0, t_plane + t))) +
             (ssim_weight * ssim_from_stats_v(m[0], m[1], m[2], m[3], m[4]));
#if MASK
  l = l * alpha;
#endif
  return sc == 0.0f ? zero : select(zero, l * sc, inside);
}

// The alpha plane (channel 3) of one run of image row y: |p - alpha| without weights and its
// gradient into the gradient's channel 3; returns the loss times the scale (zero past the
// width). A scale of 0 gives zeros.
inline floatv alpha_run(__global const float* pred, __global const uint* gt_packed, __global float* grad, uint w,
                        uint y, uint x0, float sc) {
  const uint n = min((uint)LANES, w - x0);
  float pv[LANES];
  for (uint k = 0u; k < LANES; ++k) pv[k] = k < n ? pred[(y * w + x0 + k) * 4u + 3u] : 0.0f;
  const floatv a = gt_alpha_run(gt_packed, y, (int)x0, w);
  const floatv d = VLOAD(0, pv) - a;
  floatv g = (floatv)(sc);
  floatv l = fabs(d);
#if MASK
  l = l * a;
  g = g * a;
#endif
  const floatv zero = (floatv)(0.0f);
  float lanes[LANES];
  VSTORE(sc == 0.0f ? zero : l1_sign_v(d) * g, 0, lanes);
  for (uint k = 0u; k < n; ++k) grad[(y * w + x0 + k) * 4u + 3u] = lanes[k];
  return sc == 0.0f ? zero : select(zero, l * sc, (LANE_INDEX + (int)x0) < (int)w);
}

// The lanes of a run added in one fixed order.
inline float lane_sum(floatv v) {
  const float8 a = v.lo + v.hi;
  const float4 b = a.lo + a.hi;
  const float2 c = b.lo + b.hi;
  return c.x + c.y;
}

// Window statistics of a whole row: the sum of its pixels' scaled loss in row_loss[c * H + y],
// and the three SSIM partial maps times the map's gradient (zero outside the image) kept in the
// work-group's memory `q` (three rows of `rp` words, column x at word x + LEFT) and summed along
// the row into the channel's three row-sum planes. With four channels, the pass over channel 0
// also scores the row's alpha plane: its gradient, and its loss summed in row_loss[3 * H + y].
VRENNA_KERNEL void loss_stats_partials(__global const float* p_plane, __global const float* t_plane,
                                       __global const float* moments, __global float* sums,
                                       __global const float* pred, __global const uint* gt_packed,
                                       __global float* grad, __global float* row_loss, __local float* q, uint h,
                                       uint w, uint rp, uint channels, uint c0, float l1_weight,
                                       float ssim_weight, float scale_0, float scale_1, float scale_2,
                                       float scale_3) {
  const uint py = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  const uint ph = h + 2u * BORDER;
  if (py >= ph) return;
  const uint area = ph * rp;
  const uint runs = w / LANES + (w % LANES != 0u);
  // Rows above and below the image sum partial maps that are zero everywhere.
  __global float* r = sums + z * 3u * area + py * rp;
  if (py < BORDER || py >= h + BORDER) {
    for (uint x0 = 0u; x0 < runs * LANES; x0 += LANES)
      for (uint k = 0u; k < 3u; ++k) VSTORE((floatv)(0.0f), 0, r + k * area + x0);
    return;
  }
  const float sc = channel_scale(c, scale_0, scale_1, scale_2, scale_3);
  for (uint k = 0u; k < 3u; ++k) {
    VSTORE((floatv)(0.0f), 0, q + k * rp);
    VSTORE((floatv)(0.0f), 0, q + k * rp + LEFT + runs * LANES);
  }
  const uint y = py - BORDER;
  floatv total = (floatv)(0.0f);
  for (uint x0 = 0u; x0 < runs * LANES; x0 += LANES)
    total += stats_run(p_plane, t_plane, moments, gt_packed, q + LEFT + x0, rp, h, w, rp, z, py, (int)x0, l1_weight,
                       ssim_weight, sc);
  row_loss[c * h + y] = lane_sum(total);
  if (c == 0u && channels == 4u) {
    floatv alpha_total = (floatv)(0.0f);
    for (uint x0 = 0u; x0 < runs * LANES; x0 += LANES)
      alpha_total += alpha_run(pred, gt_packed, grad, w, y, x0, scale_3);
    row_loss[3u * h + y] = lane_sum(alpha_total);
  }
  for (uint x0 = 0u; x0 < runs * LANES; x0 += LANES) {
    for (uint k = 0u; k < 3u; ++k) {
      __local const float* src = q + k * rp + x0 + LEFT;
      floatv v = (floatv)(0.0f);
#define HPAIR(d, gw) v = v + (VLOAD(0, src - (d)) + VLOAD(0, src + (d))) * (gw)
      GAUSS_WINDOW_PAIRS(HPAIR);
#undef HPAIR
      VSTORE(v + VLOAD(0, src) * GAUSS_CENTRE, 0, r + k * area + x0);
    }
  }
}

// Column sums of the row sums and each pixel's gradient, written into the [H, W, C] gradient:
// one invocation per row, run after run (a CPU device pays for every work-group it starts, and
// a run of one channel is little work). With `loss_rows` set (the last pass), the first
// invocation also adds the rows' loss into total[0], in row order: the value, without a
// reduction pass of its own.
VRENNA_KERNEL void loss_gradient(__global const float* p_plane, __global const float* t_plane,
                                 __global const float* sums, __global const uint* gt_packed, __global float* grad,
                                 __global const float* row_loss, __global float* total, uint loss_rows, uint h,
                                 uint w, uint rp, uint channels, uint c0, float l1_weight, float ssim_weight,
                                 float scale_0, float scale_1, float scale_2, float scale_3) {
  const uint y = (uint)get_global_id(1), z = (uint)get_global_id(2), c = c0 + z;
  if (loss_rows != 0u && y == 0u && z == 0u) {
    float value = 0.0f;
    for (uint i = 0u; i < loss_rows; ++i) value = value + row_loss[i];
    total[0] = value;
  }
  if (y >= h) return;
  const uint runs = w / LANES + (w % LANES != 0u);
  const float sc = channel_scale(c, scale_0, scale_1, scale_2, scale_3);
  const uint ph = h + 2u * BORDER, area = ph * rp;
  const uint rr = y + BORDER;
  for (uint run = 0u; run < runs; ++run) {
    const uint x0 = run * LANES;
    const uint lanes_here = min((uint)LANES, w - x0);
    __global float* out = grad + (y * w + x0) * channels + c;
    if (sc == 0.0f) {
      for (uint k = 0u; k < lanes_here; ++k) out[k * channels] = 0.0f;
      continue;
    }
    floatv acc[3];
    for (uint k = 0u; k < 3u; ++k) {
      __global const float* rq = sums + (z * 3u + k) * area + rr * rp + x0;
      floatv v = (floatv)(0.0f);
#define VPAIR(d, gw) v = v + (VLOAD(0, rq - (d) * rp) + VLOAD(0, rq + (d) * rp)) * (gw)
      GAUSS_WINDOW_PAIRS(VPAIR);
#undef VPAIR
      acc[k] = v + VLOAD(0, rq) * GAUSS_CENTRE;
    }
    const uint t = (z * ph + rr) * rp + x0 + LEFT;
    const floatv xv = VLOAD(0, p_plane + t), yv = VLOAD(0, t_plane + t);
    const floatv tt = ((acc[0] + (2.0f * xv) * acc[1]) + yv * acc[2]);
    floatv g = (floatv)(sc);
#if MASK
    g = g * gt_alpha_run(gt_packed, y, (int)x0, w);
#endif
    float lanes[LANES];
    VSTORE(ssim_weight * tt + (l1_weight * l1_sign_v(xv - yv)) * g, 0, lanes);
    for (uint k = 0u; k < lanes_here; ++k) out[k * channels] = lanes[k];
  }
}

// out = in * factor[0]: the gradient of the weighted mean times its upstream gradient.
VRENNA_KERNEL void scale_by_device_scalar(__global const float* in, __global const float* factor,
                                          __global float* out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i < n) out[i] = in[i] * factor[0];
}
