// Blends each 16 x 16 tile front to back. One invocation per tile, written for a CPU device:
// the invocation walks the tile's depth-ordered splats once, and for each splat the blocks of
// the tile it can reach, a block of 16 pixels at a time in the 16 lanes of a float16 (the pixels
// of a block blend side by side; a pixel that is finished or not reached only masks its updates).
// A tile finds its run in the tile-sorted intersection list by two binary searches (the first
// `min(*sorted_count, capacity)` entries are sorted; sentinel tile ids sort last) and writes it
// to tile_offsets for the backward pass: cheaper than a dispatch of its own that marks every run.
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
#include "raster_blocks.clh"

VRENNA_KERNEL void rasterize_kernel(
    __global const uint* compact_gid_from_isect, __global const uint* tile_id_from_isect,
    __global const uint* sorted_count, uint capacity, __global uint* tile_offsets, __global const float* projected,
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
  const uint listed = min(sorted_count[0], capacity);
  uint start = lower_bound_u32(tile_id_from_isect, 0u, listed, tile);
  uint end = lower_bound_u32(tile_id_from_isect, start, listed, tile + 1u);
  // A tile without intersections holds (0, 0), wherever the search found its empty run.
  if (start == end) start = end = 0u;
  tile_offsets[2u * tile] = start;
#if !BWD_INFO
  tile_offsets[2u * tile + 1u] = end;
#endif

  // A pixel's transmittance is kept negated once the pixel is finished (or outside the image):
  // while it blends it stays above 1e-4, so its sign is the pixel's "still blending" mask, and
  // a mask made by comparisons is cheap to test.
  float16 trans[16], acc_r[16], acc_g[16], acc_b[16];
  // Bit b: block b still has a pixel that blends further splats.
  uint live_blocks = 0u;
  for (uint b = 0u; b < 16u; ++b) {
    const int16 inside = ((x0 + raster_block_x(b) + RASTER_LANE_COLUMNS) < (uint16)u.img_w) &
                         ((y0 + raster_block_y(b) + RASTER_LANE_ROWS) < (uint16)u.img_h);
    trans[b] = select((float16)-1.0f, (float16)1.0f, inside);
    acc_r[b] = (float16)0.0f;
    acc_g[b] = (float16)0.0f;
    acc_b[b] = (float16)0.0f;
    if (raster_any16(inside)) live_blocks |= 1u << b;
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
  for (uint i = start; i < end && live_blocks != 0u; ++i) {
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
    const float mx = s.mean_x, my = s.mean_y, ca = s.conic_a, cb = s.conic_b, cc = s.conic_c, opacity = s.opacity;
    // Pixels past this exponent change nothing.
    const float cut = raster_cut_exponent(opacity);
    const uint blocks = live_blocks & raster_reachable_blocks(x0, y0, mx, my, ca, cb, cc, cut);
    if (blocks == 0u) continue;
    // The exponent's terms along x for each column of blocks, shared by the blocks below.
    float16 dx[RASTER_BLOCK_COLS], xx[RASTER_BLOCK_COLS], bx[RASTER_BLOCK_COLS];
    for (uint c = 0u; c < RASTER_BLOCK_COLS; ++c) {
      dx[c] = ((float)(x0 + RASTER_BLOCK_W * c) + raster_lane_x()) - mx;
      xx[c] = (ca * dx[c]) * dx[c];
      bx[c] = cb * dx[c];
    }
    const float c_r = max(s.r, 0.0f), c_g = max(s.g, 0.0f), c_b = max(s.b, 0.0f);
    bool blended = false;
    for (uint b = 0u; b < 16u; ++b) {
      if (((blocks >> b) & 1u) == 0u) continue;
      const uint c = b % RASTER_BLOCK_COLS;
      const float16 dy = ((float)(y0 + raster_block_y(b)) + raster_lane_y()) - my;
      const float16 sigma = 0.5f * (xx[c] + ((cc * dy) * dy)) + bx[c] * dy;
      const float16 t = trans[b];
      // No pixel of the block within the cut-off: nothing to blend, no exponential to take.
      if (!raster_any16((t > 0.0f) & (sigma <= cut))) continue;
      const float16 alpha = min(opacity * exp(-sigma), 0.999f);
#if SMOOTH_CUTOFF
      const float16 w = raster_smooth_cutoff16(alpha);
#else
      const float16 w = select((float16)0.0f, (float16)1.0f, alpha >= 0.003921569f);
#endif
      int16 blend = (t > 0.0f) & (sigma <= cut) & (sigma >= 0.0f) & (w > 0.0f);
      if (!raster_any16(blend)) continue;
      const float16 a = alpha * w;
      const float16 next_t = t * (1.0f - a);
      const int16 stop = blend & (next_t <= 1e-4f);
      if (raster_any16(stop)) {
        blend &= ~stop;
        trans[b] = select(t, -t, stop);
        if (!raster_any16(trans[b] > 0.0f)) live_blocks &= ~(1u << b);
      }
      if (!raster_any16(blend)) continue;
      const float16 v = a * t;
      acc_r[b] = select(acc_r[b], acc_r[b] + c_r * v, blend);
      acc_g[b] = select(acc_g[b], acc_g[b] + c_g * v, blend);
      acc_b[b] = select(acc_b[b], acc_b[b] + c_b * v, blend);
      trans[b] = select(trans[b], next_t, blend);
      blended = true;
    }
    if (blended) {
      last_isect = i + 1u;
#if BWD_INFO
      visible[global_from_compact_gid[cid]] = 1.0f;
#endif
    }
  }

  for (uint b = 0u; b < 16u; ++b) {
    const float16 t = fabs(trans[b]);
    const float16 fr = acc_r[b] + t * u.bg_r;
    const float16 fg = acc_g[b] + t * u.bg_g;
    const float16 fb = acc_b[b] + t * u.bg_b;
    const float16 fa = 1.0f - t;
    const uint bx0 = x0 + raster_block_x(b), by0 = y0 + raster_block_y(b);
    if (bx0 >= u.img_w || by0 >= u.img_h) continue;
    const uint cols = min(RASTER_BLOCK_W, u.img_w - bx0), rows = min(RASTER_BLOCK_H, u.img_h - by0);
#if BWD_INFO
    float lr[16], lg[16], lb[16], la[16];
    vstore16(fr, 0, lr);
    vstore16(fg, 0, lg);
    vstore16(fb, 0, lb);
    vstore16(fa, 0, la);
    for (uint j = 0u; j < rows; ++j) {
      __global float* o = out_img_f32 + 4u * ((size_t)(by0 + j) * u.img_w + bx0);
      for (uint k = 0u; k < cols; ++k) {
        const uint l = j * RASTER_BLOCK_W + k;
        vstore4((float4)(lr[l], lg[l], lb[l], la[l]), k, o);
      }
    }
#else
    const uint16 r8 = convert_uint16(clamp(fr * 255.0f, 0.0f, 255.0f));
    const uint16 g8 = convert_uint16(clamp(fg * 255.0f, 0.0f, 255.0f));
    const uint16 b8 = convert_uint16(clamp(fb * 255.0f, 0.0f, 255.0f));
    const uint16 a8 = convert_uint16(clamp(fa * 255.0f, 0.0f, 255.0f));
    uint lp[16];
    vstore16(r8 | (g8 << 8) | (b8 << 16) | (a8 << 24), 0, lp);
    for (uint j = 0u; j < rows; ++j)
      for (uint k = 0u; k < cols; ++k) out_img_packed[(size_t)(by0 + j) * u.img_w + bx0 + k] = lp[j * RASTER_BLOCK_W + k];
#endif
  }

#if BWD_INFO
  // The backward pass walks only the prefix of the range that some pixel of the tile blended.
  tile_offsets[2u * tile + 1u] = last_isect;
#endif
}
