/*
 * Tests the CPU side of the camera code: focal lengths per lens model, the clamp window for the
 * Jacobian, tile counts, model equality and hashing, and the uniform record handed to the kernels.
 * Expected values come from closed formulas, such as a focal length of half the image size divided
 * by the distorted radius at half the field of view. The later tests build a Camera, derive its
 * view matrix and uniforms, and check the flattened kernel arguments against the same numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/render/camera.h"

namespace vrenna::render {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(CameraModelTest, FocalLengthFromFieldOfView) {
  struct Case {
    const char* name;
    CameraModel model;
    double expected;
  };
  // At 1000 pixels and a field of view of pi/2 the half angle is pi/4. The pinhole radius is
  // tan(pi/4) = 1, giving 500, while the fisheye models use the angle itself as radius, giving 500
  // / 0.7854 = 636.62.
  const Case cases[] = {
      {"pinhole", CameraModel::pinhole(), 500.0},
      {"kannala-brandt zero", KannalaBrandt4Params{}, 500.0 / (kPi / 4)},
      {"thin-prism zero", ThinPrismFisheyeParams{}, 500.0 / (kPi / 4)},
      {"radial-tangential zero", RadialTangential8Params{}, 500.0},
      // p1 and p2 do not enter the radial-tangential focal length.
      {"radial-tangential tangential only", RadialTangential8Params{.p1 = 0.3f, .p2 = -0.2f}, 500.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.model.fov_to_focal(1000, kPi / 2), c.expected, 1e-9) << c.name;
  }
  EXPECT_NEAR(CameraModel(KannalaBrandt4Params{}).fov_to_focal(1000, kPi / 2), 636.62, 0.005);
  // k1 = 0.1 at theta = pi/4: r = theta + 0.1 theta^3.
  const double theta = kPi / 4;
  // The radius is 0.7854 + 0.1 * 0.4845 = 0.8338, so the focal length is about 599.6. Widening
  // 0.1f instead of writing 0.1 matters: the two differ by about 1.5e-9, which moves the result by
  // more than the tolerance of 1e-9.
  EXPECT_NEAR(CameraModel(KannalaBrandt4Params{.k1 = 0.1f}).fov_to_focal(1000, kPi / 2),
              500.0 / (theta + double(0.1f) * theta * theta * theta), 1e-9);
  // A zero field of view has radius tan(0) = 0, and the division gives infinity rather than an
  // error.
  EXPECT_TRUE(std::isinf(CameraModel::pinhole().fov_to_focal(1000, 0.0)));
}

TEST(CameraModelTest, JacobianClampLimits) {
  const PinholeParams p{.fx = 100, .fy = 100, .cx = 50, .cy = 25};
  const auto pin = JacobianClampLimits::from_intrinsics(100, 50, p, CameraModel::pinhole());
  // The right image edge lies at (100 - 50) / 100 = 0.5 in x / z. The limit of 0.65 puts the
  // window 15 pixels, or 15% of the width, past that edge.
  EXPECT_FLOAT_EQ(pin.lim_pos_x, 0.65f);
  EXPECT_FLOAT_EQ(pin.lim_pos_y, 0.325f);
  EXPECT_FLOAT_EQ(pin.lim_neg_x, -0.65f);
  EXPECT_FLOAT_EQ(pin.lim_neg_y, -0.325f);

  const auto rt_zero = JacobianClampLimits::from_intrinsics(100, 50, p, RadialTangential8Params{});
  EXPECT_EQ(rt_zero.lim_pos_x, pin.lim_pos_x);
  EXPECT_EQ(rt_zero.lim_neg_y, pin.lim_neg_y);

  // With k1 the limit is the undistorted radius: r * (1 + k1 r^2) = 0.65.
  const auto rt = JacobianClampLimits::from_intrinsics(100, 50, p, RadialTangential8Params{.k1 = 0.1f});
  // The limit has no closed form here, so the test puts it back into the distortion formula. The
  // root is near 0.6255, and a positive k1 must make it smaller than the pinhole limit.
  const double r = rt.lim_pos_x;
  EXPECT_NEAR(r * (1 + double(0.1f) * r * r), 0.65, 1e-6);
  EXPECT_LT(rt.lim_pos_x, 0.65f);
  EXPECT_FLOAT_EQ(rt.lim_neg_x, -rt.lim_pos_x);

  // The fisheye models have no clamp window and report zeros. The reference renderer likewise
  // reads the limits just for the pinhole and radial-tangential models.
  for (const CameraModel& m : {CameraModel(KannalaBrandt4Params{.k1 = 0.2f}), CameraModel(ThinPrismFisheyeParams{})}) {
    const auto l = JacobianClampLimits::from_intrinsics(100, 50, p, m);
    EXPECT_EQ(l.lim_pos_x, 0.0f);
    EXPECT_EQ(l.lim_pos_y, 0.0f);
    EXPECT_EQ(l.lim_neg_x, 0.0f);
    EXPECT_EQ(l.lim_neg_y, 0.0f);
  }
  // A NaN bound stays NaN.
  const auto nan = JacobianClampLimits::from_intrinsics(100, 50, {.fx = std::numeric_limits<float>::quiet_NaN(),
                                                                  .fy = 100, .cx = 50, .cy = 25},
                                                        RadialTangential8Params{.k1 = 0.1f});
  EXPECT_TRUE(std::isnan(nan.lim_pos_x));
}

TEST(CameraModelTest, TileBounds) {
  // The count is the width divided by 16, rounded up, so 17 gives 2. For 0xffffffff, adding 15 in
  // 32 bits would wrap to 14 and yield 0 tiles instead of 0x10000000.
  for (auto [w, expected] : {std::pair{1u, 1u}, {16u, 1u}, {17u, 2u}, {32u, 2u}, {0u, 0u}, {0xffffffffu, 0x10000000u}}) {
    EXPECT_EQ(tile_bounds(w, 1)[0], expected) << w;
  }
}

TEST(CameraModelTest, EqualityAndHash) {
  const RadialTangential8Params a{.k1 = 0.1f, .k2 = 0.01f};
  RadialTangential8Params b = a;
  b.p2 = 0.001f;
  EXPECT_EQ(CameraModel(a), CameraModel(a));
  EXPECT_NE(CameraModel(a), CameraModel(b));
  EXPECT_NE(CameraModel(a).hash(), CameraModel(b).hash());
  EXPECT_NE(CameraModel(KannalaBrandt4Params{}), CameraModel(ThinPrismFisheyeParams{}));
  // These two models project alike, but the model kind is part of equality.
  EXPECT_NE(CameraModel::pinhole(), CameraModel(RadialTangential8Params{}));
  // 0 and -0 compare equal as numbers; NaN never does, yet hashes and defines go by bits.
  EXPECT_EQ(CameraModel(KannalaBrandt4Params{.k1 = 0.0f}), CameraModel(KannalaBrandt4Params{.k1 = -0.0f}));
  const CameraModel with_nan(KannalaBrandt4Params{.k2 = std::numeric_limits<float>::quiet_NaN()});
  EXPECT_NE(with_nan, with_nan);
  EXPECT_EQ(with_nan.hash(), CameraModel(KannalaBrandt4Params{.k2 = std::numeric_limits<float>::quiet_NaN()}).hash());
}

TEST(ProjectUniformsTest, FilledRecord) {
  Camera cam{.position = {1.0f, 2.0f, 3.0f}, .fov_x = 1.2, .fov_y = 0.9, .center_uv = {0.5f, 0.25f}};
  const auto u = ProjectUniforms::make(cam, {640, 480}, 7, 3);
  // The diagonal is hypot(1.2, 0.9) = 1.5, widened by 1.05 to 1.575 and halved to 0.7875.
  EXPECT_FLOAT_EQ(u.half_max_render_fov, 0.7875f);
  EXPECT_EQ(u.num_visible, 0u);
  EXPECT_EQ(u.total_splats, 7u);
  EXPECT_EQ(u.sh_degree, 3u);
  EXPECT_EQ(u.camera_position[0], 1.0f);
  EXPECT_EQ(u.camera_position[3], 0.0f);
  EXPECT_EQ(u.tile_bounds[0], 40u);
  EXPECT_EQ(u.tile_bounds[1], 30u);
  EXPECT_EQ(u.pinhole_params.cx, 320.0f);
  EXPECT_EQ(u.pinhole_params.cy, 120.0f);
  EXPECT_EQ(u.pinhole_params.fx, static_cast<float>(320.0 / std::tan(0.6)));
  // Translation column: -W * position with W = identity.
  EXPECT_EQ(u.viewmat[3][0], -1.0f);
  EXPECT_EQ(u.viewmat[3][2], -3.0f);
  const auto args = u.kernel_args();
  // The kernel arguments store the view matrix as four columns of three floats without the
  // constant bottom row, so index 9 is the x translation.
  EXPECT_EQ(args.vm[9], -1.0f);
  EXPECT_EQ(args.img_w, 640u);
  EXPECT_EQ(args.tile_bh, 30u);
  EXPECT_EQ(args.camera_y, 2.0f);

  // Wider than 2 pi: clipped just below pi. A NaN field of view is clipped the same way.
  cam.fov_x = 6.0;
  cam.fov_y = 6.0;
  // Here 1.05 * hypot(6, 6) is about 8.9, above the limit just under 2 pi, and half of that limit
  // remains.
  EXPECT_EQ(ProjectUniforms::make(cam, {16, 16}, 1, 0).half_max_render_fov, 3.1415923f);
  cam.fov_x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ProjectUniforms::make(cam, {16, 16}, 1, 0).half_max_render_fov, 3.1415923f);
}

TEST(ProjectUniformsTest, ViewMatrix) {
  const Camera identity{};
  const auto m = identity.view_matrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(m[c][r], c == r ? 1.0f : 0.0f) << c << "," << r;

  // Camera at (0, 0, -5) turned 90 degrees about y: camera +z looks along world +x... so the
  // world point (1, 0, -5) lies on its optical axis at depth 1.
  const float h = std::sqrt(0.5f);
  // The quaternion is stored as x, y, z, w. A turn of 90 degrees has sine and cosine of 45 degrees
  // as its parts, both sqrt(0.5).
  const Camera turned{.rotation = {0.0f, h, 0.0f, h}, .position = {0.0f, 0.0f, -5.0f}};
  const auto v = turned.view_matrix();
  const float p[3] = {1.0f, 0.0f, -5.0f};
  float out[3];
  // The matrix is indexed column first, so row r of the product takes v[0][r], v[1][r] and
  // v[2][r], then adds the translation v[3][r].
  for (int r = 0; r < 3; ++r) out[r] = v[0][r] * p[0] + v[1][r] * p[1] + v[2][r] * p[2] + v[3][r];
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6f);
  EXPECT_NEAR(out[2], 1.0f, 1e-6f);
  EXPECT_EQ(v[0][3], 0.0f);
  EXPECT_EQ(v[3][3], 1.0f);
}

}  // namespace
}  // namespace vrenna::render
