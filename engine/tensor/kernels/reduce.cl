#pragma OPENCL FP_CONTRACT OFF
// Sums of f32, i32 and u32 tensors (DTYPE). Integers add with wrap-around, so i32 and u32 share
// the u32 work-group sum. Float sums add in a fixed order for a given launch shape, so a sum is
// the same every time on one device.
#include "types.clh"
#include "vrenna/workgroup.clh"

#if DTYPE == VR_DTYPE_F32
#define T float
#define T_ZERO 0.0f
inline float vr_group_sum(float x, __local float* f, __local uint* u) { return vrenna_wg_sum_f32(x, f); }
#elif DTYPE == VR_DTYPE_I32
#define T int
#define T_ZERO 0
inline int vr_group_sum(int x, __local float* f, __local uint* u) { return as_int(vrenna_wg_sum_u32(as_uint(x), u)); }
#else
#define T uint
#define T_ZERO 0u
inline uint vr_group_sum(uint x, __local float* f, __local uint* u) { return vrenna_wg_sum_u32(x, u); }
#endif

// partial[j] = sum of in[j * SUM_ITEMS .. (j + 1) * SUM_ITEMS) (clipped to n). The host repeats
// this pass over the partials until one value is left: a fixed summation tree, without barriers
// (which cost CPU devices more than the additions). Whole runs are read sixteen at a time, each
// lane summing its own stride, then the lanes are folded pairwise: the order is fixed, so the
// sum is the same on every run, and wide loads keep CPU devices at memory speed.
#ifdef SUM_ITEMS
#if DTYPE == VR_DTYPE_F32
#define T16 float16
#define T8 float8
#define T4 float4
#define T2 float2
#elif DTYPE == VR_DTYPE_I32
#define T16 int16
#define T8 int8
#define T4 int4
#define T2 int2
#else
#define T16 uint16
#define T8 uint8
#define T4 uint4
#define T2 uint2
#endif
VRENNA_KERNEL void sum_partial(__global const T* in, uint n, __global T* partial) {
  const uint j = vrenna_global_linear_id();
  const uint first = j * SUM_ITEMS;
  if (first >= n) return;
  T acc = T_ZERO;
  if (n - first >= SUM_ITEMS) {
    T16 lanes = (T16)(T_ZERO);
    for (uint k = 0; k < SUM_ITEMS / 16; ++k) lanes += vload16(k, in + first);
    T8 h = lanes.lo + lanes.hi;
    T4 q = h.lo + h.hi;
    T2 d = q.lo + q.hi;
    acc = d.lo + d.hi;
  } else {
    for (uint i = first; i < n; ++i) acc += in[i];
  }
  partial[j] = acc;
}
#endif

// Over the middle axis of [outer, len, inner]: out[o * inner + k] = sum_j in[(o * len + j) * inner + k].
// One invocation per output element, for many outputs.
VRENNA_KERNEL void sum_axis(__global const T* in, __global T* out, uint outer, uint len,
                            uint inner) {
  const uint o = vrenna_global_linear_id();
  if (o >= outer * inner) return;
  uint oi = o / inner, k = o % inner;
  __global const T* p = in + (ulong)oi * len * inner + k;
  T acc = T_ZERO;
  for (uint j = 0; j < len; ++j) acc += p[(ulong)j * inner];
  out[o] = acc;
}

// The same with one work-group per output element, for few outputs over a long axis.
VRENNA_KERNEL void sum_axis_group(__global const T* in, __global T* out, uint outer, uint len,
                                  uint inner) {
  __local float scratch_f[WG_SIZE];
  __local uint scratch_u[WG_SIZE];
  const uint o = vrenna_group_linear_id();
  if (o >= outer * inner) return;  // uniform over the group, before any barrier
  uint oi = o / inner, k = o % inner;
  __global const T* p = in + (ulong)oi * len * inner + k;
  T acc = T_ZERO;
  for (uint j = vrenna_local_linear_id(); j < len; j += WG_SIZE) acc += p[(ulong)j * inner];
  T total = vr_group_sum(acc, scratch_f, scratch_u);
  if (vrenna_local_linear_id() == 0) out[o] = total;
}
