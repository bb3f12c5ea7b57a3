#pragma OPENCL FP_CONTRACT OFF
// Neural-network layers on channel-major feature maps [N, C, H, W] (f32): the convolution's
// matrix product and the gathers around it (im2col / col2im), bias, ReLU and max pooling.
//
// A convolution of one image is computed in bands of whole output rows, so the column matrix of
// a band, [C * K * K, rows * Wo], stays small even for large images.

// cols[(c * K * K + ky * K + kx) * P + j] = x[c, oy + ky - pad, ox + kx - pad] (0 outside), for
// the band's output pixels j = 0 .. P - 1 that start at output row `row0`.
VRENNA_KERNEL void im2col(__global const float* x, uint x_offset, __global float* cols, uint channels,
                          uint height, uint width, uint out_width, uint kernel_size, uint pad,
                          uint row0, uint band_pixels) {
  const uint i = vrenna_global_linear_id();
  const uint kk = kernel_size * kernel_size;
  if (i >= channels * kk * band_pixels) return;
  const uint j = i % band_pixels;
  const uint r = i / band_pixels;
  const uint c = r / kk;
  const uint k = r % kk;
  const int oy = (int)(row0 + j / out_width);
  const int ox = (int)(j % out_width);
  const int y = oy + (int)(k / kernel_size) - (int)pad;
  const int xx = ox + (int)(k % kernel_size) - (int)pad;
  float v = 0.0f;
  if (y >= 0 && y < (int)height && xx >= 0 && xx < (int)width) v = x[x_offset + (c * height + (uint)y) * width + (uint)xx];
  cols[i] = v;
}

// dx[c, y, x] += the sum of the band's column gradients that im2col read from (c, y, x), for the
// input rows y0 .. y0 + rows - 1 that the band touches. One invocation per input element, so no
// two invocations write one element and the result does not depend on the order of the taps.
VRENNA_KERNEL void col2im_add(__global const float* dcols, __global float* dx, uint dx_offset,
                              uint channels, uint height, uint width, uint out_width, uint kernel_size,
                              uint pad, uint row0, uint band_rows, uint y0, uint rows) {
  const uint i = vrenna_global_linear_id();
  if (i >= channels * rows * width) return;
  const uint xx = i % width;
  const uint y = y0 + (i / width) % rows;
  const uint c = i / (width * rows);
  const uint band_pixels = band_rows * out_width;
  const uint kk = kernel_size * kernel_size;
  float sum = 0.0f;
  for (uint ky = 0; ky < kernel_size; ++ky) {
    const int oy = (int)y + (int)pad - (int)ky;
    if (oy < (int)row0 || oy >= (int)(row0 + band_rows)) continue;
    for (uint kx = 0; kx < kernel_size; ++kx) {
      const int ox = (int)xx + (int)pad - (int)kx;
      if (ox < 0 || ox >= (int)out_width) continue;
      const uint j = ((uint)oy - row0) * out_width + (uint)ox;
      sum += dcols[(c * kk + ky * kernel_size + kx) * band_pixels + j];
    }
  }
  dx[dx_offset + (c * height + y) * width + xx] += sum;
}

// out[n, o, p] += bias[o] over `plane` pixels per channel.
VRENNA_KERNEL void add_bias(__global float* out, __global const float* bias, uint channels, uint plane,
                            uint count) {
  const uint i = vrenna_global_linear_id();
  if (i >= count) return;
  out[i] += bias[(i / plane) % channels];
}

// max(x, 0); NaN stays NaN so a broken input shows instead of vanishing.
VRENNA_KERNEL void relu_forward(__global const float* x, __global float* out, uint count) {
  const uint i = vrenna_global_linear_id();
  if (i >= count) return;
  const float v = x[i];
  out[i] = v > 0.0f || isnan(v) ? v : 0.0f;
}

// The gradient passes where the output is positive.
VRENNA_KERNEL void relu_backward(__global const float* out, __global const float* g, __global float* dx,
                                 uint count) {
  const uint i = vrenna_global_linear_id();
  if (i >= count) return;
  dx[i] = out[i] > 0.0f ? g[i] : 0.0f;
}

// Max over size x size windows at stride `size`; `which` keeps the winning tap (first maximum in
// row order; a NaN wins so it propagates).
VRENNA_KERNEL void max_pool_forward(__global const float* x, __global float* out, __global uint* which,
                                    uint planes, uint height, uint width, uint out_height, uint out_width,
                                    uint size) {
  const uint i = vrenna_global_linear_id();
  if (i >= planes * out_height * out_width) return;
  const uint ox = i % out_width;
  const uint oy = (i / out_width) % out_height;
  const uint plane = i / (out_width * out_height);
  __global const float* base = x + (plane * height + oy * size) * width + ox * size;
  float best = base[0];
  uint best_k = 0;
  for (uint k = 1; k < size * size && !isnan(best); ++k) {
    const float v = base[(k / size) * width + k % size];
    if (v > best || isnan(v)) {
      best = v;
      best_k = k;
    }
  }
  out[i] = best;
  which[i] = best_k;
}

// Each input element takes the gradient of the window it won, or 0.
VRENNA_KERNEL void max_pool_backward(__global const float* g, __global const uint* which, __global float* dx,
                                     uint planes, uint height, uint width, uint out_height, uint out_width,
                                     uint size) {
  const uint i = vrenna_global_linear_id();
  if (i >= planes * height * width) return;
  const uint xx = i % width;
  const uint y = (i / width) % height;
  const uint plane = i / (width * height);
  const uint ox = xx / size, oy = y / size;
  float v = 0.0f;
  if (ox < out_width && oy < out_height) {
    const uint o = (plane * out_height + oy) * out_width + ox;
    if (which[o] == (y % size) * size + xx % size) v = g[o];
  }
  dx[i] = v;
}

// C[m, n] = sum over k of A(m, k) * B[k, n], row-major C and B with leading dimensions ldc and
// ldb, A(m, k) = a[a_offset + m * a_row + k * a_col] (so a transposed A is a change of strides).
// Each invocation computes GEMM_ROWS rows of 16 neighbouring columns in vector registers, which
// lets a CPU device run 16-lane multiply-adds; the last, partial column tile goes lane by lane.
#ifndef GEMM_ROWS
#define GEMM_ROWS 8
#endif
VRENNA_KERNEL void gemm(__global const float* a, uint a_offset, uint a_row, uint a_col, __global const float* b,
                        uint b_offset, uint ldb, __global float* c, uint c_offset, uint ldc, uint m, uint n,
                        uint k, uint col_tiles) {
  const uint t = vrenna_global_linear_id();
  const uint row_tiles = (m + GEMM_ROWS - 1) / GEMM_ROWS;
  if (t >= row_tiles * col_tiles) return;
  const uint m0 = (t / col_tiles) * GEMM_ROWS;
  const uint n0 = (t % col_tiles) * 16;
  __global const float* ap = a + a_offset + m0 * a_row;
  __global const float* bp = b + b_offset + n0;
  const bool full_rows = m0 + GEMM_ROWS <= m;
  if (n0 + 16 <= n) {
    float16 acc[GEMM_ROWS];
    for (uint r = 0; r < GEMM_ROWS; ++r) acc[r] = (float16)(0.0f);
    if (full_rows) {
      for (uint i = 0; i < k; ++i) {
        const float16 bv = vload16(0, bp + i * ldb);
        __global const float* ai = ap + i * a_col;
        for (uint r = 0; r < GEMM_ROWS; ++r) acc[r] = fma((float16)(ai[r * a_row]), bv, acc[r]);
      }
    } else {
      const uint rows = m - m0;
      for (uint i = 0; i < k; ++i) {
        const float16 bv = vload16(0, bp + i * ldb);
        __global const float* ai = ap + i * a_col;
        for (uint r = 0; r < rows; ++r) acc[r] = fma((float16)(ai[r * a_row]), bv, acc[r]);
      }
    }
    const uint rows = full_rows ? GEMM_ROWS : m - m0;
    for (uint r = 0; r < rows; ++r) vstore16(acc[r], 0, c + c_offset + (m0 + r) * ldc + n0);
  } else {
    const uint rows = full_rows ? GEMM_ROWS : m - m0;
    for (uint j = n0; j < n; ++j) {
      for (uint r = 0; r < rows; ++r) {
        float s = 0.0f;
        for (uint i = 0; i < k; ++i) s = fma(ap[r * a_row + i * a_col], b[b_offset + i * ldb + j], s);
        c[c_offset + (m0 + r) * ldc + j] = s;
      }
    }
  }
}
