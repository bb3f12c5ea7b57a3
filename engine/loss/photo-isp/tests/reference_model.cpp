/*
 * Recomputes the photometric correction pixel by pixel on the host, giving the tests an
 * independent result to compare with. reference_forward runs the enabled stages in a fixed order:
 * exposure, local exposure, vignetting, colour homography, then the response curve, with each
 * stage working on the previous one's colour. reference_loss reduces that image to one scalar, and
 * gradient_entry_param hands out the parameter to nudge for a difference quotient.
 */
#include "reference_model.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vrenna::photo_isp::testing {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

double softplus(double q) { return std::log1p(std::exp(q)); }
double sigmoid(double q) { return 1.0 / (1.0 + std::exp(-q)); }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// The homography that moves the source chromaticities blue (0, 0), red (1, 0), green (0, 1) and
// neutral (1/3, 1/3) by the frame's whitened offsets, normalised to H22 = 1.
Mat3 color_homography(const HostParams& p, std::uint32_t frame) {
  std::array<double, 8> off{};
  for (int i = 0; i < 4; ++i) {
    const double a = p.color[frame * 8 + 2 * i], b = p.color[frame * 8 + 2 * i + 1];
    // Each point has its own 2 x 2 matrix, stored row by row, that turns two raw parameters into
    // an x and a y offset. All-zero parameters give zero offsets, and the homography is then the
    // identity up to rounding.
    off[2 * i] = double(kColorMatrices[4 * i]) * a + double(kColorMatrices[4 * i + 1]) * b;
    off[2 * i + 1] = double(kColorMatrices[4 * i + 2]) * a + double(kColorMatrices[4 * i + 3]) * b;
  }
  const Vec3 blue{off[0], off[1], 1.0}, red{1.0 + off[2], off[3], 1.0}, green{off[4], 1.0 + off[5], 1.0};
  const double third = double(0.333333343f);
  const Vec3 n{third + off[6], third + off[7], 1.0};
  const Mat3 m{{{blue[0], red[0], green[0]}, {blue[1], red[1], green[1]}, {1.0, 1.0, 1.0}}};
  const Mat3 nx{{{0.0, -n[2], n[1]}, {n[2], 0.0, -n[0]}, {-n[1], n[0], 0.0}}};
  const Mat3 k = mul(nx, m);
  // Finds column scales that make the sum of m's columns point at n: the cross product of two rows
  // of k is orthogonal to both, so n x (m lambda) vanishes. With zero offsets lambda is (1/3, 1/3,
  // 1/3).
  const Vec3 lambda = cross(k[0], k[1]);
  Mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = m[i][j] * lambda[j];
  const Mat3 s_inv{{{-1.0, -1.0, 1.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}};
  Mat3 h = mul(t, s_inv);
  const double o = 1.0 / (h[2][2] + 1e-10);
  for (auto& row : h)
    for (auto& v : row) v *= o;
  return h;
}

double curve(const HostParams& p, std::uint32_t camera, int k, double value) {
  const double* q = &p.crf[camera * 12 + 4 * k];
  const double toe = 0.3 + softplus(q[0]), sh = 0.3 + softplus(q[1]), gam = 0.1 + softplus(q[2]);
  const double ctr = sigmoid(q[3]);
  // a is the height at which toe and shoulder meet, chosen so that both value and slope agree at
  // ctr. With all four raw parameters 0, toe equals sh, ctr is 0.5 and a is 0.5.
  const double a = sh * ctr / (toe + ctr * (sh - toe));
  const double x = std::clamp(value, 0.0, 1.0);
  const double s = x <= ctr ? a * std::pow(std::clamp(x / ctr, 1e-6, 1.0), toe)
                            : 1.0 - (1.0 - a) * std::pow(std::clamp((1.0 - x) / (1.0 - ctr), 1e-6, 1.0), sh);
  return std::pow(std::max(s, 1e-6), gam);
}

}  // namespace

HostImage reference_forward(const HostParams& p, const HostImage& rgb, const ModelSetup& setup) {
  HostImage out = rgb;
  const std::uint32_t f = setup.frame_idx, cam = setup.camera_idx;
  const Mat3 h = setup.stages.frame ? color_homography(p, f) : Mat3{};
  for (std::uint32_t y = 0; y < rgb.h; ++y)
    for (std::uint32_t x = 0; x < rgb.w; ++x) {
      const std::size_t base = (std::size_t{y} * rgb.w + x) * rgb.channels;
      Vec3 c{rgb.data[base], rgb.data[base + 1], rgb.data[base + 2]};
      if (setup.stages.frame)
        for (auto& v : c) v *= std::exp2(p.exposure[f]);
      // Both axes share the longer side as divisor, so radii stay circular: at 400 x 200, u starts
      // at -0.5 and v at -0.25.
      const double m = std::max(rgb.w, rgb.h);
      const double u = (x - 0.5 * rgb.w) / m, v = (y - 0.5 * rgb.h) / m;
      if (setup.with_local) {
        const double s = std::clamp(2 * u, -1.0, 1.0), t = std::clamp(2 * v, -1.0, 1.0);
        const std::array<double, 9> b{1, s, t, s * s, t * t, s * t, s * s * t, s * t * t, s * s * t * t};
        double g = 0;
        for (int k = 0; k < 9; ++k) g += p.local_exposure[f * 9 + k] * b[k];
        for (auto& ch : c) ch *= std::exp2(std::clamp(g, -1.0, 1.0));
      }
      if (setup.stages.vignetting)
        for (int k = 0; k < 3; ++k) {
          const double* q = &p.vignetting[cam * 15 + 5 * k];
          const double r2 = (u - q[0]) * (u - q[0]) + (v - q[1]) * (v - q[1]);
          c[k] *= std::clamp(1 + q[2] * r2 + q[3] * r2 * r2 + q[4] * r2 * r2 * r2, 0.0, 1.0);
        }
      if (setup.stages.frame) {
        const double intensity = c[0] + c[1] + c[2];
        const Vec3 in{c[0], c[1], intensity};
        Vec3 q{};
        for (int i = 0; i < 3; ++i) q[i] = h[i][0] * in[0] + h[i][1] * in[1] + h[i][2] * in[2];
        // Rescales the mapped triple to the original intensity, with blue as the remainder, so R +
        // G + B stays nearly unchanged. The 1e-5 makes a black pixel 0 / 1e-5 = 0 instead of 0 /
        // 0.
        const double k = intensity / (q[2] + 1e-5);
        c = {k * q[0], k * q[1], k * q[2] - k * q[0] - k * q[1]};
      }
      for (int k = 0; k < 3; ++k) out.data[base + k] = setup.stages.crf ? curve(p, cam, k, c[k]) : c[k];
    }
  return out;
}

double reference_loss(const HostParams& params, const HostImage& rgb, const std::vector<double>& v_out,
                      const ModelSetup& setup) {
  const HostImage out = reference_forward(params, rgb, setup);
  double sum = 0;
  for (std::size_t i = 0; i < out.data.size(); ++i) sum += v_out[i] * out.data[i];
  return sum;
}

// One gradient vector holds exposure at 0, local exposure at 1..9, vignetting at 10..24, colour at
// 25..32 and the curves at 33..44, so entry 27 is color[f * 8 + 2]. Returning a reference lets the
// caller change an entry in place and restore it.
double& gradient_entry_param(HostParams& p, std::size_t i, const ModelSetup& setup) {
  const std::size_t f = setup.frame_idx, g = setup.camera_idx;
  if (i == 0) return p.exposure[f];
  if (i < 10) return p.local_exposure[f * 9 + (i - 1)];
  if (i < 25) return p.vignetting[g * 15 + (i - 10)];
  if (i < 33) return p.color[f * 8 + (i - 25)];
  return p.crf[g * 12 + (i - 33)];
}

}  // namespace vrenna::photo_isp::testing
