// One scaled Adam update in a single pass: the moments, the bias correction, the per-element rate
// (factor * lr + offset) and the new parameter, each element read and written once. The operation
// order follows the step written out operation by operation, so both give the same floats.
//
// A rate table (factor or offset) is broadcast over the parameter: element i takes entry
// (i / div) % mod, which covers a table that varies along one run of consecutive dimensions
// ([1, C] over [N, C]; [1, K, 1] over [N, K, 3]). The divisors and the row length are
// compile-time values (FACTOR_DIV, FACTOR_MOD, OFFSET_DIV, OFFSET_MOD, ROW_COLS; HAS_FACTOR and
// HAS_OFFSET say which tables exist): a parameter group has one shape for many steps, and a
// division by a constant is a multiplication the vector lanes can do.
#pragma OPENCL FP_CONTRACT OFF

typedef struct {
  float b1, one_minus_b1, b2, one_minus_b2;
  float c1, c2, eps, lr;
  uint has_moments;
} AdamArgs;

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

inline float adam_move(float m, float v, const AdamArgs* a) {
  float m_hat = m / a->c1;
  float v_hat = v / a->c2;
  return m_hat / (sqrt(v_hat) + a->eps);
}

// One invocation per element. The second moment has the parameter's shape when ROW_COLS is 0;
// otherwise it is one value per row of ROW_COLS elements, already updated by
// scaled_adam_row_moment, and only read here.
VRENNA_KERNEL void scaled_adam_elements(__global const float* param, __global const float* grad,
                                        __global const float* m_in, __global const float* v_in,
                                        __global const float* factor, __global const float* offset,
                                        __global float* param_out, __global float* m_out, __global float* v_out,
                                        uint n, AdamArgs a) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float g = grad[i];
  float m = a.has_moments ? m_in[i] * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
#if ROW_COLS == 0
  float g2 = g * g;
  float v = a.has_moments ? v_in[i] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
  v_out[i] = v;
#else
  float v = v_out[i / ROW_COLS];
#endif
  m_out[i] = m;
  param_out[i] = param[i] - adam_move(m, v, &a) * adam_rate(factor, offset, i, &a);
}

// The per-row second moment: one invocation per row of ROW_COLS elements, fed by the mean of the
// row's squared gradients.
VRENNA_KERNEL void scaled_adam_row_moment(__global const float* grad, __global const float* v_in,
                                          __global float* v_out, uint rows, AdamArgs a) {
  uint r = vrenna_global_linear_id();
  if (r >= rows) return;
  __global const float* row = grad + (size_t)r * ROW_COLS;
  float s = 0.0f;
  for (uint j = 0u; j < ROW_COLS; ++j) s = s + row[j] * row[j];
  float g2 = s / (float)ROW_COLS;
  v_out[r] = a.has_moments ? v_in[r] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
}
