// Backward of tile rasterization: one workgroup of 32 threads per 16 x 16 tile. Each thread
// takes one splat of a batch of 32 depth-ordered splats; the tile's 256 pixels keep their
// remaining colour and transmittance in local memory and flow through the batch in a skewed
// wavefront (thread t meets pixel p at step p + t), so every pixel sees the splats in list order.
// Each thread sums its splat's gradient over the tile in registers and adds the ten sums once.
//
// The pixel state is rebuilt from the forward image alone: transmittance starts at 1, and the
// remaining colour is the image colour minus the background's share T_final * bg.
//
// Settings: SMOOTH_CUTOFF (smooth alpha cut-off instead of the hard 1/255 cut), RASTER_HW_ATOMICS
// (the device's float atomic add; otherwise a compare-and-swap loop on the bit pattern).
#pragma OPENCL FP_CONTRACT OFF
#include "vrenna/atomics.clh"
#include "render_math.clh"

#define BATCH 32u
#define TILE_PIXELS 256u
#define GRAD_FLOATS 10u

// Edges of the smooth cut-off ramp, 1/255 -/+ 0.0005, stored rather than computed.
#define CUTOFF_LO 0.0034215688f
#define CUTOFF_HI 0.0044215689f

// Slope of smooth_alpha_cutoff; 0 outside the open ramp.
inline float smooth_alpha_cutoff_grad(float alpha) {
  float t = (alpha - CUTOFF_LO) / 0.001f;
  return (alpha > CUTOFF_LO && alpha < CUTOFF_HI) ? ((6.0f * t - (6.0f * t) * t) / 0.001f) : 0.0f;
}

inline void flush_splat_gradient(__global float* v_splats, uint gid, const float* acc) {
  __global float* row = v_splats + (size_t)gid * GRAD_FLOATS;
  for (uint k = 0u; k < GRAD_FLOATS; ++k) {
#if RASTER_HW_ATOMICS
    vrenna_atomic_add_f32(row + k, acc[k]);
#else
    vrenna_atomic_add_f32_cas(row + k, acc[k]);
#endif
  }
}

VRENNA_KERNEL void rasterize_backwards_kernel(__global const uint* compact_gid_from_isect,
                                              __global const uint* tile_offsets, __global const float* projected,
                                              __global const float* output, __global const float* v_output,
                                              __global float* v_splats, RasterizeUniforms u) {
  __local float pixel_state[TILE_PIXELS * 4u];
  __local uint tile_range[2];
  const uint t = (uint)get_local_id(0);
  const uint tile = vrenna_group_linear_id();
  const uint tile_x0 = (tile % u.tile_bw) * 16u;
  const uint tile_y0 = (tile / u.tile_bw) * 16u;

  // Pixel state: (remaining colour, T = 1) inside the image, zeros outside (never processed).
  for (uint i = 0u; i < 8u; ++i) {
    uint p = t + BATCH * i;
    uint px = tile_x0 + p % 16u, py = tile_y0 + p / 16u, base = p * 4u;
    if (px < u.img_w && py < u.img_h) {
      __global const float* o = output + 4u * (size_t)(px + py * u.img_w);
      float tf = 1.0f - o[3];
      pixel_state[base] = o[0] - tf * u.bg_r;
      pixel_state[base + 1u] = o[1] - tf * u.bg_g;
      pixel_state[base + 2u] = o[2] - tf * u.bg_b;
      pixel_state[base + 3u] = 1.0f;
    } else {
      pixel_state[base] = 0.0f;
      pixel_state[base + 1u] = 0.0f;
      pixel_state[base + 2u] = 0.0f;
      pixel_state[base + 3u] = 0.0f;
    }
  }
  if (t == 0u) {
    uint first = tile_offsets[2u * tile];
    uint last = tile_offsets[2u * tile + 1u];
    tile_range[0] = first;
    tile_range[1] = last;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  const uint start = tile_range[0];
  const uint count = tile_range[1] - start;
  const uint batches = (count + BATCH - 1u) / BATCH;

  for (uint b = 0u; b < batches; ++b) {
    uint gid = 0u;
    float sp[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool valid = false;
    uint s = b * BATCH + t;
    if (s < count) {
      gid = compact_gid_from_isect[start + s];
      __global const float* rec = projected + (size_t)gid * PROJECTED_SPLAT_FLOATS;
      for (uint k = 0u; k < 9u; ++k) sp[k] = rec[k];
      valid = true;
    }
    const float mean_x = sp[0], mean_y = sp[1], ca = sp[2], cb = sp[3], cc = sp[4], opacity = sp[5];
    const float raw_r = sp[6], raw_g = sp[7], raw_b = sp[8];
    const float c_r = max(raw_r, 0.0f), c_g = max(raw_g, 0.0f), c_b = max(raw_b, 0.0f);
    const uint n = min(BATCH, count - b * BATCH);
    float acc[GRAD_FLOATS];
    for (uint k = 0u; k < GRAD_FLOATS; ++k) acc[k] = 0.0f;

    for (uint j = 0u; j < n + TILE_PIXELS - 1u; ++j) {
      if (valid && j >= t && j - t < TILE_PIXELS) {
        const uint p = j - t, base = p * 4u;
        const float R_r = pixel_state[base], R_g = pixel_state[base + 1u], R_b = pixel_state[base + 2u];
        const float T = pixel_state[base + 3u];
        if (T > 1e-4f) {
          const uint px = tile_x0 + p % 16u, py = tile_y0 + p / 16u;
          const float dx = mean_x - ((float)px + 0.5f);
          const float dy = mean_y - ((float)py + 0.5f);
          const float sigma = 0.5f * ((ca * dx) * dx + (cc * dy) * dy) + (cb * dx) * dy;
          const float vis = exp(-sigma);
          const float alpha = min(0.999f, opacity * vis);
#if SMOOTH_CUTOFF
          const float w = smooth_alpha_cutoff(alpha);
#else
          const float w = (alpha >= 0.003921569f) ? 1.0f : 0.0f;
#endif
          if (sigma >= 0.0f && w > 0.0f) {
            const float alpha_w = alpha * w;
            const float T_next = T * (1.0f - alpha_w);
            if (T_next <= 1e-4f) {
              // The forward stopped here without blending this splat; so does every later one.
              pixel_state[base + 3u] = 0.0f;
            } else {
              const float fac = alpha_w * T;
              const size_t pix = 4u * (size_t)(px + py * u.img_w);
              const float g_r = v_output[pix], g_g = v_output[pix + 1u], g_b = v_output[pix + 2u];
              const float g_a = v_output[pix + 3u];
              const float A = output[pix + 3u];
              const float T_final = 1.0f - A;
              const float g_bg = (g_a - ((u.bg_r * g_r + u.bg_g * g_g) + u.bg_b * g_b)) * T_final;
              acc[5] += (raw_r >= 0.0f) ? fac * g_r : 0.0f;
              acc[6] += (raw_g >= 0.0f) ? fac * g_g : 0.0f;
              acc[7] += (raw_b >= 0.0f) ? fac * g_b : 0.0f;
              const float ra = 1.0f / (1.0f - alpha_w);
              const float v_aw =
                  (((T * c_r - R_r) * g_r + (T * c_g - R_g) * g_g) + (T * c_b - R_b) * g_b) * ra + g_bg * ra;
#if SMOOTH_CUTOFF
              const float dw = smooth_alpha_cutoff_grad(alpha);
#else
              const float dw = 0.0f;
#endif
              const float v_alpha = v_aw * (w + alpha * dw);
              const float v_sigma = (-alpha) * v_alpha;
              const float v_mx = v_sigma * (ca * dx + cb * dy);
              const float v_my = v_sigma * (cb * dx + cc * dy);
              // Where the 0.999 clamp binds, alpha does not depend on mean, conic or opacity.
              if (opacity * vis <= 0.999f) {
                acc[2] += ((0.5f * v_sigma) * dx) * dx;
                acc[3] += (v_sigma * dx) * dy;
                acc[4] += ((0.5f * v_sigma) * dy) * dy;
                acc[0] += v_mx;
                acc[1] += v_my;
                acc[8] += v_alpha * vis;
                const float W = (float)u.img_w, H = (float)u.img_h;
                acc[9] += sqrt(((v_mx * W) * v_mx) * W + ((v_my * H) * v_my) * H) / max(A, 1e-5f);
              }
              pixel_state[base] = R_r - fac * c_r;
              pixel_state[base + 1u] = R_g - fac * c_g;
              pixel_state[base + 2u] = R_b - fac * c_b;
              pixel_state[base + 3u] = T_next;
            }
          }
        }
      }
      barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (valid) flush_splat_gradient(v_splats, gid, acc);
  }
}
