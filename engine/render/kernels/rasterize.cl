// Blends each 16 x 16 tile front to back: one workgroup per tile, one invocation per pixel.
// Batches of up to 256 projected records are staged in local memory and shared by the pixels.
// Settings: BWD_INFO (float image, visibility and shortened tile ranges for the backward pass),
// SMOOTH_CUTOFF (smooth weight instead of the hard 1/255 opacity cut).
#pragma OPENCL FP_CONTRACT OFF
#include "render_math.clh"

#define RASTER_BATCH 256u

// Keeps bits 0, 2, 4, ... of v, packed into the low bits.
inline uint compact_even_bits(uint v) {
  v = v & 0x55555555u;
  v = (v | (v >> 1)) & 0x33333333u;
  v = (v | (v >> 2)) & 0x0F0F0F0Fu;
  v = (v | (v >> 4)) & 0x00FF00FFu;
  v = (v | (v >> 8)) & 0x0000FFFFu;
  return v;
}

VRENNA_KERNEL void rasterize_kernel(
    __global const uint* compact_gid_from_isect, __global uint* tile_offsets, __global const float* projected,
    __global uint* out_img_packed, __global float* out_img_f32, __global const uint* global_from_compact_gid,
    __global float* visible, RasterizeUniforms u) {
  __local float splat_batch[RASTER_BATCH * PROJECTED_SPLAT_FLOATS];
#if BWD_INFO
  __local uint batch_gids[RASTER_BATCH];
#endif
  // Per batch entry the exponent beyond which its alpha is certainly below every cut-off
  // (e^-0.2 / 255 < 1/255 - 0.0005): those pixels skip the exp and change nothing.
  __local float batch_cut[RASTER_BATCH];
  __local uint tile_range[2];
  __local volatile uint done_count;
  __local volatile uint max_last_isect;

  uint g = vrenna_global_linear_id();
  uint tile = g / 256u;
  uint tile_bh = u.img_h / TILE_WIDTH + ((u.img_h % TILE_WIDTH) != 0u);
  // Surplus workgroups of a folded grid: the whole group leaves before any barrier.
  if (tile >= u.tile_bw * tile_bh) return;

  uint q = g % 256u;
  uint x = TILE_WIDTH * (tile % u.tile_bw) + compact_even_bits(q);
  uint y = TILE_WIDTH * (tile / u.tile_bw) + compact_even_bits(q >> 1);
  uint l = (uint)get_local_id(0);

  if (l == 0u) {
    tile_range[0] = tile_offsets[2u * tile];
    tile_range[1] = tile_offsets[2u * tile + 1u];
    atomic_xchg(&done_count, 0u);
#if BWD_INFO
    atomic_xchg(&max_last_isect, tile_range[0]);
#endif
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  uint start = tile_range[0];
  uint end = tile_range[1];

  bool inside = x < u.img_w && y < u.img_h;
  float px = (float)x + 0.5f;
  float py = (float)y + 0.5f;
  float trans = 1.0f;
  float acc_r = 0.0f, acc_g = 0.0f, acc_b = 0.0f;
  bool done = !inside;
  uint last_isect = start;
  if (done) atomic_inc(&done_count);

  for (uint batch_start = start; batch_start < end; batch_start += RASTER_BATCH) {
    // Everyone has finished the previous batch (and its done_count updates) before the count is
    // read and the batch memory is overwritten; the count is only written after the next barrier,
    // so every invocation reads the same value and takes the same exit.
    barrier(CLK_LOCAL_MEM_FENCE);
    if (done_count >= 256u) break;
    uint batch_size = min(RASTER_BATCH, end - batch_start);
    if (l < batch_size) {
      uint cid = compact_gid_from_isect[batch_start + l];
      __global const float* rec = projected + (size_t)cid * PROJECTED_SPLAT_FLOATS;
      for (uint k = 0u; k < PROJECTED_SPLAT_FLOATS; ++k) splat_batch[PROJECTED_SPLAT_FLOATS * l + k] = rec[k];
      batch_cut[l] = log(rec[5] * 255.0f) + 0.2f;
#if BWD_INFO
      batch_gids[l] = global_from_compact_gid[cid];
#endif
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    bool was_done = done;
    for (uint t = 0u; !done && t < batch_size; ++t) {
      __local const float* s = splat_batch + PROJECTED_SPLAT_FLOATS * t;
      float3 conic = (float3)(s[2], s[3], s[4]);
      float sigma = gaussian_exponent(px, py, conic, s[0], s[1]);
      if (sigma > batch_cut[t]) continue;
      float alpha = min(0.999f, s[5] * exp(-sigma));
#if SMOOTH_CUTOFF
      float w = smooth_alpha_cutoff(alpha);
#else
      float w = (alpha >= 0.003921569f) ? 1.0f : 0.0f;
#endif
      if (sigma >= 0.0f && w > 0.0f) {
        float a = alpha * w;
        float next_t = trans * (1.0f - a);
        if (next_t <= 1e-4f) {
          done = true;
        } else {
#if BWD_INFO
          visible[batch_gids[t]] = 1.0f;
#endif
          float v = a * trans;
          acc_r = acc_r + max(s[6], 0.0f) * v;
          acc_g = acc_g + max(s[7], 0.0f) * v;
          acc_b = acc_b + max(s[8], 0.0f) * v;
          trans = next_t;
          last_isect = batch_start + t + 1u;
        }
      }
    }
    if (done && !was_done) atomic_inc(&done_count);
  }

  if (inside) {
    float fr = acc_r + trans * u.bg_r;
    float fg = acc_g + trans * u.bg_g;
    float fb = acc_b + trans * u.bg_b;
    float fa = 1.0f - trans;
    uint p = x + y * u.img_w;
#if BWD_INFO
    __global float* o = out_img_f32 + 4u * (size_t)p;
    o[0] = fr;
    o[1] = fg;
    o[2] = fb;
    o[3] = fa;
#else
    uint r8 = (uint)clamp(fr * 255.0f, 0.0f, 255.0f);
    uint g8 = (uint)clamp(fg * 255.0f, 0.0f, 255.0f);
    uint b8 = (uint)clamp(fb * 255.0f, 0.0f, 255.0f);
    uint a8 = (uint)clamp(fa * 255.0f, 0.0f, 255.0f);
    out_img_packed[p] = r8 | (g8 << 8) | (b8 << 16) | (a8 << 24);
#endif
  }

#if BWD_INFO
  // The backward pass walks only the prefix of the range that some pixel of the tile blended.
  atomic_max(&max_last_isect, last_isect);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (l == 0u) tile_offsets[2u * tile + 1u] = max_last_isect;
#endif
}
