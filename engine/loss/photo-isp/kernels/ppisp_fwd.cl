// The photometric ISP forward: one invocation per pixel applies exposure, the local field,
// vignetting, colour and the response curve of one frame and camera group. Work-groups of 64
// along x; the grid may be folded, so the pixel comes from the linear group index.
#pragma OPENCL FP_CONTRACT OFF
#include "kernels/ppisp_model.clh"

VRENNA_KERNEL void ppisp_fwd_kernel(__global const float* restrict exposure, __global const float* restrict local_exposure,
                                    __global const float* restrict vignetting, __global const float* restrict color,
                                    __global const float* restrict crf, __global const float* restrict rgb, __global float* restrict out,
                                    uint img_h, uint img_w, uint camera_idx, uint frame_idx, uint channels) {
  __local PpispCurve curves[3];
  __local PpispHomography shared_hg;
  ppisp_share_uniforms(crf, color, camera_idx, frame_idx, curves, &shared_hg);
  const uint p = vrenna_group_linear_id() * 64u + vrenna_local_linear_id();
  if (p >= img_h * img_w) return;
  const uint base = p * channels;
  float3 c = (float3)(rgb[base], rgb[base + 1u], rgb[base + 2u]);

#if WITH_FRAME
  c = c * exp(exposure[frame_idx] * PPISP_LN2);
#endif
#if WITH_LOCAL || WITH_VIGNETTING
  const float2 uv = ppisp_position(p, img_w, img_h);
#endif
#if WITH_LOCAL
  {
    float b[9];
    ppisp_local_basis(uv, b);
    float g = 0.0f;
    for (uint k = 0u; k < 9u; ++k) g = g + local_exposure[frame_idx * 9u + k] * b[k];
    c = c * exp(clamp(g, -1.0f, 1.0f) * PPISP_LN2);
  }
#endif
#if WITH_VIGNETTING
  {
    float du, dv, r2;
    c.x = c.x * clamp(ppisp_vignetting_poly(vignetting, camera_idx * 15u, uv, &du, &dv, &r2), 0.0f, 1.0f);
    c.y = c.y * clamp(ppisp_vignetting_poly(vignetting, camera_idx * 15u + 5u, uv, &du, &dv, &r2), 0.0f, 1.0f);
    c.z = c.z * clamp(ppisp_vignetting_poly(vignetting, camera_idx * 15u + 10u, uv, &du, &dv, &r2), 0.0f, 1.0f);
  }
#endif
#if WITH_FRAME
  {
    const PpispHomography hg = shared_hg;
    c = ppisp_apply_color(&hg, c);
  }
#endif
#if WITH_CRF
  float v[3] = {c.x, c.y, c.z};
  for (uint k = 0u; k < 3u; ++k) {
    const PpispCurve cv = curves[k];
    out[base + k] = ppisp_curve_out(&cv, ppisp_curve_s(&cv, clamp(v[k], 0.0f, 1.0f)));
  }
#else
  out[base] = c.x;
  out[base + 1u] = c.y;
  out[base + 2u] = c.z;
#endif
#if HAS_ALPHA
  out[base + 3u] = rgb[base + 3u];
#endif
}
