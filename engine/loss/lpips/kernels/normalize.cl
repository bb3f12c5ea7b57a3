#pragma OPENCL FP_CONTRACT OFF
// Per-pixel channel normalisation of feature maps [N, C, P] (P pixels per channel):
// n = f / (|f| + 1e-10), |f| the Euclidean norm over the C channels of the pixel.

#define NORM_EPS 1e-10f

VRENNA_KERNEL void normalize_forward(__global const float* f, __global float* out, __global float* norms,
                                     uint channels, uint pixels, uint count) {
  const uint i = vrenna_global_linear_id();
  if (i >= count) return;
  const uint n = i / pixels, p = i % pixels;
  __global const float* base = f + n * channels * pixels + p;
  float s = 0.0f;
  for (uint c = 0; c < channels; ++c) {
    const float v = base[c * pixels];
    s += v * v;
  }
  const float r = sqrt(s);
  const float d = r + NORM_EPS;
  for (uint c = 0; c < channels; ++c) out[n * channels * pixels + c * pixels + p] = base[c * pixels] / d;
  norms[i] = r;
}

// d n_c / d f_j = delta_cj / d - f_c f_j / (d^2 |f|): the second term vanishes with f itself, so a
// pixel of zeros takes g / d and never divides by its zero norm.
VRENNA_KERNEL void normalize_backward(__global const float* f, __global const float* norms,
                                      __global const float* g, __global float* df, uint channels, uint pixels,
                                      uint count) {
  const uint i = vrenna_global_linear_id();
  if (i >= count) return;
  const uint n = i / pixels, p = i % pixels;
  const uint base = n * channels * pixels + p;
  const float r = norms[i];
  const float d = r + NORM_EPS;
  float dot = 0.0f;
  for (uint c = 0; c < channels; ++c) dot += g[base + c * pixels] * f[base + c * pixels];
  // dot / r is bounded by the norm of g, so tiny norms neither overflow nor divide by zero.
  const float k = r > 0.0f ? (dot / r) / (d * d) : 0.0f;
  for (uint c = 0; c < channels; ++c) {
    const uint j = base + c * pixels;
    df[j] = g[j] / d - f[j] * k;
  }
}
