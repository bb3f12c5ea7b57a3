#pragma OPENCL FP_CONTRACT OFF
// Neural-network layers on channel-major feature maps [N, C, H, W] (f32): convolution, bias,
// ReLU and max pooling.

// out[n, o, oy, ox] = bias[o] + sum over c, ky, kx of w[o, c, ky, kx] * x[n, c, oy + ky - pad,
// ox + kx - pad] (0 outside the input; pad may be negative, which crops). Each invocation computes
// CONV_ROWS output channels of 16 neighbouring output pixels of one row in vector registers, so a
// CPU device runs 16-lane multiply-adds straight from the input rows; tiles at the image's left
// and right edges gather their lanes one by one.
#ifndef CONV_ROWS
#define CONV_ROWS 8
#endif
#define CONV_MAX_K 17
VRENNA_KERNEL void conv2d_direct(__global const float* x, __global const float* w, __global const float* bias,
                                 uint has_bias, __global float* out, uint batch, uint channels, uint height,
                                 uint width, uint out_channels, uint out_height, uint out_width, uint ksize,
                                 int pad) {
  const uint t = vrenna_global_linear_id();
  const uint x_tiles = (out_width + 15) / 16;
  const uint o_tiles = (out_channels + CONV_ROWS - 1) / CONV_ROWS;
  if (t >= batch * o_tiles * out_height * x_tiles) return;
  const uint xt = t % x_tiles;
  const uint oy = (t / x_tiles) % out_height;
  const uint ot = (t / (x_tiles * out_height)) % o_tiles;
  const uint n = t / (x_tiles * out_height * o_tiles);
  const uint o0 = ot * CONV_ROWS;
  const uint rows = min((uint)CONV_ROWS, out_channels - o0);
  const int ox0 = (int)(xt * 16);
  // Whether every lane of every tap reads inside the row.
  const bool interior = ox0 - pad >= 0 && ox0 - pad + (int)ksize - 1 + 15 < (int)width;
  const uint kk = ksize * ksize;
  const uint w_row = channels * kk;  // stride between output channels in w

  float16 acc[CONV_ROWS];
  for (uint r = 0; r < CONV_ROWS; ++r) acc[r] = (float16)(has_bias && r < rows ? bias[o0 + r] : 0.0f);
  __global const float* xn = x + n * channels * height * width;
  for (uint c = 0; c < channels; ++c) {
    for (uint ky = 0; ky < ksize; ++ky) {
      const int y = (int)oy + (int)ky - pad;
      if (y < 0 || y >= (int)height) continue;
      __global const float* row = xn + (c * height + (uint)y) * width;
      // Edge tiles gather the row segment their taps read once, zeros outside the row.
      float seg[16 + CONV_MAX_K - 1];
      if (!interior) {
        for (int l = 0; l < 16 + (int)ksize - 1; ++l) {
          const int xx = ox0 - pad + l;
          seg[l] = xx >= 0 && xx < (int)width ? row[xx] : 0.0f;
        }
      }
      for (uint kx = 0; kx < ksize; ++kx) {
        const float16 v = interior ? vload16(0, row + (ox0 + (int)kx - pad)) : vload16(0, seg + kx);
        // Each output channel's filter is one contiguous run, read front to back.
        __global const float* wk = w + o0 * w_row + c * kk + ky * ksize + kx;
        if (rows == CONV_ROWS) {
          for (uint r = 0; r < CONV_ROWS; ++r) acc[r] = fma((float16)(wk[r * w_row]), v, acc[r]);
        } else {
          for (uint r = 0; r < rows; ++r) acc[r] = fma((float16)(wk[r * w_row]), v, acc[r]);
        }
      }
    }
  }
  __global float* on = out + ((n * out_channels + o0) * out_height + oy) * out_width;
  const uint plane = out_height * out_width;
  if (ox0 + 16 <= (int)out_width) {
    for (uint r = 0; r < rows; ++r) vstore16(acc[r], 0, on + r * plane + ox0);
  } else {
    for (uint r = 0; r < rows; ++r) {
      float lanes[16];
      vstore16(acc[r], 0, lanes);
      for (int l = 0; ox0 + l < (int)out_width; ++l) on[r * plane + ox0 + l] = lanes[l];
    }
  }
}

// wt[c, o, K - 1 - ky, K - 1 - kx] = w[o, c, ky, kx]: the filters of the convolution whose output
// is the input gradient of the convolution with w.
VRENNA_KERNEL void flip_filters(__global const float* w, __global float* wt, uint out_channels, uint channels,
                                uint ksize) {
  const uint i = vrenna_global_linear_id();
  const uint kk = ksize * ksize;
  if (i >= out_channels * channels * kk) return;
  const uint k = i % kk;
  const uint c = (i / kk) % channels;
  const uint o = i / (kk * channels);
  wt[(c * out_channels + o) * kk + (kk - 1 - k)] = w[i];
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

