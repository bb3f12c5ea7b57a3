// Blends each 16 x 16 tile front to back. One invocation per tile, written for a CPU device:
// the invocation walks the tile's depth-ordered splats once, and for each splat the rows of the
// tile it can reach, a row of 16 pixels at a time in the 16 lanes of a float16 (the pixels of a
// row blend side by side; a pixel that is finished or not reached only masks its updates).
// Settings: BWD_INFO (float image, visibility and shortened tile ranges for the backward pass),
// SMOOTH_CUTOFF (smooth weight instead of the hard 1/255 opacity cut), CLAIM_TILES (tiles are
// claimed from the counter tile_offsets[2 * tiles], zero at launch, rather than taken by index).
//
// Tiles differ in cost by orders of magnitude (sky against a dense object), and a CPU device
// hands each of its threads a run of consecutive work-groups at once: with tiles by index, the
// thread that got the dense band of the image runs long after the others ran dry. A claimed
// tile is the next unclaimed one at the moment the invocation starts, so every thread keeps
// taking tiles until none are left. Each pixel's result does not depend on who blends it.
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"
#include "raster_rows.clh"

VRENNA_KERNEL void rasterize_kernel(
    __global const uint* compact_gid_from_isect, __global uint* tile_offsets, __global const float* projected,
    __global uint* out_img_packed, __global float* out_img_f32, __global const uint* global_from_compact_gid,
    __global float* visible, RasterizeUniforms u) {
  const uint tile_bh = u.img_h / TILE_WIDTH + ((u.img_h % TILE_WIDTH) != 0u);
#if CLAIM_TILES
  // Every invocation below the tile count claims exactly once, so each tile is claimed once.
  if (vrenna_global_linear_id() >= u.tile_bw * tile_bh) return;
  const uint tile = atomic_inc(tile_offsets + 2u * u.tile_bw * tile_bh);
#else
  const uint tile = vrenna_global_linear_id();
  if (tile >= u.tile_bw * tile_bh) return;
#endif
  const uint x0 = TILE_WIDTH * (tile % u.tile_bw);
  const uint y0 = TILE_WIDTH * (tile / u.tile_bw);
  const uint start = tile_offsets[2u * tile];
  const uint end = tile_offsets[2u * tile + 1u];

  const float16 px = (float)x0 + 0.5f + RASTER_LANE_OFFSETS;
  const int16 column_inside = (x0 + RASTER_LANE_INDICES) < (uint16)u.img_w;
  float16 trans[TILE_WIDTH], acc_r[TILE_WIDTH], acc_g[TILE_WIDTH], acc_b[TILE_WIDTH];
  int16 done[TILE_WIDTH];
  // Bit r: row r still has a pixel that blends further splats.
  uint live_rows = 0u;
  for (uint r = 0u; r < TILE_WIDTH; ++r) {
    trans[r] = (float16)1.0f;
    acc_r[r] = (float16)0.0f;
    acc_g[r] = (float16)0.0f;
    acc_b[r] = (float16)0.0f;
    done[r] = (y0 + r < u.img_h) ? ~column_inside : (int16)(-1);
    if (!raster_all16(done[r])) live_rows |= 1u << r;
  }

  uint last_isect = start;
  // The records sit in depth order, so a tile's records are scattered over the array: each one
  // is loaded an iteration ahead, and its cache miss overlaps the blend of the one before.
  uint next_cid = 0u;
  SplatRecord next;
  if (start < end) {
    next_cid = compact_gid_from_isect[start];
    next = load_splat_record(projected, next_cid);
  }
  for (uint i = start; i < end && live_rows != 0u; ++i) {
    const uint cid = next_cid;
    const SplatRecord s = next;
    if (i + 1u < end) {
      next_cid = compact_gid_from_isect[i + 1u];
      next = load_splat_record(projected, next_cid);
    }
    if (i + RASTER_PREFETCH_AHEAD < end) {
      const uint ahead = compact_gid_from_isect[i + RASTER_PREFETCH_AHEAD];
      raster_prefetch(projected + (size_t)ahead * PROJECTED_SPLAT_FLOATS);
#if BWD_INFO
      VRENNA_PREFETCH(global_from_compact_gid + ahead);
#endif
    }
    const float mx = s.v[0], my = s.v[1], ca = s.v[2], cb = s.v[3], cc = s.v[4], opacity = s.v[5];
    // Past this exponent the alpha is certainly below every cut-off (e^-0.2 / 255 <
    // 1/255 - 0.0005): such pixels change nothing.
    const float cut = log(opacity * 255.0f) + 0.2f;
    const uint rows = live_rows & raster_reachable_rows(x0, y0, mx, my, ca, cb, cc, cut);
    if (rows == 0u) continue;
    const float16 dx = px - mx;
    const float c_r = max(s.v[6], 0.0f), c_g = max(s.v[7], 0.0f), c_b = max(s.v[8], 0.0f);
    bool blended = false;
    for (uint r = 0u; r < TILE_WIDTH; ++r) {
      if (((rows >> r) & 1u) == 0u) continue;
      const float dy = ((float)(y0 + r) + 0.5f) - my;
      const float16 sigma = 0.5f * (((ca * dx) * dx) + ((cc * dy) * dy)) + (cb * dx) * dy;
      // No pixel of the row within the cut-off: nothing to blend, no exponential to take.
      if (!raster_any16(~done[r] & (sigma <= cut))) continue;
      const float16 alpha = min(opacity * exp(-sigma), 0.999f);
#if SMOOTH_CUTOFF
      const float16 w = raster_smooth_cutoff16(alpha);
#else
      const float16 w = select((float16)0.0f, (float16)1.0f, alpha >= 0.003921569f);
#endif
      int16 blend = ~done[r] & (sigma <= cut) & (sigma >= 0.0f) & (w > 0.0f);
      if (!raster_any16(blend)) continue;
      const float16 a = alpha * w;
      const float16 t = trans[r];
      const float16 next_t = t * (1.0f - a);
      const int16 stop = blend & (next_t <= 1e-4f);
      if (raster_any16(stop)) {
        done[r] |= stop;
        blend &= ~stop;
        if (raster_all16(done[r])) live_rows &= ~(1u << r);
      }
      if (!raster_any16(blend)) continue;
      const float16 v = a * t;
      acc_r[r] = select(acc_r[r], acc_r[r] + c_r * v, blend);
      acc_g[r] = select(acc_g[r], acc_g[r] + c_g * v, blend);
      acc_b[r] = select(acc_b[r], acc_b[r] + c_b * v, blend);
      trans[r] = select(t, next_t, blend);
      blended = true;
    }
    if (blended) {
      last_isect = i + 1u;
#if BWD_INFO
      visible[global_from_compact_gid[cid]] = 1.0f;
#endif
    }
  }

  for (uint r = 0u; r < TILE_WIDTH && y0 + r < u.img_h; ++r) {
    const float16 fr = acc_r[r] + trans[r] * u.bg_r;
    const float16 fg = acc_g[r] + trans[r] * u.bg_g;
    const float16 fb = acc_b[r] + trans[r] * u.bg_b;
    const float16 fa = 1.0f - trans[r];
    const size_t row = (size_t)(y0 + r) * u.img_w + x0;
    const uint n = min(TILE_WIDTH, u.img_w - x0);
#if BWD_INFO
    __global float* o = out_img_f32 + 4u * row;
    if (n == TILE_WIDTH) {
      // Interleave the four channels: pixel k takes lanes k of fr, fg, fb, fa.
      vstore16((float16)(fr.s0, fg.s0, fb.s0, fa.s0, fr.s1, fg.s1, fb.s1, fa.s1, fr.s2, fg.s2, fb.s2, fa.s2, fr.s3,
                         fg.s3, fb.s3, fa.s3), 0, o);
      vstore16((float16)(fr.s4, fg.s4, fb.s4, fa.s4, fr.s5, fg.s5, fb.s5, fa.s5, fr.s6, fg.s6, fb.s6, fa.s6, fr.s7,
                         fg.s7, fb.s7, fa.s7), 1, o);
      vstore16((float16)(fr.s8, fg.s8, fb.s8, fa.s8, fr.s9, fg.s9, fb.s9, fa.s9, fr.sa, fg.sa, fb.sa, fa.sa, fr.sb,
                         fg.sb, fb.sb, fa.sb), 2, o);
      vstore16((float16)(fr.sc, fg.sc, fb.sc, fa.sc, fr.sd, fg.sd, fb.sd, fa.sd, fr.se, fg.se, fb.se, fa.se, fr.sf,
                         fg.sf, fb.sf, fa.sf), 3, o);
    } else {
      float lr[16], lg[16], lb[16], la[16];
      vstore16(fr, 0, lr);
      vstore16(fg, 0, lg);
      vstore16(fb, 0, lb);
      vstore16(fa, 0, la);
      for (uint k = 0u; k < n; ++k) {
        o[4u * k] = lr[k];
        o[4u * k + 1u] = lg[k];
        o[4u * k + 2u] = lb[k];
        o[4u * k + 3u] = la[k];
      }
    }
#else
    const uint16 r8 = convert_uint16(clamp(fr * 255.0f, 0.0f, 255.0f));
    const uint16 g8 = convert_uint16(clamp(fg * 255.0f, 0.0f, 255.0f));
    const uint16 b8 = convert_uint16(clamp(fb * 255.0f, 0.0f, 255.0f));
    const uint16 a8 = convert_uint16(clamp(fa * 255.0f, 0.0f, 255.0f));
    const uint16 packed = r8 | (g8 << 8) | (b8 << 16) | (a8 << 24);
    if (n == TILE_WIDTH) {
      vstore16(packed, 0, out_img_packed + row);
    } else {
      uint lp[16];
      vstore16(packed, 0, lp);
      for (uint k = 0u; k < n; ++k) out_img_packed[row + k] = lp[k];
    }
#endif
  }

#if BWD_INFO
  // The backward pass walks only the prefix of the range that some pixel of the tile blended.
  tile_offsets[2u * tile + 1u] = last_isect;
#endif
}
