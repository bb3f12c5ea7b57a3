// Per-splat work of a training step that would otherwise take a chain of small tensor
// operations: the mean noise and the refine statistics.
#pragma OPENCL FP_CONTRACT OFF

// Counter-based random words: a splitmix64 finaliser over (seed, counter), so every splat draws
// its own numbers without state and one seed repeats a step exactly.
inline uint noise_word(ulong seed, ulong counter) {
  ulong z = seed + (counter + 1ul) * 0x9E3779B97F4A7C15ul;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ul;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBul;
  z = z ^ (z >> 31);
  return (uint)(z >> 32);
}

// Two standard normal samples (Box-Muller) from two random words; the first uniform is in
// (0, 1] so its logarithm is finite.
inline float2 normal_pair(uint w1, uint w2) {
  float u1 = ((float)(w1 >> 8) + 1.0f) * (1.0f / 16777216.0f);
  float u2 = (float)(w2 >> 8) * (1.0f / 16777216.0f);
  float r = sqrt(-2.0f * log(u1));
  float a = 6.283185307179586f * u2;
  return (float2)(r * cos(a), r * sin(a));
}

// Moves the mean of each faint splat by normal noise scaled by its faintness, its screen extent
// and `factor`, each component clamped to [-limit, limit]. transforms [N, 10] (mean in the first
// three columns), opacities [N] after the sigmoid, max_radius [N].
VRENNA_KERNEL void mean_noise(__global const float* transforms, __global const float* opacities,
                              __global const float* max_radius, __global float* out, uint n, float factor,
                              float limit, uint seed_lo, uint seed_hi) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  ulong seed = ((ulong)seed_hi << 32) | (ulong)seed_lo;
  float o = opacities[i];
  float faint = clamp(exp(log((-o) + 1.0f) * 150.0f), 0.0f, 1.0f);
  float weight = (faint * max_radius[i]) * factor;
  ulong c = 4ul * (ulong)i;
  float2 e01 = normal_pair(noise_word(seed, c), noise_word(seed, c + 1ul));
  float2 e2 = normal_pair(noise_word(seed, c + 2ul), noise_word(seed, c + 3ul));
  float eps[3] = {e01.x, e01.y, e2.x};
  __global const float* row = transforms + (size_t)i * 10u;
  __global float* dst = out + (size_t)i * 10u;
  for (uint k = 0u; k < 3u; ++k) dst[k] = row[k] + clamp(eps[k] * weight, -limit, limit);
  for (uint k = 3u; k < 10u; ++k) dst[k] = row[k];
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
