// The photometric ISP backward: each invocation recomputes its pixel's forward stages, walks
// them backwards (response curve, colour, vignetting, local field, exposure), writes the colour
// gradient and keeps its 45 parameter-gradient entries in registers. The work-group then sums
// those entries through local memory, slice by slice and then over the slices in ascending
// order, and writes one row of 45 partial sums. Every live work-group writes its whole row (no
// early exit past the grid's end): invocations beyond the image take part with zeros.
//
// Gradient entries: 0 exposure, 1-9 local field, 10-24 vignetting (5 per channel), 25-32 colour,
// 33-44 response curve (4 per channel).
#pragma OPENCL FP_CONTRACT OFF
#include "kernels/ppisp_model.clh"
#include "kernels/ppisp_array.clh"

VRENNA_KERNEL void ppisp_bwd_kernel(__global const float* exposure, __global const float* local_exposure,
                                    __global const float* vignetting, __global const float* color,
                                    __global const float* crf, __global const float* rgb,
                                    __global const float* v_out, __global float* grad_rgb,
                                    __global float* partials, uint img_h, uint img_w, uint camera_idx,
                                    uint frame_idx, uint channels) {
  __local float shared[8u * PPISP_ROW];
  __local float scratch[WG_SIZE * PPISP_ROW];
  __local PpispCurve curves[3];
  __local PpispHomography shared_hg;
  const uint n = vrenna_group_linear_id();
  const uint t = vrenna_local_linear_id();
  const uint pixels = img_h * img_w;
  // A work-group past the image exists only when the grid was folded; the test is uniform over
  // the work-group, so it leaves before any barrier.
  if (n * 64u >= pixels) return;
  ppisp_share_uniforms(crf, color, camera_idx, frame_idx, curves, &shared_hg);

  float acc[45];
  ppisp_clear_local_array(0u, 45u, acc);
  float b[9];
  ppisp_clear_local_array(0u, 9u, b);

  const uint p = n * 64u + t;
  if (p < pixels) {
    const uint base = p * channels;
    const float3 c0 = (float3)(rgb[base], rgb[base + 1u], rgb[base + 2u]);

    // ---- forward recomputation --------------------------------------------------------------
    float3 c1 = c0;
#if WITH_FRAME
    const float e = exp(exposure[frame_idx] * PPISP_LN2);
    c1 = c0 * e;
#endif
#if WITH_LOCAL || WITH_VIGNETTING
    const float2 uv = ppisp_position(p, img_w, img_h);
#endif
    float3 c2 = c1;
#if WITH_LOCAL
    ppisp_local_basis(uv, b);
    float g_raw = 0.0f;
    ppisp_dot_unrolled(0u, 9u, g_raw, local_exposure, frame_idx * 9u, b);
    const float lf = exp(clamp(g_raw, -1.0f, 1.0f) * PPISP_LN2);
    c2 = c1 * lf;
#endif
    float3 c3 = c2;
#if WITH_VIGNETTING
    float vdu[3], vdv[3], vr2[3], vpoly[3], vf[3];
    for (uint k = 0u; k < 3u; ++k) {
      vpoly[k] = ppisp_vignetting_poly(vignetting, camera_idx * 15u + 5u * k, uv, &vdu[k], &vdv[k], &vr2[k]);
      vf[k] = clamp(vpoly[k], 0.0f, 1.0f);
    }
    c3 = (float3)(c2.x * vf[0], c2.y * vf[1], c2.z * vf[2]);
#endif
    float3 c4 = c3;
#if WITH_FRAME
    const PpispHomography hg = shared_hg;
    c4 = ppisp_apply_color(&hg, c3);
#endif

    // ---- backward -----------------------------------------------------------------------------
    float g[3] = {v_out[base], v_out[base + 1u], v_out[base + 2u]};

#if WITH_CRF
    {
      const float cin[3] = {c4.x, c4.y, c4.z};
      for (uint k = 0u; k < 3u; ++k) {
        const PpispCurve cv = curves[k];
        const float toe = cv.toe, sh = cv.shoulder, gam = cv.gamma, ctr = cv.center, a = cv.a;
        const float x = clamp(cin[k], 0.0f, 1.0f);
        // The curve as the forward computes it (ppisp_curve_s), keeping the ratio and its power.
        // One logarithm per power: x^y = 2^(y log2 x), ln x = log2 x ln 2, x^(y-1) = x^y / x.
        const bool lower = x <= ctr;
        const float r_raw = lower ? x / ctr : (1.0f - x) / (1.0f - ctr);
        const float r = clamp(r_raw, PPISP_ROW_EPS, 1.0f);
        const float log2_r = log2(r);
        const float rp = exp2((lower ? toe : sh) * log2_r);
        const float s = lower ? a * rp : 1.0f - (1.0f - a) * rp;
        const float l = fmax(s, PPISP_ROW_EPS);
        const float log2_l = log2(l);
        const float out = exp2(gam * log2_l);
        const float ds = s >= PPISP_ROW_EPS ? g[k] * gam * (out / l) : 0.0f;
        const float dgam = g[k] * out * (log2_l * PPISP_LN2);
        const bool r_inside = r_raw >= PPISP_ROW_EPS && r_raw <= 1.0f;
        float da, dtoe, dsh, dctr, dx;
        if (lower) {
          da = ds * rp;
          dtoe = ds * a * rp * (log2_r * PPISP_LN2);
          const float dr = r_inside ? ds * a * toe * (rp / r) : 0.0f;
          dx = dr / ctr;
          dctr = -dr * x / (ctr * ctr);
          dsh = 0.0f;
        } else {
          da = ds * rp;
          dsh = -ds * (1.0f - a) * rp * (log2_r * PPISP_LN2);
          const float dr = r_inside ? -ds * (1.0f - a) * sh * (rp / r) : 0.0f;
          dx = -dr / (1.0f - ctr);
          dctr = dr * (1.0f - x) / ((1.0f - ctr) * (1.0f - ctr));
          dtoe = 0.0f;
        }
        // Through a = sh ctr / (toe + ctr (sh - toe)).
        const float d = toe + ctr * (sh - toe);
        const float d2 = d * d;
        dtoe += -da * sh * ctr * (1.0f - ctr) / d2;
        dsh += da * ctr * toe * (1.0f - ctr) / d2;
        dctr += da * sh * toe / d2;
        // Softplus' derivative is the sigmoid; the centre is a sigmoid itself.
        acc[33u + 4u * k] += dtoe * cv.dtoe_dq;
        acc[34u + 4u * k] += dsh * cv.dshoulder_dq;
        acc[35u + 4u * k] += dgam * cv.dgamma_dq;
        acc[36u + 4u * k] += dctr * ctr * (1.0f - ctr);
        g[k] = (cin[k] >= 0.0f && cin[k] <= 1.0f) ? dx : 0.0f;
      }
    }
#endif

#if WITH_FRAME
    {
      const float cr = c3.x, cg = c3.y;
      const float intensity = c3.x + c3.y + c3.z;
      const float v[3] = {cr, cg, intensity};
      float qv[3];
      for (uint i = 0u; i < 3u; ++i) qv[i] = hg.hn[3u * i] * v[0] + hg.hn[3u * i + 1u] * v[1] + hg.hn[3u * i + 2u] * v[2];
      const float d = qv[2] + PPISP_COLOR_EPS;
      const float kk = intensity / d;
      const float gw[3] = {g[0] - g[2], g[1] - g[2], g[2]};
      const float gk = gw[0] * qv[0] + gw[1] * qv[1] + gw[2] * qv[2];
      float gq[3] = {kk * gw[0], kk * gw[1], kk * gw[2]};
      gq[2] -= gk * intensity / (d * d);
      const float gi = gk / d;
      float gv[3];
      for (uint j = 0u; j < 3u; ++j) gv[j] = hg.hn[j] * gq[0] + hg.hn[3u + j] * gq[1] + hg.hn[6u + j] * gq[2];
      g[0] = gv[0] + gv[2] + gi;
      g[1] = gv[1] + gv[2] + gi;
      g[2] = gv[2] + gi;

      // Hn = H o with o = 1 / (H22 + eps).
      const float o = 1.0f / (hg.h[8] + PPISP_NORM_EPS);
      float gh[9];
      float dot = 0.0f;
      for (uint i = 0u; i < 3u; ++i)
        for (uint j = 0u; j < 3u; ++j) {
          const float ghn = gq[i] * v[j];
          gh[3u * i + j] = ghn * o;
          dot += ghn * hg.h[3u * i + j];
        }
      gh[8] -= dot * (o * o);
      // H = T S^-1: gT = gH (S^-1)^T.
      float gm[9];
      float glam[3] = {0.0f, 0.0f, 0.0f};
      for (uint i = 0u; i < 3u; ++i) {
        const float gt[3] = {-gh[3u * i] - gh[3u * i + 1u] + gh[3u * i + 2u], gh[3u * i], gh[3u * i + 1u]};
        // T = M diag(lambda).
        for (uint j = 0u; j < 3u; ++j) {
          gm[3u * i + j] = gt[j] * hg.lambda[j];
          glam[j] += gt[j] * hg.m[3u * i + j];
        }
      }
      // lambda = K0 x K1.
      const float gk0[3] = {hg.k1[1] * glam[2] - hg.k1[2] * glam[1], hg.k1[2] * glam[0] - hg.k1[0] * glam[2],
                            hg.k1[0] * glam[1] - hg.k1[1] * glam[0]};
      const float gk1[3] = {glam[1] * hg.k0[2] - glam[2] * hg.k0[1], glam[2] * hg.k0[0] - glam[0] * hg.k0[2],
                            glam[0] * hg.k0[1] - glam[1] * hg.k0[0]};
      // K = [N]x M (row 2 of K is unused, so its gradient is 0). [N]x rows: (0, -nz, ny),
      // (nz, 0, -nx), (-ny, nx, 0); gM += [N]x^T gK and g[N]x = gK M^T.
      const float nx = hg.n[0], ny = hg.n[1], nz = hg.n[2];
      for (uint j = 0u; j < 3u; ++j) {
        gm[j] += nz * gk1[j];
        gm[3u + j] += -nz * gk0[j];
        gm[6u + j] += ny * gk0[j] - nx * gk1[j];
      }
      // g[N]x[r][c] = sum_j gK[r][j] M[c][j]; only rows 0 and 1 are non-zero.
      float gx02 = 0.0f, gx12 = 0.0f;
      for (uint j = 0u; j < 3u; ++j) {
        gx02 += gk0[j] * hg.m[6u + j];
        gx12 += gk1[j] * hg.m[6u + j];
      }
      // nx sits at [2][1] (+, row 2 is zero) and [1][2] (-); ny at [0][2] (+) and [2][0] (-).
      const float gnx = -gx12;
      const float gny = gx02;
      // Offset gradients: columns of gM (blue, red, green) and gN, each back through its matrix.
      const float goff[8] = {gm[0], gm[3], gm[1], gm[4], gm[2], gm[5], gnx, gny};
      for (uint i = 0u; i < 4u; ++i) {
        const float ma = ppisp_color_matrices[4u * i], mb = ppisp_color_matrices[4u * i + 1u],
                    md = ppisp_color_matrices[4u * i + 3u];
        acc[25u + 2u * i] += ma * goff[2u * i] + mb * goff[2u * i + 1u];
        acc[26u + 2u * i] += mb * goff[2u * i] + md * goff[2u * i + 1u];
      }
    }
#endif

#if WITH_VIGNETTING
    {
      const float cin[3] = {c2.x, c2.y, c2.z};
      for (uint k = 0u; k < 3u; ++k) {
        const uint q = camera_idx * 15u + 5u * k;
        if (vpoly[k] >= 0.0f && vpoly[k] <= 1.0f) {
          const float w = g[k] * cin[k];
          const float r2 = vr2[k];
          const float dr2 = w * (vignetting[q + 2u] + 2.0f * vignetting[q + 3u] * r2 + 3.0f * vignetting[q + 4u] * (r2 * r2));
          acc[10u + 5u * k] += -2.0f * dr2 * vdu[k];
          acc[11u + 5u * k] += -2.0f * dr2 * vdv[k];
          acc[12u + 5u * k] += w * r2;
          acc[13u + 5u * k] += w * (r2 * r2);
          acc[14u + 5u * k] += w * (r2 * r2 * r2);
        }
        g[k] = g[k] * vf[k];
      }
    }
#endif

#if WITH_LOCAL
    {
      if (g_raw >= -1.0f && g_raw <= 1.0f) {
        const float dfield = (g[0] * (c1.x * lf) + g[1] * (c1.y * lf) + g[2] * (c1.z * lf)) * PPISP_LN2;
        ppisp_add_scaled_shifted(0u, 9u, acc, dfield, b);
      }
      g[0] = g[0] * lf;
      g[1] = g[1] * lf;
      g[2] = g[2] * lf;
    }
#endif

#if WITH_FRAME
    acc[0] += (g[0] * (c0.x * e) + g[1] * (c0.y * e) + g[2] * (c0.z * e)) * PPISP_LN2;
    g[0] = g[0] * e;
    g[1] = g[1] * e;
    g[2] = g[2] * e;
#endif

    grad_rgb[base] = g[0];
    grad_rgb[base + 1u] = g[1];
    grad_rgb[base + 2u] = g[2];
#if HAS_ALPHA
    grad_rgb[base + 3u] = v_out[base + 3u];
#endif
  }

  // Every invocation of a live work-group reaches the reduction, so every row is written.
  ppisp_reduce_to_shared(0u, 45u, acc, shared, scratch);
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint k = t; k < PPISP_ROW; k += WG_SIZE) {
    float total = 0.0f;
    for (uint j = 0u; j < PPISP_SLICES; ++j) total += shared[j * PPISP_ROW + k];
    partials[n * PPISP_ROW + k] = total;
  }
}
