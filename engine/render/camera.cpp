/*
 * Turns a camera into the numbers the projection kernels read. ProjectUniforms::make derives focal
 * lengths from the fields of view, inverts the camera-to-world pose into a view matrix, and
 * computes clamp limits from those focal lengths, so the intrinsics must be filled in before the
 * limits. kernel_args then flattens the record into the packed form passed to a kernel. The camera
 * model takes part twice: its distortion shapes the focal lengths and limits here, while its
 * coefficient list serves equality and hashing.
 */
#include "engine/render/camera.h"

#include <bit>
#include <cmath>

namespace vrenna::render {
namespace {

void hash_combine(uint64_t& h, uint64_t v) {
  // 64-bit FNV-1a over the value's eight bytes.
  for (int i = 0; i < 8; ++i) {
    // Bytes go in from the lowest up by shifting, so the result does not depend on the host's byte
    // order.
    h ^= (v >> (8 * i)) & 0xffu;
    h *= 0x100000001b3ull;
  }
}

// Inverse of the rational radial factor: the undistorted radius whose distorted value is |b|.
float undistort_radial(float b, const RadialTangential8Params& p) {
  // A NaN would fail both tolerance tests below and run through all 30 rounds, so it leaves at
  // once.
  if (std::isnan(b)) return b;
  const double a = std::fabs(static_cast<double>(b));
  const double k1 = p.k1, k2 = p.k2, k3 = p.k3, k4 = p.k4, k5 = p.k5, k6 = p.k6;
  // Fixed-point iteration on r = a / g(r), starting from the distorted radius itself. With k1 =
  // 0.1, the rest zero and b = 0.5, g is 1.025 and r becomes 0.4878, then 0.4884, settling near
  // 0.48835. The tangential terms p1 and p2 take no part.
  double r = a;
  for (int i = 0; i < 30; ++i) {
    const double r2 = r * r, r4 = r2 * r2, r6 = r4 * r2;
    const double g = (1.0 + k1 * r2 + k2 * r4 + k3 * r6) / (1.0 + k4 * r2 + k5 * r4 + k6 * r6);
    // Dividing by a factor this near zero would throw r far off, so the last estimate is kept.
    if (std::fabs(g) < 1e-12) break;
    const double next = a / g;
    if (std::fabs(next - r) < 1e-12) {
      r = next;
      break;
    }
    r = next;
  }
  // The iteration ran on |b|; the sign comes back here, so negative limits stay negative.
  return static_cast<float>(std::copysign(r, static_cast<double>(b)));
}

}  // namespace

std::vector<float> CameraModel::coefficients() const {
  return std::visit(
      [](const auto& p) -> std::vector<float> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, PinholeModel>) {
          return {};
        } else if constexpr (std::is_same_v<T, KannalaBrandt4Params>) {
          return {p.k1, p.k2, p.k3, p.k4};
        } else if constexpr (std::is_same_v<T, RadialTangential8Params>) {
          return {p.k1, p.k2, p.k3, p.k4, p.k5, p.k6, p.p1, p.p2};
        } else {
          // The nested fisheye coefficients come first, then the four prism terms. Equality and
          // the hash both walk this order.
          return {p.kb4.k1, p.kb4.k2, p.kb4.k3, p.kb4.k4, p.p1, p.p2, p.sx1, p.sy1};
        }
      },
      params_);
}

bool operator==(const CameraModel& a, const CameraModel& b) {
  // Equal tags also guarantee lists of equal length, which the loop needs because it bounds only
  // the first.
  if (a.tag() != b.tag()) return false;
  const auto ca = a.coefficients(), cb = b.coefficients();
  for (size_t i = 0; i < ca.size(); ++i) {
    if (!(ca[i] == cb[i])) return false;
  }
  return true;
}

uint64_t CameraModel::hash() const {
  uint64_t h = 0xcbf29ce484222325ull;
  // Two of the models have eight coefficients each; mixing in the tag first gives them different
  // starting states even when the numbers agree.
  hash_combine(h, tag());
  for (float c : coefficients()) hash_combine(h, std::bit_cast<uint32_t>(c));
  return h;
}

// Divides half the extent by the image radius r that the model gives a ray at half the field of
// view. A pinhole with extent 1000 and a field of pi/2 has r = tan(pi/4) = 1 and a focal length of
// 500; a fisheye with zero coefficients has r = 0.785 and about 637. Tangential and thin-prism
// terms are left out of r.
double CameraModel::fov_to_focal(uint32_t extent, double fov) const {
  const double theta = fov / 2.0;
  const double half = static_cast<double>(extent) / 2.0;
  const auto kb4_radius = [theta](const KannalaBrandt4Params& k) {
    const double t2 = theta * theta;
    return theta + double(k.k1) * theta * t2 + double(k.k2) * theta * t2 * t2 +
           double(k.k3) * theta * t2 * t2 * t2 + double(k.k4) * theta * t2 * t2 * t2 * t2;
  };
  double r = 0.0;
  switch (tag()) {
    case Pinhole:
      r = std::tan(theta);
      break;
    case RadialTangential8: {
      // The tag is the variant's index, so the pointer is never null in its own case. This relies
      // on the enum and the variant listing the models in the same order.
      const auto& k = *radial_tangential8();
      const double t = std::tan(theta), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
      r = t * (1.0 + k.k1 * t2 + k.k2 * t4 + k.k3 * t6) / (1.0 + k.k4 * t2 + k.k5 * t4 + k.k6 * t6);
      break;
    }
    case KannalaBrandt4:
      r = kb4_radius(*kannala_brandt4());
      break;
    case ThinPrismFisheye:
      r = kb4_radius(thin_prism_fisheye()->kb4);
      break;
  }
  return half / r;
}

std::array<std::array<float, 4>, 4> Camera::view_matrix() const {
  const float x = rotation[0], y = rotation[1], z = rotation[2], w = rotation[3];
  using V3 = std::array<float, 3>;
  // c0, c1 and c2 are the columns of the camera-to-world rotation.
  const V3 c0{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
  const V3 c1{2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
  const V3 c2{2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
  // General inverse (adjugate over determinant) rather than the transpose, so a slightly
  // non-unit stored quaternion still yields the exact inverse of the camera-to-world rotation.
  const auto cross = [](const V3& a, const V3& b) {
    return V3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const V3 t0 = cross(c1, c2), t1 = cross(c2, c0), t2 = cross(c0, c1);
  // The determinant is the triple product c2 . (c0 x c1), which reuses the cross product already
  // in t2.
  const float det = c2[0] * t2[0] + c2[1] * t2[1] + c2[2] * t2[2];
  const float inv = 1.0f / det;
  // Rows of the inverse are t0, t1, t2 (scaled); column j of W is (t0[j], t1[j], t2[j]) * inv.
  std::array<std::array<float, 4>, 4> m{};
  for (int j = 0; j < 3; ++j) m[j] = {t0[j] * inv, t1[j] * inv, t2[j] * inv, 0.0f};
  const float px = position[0], py = position[1], pz = position[2];
  // The translation is minus the inverse rotation times the position, so the camera lands on the
  // origin; the first three columns must be filled by now. With no rotation and position (1, 2,
  // 3), the last column is (-1, -2, -3, 1).
  for (int r = 0; r < 3; ++r) m[3][r] = -((m[0][r] * px + m[1][r] * py) + m[2][r] * pz);
  m[3][3] = 1.0f;
  return m;
}

JacobianClampLimits JacobianClampLimits::from_intrinsics(uint32_t width, uint32_t height, const PinholeParams& p,
                                                         const CameraModel& model) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Bounds lying 15% of the image size outside each edge, converted from pixels to normalised
  // image coordinates. For a width of 1000, cx = 500 and fx = 500, the x limits are 1.3 and -1.3.
  JacobianClampLimits lim{
      .lim_pos_x = (1.15f * w - p.cx) / p.fx,
      .lim_pos_y = (1.15f * h - p.cy) / p.fy,
      .lim_neg_x = (-0.15f * w - p.cx) / p.fx,
      .lim_neg_y = (-0.15f * h - p.cy) / p.fy,
  };
  switch (model.tag()) {
    case CameraModel::Pinhole:
      return lim;
    case CameraModel::RadialTangential8: {
      const auto& k = *model.radial_tangential8();
      // The bounds above are in distorted coordinates; each is undistorted by itself, as a radius
      // along its own axis.
      return {undistort_radial(lim.lim_pos_x, k), undistort_radial(lim.lim_pos_y, k),
              undistort_radial(lim.lim_neg_x, k), undistort_radial(lim.lim_neg_y, k)};
    }
    case CameraModel::KannalaBrandt4:
    case CameraModel::ThinPrismFisheye:
      // The fisheye models get four zero limits.
      return {};
  }
  return {};
}

ProjectUniforms ProjectUniforms::make(const Camera& camera, std::array<uint32_t, 2> img_size, uint32_t num_splats,
                                      uint32_t sh_degree) {
  ProjectUniforms u;
  const uint32_t w = img_size[0], h = img_size[1];
  u.pinhole_params = {
      .fx = static_cast<float>(camera.model.fov_to_focal(w, camera.fov_x)),
      .fy = static_cast<float>(camera.model.fov_to_focal(h, camera.fov_y)),
      .cx = camera.center_uv[0] * static_cast<float>(w),
      .cy = camera.center_uv[1] * static_cast<float>(h),
  };
  u.viewmat = camera.view_matrix();
  u.jacobian_clamp_limits = JacobianClampLimits::from_intrinsics(w, h, u.pinhole_params, camera.model);
  // 6.2831845 is the f32 just below 2*pi; fmin drops a NaN operand.
  const float fx = static_cast<float>(camera.fov_x), fy = static_cast<float>(camera.fov_y);
  // The diagonal of the two full fields of view, widened by 5%, capped below a full turn and
  // halved. Two fields of 1.0 give 1.05 * 1.4142 * 0.5 = 0.7425. A NaN field ends up at the cap.
  u.half_max_render_fov = std::fmin(1.05f * std::hypot(fx, fy), 6.2831845f) * 0.5f;
  u.tile_bounds = render::tile_bounds(w, h);
  u.camera_position = {camera.position[0], camera.position[1], camera.position[2], 0.0f};
  u.camera_model = camera.model;
  u.img_size = img_size;
  u.sh_degree = sh_degree;
  u.total_splats = num_splats;
  // The count is unknown until the first projection has run; render_forward sets it before
  // building the arguments of the second one.
  u.num_visible = 0;
  return u;
}

ProjectUniformsArgs ProjectUniforms::kernel_args() const {
  ProjectUniformsArgs a{};
  // The bottom row is dropped, being 0, 0, 0, 1 in a matrix from view_matrix. Columns are packed
  // three floats apart, which puts the translation in vm[9] to vm[11].
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) a.vm[c * 3 + r] = viewmat[c][r];
  a.half_max_render_fov = half_max_render_fov;
  a.fx = pinhole_params.fx;
  a.fy = pinhole_params.fy;
  a.cx = pinhole_params.cx;
  a.cy = pinhole_params.cy;
  a.lim_pos_x = jacobian_clamp_limits.lim_pos_x;
  a.lim_pos_y = jacobian_clamp_limits.lim_pos_y;
  a.lim_neg_x = jacobian_clamp_limits.lim_neg_x;
  a.lim_neg_y = jacobian_clamp_limits.lim_neg_y;
  a.camera_x = camera_position[0];
  a.camera_y = camera_position[1];
  a.camera_z = camera_position[2];
  a.img_w = img_size[0];
  a.img_h = img_size[1];
  a.tile_bw = tile_bounds[0];
  a.tile_bh = tile_bounds[1];
  a.sh_degree = sh_degree;
  a.total_splats = total_splats;
  a.num_visible = num_visible;
  return a;
}

}  // namespace vrenna::render
