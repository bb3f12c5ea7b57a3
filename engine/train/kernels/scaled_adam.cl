// One scaled Adam update in a single pass: the moments, the bias correction, the per-element rate
// (factor * lr + offset) and the new parameter, each element read and written once. The operation
// order follows the step written out operation by operation, so both give the same floats.
//
// A rate table (factor or offset) is broadcast over the parameter: element i takes entry
// (i / div) % mod, which covers a table that varies along one run of consecutive dimensions
// ([1, C] over [N, C]; [1, K, 1] over [N, K, 3]).
#pragma OPENCL FP_CONTRACT OFF

typedef struct {
  float b1, one_minus_b1, b2, one_minus_b2;
  float c1, c2, eps, lr;
  uint has_moments, has_factor, has_offset;
  uint factor_div, factor_mod, offset_div, offset_mod;
} AdamArgs;

inline float adam_rate(__global const float* factor, __global const float* offset, uint i, const AdamArgs* a) {
  if (a->has_factor) {
    float f = factor[(i / a->factor_div) % a->factor_mod] * a->lr;
    return a->has_offset ? f + offset[(i / a->offset_div) % a->offset_mod] : f;
  }
  return a->has_offset ? offset[(i / a->offset_div) % a->offset_mod] : a->lr;
}

inline float adam_move(float m, float v, const AdamArgs* a) {
  float m_hat = m / a->c1;
  float v_hat = v / a->c2;
  return m_hat / (sqrt(v_hat) + a->eps);
}

// One invocation per element; the second moment has the parameter's shape.
VRENNA_KERNEL void scaled_adam_elements(__global const float* param, __global const float* grad,
                                        __global const float* m_in, __global const float* v_in,
                                        __global const float* factor, __global const float* offset,
                                        __global float* param_out, __global float* m_out, __global float* v_out,
                                        uint n, AdamArgs a) {
  uint i = vrenna_global_linear_id();
  if (i >= n) return;
  float g = grad[i];
  float g2 = g * g;
  float m = a.has_moments ? m_in[i] * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
  float v = a.has_moments ? v_in[i] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
  m_out[i] = m;
  v_out[i] = v;
  param_out[i] = param[i] - adam_move(m, v, &a) * adam_rate(factor, offset, i, &a);
}

// One invocation per row of `cols` elements; the second moment is one value per row, fed by the
// mean of the row's squared gradients.
VRENNA_KERNEL void scaled_adam_rows(__global const float* param, __global const float* grad,
                                    __global const float* m_in, __global const float* v_in,
                                    __global const float* factor, __global const float* offset,
                                    __global float* param_out, __global float* m_out, __global float* v_out,
                                    uint rows, uint cols, AdamArgs a) {
  uint r = vrenna_global_linear_id();
  if (r >= rows) return;
  uint base = r * cols;
  float s = 0.0f;
  for (uint j = 0u; j < cols; ++j) {
    float g = grad[base + j];
    s = s + g * g;
  }
  float g2 = s / (float)cols;
  float v = a.has_moments ? v_in[r] * a.b2 + g2 * a.one_minus_b2 : g2 * a.one_minus_b2;
  v_out[r] = v;
  float v_hat = v / a.c2;
  float denom = sqrt(v_hat) + a.eps;
  for (uint j = 0u; j < cols; ++j) {
    uint i = base + j;
    float g = grad[i];
    float m = a.has_moments ? m_in[i] * a.b1 + g * a.one_minus_b1 : g * a.one_minus_b1;
    m_out[i] = m;
    float m_hat = m / a.c1;
    param_out[i] = param[i] - (m_hat / denom) * adam_rate(factor, offset, i, &a);
  }
}
