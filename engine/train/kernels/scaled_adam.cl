// One scaled Adam update in a single pass: the moments, the bias correction, the per-element rate
// (factor * lr + offset) and the new parameter, each element read and written once. The operation
// order follows the step written out operation by operation, so both give the same floats.
//
// A rate table (factor or offset) is broadcast over the parameter: element i takes entry
// (i / div) % mod, which covers a table that varies along one run of consecutive dimensions
// ([1, C] over [N, C]; [1, K, 1] over [N, K, 3]). The divisors and the row length are
// compile-time values (FACTOR_DIV, FACTOR_MOD, OFFSET_DIV, OFFSET_MOD, ROW_COLS, ROW_RATES;
// HAS_FACTOR and HAS_OFFSET say which tables exist): a parameter group has one shape for many steps, and a
// division by a constant is a multiplication the vector lanes can do.
#pragma OPENCL FP_CONTRACT OFF
#include "adam_step.clh"

// A table of the parameter's own shape has a modulus of 0 (its size would make a new program per
// parameter count).
#if FACTOR_MOD == 0
#define FACTOR_AT(i) factor[i]
#else
#define FACTOR_AT(i) factor[((i) / FACTOR_DIV) % FACTOR_MOD]
#endif
#if OFFSET_MOD == 0
#define OFFSET_AT(i) offset[i]
#else
#define OFFSET_AT(i) offset[((i) / OFFSET_DIV) % OFFSET_MOD]
#endif

inline float adam_rate(__global const float* factor, __global const float* offset, uint i, const AdamArgs* a) {
#if HAS_FACTOR && HAS_OFFSET
  return FACTOR_AT(i) * a->lr + OFFSET_AT(i);
#elif HAS_FACTOR
  return FACTOR_AT(i) * a->lr;
#elif HAS_OFFSET
  return OFFSET_AT(i);
#else
  return a->lr;
#endif
}

// One invocation per element; the second moment has the parameter's shape (ROW_COLS is 0).
VRENNA_KERNEL void scaled_adam_elements(__global const float* param, __global const float* grad,
                                        __global const float* m_in, __global const float* v_in,
                                        __global const float* factor, __global const float* offset,
                                        __global float* param_out, __global float* m_out, __global float* v_out,
                                        uint n, AdamArgs a) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float g = grad[i];
  float m = a.has_moments ? m_in[i] * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
  float g2 = g * g;
  float v = a.has_moments ? v_in[i] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
  v_out[i] = v;
  m_out[i] = m;
  param_out[i] = param[i] - adam_move(m, v, &a) * adam_rate(factor, offset, i, &a);
}

// The second moment per row of ROW_COLS elements: one invocation per row takes the row's moment
// from the mean of its squared gradients, then updates the row's elements with it. One pass and
// one dispatch, where a moment pass before the element pass would cost a second of each (see
// adam_row).
//
// Where the tables repeat within a row (ROW_RATES: the SH layout's per-coefficient rates), every
// row takes the same rate column by column, so the work-group computes the row of rates once
// into its own memory and each row reads it as whole vectors; the gathers from the table for
// every run of every row were most of this kernel's time.
VRENNA_KERNEL void scaled_adam_rows(__global const float* param, __global const float* grad,
                                    __global const float* m_in, __global const float* v_in,
                                    __global const float* factor, __global const float* offset,
                                    __global float* param_out, __global float* m_out, __global float* v_out,
                                    uint rows, AdamArgs a) {
#if ROW_RATES
  __local float row_rates[ROW_COLS];
  for (uint j = vrenna_local_linear_id(); j < ROW_COLS; j += WG_SIZE) row_rates[j] = adam_rate(factor, offset, j, &a);
  barrier(CLK_LOCAL_MEM_FENCE);
#endif
  uint r = vrenna_global_linear_id();
  if (r >= rows) return;
  const uint first = r * ROW_COLS;
#if ROW_RATES
  adam_row(r, first, ROW_COLS, param, grad, m_in, v_in, row_rates, param_out, m_out, v_out, &a);
#else
  const uint whole = ROW_COLS - ROW_COLS % 16u;
  float16 squares = (float16)(0.0f);
  for (uint j = 0u; j < whole; j += 16u) {
    const float16 g = vload16(0, grad + first + j);
    squares = squares + g * g;
  }
  float s = lane_sum16(squares);
  for (uint j = whole; j < ROW_COLS; ++j) s = s + grad[first + j] * grad[first + j];
  float g2 = s / (float)ROW_COLS;
  float v = a.has_moments ? v_in[r] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
  v_out[r] = v;
  const float den = sqrt(v / a.c2) + a.eps;
  for (uint j = 0u; j < whole; j += 16u) {
    const uint i = first + j;
    const float16 g = vload16(0, grad + i);
    const float16 m = a.has_moments ? vload16(0, m_in + i) * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
    vstore16(m, 0, m_out + i);
    float rate[16];
    for (uint k = 0u; k < 16u; ++k) rate[k] = adam_rate(factor, offset, i + k, &a);
    vstore16(vload16(0, param + i) - ((m / a.c1) / den) * vload16(0, rate), 0, param_out + i);
  }
  for (uint j = whole; j < ROW_COLS; ++j) {
    uint i = first + j;
    float g = grad[i];
    float m = a.has_moments ? m_in[i] * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
    m_out[i] = m;
    param_out[i] = param[i] - ((m / a.c1) / den) * adam_rate(factor, offset, i, &a);
  }
#endif
}
