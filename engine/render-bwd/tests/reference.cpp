/*
 * Recomputes in doubles what the render makes of a set of splats, in two stages that the caller
 * joins. project_splat moves the mean into camera space, lets the camera model give an image point
 * and a 2x3 Jacobian, pushes the 3D covariance through that Jacobian, and packs the inverted 2D
 * covariance, opacity and view-dependent colour into nine numbers. rasterize reads those numbers
 * by position, so their index layout is the contract between the stages. It does not sort, so the
 * caller must pass splats nearest first. Only a BlendRecord carries anything from one call to
 * another.
 */
#include "engine/render-bwd/tests/reference.h"

#include <algorithm>
#include <cmath>

namespace vrenna::render_bwd::testing {
namespace {

using Vec3 = std::array<double, 3>;
using Mat = std::array<std::array<double, 3>, 3>;  // [row][col]
struct Jac {
  double j[2][3];
};

// The formula gives a rotation only for a unit quaternion; project_splat divides by the norm
// before calling.
Mat quat_to_mat(double w, double x, double y, double z) {
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

Mat mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Mat transpose(const Mat& a) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  return r;
}

// viewmat is indexed [column][row], so the indices swap on the way into the row-major Mat. Copied
// straight, the result would be the inverse rotation.
Mat view_rotation(const render::ProjectUniforms& u) {
  Mat w{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) w[r][c] = u.viewmat[c][r];
  return w;
}

double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Pinhole-type Jacobian of a projection whose image-plane map is (u, v) -> (fx f(u, v), fy g(u, v)),
// evaluated at the clamped point: derivatives A = df/du, B = df/dv = dg/du, C = dg/dv.
Jac plane_jacobian(double fx, double fy, double z, double uc, double vc, double a, double b, double c) {
  // Multiplying the clamped slopes back by z makes the third column follow the clamp too. With fx
  // = 100, z = 2, uc = 0.5, a = 1, b = 0, tx is 1 and the first row is 50, 0, -25.
  const double tx = uc * z, ty = vc * z;
  Jac j{};
  j.j[0][0] = fx * a / z;
  j.j[0][1] = fx * b / z;
  j.j[0][2] = -fx * (a * tx + b * ty) / (z * z);
  j.j[1][0] = fy * b / z;
  j.j[1][1] = fy * c / z;
  j.j[1][2] = -fy * (b * tx + c * ty) / (z * z);
  return j;
}

struct Rt8 {
  double ud, vd, a, b, c;
};

// The radial factor R is a ratio of polynomials in r2 and R1 is its derivative by r2; since r2
// changes by 2u per unit of u, a gains 2 * u * u * R1. Both cross derivatives come out equal, so
// one b serves for the two.
Rt8 rt8(double u, double v, const render::RadialTangential8Params& k) {
  const double r2 = u * u + v * v, r4 = r2 * r2, r6 = r4 * r2;
  const double num = 1 + k.k1 * r2 + k.k2 * r4 + k.k3 * r6, den = 1 + k.k4 * r2 + k.k5 * r4 + k.k6 * r6;
  const double n1 = k.k1 + 2 * k.k2 * r2 + 3 * k.k3 * r4, d1 = k.k4 + 2 * k.k5 * r2 + 3 * k.k6 * r4;
  const double R = num / den, R1 = (n1 * den - num * d1) / (den * den);
  Rt8 o;
  o.ud = u * R + 2 * k.p1 * u * v + k.p2 * (r2 + 2 * u * u);
  o.vd = v * R + 2 * k.p2 * u * v + k.p1 * (r2 + 2 * v * v);
  o.a = R + 2 * u * u * R1 + 2 * k.p1 * v + 6 * k.p2 * u;
  o.b = 2 * u * v * R1 + 2 * k.p1 * u + 2 * k.p2 * v;
  o.c = R + 2 * v * v * R1 + 6 * k.p1 * v + 2 * k.p2 * u;
  return o;
}

// Kannala-Brandt projection (without principal point) and Jacobian; the pinhole limit on the axis.
void kb4(const Vec3& m, double fx, double fy, const render::KannalaBrandt4Params& k, double proj[2], Jac& j) {
  const double x = m[0], y = m[1], z = m[2];
  const double r = std::sqrt(x * x + y * y);
  // The general branch divides by r and by its cube, so it cannot be used this close to the axis.
  if (r < 1e-6) {
    proj[0] = fx * x / z;
    proj[1] = fy * y / z;
    j = Jac{{{fx / z, 0, -fx * x / (z * z)}, {0, fy / z, -fy * y / (z * z)}}};
    return;
  }
  // atan2 still gives the right angle at 90 degrees and beyond, where z is zero or negative.
  const double th = std::atan2(r, z), t2 = th * th;
  const double td = th * (1 + k.k1 * t2 + k.k2 * t2 * t2 + k.k3 * t2 * t2 * t2 + k.k4 * t2 * t2 * t2 * t2);
  const double td1 = 1 + 3 * k.k1 * t2 + 5 * k.k2 * t2 * t2 + 7 * k.k3 * t2 * t2 * t2 + 9 * k.k4 * t2 * t2 * t2 * t2;
  const double rho2 = r * r + z * z;
  const double th_d[3] = {x * z / (r * rho2), y * z / (r * rho2), -r / rho2};
  const double U = x / r, V = y / r, r3 = r * r * r;
  const double Ud[3] = {y * y / r3, -x * y / r3, 0}, Vd[3] = {-x * y / r3, x * x / r3, 0};
  proj[0] = fx * td * U;
  proj[1] = fy * td * V;
  for (int c = 0; c < 3; ++c) {
    // Product rule on td * U: first the change of the angle, then the change of direction around
    // the axis. That direction does not depend on z, hence the zeros in Ud and Vd.
    j.j[0][c] = fx * (td1 * th_d[c] * U + td * Ud[c]);
    j.j[1][c] = fy * (td1 * th_d[c] * V + td * Vd[c]);
  }
}

}  // namespace

std::array<double, 3> to_camera(const render::ProjectUniforms& u, const double* p) {
  std::array<double, 3> m{};
  for (int r = 0; r < 3; ++r)
    m[r] = u.viewmat[0][r] * p[0] + u.viewmat[1][r] * p[1] + u.viewmat[2][r] * p[2] + u.viewmat[3][r];
  return m;
}

Projected project_splat(const double* t, const double* sh, double raw, const render::ProjectUniforms& u,
                        const ProjectOptions& options, double* compensation, double* depth) {
  const Vec3 m = to_camera(u, t);
  if (depth) *depth = m[2];
  const double fx = u.pinhole_params.fx, fy = u.pinhole_params.fy;
  const auto& lim = u.jacobian_clamp_limits;
  double proj[2] = {0, 0};
  Jac j{};
  const auto& model = u.camera_model;
  switch (model.tag()) {
    case render::CameraModel::Pinhole: {
      proj[0] = fx * m[0] / m[2];
      proj[1] = fy * m[1] / m[2];
      // Only the Jacobian sees the clamped slopes. With a limit of 1, a splat at slope 3 is still
      // placed at slope 3 but gets the footprint shape of slope 1.
      j = plane_jacobian(fx, fy, m[2], clampd(m[0] / m[2], lim.lim_neg_x, lim.lim_pos_x),
                         clampd(m[1] / m[2], lim.lim_neg_y, lim.lim_pos_y), 1, 0, 1);
      break;
    }
    case render::CameraModel::RadialTangential8: {
      const auto& k = *model.radial_tangential8();
      const Rt8 full = rt8(m[0] / m[2], m[1] / m[2], k);
      proj[0] = fx * full.ud;
      proj[1] = fy * full.vd;
      const double uc = clampd(m[0] / m[2], lim.lim_neg_x, lim.lim_pos_x);
      const double vc = clampd(m[1] / m[2], lim.lim_neg_y, lim.lim_pos_y);
      const Rt8 cl = rt8(uc, vc, k);
      j = plane_jacobian(fx, fy, m[2], uc, vc, cl.a, cl.b, cl.c);
      break;
    }
    case render::CameraModel::KannalaBrandt4:
      kb4(m, fx, fy, *model.kannala_brandt4(), proj, j);
      break;
    case render::CameraModel::ThinPrismFisheye: {
      const auto& k = *model.thin_prism_fisheye();
      kb4(m, fx, fy, k.kb4, proj, j);
      const double a = m[0] / m[2], b = m[1] / m[2], z = m[2];
      // These terms add to what kb4 wrote, so they must come after it. They are polynomials in the
      // slopes a and b, not in the fisheye angle, which is why the chain rule brings 1 / z for x
      // and y, and -a / z and -b / z for depth.
      const double du = 2 * k.p1 * a * b + k.p2 * (3 * a * a + b * b) + k.sx1 * (a * a + b * b);
      const double dv = 2 * k.p2 * a * b + k.p1 * (a * a + 3 * b * b) + k.sy1 * (a * a + b * b);
      const double du_a = 2 * (k.p1 * b + (3 * k.p2 + k.sx1) * a), du_b = 2 * (k.p1 * a + (k.p2 + k.sx1) * b);
      const double dv_a = 2 * (k.p2 * b + (k.p1 + k.sy1) * a), dv_b = 2 * (k.p2 * a + (3 * k.p1 + k.sy1) * b);
      proj[0] += fx * du;
      proj[1] += fy * dv;
      j.j[0][0] += fx * du_a / z;
      j.j[0][1] += fx * du_b / z;
      j.j[0][2] += -fx * (du_a * a + du_b * b) / z;
      j.j[1][0] += fy * dv_a / z;
      j.j[1][1] += fy * dv_b / z;
      j.j[1][2] += -fy * (dv_a * a + dv_b * b) / z;
      break;
    }
  }
  Projected out{};
  out[0] = proj[0] + u.pinhole_params.cx;
  out[1] = proj[1] + u.pinhole_params.cy;

  // Covariance J W R S S^T R^T W^T J^T.
  const double qn = std::sqrt(t[3] * t[3] + t[4] * t[4] + t[5] * t[5] + t[6] * t[6]);
  const Mat R = quat_to_mat(t[3] / qn, t[4] / qn, t[5] / qn, t[6] / qn);
  // Scaling column c by the exponential of its log scale turns R into R S, so M M^T is the world
  // covariance.
  Mat M = R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) M[r][c] *= std::exp(t[7 + c]);
  const Mat W = view_rotation(u);
  const Mat sigma_c = mul(mul(W, mul(M, transpose(M))), transpose(W));
  double cov[2][2] = {};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) cov[a][b] += j.j[a][k] * sigma_c[k][l] * j.j[b][l];
  // Added to the diagonal only, the blur keeps the determinant at blur squared or more, so even a
  // splat seen edge-on can be inverted.
  const double blur = options.mip ? 0.1 : 0.3;
  const double a2 = cov[0][0] + blur, c2 = cov[1][1] + blur, b2 = cov[0][1];
  double comp = 1.0;
  // Area ratio before and after the blur: diag(0.1, 0.1) becomes diag(0.2, 0.2), giving sqrt(0.01
  // / 0.04) = 0.5. The max keeps rounding from putting a negative under the root.
  if (options.mip)
    comp = std::sqrt(std::max(cov[0][0] * cov[1][1] - b2 * b2, 0.0) / (a2 * c2 - b2 * b2));
  // Reported before the frozen value replaces it, so a caller can read it at one point and hold it
  // fixed at nearby ones.
  if (compensation) *compensation = comp;
  if (options.frozen_compensation) comp = *options.frozen_compensation;
  const double det = a2 * c2 - b2 * b2;
  out[2] = c2 / det;
  out[3] = -b2 / det;
  out[4] = a2 / det;
  out[5] = comp / (1 + std::exp(-raw));

  // SH colour along the view direction.
  double d[3] = {t[0] - u.camera_position[0], t[1] - u.camera_position[1], t[2] - u.camera_position[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double x = d[0] / len, y = d[1] / len, z = d[2] / len;
  // Grows to 1, 4, 9, 16 or 25 entries with the degree; the order of insertion must match the
  // order of the coefficients in sh.
  std::vector<double> basis = {0.2820948};
  const uint32_t deg = u.sh_degree;
  if (deg >= 1) basis.insert(basis.end(), {-0.4886025 * y, 0.4886025 * z, -0.4886025 * x});
  const double fC1 = x * x - y * y, fS1 = 2 * x * y, zz = z * z;
  const double b6 = 0.9461747 * zz - 0.31539157, b12 = z * (1.8658817 * zz - 1.119529);
  if (deg >= 2)
    basis.insert(basis.end(), {0.54627424 * fS1, -1.0925485 * z * y, b6, -1.0925485 * z * x, 0.54627424 * fC1});
  const double fC2 = x * fC1 - y * fS1, fS2 = x * fS1 + y * fC1;
  if (deg >= 3) {
    const double t3a = -2.285229 * zz + 0.4570458, t3b = 1.4453057 * z;
    basis.insert(basis.end(), {-0.5900436 * fS2, t3b * fS1, t3a * y, b12, t3a * x, t3b * fC1, -0.5900436 * fC2});
  }
  if (deg >= 4) {
    const double fC3 = x * fC2 - y * fS2, fS3 = x * fS2 + y * fC2;
    const double t4a = z * (-4.683326 * zz + 2.0071397), t4b = 3.3116114 * zz - 0.47308734, t4c = -1.7701308 * z;
    basis.insert(basis.end(), {0.6258358 * fS3, t4c * fS2, t4b * fS1, t4a * y, 1.9843135 * z * b12 - 1.0062306 * b6,
                               t4a * x, t4b * fC1, t4c * fC2, 0.6258358 * fC3});
  }
  for (int c = 0; c < 3; ++c) {
    // All-zero coefficients therefore give mid grey. The sum may go below 0; rasterize cuts that
    // off when it blends.
    double v = 0.5;
    for (size_t k = 0; k < basis.size(); ++k) v += basis[k] * sh[3 * k + c];
    out[6 + c] = v;
  }
  return out;
}

std::vector<double> rasterize(const std::vector<Projected>& splats, uint32_t w, uint32_t h,
                              std::array<double, 3> bg, bool smooth_cutoff, const BlendRecord* replay,
                              BlendRecord* record) {
  const size_t n = splats.size();
  std::vector<double> img(size_t(w) * h * 4);
  // Splats behind the one that finishes a pixel keep this 0, and a replay stops before reading
  // them. A replay needs the same image size, splat count and order, since entries are found by
  // pix * n + i.
  if (record) record->decisions.assign(size_t(w) * h * n, 0);
  for (uint32_t py = 0; py < h; ++py)
    for (uint32_t px = 0; px < w; ++px) {
      const size_t pix = size_t(py) * w + px;
      double T = 1, col[3] = {0, 0, 0};
      for (size_t i = 0; i < n; ++i) {
        const Projected& s = splats[i];
        const double dx = s[0] - (px + 0.5), dy = s[1] - (py + 0.5);
        const double sigma = 0.5 * (s[2] * dx * dx + s[4] * dy * dy) + s[3] * dx * dy;
        // The cap leaves at least 0.001 of T after one splat, above the 1e-4 limit, so the first
        // splat blended into a pixel cannot finish it.
        const double alpha = std::min(0.999, s[5] * std::exp(-sigma));
        double wgt;
        if (smooth_cutoff) {
          // Smoothstep over a window 0.001 wide and centred on 1/255: alpha 0.0039216 gives tt =
          // 0.5 and weight 0.5.
          const double tt = clampd((alpha - double(0.0034215688f)) / 0.001, 0.0, 1.0);
          wgt = tt * tt * (3 - 2 * tt);
        } else {
          wgt = alpha >= double(1.0f / 255.0f) ? 1.0 : 0.0;
        }
        uint8_t decision;
        if (replay) {
          decision = replay->decisions[pix * n + i];
        } else if (!(sigma >= 0 && wgt > 0)) {
          // The test is negated so that a NaN sigma, which fails every comparison, lands here as
          // skipped.
          decision = 0;
        } else {
          decision = T * (1 - alpha * wgt) <= 1e-4 ? 2 : 1;
        }
        if (record) record->decisions[pix * n + i] = decision;
        // The finishing splat is not blended itself. At T = 0.01 and alpha 0.995 the product is
        // 0.00005, so the loop ends and the background still gets 0.01.
        if (decision == 2) break;
        if (decision == 0) continue;
        // On replay a splat recorded as blended may now lie just under the cut with weight 0;
        // forcing 1 keeps it blended. In smooth mode the weight stays, since its slope is part of
        // the gradient.
        if (!smooth_cutoff) wgt = 1.0;
        const double aw = alpha * wgt;
        for (int c = 0; c < 3; ++c) col[c] += std::max(s[6 + c], 0.0) * aw * T;
        T *= 1 - aw;
      }
      for (int c = 0; c < 3; ++c) img[pix * 4 + c] = col[c] + T * bg[c];
      img[pix * 4 + 3] = 1 - T;
    }
  return img;
}

}  // namespace vrenna::render_bwd::testing
