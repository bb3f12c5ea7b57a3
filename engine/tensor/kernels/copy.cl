#pragma OPENCL FP_CONTRACT OFF
// Data movement independent of the element's meaning: ELEM_BYTES (1 or 4) selects the word.
#include "types.clh"
#include "vrenna/atomics.clh"

#if ELEM_BYTES == 1
#define E uchar
#else
#define E uint
#endif

// dst[dst_offset + index . dst_strides] = src[src_offset + index . src_strides] for every index
// of the layout's shape (a_strides: source, b_strides: target).
VRENNA_KERNEL void strided_copy(__global const E* src, __global E* dst, uint n, uint src_offset,
                                uint dst_offset, VrLayout layout) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  uint is, id, unused;
  vr_layout_index(&layout, i, &is, &id, &unused);
  dst[dst_offset + id] = src[src_offset + is];
}

// dst row r = src row index[r]; rows are row_len elements. An index past src_rows gives a row of
// zeros (kernels never fail; the host checks indices where it must).
VRENNA_KERNEL void gather_rows(__global const E* src, __global const uint* index, __global E* dst,
                               uint dst_rows, uint row_len, uint src_rows) {
  const uint i = vrenna_global_linear_id();
  if (i >= dst_rows * row_len) return;
  uint r = i / row_len, c = i % row_len;
  uint s = index[r];
  dst[i] = s < src_rows ? src[s * row_len + c] : (E)0;
}

// dst row index[r] += src row r for f32 rows; several rows may add into one. Indices past
// dst_rows are skipped.
VRENNA_KERNEL void index_add_rows(volatile __global float* dst, __global const uint* index,
                                  __global const float* src, uint src_rows, uint row_len,
                                  uint dst_rows) {
  const uint i = vrenna_global_linear_id();
  if (i >= src_rows * row_len) return;
  uint r = i / row_len, c = i % row_len;
  uint d = index[r];
  if (d < dst_rows) vrenna_atomic_add_f32(&dst[d * row_len + c], src[i]);
}

// The backward of a slice: dst [outer, extent, inner] holds src [outer, len, inner] at
// [start, start + len) of its middle axis and zeros elsewhere, in one pass over dst.
VRENNA_KERNEL void pad_axis(__global const E* src, __global E* dst, uint n, uint extent, uint inner, uint start,
                            uint len) {
  const uint i = vrenna_global_linear_id();
  if (i >= n) return;
  const uint plane = extent * inner;
  const uint o = i / plane, rem = i - o * plane;
  const uint a = rem / inner, k = rem - a * inner;
  dst[i] = (a >= start && a - start < len) ? src[(o * len + (a - start)) * inner + k] : (E)0;
}
