// Per-splat work of a training step that would otherwise take a chain of small tensor
// operations or several dispatches: the mean noise (alone, or after the Adam steps of the
// transforms and opacities) and the refine statistics.
#pragma OPENCL FP_CONTRACT OFF
#include "adam_step.clh"
#include "filter_3d.clh"

// Counter-based random words: the murmur3 finaliser over the counter mixed with the seed, so
// every splat draws its own numbers without state and one seed repeats a step exactly. 32-bit
// arithmetic throughout, 16 splats in vector lanes.
inline uint16 mix32(uint16 z) {
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  return z ^ (z >> 16);
}

inline uint16 noise_word(uint seed_lo, uint seed_hi, uint16 counter) {
  return mix32(mix32(counter * 0x9E3779B9u + seed_lo) ^ seed_hi);
}

// Two standard normal samples (Box-Muller) from two random words in each lane; the first uniform
// is in (0, 1] so its logarithm is finite. Noise needs no last-bit accuracy, so the native
// functions (several times faster on the CPU device) serve.
inline void normal_pair(uint16 w1, uint16 w2, float16* x, float16* y) {
  const float16 u1 = (convert_float16(w1 >> 8) + 1.0f) * (1.0f / 16777216.0f);
  const float16 u2 = convert_float16(w2 >> 8) * (1.0f / 16777216.0f);
  const float16 r = native_sqrt(-2.0f * native_log(u1));
  const float16 a = 6.283185307179586f * u2;
  *x = r * native_cos(a);
  *y = r * native_sin(a);
}

// Moves the mean of each faint splat by normal noise scaled by its faintness, its screen extent
// and `factor`, each component clamped to [-limit, limit]: `rows` are the transforms of splats
// [first, first + count) (mean in the first three columns), `o` their opacities in the lanes,
// after the sigmoid (mode 0), or before it (mode 1: the sigmoid is taken here; mode 2: also the
// 3D filter [N] is folded in first, in the same steps as the splat set's own filter, which would
// otherwise cost some twenty element-wise dispatches a step). max_radius [N].
inline void move_faint_means(float* rows, float16 o, uint first, uint count, uint mode, __global const float* filter,
                             __global const float* max_radius, float factor, float limit, uint seed_lo,
                             uint seed_hi) {
  if (mode == 2u) {
    // The 3D filter folded in as the splat set folds it.
    const float16 s[3] = {block_column(rows, 7u), block_column(rows, 8u), block_column(rows, 9u)};
    float16 v[3], w[3];
    const float16 f = load_lanes(filter, first, count);
    o = filter_3d_logit16(filter_3d_clamp16(filter_3d_sigmoid16(o) * filter_3d_factor16(s, f, v, w)));
  }
  if (mode != 0u) o = 1.0f / (1.0f + exp(-o));
  // (1 - o)^150; the native functions promise nothing at 0, so an opaque splat is 0 directly.
  const float16 rest = (-o) + 1.0f;
  const float16 faint =
      select((float16)(0.0f), clamp(native_exp2(native_log2(rest) * 150.0f), 0.0f, 1.0f), rest > 0.0f);
  const float16 weight = (faint * load_lanes(max_radius, first, count)) * factor;
  // Opaque or unseen splats (weight 0) keep their means.
  const int16 moves = weight != 0.0f;
  const uint16 c = 4u * ((uint16)(first) + (uint16)(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u));
  float16 eps[4];
  normal_pair(noise_word(seed_lo, seed_hi, c), noise_word(seed_lo, seed_hi, c + 1u), &eps[0], &eps[1]);
  normal_pair(noise_word(seed_lo, seed_hi, c + 2u), noise_word(seed_lo, seed_hi, c + 3u), &eps[2], &eps[3]);
  for (uint k = 0u; k < 3u; ++k) {
    const float16 mean = block_column(rows, k);
    set_block_column(rows, k, select(mean, mean + clamp(eps[k] * weight, -limit, limit), moves));
  }
}

VRENNA_KERNEL void mean_noise(__global const float* transforms, __global const float* opacities,
                              __global const float* filter, __global const float* max_radius, __global float* out,
                              uint n, uint mode, float factor, float limit, uint seed_lo, uint seed_hi) {
  // 16 splats in the vector lanes of each invocation.
  const uint first = vrenna_global_linear_id() * 16u;
  if (first >= n) return;
  const uint count = min(16u, n - first);
  float rows[160];
  load_row_block(transforms, first, count, rows);
  move_faint_means(rows, load_lanes(opacities, first, count), first, count, mode, filter, max_radius, factor, limit,
                   seed_lo, seed_hi);
  store_row_block(out, first, count, rows);
}

// The end of a training step for 16 splats an invocation, in one dispatch where it took three:
// the Adam steps of the transforms [N, 10] (column c's rate is factor[c] * lr + offset[c], with
// HAS_FACTOR and HAS_OFFSET saying which tables exist) and of the raw opacities [N] (rate lr),
// then the mean noise on the new rows with the new opacities (mode 1 or 2 of mean_noise); with
// REFINE_STATS the step's refine statistics, and with SH_COLS (the coefficients of a splat) the
// SH coefficients' step, their second moment per splat and a rate per coefficient (from a factor
// table with SH_HAS_FACTOR). The same operations as the optimizer's kernels, mean_noise and refine_stats_gather, so
// the same floats. Work-groups of 16.
VRENNA_KERNEL void adam_step_with_mean_noise(
    __global const float* t_param, __global const float* t_grad, __global const float* t_m_in,
    __global const float* t_v_in, __global const float* t_factor, __global const float* t_offset,
    __global float* t_m_out, __global float* t_v_out, __global const float* o_param, __global const float* o_grad,
    __global const float* o_m_in, __global const float* o_v_in, __global float* o_out, __global float* o_m_out,
    __global float* o_v_out, __global const float* filter, __global const float* max_radius, __global float* moved,
    uint n, uint mode, float factor, float limit, uint seed_lo, uint seed_hi, AdamArgs ta, AdamArgs oa,
    __global const float* max_weight, __global const float* visibility_sum, __global const float* max_extent,
    __global const float* weight, __global const float* visibility, __global float* max_weight_out,
    __global float* visibility_sum_out, __global float* max_extent_out, __global const float* s_param,
    __global const float* s_grad, __global const float* s_m_in, __global const float* s_v_in,
    __global const float* s_factor, __global float* s_out, __global float* s_m_out, __global float* s_v_out,
    AdamArgs sa) {
  // A block of 16 rows is 160 consecutive elements whose columns repeat every ten.
  __local float block_rates[160];
  for (uint k = vrenna_local_linear_id(); k < 160u; k += WG_SIZE) {
    const uint c = k % 10u;
#if HAS_FACTOR && HAS_OFFSET
    block_rates[k] = t_factor[c] * ta.lr + t_offset[c];
#elif HAS_FACTOR
    block_rates[k] = t_factor[c] * ta.lr;
#elif HAS_OFFSET
    block_rates[k] = t_offset[c];
#else
    block_rates[k] = ta.lr;
#endif
  }
#if SH_COLS
  // The SH rows' rates, coefficient by coefficient: factor[(c / 3) % SH_FACTOR_MOD] * lr with
  // SH_HAS_FACTOR, else lr.
  __local float sh_rates[SH_COLS];
  for (uint k = vrenna_local_linear_id(); k < SH_COLS; k += WG_SIZE) {
#if SH_HAS_FACTOR
    sh_rates[k] = s_factor[(k / 3u) % SH_FACTOR_MOD] * sa.lr;
#else
    sh_rates[k] = sa.lr;
#endif
  }
#endif
  barrier(CLK_LOCAL_MEM_FENCE);
  const uint first = vrenna_global_linear_id() * 16u;
  if (first >= n) return;
  const uint count = min(16u, n - first);

#if SH_COLS
  // The SH coefficients [N, K, 3], their second moment per splat, as scaled_adam_rows.
  for (uint q = 0u; q < count; ++q)
    adam_row(first + q, (first + q) * SH_COLS, SH_COLS, s_param, s_grad, s_m_in, s_v_in, sh_rates, s_out, s_m_out,
             s_v_out, &sa);
#endif

  float rows[160], grads[160], m[160], v[160];
  load_row_block(t_param, first, count, rows);
  load_row_block(t_grad, first, count, grads);
  if (ta.has_moments) {
    load_row_block(t_m_in, first, count, m);
    load_row_block(t_v_in, first, count, v);
  } else {
    for (uint k = 0u; k < 160u; ++k) m[k] = v[k] = 0.0f;
  }
  for (uint q = 0u; q < 10u; ++q) {
    float16 mq = vload16(q, m), vq = vload16(q, v);
    const float16 p = adam_step16(vload16(q, rows), vload16(q, grads), &mq, &vq, vload16(q, block_rates), &ta);
    vstore16(p, q, rows);
    vstore16(mq, q, m);
    vstore16(vq, q, v);
  }
  store_row_block(t_m_out, first, count, m);
  store_row_block(t_v_out, first, count, v);

  float16 om = oa.has_moments ? load_lanes(o_m_in, first, count) : (float16)(0.0f);
  float16 ov = oa.has_moments ? load_lanes(o_v_in, first, count) : (float16)(0.0f);
  const float16 o = adam_step16(load_lanes(o_param, first, count), load_lanes(o_grad, first, count), &om, &ov,
                                (float16)(oa.lr), &oa);
  store_lanes(o_out, first, count, o);
  store_lanes(o_m_out, first, count, om);
  store_lanes(o_v_out, first, count, ov);

  move_faint_means(rows, o, first, count, mode, filter, max_radius, factor, limit, seed_lo, seed_hi);
  store_row_block(moved, first, count, rows);

#if REFINE_STATS
  // The step folded into the refine statistics, as refine_stats_gather does (the screen extent
  // is the maximum radius).
  const float16 w_old = load_lanes(max_weight, first, count), w = load_lanes(weight, first, count);
  store_lanes(max_weight_out, first, count, select(w_old, w, w_old < w));
  store_lanes(visibility_sum_out, first, count,
              load_lanes(visibility_sum, first, count) + load_lanes(visibility, first, count));
  const float16 e_old = load_lanes(max_extent, first, count), e = load_lanes(max_radius, first, count);
  store_lanes(max_extent_out, first, count, select(e_old, e, e_old < e));
#endif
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
