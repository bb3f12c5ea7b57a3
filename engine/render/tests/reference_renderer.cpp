/*
 * Renders a splat scene on the CPU, mostly in double precision, to give expected images for the
 * GPU renderer. Each splat is culled, projected to a 2D ellipse, assigned to 16-pixel tiles and
 * given a view-dependent colour. The survivors are sorted by depth, listed per tile in that order,
 * and blended front to back at each pixel. The tile lists hold indices into the sorted array, so
 * sorting has to finish before they are filled. A seeded generator supplies random scenes in the
 * same memory layout.
 */
#include "engine/render/tests/reference_renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>

namespace vrenna::render::testing {
namespace {

using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;  // m[row][col]

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}
M3 transpose(const M3& a) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  return r;
}
// Rotation of the unit quaternion (w, x, y, z).
M3 rotation(double w, double x, double y, double z) {
  // The formula holds only for unit length, so callers divide by the norm first. Arguments start
  // with w, while the camera stores its quaternion with w last.
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

bool finite(double v) { return std::isfinite(v); }

// Focal lengths and centre are in pixels, but the limits are ratios x / z and y / z.
struct Intrinsics {
  double fx, fy, cx, cy;
  double lim_pos_x, lim_pos_y, lim_neg_x, lim_neg_y;
};

std::array<double, 2> project(const CameraModel& model, const Intrinsics& k, const V3& m) {
  const double x = m[0], y = m[1], z = m[2];
  const auto kb4 = [&](const KannalaBrandt4Params& p) -> std::array<double, 2> {
    const double r = std::sqrt(x * x + y * y);
    // On the axis x / r would be 0 / 0. For a tiny radius the angle equals r / z to first order,
    // so the pinhole formula gives the same value.
    if (r < 1e-6) return {k.fx * x / z + k.cx, k.fy * y / z + k.cy};
    // atan2 keeps working for points beside or behind the camera, where the angle reaches or
    // exceeds pi/2 and r / z would fail.
    const double t = std::atan2(r, z), t2 = t * t;
    const double td = t * (1 + p.k1 * t2 + p.k2 * t2 * t2 + p.k3 * t2 * t2 * t2 + p.k4 * t2 * t2 * t2 * t2);
    return {k.fx * td * x / r + k.cx, k.fy * td * y / r + k.cy};
  };
  switch (model.tag()) {
    case CameraModel::Pinhole:
      return {k.fx * x / z + k.cx, k.fy * y / z + k.cy};
    case CameraModel::KannalaBrandt4:
      return kb4(*model.kannala_brandt4());
    case CameraModel::RadialTangential8: {
      const auto& p = *model.radial_tangential8();
      const double u = x / z, v = y / z, r2 = u * u + v * v;
      const double g = (1 + p.k1 * r2 + p.k2 * r2 * r2 + p.k3 * r2 * r2 * r2) /
                       (1 + p.k4 * r2 + p.k5 * r2 * r2 + p.k6 * r2 * r2 * r2);
      const double ud = u * g + 2 * p.p1 * u * v + p.p2 * (r2 + 2 * u * u);
      const double vd = v * g + 2 * p.p2 * u * v + p.p1 * (r2 + 2 * v * v);
      return {k.fx * ud + k.cx, k.fy * vd + k.cy};
    }
    case CameraModel::ThinPrismFisheye: {
      const auto& p = *model.thin_prism_fisheye();
      auto base = kb4(p.kb4);
      const double u = x / z, v = y / z, r2 = u * u + v * v;
      const double du = 2 * p.p1 * u * v + p.p2 * (r2 + 2 * u * u) + p.sx1 * r2;
      const double dv = 2 * p.p2 * u * v + p.p1 * (r2 + 2 * v * v) + p.sy1 * r2;
      // The fisheye result is already in pixels and includes the centre, so the offsets are scaled
      // by the focal length and the centre is not added again.
      return {base[0] + k.fx * du, base[1] + k.fy * dv};
    }
  }
  return {0, 0};
}

// Jacobian of the projection by central differences; the pinhole and radial-tangential models
// are evaluated at the point clamped into the window around the image, as the renderer does.
std::array<V3, 2> jacobian(const CameraModel& model, const Intrinsics& k, V3 m) {
  if (model.tag() == CameraModel::Pinhole || model.tag() == CameraModel::RadialTangential8) {
    const double u = std::clamp(m[0] / m[2], k.lim_neg_x, k.lim_pos_x);
    const double v = std::clamp(m[1] / m[2], k.lim_neg_y, k.lim_pos_y);
    // The depth stays the same and only x and y move. With a limit of 0.65, a point with x = 4 and
    // z = 2 is moved to x = 1.3.
    m = {u * m[2], v * m[2], m[2]};
  }
  std::array<V3, 2> j{};
  const double scale = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2])});
  for (int c = 0; c < 3; ++c) {
    // The step grows with the largest coordinate, so the relative accuracy is the same for near
    // and distant splats.
    const double h = 1e-6 * scale;
    V3 a = m, b = m;
    a[c] += h;
    b[c] -= h;
    const auto pa = project(model, k, a), pb = project(model, k, b);
    j[0][c] = (pa[0] - pb[0]) / (2 * h);
    j[1][c] = (pa[1] - pb[1]) / (2 * h);
  }
  return j;
}

}  // namespace

// Expects a unit direction and (degree + 1)^2 coefficients with their three channels side by side.
// The table ends at degree 4, so a higher degree would read past it. The 0.5 colour offset is left
// to the caller.
std::array<double, 3> reference_sh_color(const float* c, uint32_t degree, std::array<double, 3> d) {
  const double x = d[0], y = d[1], z = d[2];
  // Each pair c, s holds the real and imaginary part of a power of (x + iy): c1, s1 the square,
  // c2, s2 the cube, c3, s3 the fourth power. Each comes from the one before by one complex
  // multiplication.
  const double z2 = z * z, c1 = x * x - y * y, s1 = 2 * x * y;
  const double c2 = x * c1 - y * s1, s2 = x * s1 + y * c1, c3 = x * c2 - y * s2, s3 = x * s2 + y * c2;
  const double b6 = 0.9461747 * z2 - 0.31539157, b12 = z * (1.8658817 * z2 - 1.119529);
  const double basis[25] = {0.2820948,
                            -0.4886025 * y,
                            0.4886025 * z,
                            -0.4886025 * x,
                            0.54627424 * s1,
                            -1.0925485 * z * y,
                            b6,
                            -1.0925485 * z * x,
                            0.54627424 * c1,
                            -0.5900436 * s2,
                            1.4453057 * z * s1,
                            (-2.285229 * z2 + 0.4570458) * y,
                            b12,
                            (-2.285229 * z2 + 0.4570458) * x,
                            1.4453057 * z * c1,
                            -0.5900436 * c2,
                            0.6258358 * s3,
                            -1.7701308 * z * s2,
                            (3.3116114 * z2 - 0.47308734) * s1,
                            z * (-4.683326 * z2 + 2.0071397) * y,
                            1.9843135 * z * b12 - 1.0062306 * b6,
                            z * (-4.683326 * z2 + 2.0071397) * x,
                            (3.3116114 * z2 - 0.47308734) * c1,
                            -1.7701308 * z * c2,
                            0.6258358 * c3};
  std::array<double, 3> rgb{0, 0, 0};
  const uint32_t k = (degree + 1) * (degree + 1);
  for (uint32_t i = 0; i < k; ++i)
    for (int ch = 0; ch < 3; ++ch) rgb[ch] += basis[i] * c[3 * i + ch];
  return rgb;
}

namespace {

// The conic is the inverse covariance as xx, xy, yy. The xy term occurs twice in the quadratic
// form, which cancels its factor of one half. A conic of (1, 0, 1) at offset (1, 1) gives 1.
double exponent(double px, double py, const V3& conic, double qx, double qy) {
  const double dx = px - qx, dy = py - qy;
  return 0.5 * (conic[0] * dx * dx + conic[2] * dy * dy) + conic[1] * dx * dy;
}

// Decides whether the ellipse where the exponent equals power touches the tile. If the centre is
// outside, it finds the point of the tile with the smallest exponent and compares that value with
// power.
bool covers_tile(double x0, double y0, double x1, double y1, double mx, double my, const V3& conic, double power) {
  const bool left = mx < x0, above = my < y0;
  const bool inside_x = !(left || mx > x1), inside_y = !(above || my > y1);
  if (inside_x && inside_y) return true;
  // Starts at the tile corner facing the centre, with the directions pointing along the two edges
  // that leave it.
  const double cx = left ? x0 : x1, cy = above ? y0 : y1;
  const double dir_x = left ? (x1 - x0) : -(x1 - x0), dir_y = above ? (y1 - y0) : -(y1 - y0);
  const double dx = mx - cx, dy = my - cy;
  // Minimises the exponent along each edge as a fraction of its length. For a centre past the
  // corner, a positive definite conic lets at most one fraction be positive, so the tested point
  // stays on an edge.
  const double t_x = (dir_x * conic[0] * dx + dir_x * conic[1] * dy) / (dir_x * conic[0] * dir_x);
  const double t_y = (dir_y * conic[1] * dx + dir_y * conic[2] * dy) / (dir_y * conic[2] * dir_y);
  // When the centre is level with the tile in y, the nearest side is vertical, so the point must
  // not move along x. The next line does the same for the other axis.
  const double tx = inside_y ? 0.0 : std::clamp(t_x, 0.0, 1.0);
  const double ty = inside_x ? 0.0 : std::clamp(t_y, 0.0, 1.0);
  return exponent(cx + tx * dir_x, cy + ty * dir_y, conic, mx, my) <= power;
}

struct Projected {
  uint32_t gid;
  // Kept as a float because the sort compares its 32-bit pattern.
  float depth;
  double mx, my;
  V3 conic;
  double opacity;
  std::array<double, 3> color;
  std::vector<uint32_t> tiles;  // covered tile ids, row-major
};

}  // namespace

std::vector<uint32_t> ReferenceImage::packed() const {
  std::vector<uint32_t> out(size_t{width} * height);
  for (size_t p = 0; p < out.size(); ++p) {
    uint32_t word = 0;
    for (int c = 0; c < 4; ++c) {
      // The value is narrowed to float before scaling, and the cast below truncates instead of
      // rounding: 0.5 becomes 127. The clamp is needed because blended colours can exceed 1.
      const double v = std::clamp(static_cast<double>(static_cast<float>(rgba[4 * p + c])) * 255.0, 0.0, 255.0);
      // Red lands in the lowest byte and alpha in the highest.
      word |= static_cast<uint32_t>(v) << (8 * c);
    }
    out[p] = word;
  }
  return out;
}

ReferenceImage reference_render(const ReferenceScene& scene, const Camera& camera, uint32_t width, uint32_t height,
                                std::array<float, 3> background, const ReferenceOptions& options) {
  const auto& model = camera.model;
  const PinholeParams pin{static_cast<float>(model.fov_to_focal(width, camera.fov_x)),
                          static_cast<float>(model.fov_to_focal(height, camera.fov_y)),
                          camera.center_uv[0] * static_cast<float>(width),
                          camera.center_uv[1] * static_cast<float>(height)};
  const auto lim = JacobianClampLimits::from_intrinsics(width, height, pin, model);
  const Intrinsics k{pin.fx, pin.fy, pin.cx, pin.cy, lim.lim_pos_x, lim.lim_pos_y, lim.lim_neg_x, lim.lim_neg_y};
  const double half_fov =
      std::min(1.05 * std::hypot(camera.fov_x, camera.fov_y), 6.2831845) * 0.5;

  // World to camera: the transpose of the camera-to-world rotation.
  const auto& q = camera.rotation;
  // The camera quaternion may have any nonzero length, so it is normalised before use.
  const double qn = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
  const M3 c2w = rotation(q[3] / qn, q[0] / qn, q[1] / qn, q[2] / qn);
  const M3 w2c = transpose(c2w);
  const V3 cam{camera.position[0], camera.position[1], camera.position[2]};

  const uint32_t tile_bw = (width + 15) / 16, tile_bh = (height + 15) / 16;
  const uint32_t n = scene.count();
  const uint32_t nk = (scene.sh_degree + 1) * (scene.sh_degree + 1);

  std::vector<Projected> visible;
  for (uint32_t g = 0; g < n; ++g) {
    // Ten floats per splat: position, quaternion with w first, then the logarithms of three
    // scales. The index is widened so that the product cannot wrap in 32 bits.
    const float* t = &scene.transforms[10 * size_t{g}];
    const V3 mean{t[0], t[1], t[2]};
    V3 m{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i] += w2c[i][j] * (mean[j] - cam[j]);
    // The tests here are written as negated conditions, so a NaN fails them and the splat is
    // skipped.
    if (!(finite(m[0]) && finite(m[1]) && finite(m[2]) && m[2] <= 1e10)) continue;
    // The pinhole model divides by depth and needs it clearly positive. The other models cull by
    // the angle from the axis, so with a wide field of view they can keep splats behind the
    // camera.
    if (model.tag() == CameraModel::Pinhole) {
      if (!(m[2] >= 0.01)) continue;
    } else if (!(std::atan2(std::hypot(m[0], m[1]), m[2]) <= half_fov)) {
      continue;
    }
    const V3 s{std::exp(double(t[7])), std::exp(double(t[8])), std::exp(double(t[9]))};
    // The exponential of a large stored scale can overflow to infinity, which would spoil the
    // covariance.
    if (!(finite(s[0]) && finite(s[1]) && finite(s[2]))) continue;
    const double q2 = double(t[3]) * t[3] + double(t[4]) * t[4] + double(t[5]) * t[5] + double(t[6]) * t[6];
    // The lower bound keeps the division by the quaternion length below away from zero.
    if (!(q2 >= 1e-6 && finite(q2))) continue;
    const double raw = scene.raw_opacities[g];
    if (!finite(raw)) continue;
    const double ql = std::sqrt(q2);
    const M3 r = rotation(t[3] / ql, t[4] / ql, t[5] / ql, t[6] / ql);
    M3 rs = r;
    // Scaling the columns of the rotation gives RS, and RS times its transpose is the world
    // covariance that is then turned into camera space.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rs[i][j] *= s[j];
    const M3 cov3 = mul(w2c, mul(mul(rs, transpose(rs)), transpose(w2c)));
    const auto jac = jacobian(model, k, m);
    double cov[2][2];
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        double sum = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) sum += jac[a][i] * cov3[i][j] * jac[b][j];
        cov[a][b] = sum;
      }
    const double blur = options.mip ? 0.1 : 0.3;
    // The blur widens the ellipse by a fixed pixel variance, so a splat thinner than a pixel still
    // has some extent.
    const double a = cov[0][0] + blur, b = cov[0][1], c = cov[1][1] + blur;
    double compensation = 1.0;
    if (options.mip) {
      const double det0 = cov[0][0] * cov[1][1] - b * b;
      // Lowers the opacity to make up for the widening. A covariance of (1, 0, 1) becomes 1.1 on
      // the diagonal, so the factor is sqrt(1 / 1.21), about 0.909.
      compensation = std::sqrt(std::max(det0, 0.0) / (a * c - b * b));
    }
    const double opacity = 1.0 / (1.0 + std::exp(-raw)) * compensation;
    const auto mean2d = project(model, k, m);
    // Must come before the logarithm: from 1/255 upward power is not negative, so the square roots
    // for the extents are defined.
    if (!(opacity >= 1.0 / 255.0)) continue;
    const double power = std::log(opacity * 255.0);
    const double det = a * c - b * b;
    if (!(det > 0)) continue;
    const V3 conic{c / det, -b / det, a / det};
    // Half width and half height of the box around the ellipse, which depend only on the diagonal
    // of the covariance.
    const double ex = std::sqrt(2 * power * a), ey = std::sqrt(2 * power * c);
    if (!(mean2d[0] + ex > 0 && mean2d[0] - ex < width && mean2d[1] + ey > 0 && mean2d[1] - ey < height)) continue;

    Projected p{.gid = g, .depth = static_cast<float>(m[2]), .mx = mean2d[0], .my = mean2d[1], .conic = conic,
                .opacity = opacity};
    const auto to_tile = [](double v, uint32_t hi) {
      // Clamping comes first because converting a negative double to an unsigned integer is
      // undefined.
      return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    // The upper bounds are exclusive, hence the added 1. A centre at 40 with an extent of 16.3
    // gives columns 1, 2 and 3.
    const uint32_t min_x = to_tile((mean2d[0] - ex) / 16, tile_bw), max_x = to_tile((mean2d[0] + ex) / 16 + 1, tile_bw);
    const uint32_t min_y = to_tile((mean2d[1] - ey) / 16, tile_bh), max_y = to_tile((mean2d[1] + ey) / 16 + 1, tile_bh);
    for (uint32_t ty = min_y; ty < max_y; ++ty)
      for (uint32_t tx = min_x; tx < max_x; ++tx)
        if (covers_tile(16.0 * tx, 16.0 * ty, 16.0 * tx + 16, 16.0 * ty + 16, p.mx, p.my, conic, power))
          p.tiles.push_back(ty * tile_bw + tx);

    // The colour depends on the direction from camera to splat in world space, so the
    // untransformed position is used.
    V3 dir{mean[0] - cam[0], mean[1] - cam[1], mean[2] - cam[2]};
    const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (auto& v : dir) v /= len;
    const auto rgb = reference_sh_color(&scene.sh_coeffs[3 * nk * size_t{g}], scene.sh_degree, dir);
    for (int ch = 0; ch < 3; ++ch) {
      const double v = rgb[ch] + 0.5;
      p.color[ch] = std::clamp(finite(v) ? v : 0.0, -100.0, 100.0);
    }
    visible.push_back(std::move(p));
  }

  // Depth order as the GPU sorts it: by the f32 bit pattern of the depth, so negative depths
  // come after every non-negative one.
  std::stable_sort(visible.begin(), visible.end(), [](const Projected& a, const Projected& b) {
    return std::bit_cast<uint32_t>(a.depth) < std::bit_cast<uint32_t>(b.depth);
  });

  ReferenceImage img{.width = width, .height = height};
  img.rgba.assign(size_t{width} * height * 4, 0.0);
  img.visible.assign(n, false);
  img.num_visible = static_cast<uint32_t>(visible.size());

  // Reserve intersection slots in depth order; a capacity drops the farthest ones.
  std::vector<std::vector<uint32_t>> per_tile(size_t{tile_bw} * tile_bh);  // indices into `visible`
  uint64_t slot = 0;
  for (uint32_t i = 0; i < visible.size(); ++i) {
    for (uint32_t tile : visible[i].tiles) {
      // A capacity of 0 means no limit. Slots are counted even when the entry is dropped, so the
      // reported number is the full demand. With capacity 3 and two splats of two tiles each, the
      // second keeps only its first tile and the count is 4.
      if (options.capacity == 0 || slot < options.capacity) per_tile[tile].push_back(i);
      ++slot;
    }
  }
  img.num_intersections = slot;

  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      double trans = 1.0;
      std::array<double, 3> acc{0, 0, 0};
      for (uint32_t i : per_tile[(y / 16) * tile_bw + x / 16]) {
        const auto& p = visible[i];
        const double sigma = exponent(px, py, p.conic, p.mx, p.my);
        // The cap keeps a single splat from making the pixel fully opaque.
        const double alpha = std::min(0.999, p.opacity * std::exp(-sigma));
        double w;
        if (options.smooth_cutoff) {
          // The weight rises smoothly from 0 to 1 over a band of 0.001 centred on 1/255, where the
          // other branch jumps at 1/255.
          const double t = std::clamp((alpha - (1.0 / 255 - 0.0005)) / 0.001, 0.0, 1.0);
          w = t * t * (3 - 2 * t);
        } else {
          w = alpha >= 1.0 / 255 ? 1.0 : 0.0;
        }
        if (!(sigma >= 0 && w > 0)) continue;
        const double a = alpha * w;
        const double next = trans * (1 - a);
        // The splat that would bring the remaining light to 1e-4 or less is left out entirely and
        // not marked visible. After one splat of alpha 0.999 the rest is 0.001, and a second would
        // leave 1e-6, so blending stops before it.
        if (next <= 1e-4) break;
        img.visible[p.gid] = true;
        // Negative colours are cut to zero here. The weight uses the light left before this splat,
        // so trans is updated afterwards.
        for (int ch = 0; ch < 3; ++ch) acc[ch] += std::max(p.color[ch], 0.0) * a * trans;
        trans = next;
      }
      double* o = &img.rgba[4 * (size_t{y} * width + x)];
      for (int ch = 0; ch < 3; ++ch) o[ch] = acc[ch] + trans * background[ch];
      o[3] = 1 - trans;
    }
  }
  return img;
}

ReferenceScene make_test_scene(uint32_t count, uint32_t sh_degree, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  // Draws from the shared generator, so the scene depends on the order of calls. Adding or moving
  // a draw changes the values after it for the same seed.
  const auto uni = [&](float lo, float hi) { return lo + (hi - lo) * u01(rng); };
  ReferenceScene s;
  s.sh_degree = sh_degree;
  const uint32_t nk = (sh_degree + 1) * (sh_degree + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const float z = uni(1.5f, 6.0f);
    // x and y grow with depth, which spreads the splats over a fixed viewing cone instead of a
    // box. The braced list is evaluated left to right, so the draw order is fixed by the language.
    s.transforms.insert(s.transforms.end(), {uni(-0.7f, 0.7f) * z, uni(-0.5f, 0.5f) * z, z});
    // The quaternion is left unnormalised, so the renderer has to normalise it.
    float qw = uni(-1, 1), qx = uni(-1, 1), qy = uni(-1, 1), qz = uni(-1, 1);
    s.transforms.insert(s.transforms.end(), {qw, qx, qy, qz});
    for (int a = 0; a < 3; ++a) s.transforms.push_back(std::log(uni(0.02f, 0.25f)));
    // The first three values are the constant colour term and get a wider range than the
    // view-dependent ones.
    for (uint32_t c = 0; c < nk * 3; ++c) s.sh_coeffs.push_back(c < 3 ? uni(-1.0f, 1.5f) : uni(-0.3f, 0.3f));
    // Stored before the sigmoid: -3 to 3 covers opacities from about 0.05 to 0.95.
    s.raw_opacities.push_back(uni(-3.0f, 3.0f));
  }
  return s;
}

}  // namespace vrenna::render::testing
