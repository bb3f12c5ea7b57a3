// Packed RGBA8 ground truth [H, W] to float RGB [H, W, 3], optionally composited over a
// background (colour + (1 - alpha) * bg; the colour is not multiplied by alpha). Setting: COMPOSITE.
#pragma OPENCL FP_CONTRACT OFF
#include "image_loss_common.clh"

VRENNA_KERNEL void unpack_gt_rgb_kernel(__global const uint* gt_packed, __global float* out, uint h, uint w,
                                        float bg_r, float bg_g, float bg_b) {
  uint x = (uint)get_group_id(0) * 16u + (uint)get_local_id(0);
  uint y = (uint)get_group_id(1) * 16u + (uint)get_local_id(1);
  if (x >= w || y >= h) return;
  uint p = gt_packed[y * w + x];
  float r = (float)(p & 255u) * INV_255;
  float g = (float)((p >> 8) & 255u) * INV_255;
  float b = (float)((p >> 16) & 255u) * INV_255;
#if COMPOSITE
  float a = (float)(p >> 24) * INV_255;
  r = r + (1.0f - a) * bg_r;
  g = g + (1.0f - a) * bg_g;
  b = b + (1.0f - a) * bg_b;
#endif
  uint o = (y * w + x) * 3u;
  out[o] = r;
  out[o + 1u] = g;
  out[o + 2u] = b;
}
