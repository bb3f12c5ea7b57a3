// Per-splat work of a training step that would otherwise take a chain of small tensor
// operations: the mean noise and the refine statistics.
#pragma OPENCL FP_CONTRACT OFF
#include "filter_3d.clh"

// Counter-based random words: the murmur3 finaliser over the counter mixed with the seed, so
// every splat draws its own numbers without state and one seed repeats a step exactly. 32-bit
// arithmetic throughout, which the CPU device runs in vector lanes.
inline uint mix32(uint z) {
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  return z ^ (z >> 16);
}

inline uint noise_word(uint seed_lo, uint seed_hi, uint counter) {
  return mix32(mix32(counter * 0x9E3779B9u + seed_lo) ^ seed_hi);
}

// Two standard normal samples (Box-Muller) from two random words; the first uniform is in
// (0, 1] so its logarithm is finite. Noise needs no last-bit accuracy, so the native functions
// (several times faster on the CPU device) serve.
inline float2 normal_pair(uint w1, uint w2) {
  float u1 = ((float)(w1 >> 8) + 1.0f) * (1.0f / 16777216.0f);
  float u2 = (float)(w2 >> 8) * (1.0f / 16777216.0f);
  float r = native_sqrt(-2.0f * native_log(u1));
  float a = 6.283185307179586f * u2;
  return (float2)(r * native_cos(a), r * native_sin(a));
}

// Moves the mean of each faint splat by normal noise scaled by its faintness, its screen extent
// and `factor`, each component clamped to [-limit, limit]: out [N, 10] is transforms [N, 10]
// (mean in the first three columns) with the means moved. max_radius [N]; opacities [N], after
// the sigmoid (mode 0), or before it (mode 1: the sigmoid is taken here; mode 2: also the 3D
// filter [N] is folded in first, in the same steps as the splat set's own filter, which would
// otherwise cost some twenty element-wise dispatches a step).
VRENNA_KERNEL void mean_noise(__global const float* transforms, __global const float* opacities,
                              __global const float* filter, __global const float* max_radius, __global float* out,
                              uint n, uint mode, float factor, float limit, uint seed_lo, uint seed_hi) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  __global const float* row = transforms + (size_t)i * 10u;
  __global float* dst = out + (size_t)i * 10u;
  for (uint k = 3u; k < 10u; ++k) dst[k] = row[k];
  float o = opacities[i];
  if (mode == 2u) {
    // The 3D filter folded in as the splat set folds it.
    const float s[3] = {row[7], row[8], row[9]};
    float v[3], w[3];
    o = filter_3d_logit(filter_3d_clamp(filter_3d_sigmoid(o) * filter_3d_factor(s, filter[i], v, w)));
  }
  if (mode != 0u) o = 1.0f / (1.0f + exp(-o));
  // (1 - o)^150; the native functions promise nothing at 0, so an opaque splat is 0 directly.
  float rest = (-o) + 1.0f;
  float faint = rest > 0.0f ? clamp(native_exp2(native_log2(rest) * 150.0f), 0.0f, 1.0f) : 0.0f;
  float weight = (faint * max_radius[i]) * factor;
  if (weight == 0.0f) {
    // Opaque or unseen: nothing moves.
    for (uint k = 0u; k < 3u; ++k) dst[k] = row[k];
    return;
  }
  uint c = 4u * i;
  float2 e01 = normal_pair(noise_word(seed_lo, seed_hi, c), noise_word(seed_lo, seed_hi, c + 1u));
  float2 e2 = normal_pair(noise_word(seed_lo, seed_hi, c + 2u), noise_word(seed_lo, seed_hi, c + 3u));
  float eps[3] = {e01.x, e01.y, e2.x};
  for (uint k = 0u; k < 3u; ++k) dst[k] = row[k] + clamp(eps[k] * weight, -limit, limit);
}

// max(a, b) that keeps a unless a < b (a NaN on either side keeps a).
inline float keep_max(float a, float b) { return a < b ? b : a; }

// Folds one step into the refine statistics: the largest refine weight, the summed visibility and
// the largest screen extent, each [N].
VRENNA_KERNEL void refine_stats_gather(__global const float* max_weight, __global const float* visibility_sum,
                                       __global const float* max_extent, __global const float* weight,
                                       __global const float* visibility, __global const float* extent,
                                       __global float* max_weight_out, __global float* visibility_sum_out,
                                       __global float* max_extent_out, uint n) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  max_weight_out[i] = keep_max(max_weight[i], weight[i]);
  visibility_sum_out[i] = visibility_sum[i] + visibility[i];
  max_extent_out[i] = keep_max(max_extent[i], extent[i]);
}
