// Backward of tile rasterization, written for a CPU device: one invocation per 16 x 16 tile.
// The invocation walks the tile's splats in list (depth) order, as the forward did, and for each
// splat the blocks of the tile it can reach, a block of 16 pixels at a time in the 16 lanes of a
// float16 (raster_blocks.clh). Every pixel's remaining colour and transmittance stay in the
// invocation's own memory, so each pixel sees the splats in list order; the splat's gradient is
// summed over the tile in vector registers and added to its gradient row once.
//
// The pixel state is rebuilt from the forward image alone: transmittance starts at 1, and the
// remaining colour is the image colour minus the background's share T_final * bg.
//
// Tiles are claimed from a counter (zero at launch) as in rasterize.cl, so the device's threads
// share the costly tiles instead of one thread getting a dense band of the image.
//
// Settings: SMOOTH_CUTOFF (smooth alpha cut-off instead of the hard 1/255 cut), RASTER_HW_ATOMICS
// (the device's float atomic add; otherwise a compare-and-swap loop on the bit pattern).
#pragma OPENCL FP_CONTRACT OFF
#include "vrenna/atomics.clh"
#include "render_math.clh"
#include "raster_blocks.clh"

#define GRAD_FLOATS 10u

// Edges of the smooth cut-off ramp, 1/255 -/+ 0.0005, stored rather than computed.
#define CUTOFF_LO 0.0034215688f
#define CUTOFF_HI 0.0044215689f

// Slope of smooth_alpha_cutoff; 0 outside the open ramp.
inline float16 smooth_alpha_cutoff_grad16(float16 alpha) {
  const float16 t = (alpha - CUTOFF_LO) / 0.001f;
  return select((float16)0.0f, ((6.0f * t - (6.0f * t) * t) / 0.001f), (alpha > CUTOFF_LO) & (alpha < CUTOFF_HI));
}

// Compare-and-swap add starting from a value read earlier: a stale guess only costs a retry.
inline void atomic_add_f32_from(volatile __global float* target, float value, float guess) {
  volatile __global uint* bits = (volatile __global uint*)target;
  uint expected = as_uint(guess);
  for (;;) {
    const uint desired = as_uint(as_float(expected) + value);
    const uint seen = atomic_cmpxchg(bits, expected, desired);
    if (seen == expected) break;
    expected = seen;
  }
}

#if !RASTER_HW_ATOMICS && defined(cl_khr_int64_base_atomics)
#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable
#define RASTER_PAIR_ATOMICS 1
// Two neighbouring elements in one 64-bit compare-and-swap, starting from a pair read earlier:
// a locked instruction costs more than all the adds of a row, so a row takes five of them
// instead of ten. Each element still gets its own f32 add.
inline void atomic_add_f32x2_from(volatile __global ulong* target, float a, float b, float2 guess) {
  ulong expected = as_ulong(guess);
  for (;;) {
    const float2 seen_pair = as_float2(expected);
    const ulong desired = as_ulong((float2)(seen_pair.x + a, seen_pair.y + b));
    const ulong seen = atom_cmpxchg(target, expected, desired);
    if (seen == expected) break;
    expected = seen;
  }
}
#else
#define RASTER_PAIR_ATOMICS 0
#endif

// Adds the tile's sums into the splat's gradient row; `first` and `last` are the row's first and
// last two elements, read an iteration earlier (they seed the compare-and-swap adds).
inline void add_splat_gradient(__global float* v_splats, uint gid, const float* acc, float2 first, float2 last) {
  __global float* row = v_splats + (size_t)gid * GRAD_FLOATS;
#if RASTER_HW_ATOMICS
  for (uint k = 0u; k < GRAD_FLOATS; ++k) vrenna_atomic_add_f32(row + k, acc[k]);
#elif RASTER_PAIR_ATOMICS
  // A row of ten starts on a multiple of 40 bytes, so its pairs are 8-byte aligned.
  volatile __global ulong* pairs = (volatile __global ulong*)row;
  for (uint k = 0u; k < GRAD_FLOATS / 2u; ++k) {
    // Pairs between the two seeded ones share their cache lines, so their loads hit.
    const float2 guess = k == 0u ? first : k == GRAD_FLOATS / 2u - 1u ? last : vload2(k, row);
    atomic_add_f32x2_from(pairs + k, acc[2u * k], acc[2u * k + 1u], guess);
  }
#else
  for (uint k = 0u; k < GRAD_FLOATS; ++k) {
    // Elements between the two seeded ones share their cache lines, so their loads hit.
    const float guess = k == 0u ? first.x : k == GRAD_FLOATS - 1u ? last.y : row[k];
    atomic_add_f32_from(row + k, acc[k], guess);
  }
#endif
}

// Whether no pixel outside the 16 x 16 tile at (x0, y0) can blend the splat: the region where its
// exponent stays within `cut` lies inside the tile, a pixel short of every edge. Where
// 0.5 (a dx^2 + 2 b dx dy + c dy^2) <= cut, |dx| <= sqrt(2 cut c / det) and |dy| <= sqrt(2 cut a / det).
inline bool splat_blends_only_in_tile(uint x0, uint y0, float mx, float my, float ca, float cb, float cc, float cut) {
  const float det = ca * cc - cb * cb;
  if (!(ca > 0.0f && det > 0.0f && cut >= 0.0f)) return false;
  const float ex = sqrt((2.0f * cut) * cc / det) + 1.0f, ey = sqrt((2.0f * cut) * ca / det) + 1.0f;
  return mx - ex > (float)x0 && mx + ex < (float)(x0 + 16u) && my - ey > (float)y0 && my + ey < (float)(y0 + 16u);
}

// The four channels of the RGBA pixels of a block with `cols` x `rows` pixels in the image
// (zero elsewhere), one float16 each.
inline void load_rgba_block(__global const float* p, uint img_w, uint cols, uint rows, float16* r, float16* g,
                            float16* b, float16* a) {
  float lr[16], lg[16], lb[16], la[16];
  for (uint l = 0u; l < 16u; ++l) {
    const uint j = l / RASTER_BLOCK_W, k = l % RASTER_BLOCK_W;
    const float4 v = (j < rows && k < cols) ? vload4(0, p + 4u * ((size_t)j * img_w + k)) : (float4)(0.0f);
    lr[l] = v.x;
    lg[l] = v.y;
    lb[l] = v.z;
    la[l] = v.w;
  }
  *r = vload16(0, lr);
  *g = vload16(0, lg);
  *b = vload16(0, lb);
  *a = vload16(0, la);
}

VRENNA_KERNEL void rasterize_backwards_kernel(__global const uint* compact_gid_from_isect,
                                              __global const uint* tile_offsets, __global const float* projected,
                                              __global const float* output, __global const float* v_output,
                                              __global float* v_splats, __global uint* tile_claims,
                                              RasterizeUniforms u) {
  const uint tile_bh = u.img_h / TILE_WIDTH + ((u.img_h % TILE_WIDTH) != 0u);
  if (vrenna_group_linear_id() >= u.tile_bw * tile_bh) return;
  const uint tile = atomic_inc(tile_claims);
  const uint x0 = (tile % u.tile_bw) * TILE_WIDTH;
  const uint y0 = (tile / u.tile_bw) * TILE_WIDTH;
  const uint start = tile_offsets[2u * tile];
  const uint end = tile_offsets[2u * tile + 1u];
  const float W = (float)u.img_w, H = (float)u.img_h;

  // Per block: remaining colour and transmittance (T = 0 outside the image: never processed),
  // and what every pixel's gradient needs of the image and its gradient.
  float16 rem_r[16], rem_g[16], rem_b[16], trans[16];
  float16 g_r[16], g_g[16], g_b[16], g_bg[16], inv_alpha[16];
  uint live_blocks = 0u;
  for (uint b = 0u; b < 16u; ++b) {
    float16 o_r = 0.0f, o_g = 0.0f, o_b = 0.0f, o_a = 0.0f, v_r = 0.0f, v_g = 0.0f, v_b = 0.0f, v_a = 0.0f;
    const uint bx0 = x0 + raster_block_x(b), by0 = y0 + raster_block_y(b);
    const bool block_inside = bx0 < u.img_w && by0 < u.img_h;
    if (block_inside) {
      const uint cols = min(RASTER_BLOCK_W, u.img_w - bx0), rows = min(RASTER_BLOCK_H, u.img_h - by0);
      const size_t pix = 4u * ((size_t)by0 * u.img_w + bx0);
      load_rgba_block(output + pix, u.img_w, cols, rows, &o_r, &o_g, &o_b, &o_a);
      load_rgba_block(v_output + pix, u.img_w, cols, rows, &v_r, &v_g, &v_b, &v_a);
    }
    const int16 inside = ((bx0 + RASTER_LANE_COLUMNS) < (uint16)u.img_w) & ((by0 + RASTER_LANE_ROWS) < (uint16)u.img_h);
    const float16 tf = 1.0f - o_a;
    rem_r[b] = o_r - tf * u.bg_r;
    rem_g[b] = o_g - tf * u.bg_g;
    rem_b[b] = o_b - tf * u.bg_b;
    trans[b] = select((float16)0.0f, (float16)1.0f, inside);
    g_r[b] = v_r;
    g_g[b] = v_g;
    g_b[b] = v_b;
    g_bg[b] = (v_a - ((u.bg_r * v_r + u.bg_g * v_g) + u.bg_b * v_b)) * tf;
    // The refine statistic divides by the pixel's alpha: one reciprocal per pixel, not per splat.
    inv_alpha[b] = 1.0f / max(o_a, 1e-5f);
    if (block_inside) live_blocks |= 1u << b;
  }

  // The records and gradient rows of a tile's splats are scattered (depth order): the next
  // splat's record, and the two cache lines of its gradient row, are loaded an iteration ahead so
  // that their misses overlap this splat's work. The row values seed the compare-and-swap adds.
  uint next_gid = 0u;
  SplatRecord next;
  float2 next_row_first = (float2)(0.0f), next_row_last = (float2)(0.0f);
  if (start < end) {
    next_gid = compact_gid_from_isect[start];
    next = load_splat_record(projected, next_gid);
    next_row_first = vload2(0, v_splats + (size_t)next_gid * GRAD_FLOATS);
    next_row_last = vload2(GRAD_FLOATS / 2u - 1u, v_splats + (size_t)next_gid * GRAD_FLOATS);
  }
  for (uint i = start; i < end && live_blocks != 0u; ++i) {
    const uint gid = next_gid;
    const SplatRecord sp = next;
    const float2 row_first = next_row_first, row_last = next_row_last;
    if (i + 1u < end) {
      next_gid = compact_gid_from_isect[i + 1u];
      next = load_splat_record(projected, next_gid);
      next_row_first = vload2(0, v_splats + (size_t)next_gid * GRAD_FLOATS);
      next_row_last = vload2(GRAD_FLOATS / 2u - 1u, v_splats + (size_t)next_gid * GRAD_FLOATS);
    }
    if (i + RASTER_PREFETCH_AHEAD < end) {
      const uint ahead = compact_gid_from_isect[i + RASTER_PREFETCH_AHEAD];
      raster_prefetch(projected + (size_t)ahead * PROJECTED_SPLAT_FLOATS);
      raster_prefetch(v_splats + (size_t)ahead * GRAD_FLOATS);
      raster_prefetch(v_splats + (size_t)ahead * GRAD_FLOATS + GRAD_FLOATS - 1u);
    }
    const float mean_x = sp.mean_x, mean_y = sp.mean_y, ca = sp.conic_a, cb = sp.conic_b, cc = sp.conic_c;
    const float opacity = sp.opacity, raw_r = sp.r, raw_g = sp.g, raw_b = sp.b;
    const float c_r = max(raw_r, 0.0f), c_g = max(raw_g, 0.0f), c_b = max(raw_b, 0.0f);
    // Blocks beyond the cut-off exponent of the forward (see rasterize.cl) blend nothing.
    const float cut = raster_cut_exponent(opacity);
    const uint blocks = live_blocks & raster_reachable_blocks(x0, y0, mean_x, mean_y, ca, cb, cc, cut);
    if (blocks == 0u) continue;
    // The exponent's terms along x for each column of blocks, shared by the blocks below.
    float16 dxs[RASTER_BLOCK_COLS], ax[RASTER_BLOCK_COLS], xx[RASTER_BLOCK_COLS], bx[RASTER_BLOCK_COLS];
    for (uint c = 0u; c < RASTER_BLOCK_COLS; ++c) {
      dxs[c] = mean_x - ((float)(x0 + RASTER_BLOCK_W * c) + raster_lane_x());
      ax[c] = ca * dxs[c];
      xx[c] = ax[c] * dxs[c];
      bx[c] = cb * dxs[c];
    }
    float16 acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f, acc3 = 0.0f, acc4 = 0.0f, acc5 = 0.0f, acc6 = 0.0f,
            acc7 = 0.0f, acc8 = 0.0f, acc9 = 0.0f;
    bool touched = false;
    for (uint b = 0u; b < 16u; ++b) {
      if (((blocks >> b) & 1u) == 0u) continue;
      const uint c = b % RASTER_BLOCK_COLS;
      const float16 T = trans[b];
      const float16 dx = dxs[c];
      const float16 dy = mean_y - ((float)(y0 + raster_block_y(b)) + raster_lane_y());
      const float16 cy = cc * dy;
      const float16 sigma = 0.5f * (xx[c] + cy * dy) + bx[c] * dy;
      // Beyond the forward's cut-off the alpha is below every cut (see rasterize.cl): a block
      // with no live pixel within it has nothing to do.
      if (!raster_any16((T > 1e-4f) & (sigma <= cut))) continue;
      const float16 vis = exp(-sigma);
      const float16 alpha = min(opacity * vis, 0.999f);
#if SMOOTH_CUTOFF
      const float16 w = raster_smooth_cutoff16(alpha);
#else
      const float16 w = select((float16)0.0f, (float16)1.0f, alpha >= 0.003921569f);
#endif
      int16 m = (T > 1e-4f) & (sigma >= 0.0f) & (w > 0.0f);
      if (!raster_any16(m)) continue;
      const float16 alpha_w = alpha * w;
      const float16 T_next = T * (1.0f - alpha_w);
      const int16 stop = m & (T_next <= 1e-4f);
      if (raster_any16(stop)) {
        // The forward stopped here without blending this splat; so does every later one.
        trans[b] = select(T, (float16)0.0f, stop);
        m &= ~stop;
        if (!raster_any16(trans[b] > 1e-4f)) live_blocks &= ~(1u << b);
      }
      if (!raster_any16(m)) continue;
      touched = true;
      const float16 fac = alpha_w * T;
      const float16 gr = g_r[b], gg = g_g[b], gb = g_b[b];
      if (raw_r >= 0.0f) acc5 += select((float16)0.0f, fac * gr, m);
      if (raw_g >= 0.0f) acc6 += select((float16)0.0f, fac * gg, m);
      if (raw_b >= 0.0f) acc7 += select((float16)0.0f, fac * gb, m);
      const float16 R_r = rem_r[b], R_g = rem_g[b], R_b = rem_b[b];
      const float16 v_aw =
          ((((T * c_r - R_r) * gr + (T * c_g - R_g) * gg) + (T * c_b - R_b) * gb) + g_bg[b]) / (1.0f - alpha_w);
#if SMOOTH_CUTOFF
      const float16 v_alpha = v_aw * (w + alpha * smooth_alpha_cutoff_grad16(alpha));
#else
      const float16 v_alpha = v_aw * w;
#endif
      const float16 v_sigma = (-alpha) * v_alpha;
      const float16 v_mx = v_sigma * (ax[c] + cb * dy);
      const float16 v_my = v_sigma * (bx[c] + cy);
      // Where the 0.999 clamp binds, alpha does not depend on mean, conic or opacity.
      const int16 m_geo = m & (opacity * vis <= 0.999f);
      acc2 += select((float16)0.0f, ((0.5f * v_sigma) * dx) * dx, m_geo);
      acc3 += select((float16)0.0f, (v_sigma * dx) * dy, m_geo);
      acc4 += select((float16)0.0f, ((0.5f * v_sigma) * dy) * dy, m_geo);
      acc0 += select((float16)0.0f, v_mx, m_geo);
      acc1 += select((float16)0.0f, v_my, m_geo);
      acc8 += select((float16)0.0f, v_alpha * vis, m_geo);
      const float16 v_px = v_mx * W, v_py = v_my * H;
      acc9 += select((float16)0.0f, sqrt(v_px * v_px + v_py * v_py) * inv_alpha[b], m_geo);
      rem_r[b] = select(R_r, R_r - fac * c_r, m);
      rem_g[b] = select(R_g, R_g - fac * c_g, m);
      rem_b[b] = select(R_b, R_b - fac * c_b, m);
      trans[b] = select(T, T_next, m);
    }
    if (touched) {
      const float acc[GRAD_FLOATS] = {raster_hsum16(acc0), raster_hsum16(acc1), raster_hsum16(acc2),
                                      raster_hsum16(acc3), raster_hsum16(acc4), raster_hsum16(acc5),
                                      raster_hsum16(acc6), raster_hsum16(acc7), raster_hsum16(acc8),
                                      raster_hsum16(acc9)};
      if (splat_blends_only_in_tile(x0, y0, mean_x, mean_y, ca, cb, cc, cut)) {
        // No other tile adds to the row: a locked add per pair would only serialize the core.
        __global float* row = v_splats + (size_t)gid * GRAD_FLOATS;
        for (uint k = 0u; k < GRAD_FLOATS; ++k) row[k] += acc[k];
      } else {
        add_splat_gradient(v_splats, gid, acc, row_first, row_last);
      }
    }
  }
}
