// The device maths of the shared render header against worked values and independent checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/gpu/kernel.h"
#include "engine/render/camera.h"
#include "engine/render/render_kernels.h"
#include "engine/render/tests/reference_renderer.h"
#include "vrenna_render_gpu_test_embedded.h"

namespace vrenna::render {
namespace {

// One device serves the whole test program. It is obtained on the first call and kept in a static,
// so later calls reuse it and the buffers and kernels belong to the same device.
const std::shared_ptr<gpu::Device>& device() {
  static const std::shared_ptr<gpu::Device> d = gpu::Device::shared();
  return d;
}

// Builds a probe kernel from the embedded test source. The camera model and the harmonics degree
// go in as preprocessor defines, not as launch arguments, so a new model or degree needs a new
// call. The group size of 64 must match the divisor in groups_for.
gpu::Kernel probe(std::string_view entry, const CameraModel& model = {}, uint32_t sh_degree = 0) {
  gpu::KernelSpec spec{.sources = &test_kernels::embedded_file, .file = "tests/kernels/math_probe.cl",
                       .entry = entry, .work_group_size = {64, 1, 1}};
  add_camera_model_defines(spec.defines, model);
  spec.defines.set("SH_DEGREE", sh_degree);
  return device()->kernels().get(spec);
}

// Rounds up to whole groups of 64, so 64 items take one group and 65 take two. The launches also
// pass the item count itself, since the rounded group count no longer tells it.
gpu::Groups groups_for(size_t n) { return gpu::fold_workgroup_count(static_cast<uint32_t>((n + 63) / 64)); }

// fx = fy = 100, cx = 50, cy = 25 and a clamp window wider than the points used.
ProjectUniformsArgs probe_uniforms(float lim = 10.0f) {
  // Value initialisation zeroes the translation and the other fields not set below.
  ProjectUniformsArgs u{};
  // The view rotation is the identity, so with no translation the test points are already camera
  // coordinates.
  u.vm[0] = u.vm[4] = u.vm[8] = 1.0f;
  u.fx = u.fy = 100.0f;
  u.cx = 50.0f;
  u.cy = 25.0f;
  u.lim_pos_x = u.lim_pos_y = lim;
  u.lim_neg_x = u.lim_neg_y = -lim;
  u.img_w = 100;
  u.img_h = 50;
  return u;
}

struct ProjectResult {
  float px, py;
  float j[6];  // columns (j0, j1), (j2, j3), (j4, j5)
};

// Takes packed x, y, z triples and returns one result per point. The probe writes eight floats per
// point: two for the pixel position, then the six Jacobian entries in column order.
std::vector<ProjectResult> project(const CameraModel& model, const std::vector<float>& points,
                                   const ProjectUniformsArgs& u = probe_uniforms()) {
  const size_t n = points.size() / 3;
  auto in = gpu::Buffer::from(device(), points);
  auto out = gpu::Buffer::of<float>(device(), 8 * n);
  probe("probe_project", model).launch(groups_for(n), in, out, static_cast<uint32_t>(n), u);
  auto v = out.download<float>(8 * n);
  std::vector<ProjectResult> r(n);
  for (size_t i = 0; i < n; ++i) {
    r[i].px = v[8 * i];
    r[i].py = v[8 * i + 1];
    for (int k = 0; k < 6; ++k) r[i].j[k] = v[8 * i + 2 + k];
  }
  return r;
}

TEST(KernelMathTest, ProjectionWorkedValues) {
  // With x / z = 0.5 the pixel is 100 * 0.5 + 50 = 100. The Jacobian diagonal is f / z = 50 and
  // the depth column is -f * x / z^2 = -25.
  const auto pin = project(CameraModel::pinhole(), {1, 0, 2});
  EXPECT_FLOAT_EQ(pin[0].px, 100.0f);
  EXPECT_FLOAT_EQ(pin[0].py, 25.0f);
  const float pin_j[6] = {50, 0, 0, 50, -25, 0};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(pin[0].j[k], pin_j[k]) << k;
  // The float comparison above treats 0 and -0 as equal, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(pin[0].j[5]));  // (-d) * 0 is -0

  // The first point is 45 degrees off the axis, which the fisheye maps to a radius of pi/4 and so
  // to about 128.5 pixels. The second lies on the axis, where dividing by the radius would be 0 /
  // 0.
  const auto kb = project(KannalaBrandt4Params{}, {1, 0, 1, 0, 0, 1});
  EXPECT_NEAR(kb[0].px, 100.0f * 0.7853982f + 50.0f, 1e-4f);
  EXPECT_FLOAT_EQ(kb[0].py, 25.0f);
  // On the axis: the pinhole values, no NaN, and the unclamped pinhole Jacobian.
  EXPECT_FLOAT_EQ(kb[1].px, 50.0f);
  EXPECT_FLOAT_EQ(kb[1].py, 25.0f);
  const float axis_j[6] = {100, 0, 0, 100, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(kb[1].j[k], axis_j[k]) << k;

  // With r^2 = 1 the distortion factor is 1.1, so the pixel is 100 * 1.1 + 50 = 160.
  const auto rt = project(RadialTangential8Params{.k1 = 0.1f}, {1, 0, 1});
  EXPECT_NEAR(rt[0].px, 160.0f, 1e-4f);
  EXPECT_FLOAT_EQ(rt[0].py, 25.0f);
}

TEST(KernelMathTest, ZeroDistortionMatchesSimplerModels) {
  const std::vector<float> pts = {0.3f, -0.2f, 2.0f, -1.0f, 0.5f, 3.0f, 0.01f, 0.02f, 1.0f};
  const auto pin = project(CameraModel::pinhole(), pts);
  const auto rt = project(RadialTangential8Params{}, pts);
  const auto kb = project(KannalaBrandt4Params{.k1 = 0.05f, .k2 = -0.01f}, pts);
  const auto tp = project(ThinPrismFisheyeParams{.kb4 = {.k1 = 0.05f, .k2 = -0.01f}}, pts);
  for (size_t i = 0; i < pin.size(); ++i) {
    // The radial-tangential path does extra arithmetic even with zero coefficients, so it gets a
    // tolerance. The thin-prism terms are exact zeros added to the same fisheye result, so those
    // values must match exactly.
    EXPECT_NEAR(rt[i].px, pin[i].px, 1e-4f);
    EXPECT_NEAR(rt[i].py, pin[i].py, 1e-4f);
    EXPECT_EQ(tp[i].px, kb[i].px);
    EXPECT_EQ(tp[i].py, kb[i].py);
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(rt[i].j[k], pin[i].j[k], 1e-3f) << i << "," << k;
      EXPECT_EQ(tp[i].j[k], kb[i].j[k]) << i << "," << k;
    }
  }
}

TEST(KernelMathTest, PinholeJacobianClampsOutsideTheWindow) {
  // x / z = 2 lies beyond lim_pos_x = 0.65: only lane 0 of the third column changes.
  const auto r = project(CameraModel::pinhole(), {4, 0.5f, 2}, probe_uniforms(0.65f));
  EXPECT_FLOAT_EQ(r[0].j[0], 50.0f);
  EXPECT_FLOAT_EQ(r[0].j[3], 50.0f);
  // Without the clamp this entry would be -50 * 2 = -100, but the limit makes it -32.5. The y
  // ratio of 0.25 is inside the window and keeps its value.
  EXPECT_FLOAT_EQ(r[0].j[4], -50.0f * 0.65f);
  EXPECT_FLOAT_EQ(r[0].j[5], -50.0f * 0.25f);
}

// Each analytic Jacobian against central differences of the device projection.
TEST(KernelMathTest, JacobiansMatchFiniteDifferences) {
  const CameraModel models[] = {
      CameraModel::pinhole(),
      KannalaBrandt4Params{.k1 = 0.08f, .k2 = -0.02f, .k3 = 0.004f, .k4 = -0.001f},
      RadialTangential8Params{.k1 = 0.1f, .k2 = -0.05f, .k3 = 0.01f, .k4 = 0.02f, .k5 = 0.01f, .k6 = -0.005f,
                              .p1 = 0.01f, .p2 = -0.02f},
      ThinPrismFisheyeParams{.kb4 = {.k1 = 0.05f, .k2 = -0.01f}, .p1 = 0.01f, .p2 = -0.015f, .sx1 = 0.02f,
                             .sy1 = -0.01f},
  };
  const std::vector<float> base = {0.3f, -0.2f, 2.0f, -0.6f, 0.4f, 1.5f, 0.05f, 0.9f, 2.5f};
  for (const auto& model : models) {
    // The default window of 10 is much wider than the x / z and y / z of these points. A narrower
    // one would clamp the analytic Jacobian and make it differ from the slope of the unclamped
    // projection.
    const auto at = project(model, base);
    for (size_t i = 0; i < at.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        // The step is large because the device works in single precision. The rounding error of a
        // pixel position is divided by 2h, so a much smaller step would drown the slope in noise.
        const float h = 1e-2f;
        std::vector<float> plus(base.begin() + 3 * i, base.begin() + 3 * i + 3), minus = plus;
        plus[c] += h;
        minus[c] -= h;
        const auto p = project(model, plus), m = project(model, minus);
        const float dx = (p[0].px - m[0].px) / (2 * h), dy = (p[0].py - m[0].py) / (2 * h);
        // The tolerance is 1% of the slope, with a floor of 0.01 so that slopes near zero are not
        // held to a vanishing bound.
        EXPECT_NEAR(at[i].j[2 * c], dx, 0.01f * std::max(1.0f, std::fabs(dx))) << model.tag() << " " << i << " " << c;
        EXPECT_NEAR(at[i].j[2 * c + 1], dy, 0.01f * std::max(1.0f, std::fabs(dy))) << model.tag() << " " << i << " " << c;
      }
    }
  }
}

TEST(KernelMathTest, Covariance) {
  // Each item has ten floats: three scales, a quaternion with w first, and the position. The first
  // has unit scale at depth 2, so its pixel variance is (100 / 2)^2 = 2500. The second would reach
  // (1e8 * 100 / 0.02)^2 = 2.5e23.
  auto in = gpu::Buffer::from(device(), std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 0, 2,  //
                                                          1e8f, 1e8f, 1e8f, 1, 0, 0, 0, 0, 0, 0.02f});
  auto out = gpu::Buffer::of<float>(device(), 6);
  probe("probe_cov2d").launch(groups_for(2), in, out, 2u, probe_uniforms());
  const auto c = out.download<float>(6);
  EXPECT_FLOAT_EQ(c[0], 2500.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_FLOAT_EQ(c[2], 2500.0f);
  // A footprint beyond 1e18 is scaled down so its largest entry is 1e18.
  EXPECT_FLOAT_EQ(std::max(std::fabs(c[3]), std::fabs(c[5])), 1e18f);
}

TEST(KernelMathTest, BlurAndInverse) {
  // Four symmetric matrices, each given as xx, xy, yy. Every one yields eleven floats: three
  // blurred entries and a compensation for blur 0.3, the same four for blur 0.1, then the three
  // entries of the inverse.
  const std::vector<float> in = {1, 0, 1, 4, 0, 1, 1, 1, 1, 1, 2, 1};
  auto bin = gpu::Buffer::from(device(), in);
  auto out = gpu::Buffer::of<float>(device(), 44);
  probe("probe_sym2").launch(groups_for(4), bin, out, 4u);
  const auto o = out.download<float>(44);
  EXPECT_EQ(o[0], 1.3f);
  EXPECT_EQ(o[1], 0.0f);
  EXPECT_EQ(o[2], 1.3f);
  EXPECT_EQ(o[3], 1.0f);
  EXPECT_EQ(o[4], 1.1f);
  EXPECT_EQ(o[6], 1.1f);
  // The determinant is 1 before the blur and 1.1^2 = 1.21 after it, and the compensation is the
  // square root of their ratio, about 0.909.
  EXPECT_NEAR(o[7], std::sqrt(1.0 / 1.21), 1e-6);
  // (1, 2, 1): det0 < 0 gives compensation 0.
  EXPECT_EQ(o[33 + 7], 0.0f);
  // Inverse of (4, 0, 1) is (0.25, -0, 1); singular and negative determinants give zeros.
  EXPECT_EQ(o[11 + 8], 0.25f);
  EXPECT_EQ(o[11 + 9], 0.0f);
  // The off-diagonal entry is -0 / 4, and EXPECT_EQ cannot tell -0 from 0.
  EXPECT_TRUE(std::signbit(o[11 + 9]));
  EXPECT_EQ(o[11 + 10], 1.0f);
  for (int k = 8; k < 11; ++k) {
    EXPECT_EQ(o[22 + k], 0.0f);
    EXPECT_EQ(o[33 + k], 0.0f);
  }
}

TEST(KernelMathTest, Scalars) {
  const float inf = std::numeric_limits<float>::infinity();
  // This is 1/255 - 0.0005, the lower end of the smooth cut-off ramp. The ramp is 0.001 wide, so
  // the next two inputs built from it hit the middle and the upper end.
  const float c0 = 0.0034215688f;
  const std::vector<float> in = {1.0f, 0.0f, -0.0f, std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::denorm_min(), inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN(), c0, c0 + 0.0005f, c0 + 0.001f, 0.5f};
  auto bin = gpu::Buffer::from(device(), in);
  auto out = gpu::Buffer::of<float>(device(), 3 * in.size());
  probe("probe_scalar").launch(groups_for(in.size()), bin, out, static_cast<uint32_t>(in.size()));
  const auto o = out.download<float>(3 * in.size());
  const bool finite[] = {true, true, true, true, true, false, false, false, true, true, true, true};
  // Each input gives three outputs: a finite flag, the sigmoid and the cut-off weight. The largest
  // float and the smallest subnormal must still count as finite.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(o[3 * i] == 1.0f, finite[i]) << i;
  EXPECT_EQ(o[3 * 1 + 1], 0.5f);  // sigmoid(0)
  EXPECT_EQ(o[3 * 8 + 2], 0.0f);  // cutoff weight at c0
  // Halfway up the ramp t = 0.5, and t^2 * (3 - 2t) = 0.25 * 2 = 0.5.
  EXPECT_NEAR(o[3 * 9 + 2], 0.5f, 1e-3f);
  EXPECT_EQ(o[3 * 10 + 2], 1.0f);
  EXPECT_EQ(o[3 * 11 + 2], 1.0f);
}

// The rasterizers skip every pixel past the cut-off exponent, so it must never fall below
// ln(255 opacity) + 0.2, where alpha is under both cut-offs; a little above only costs work.
TEST(KernelMathTest, CutOffExponentBoundsTheBlendedPixels) {
  std::vector<float> in;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  // Covers 41 powers of two, from 2^-40 up to opacities just under 2. The fixed mantissas include
  // both ends of each interval, 1 and the floats next to 1 and 2, and the random ones fill the
  // space between.
  for (int e = -40; e <= 0; ++e) {
    for (float m : {1.0f, 1.0f + 1e-7f, 1.25f, 1.5f, 1.75f, 1.9999999f}) in.push_back(std::ldexp(m, e));
    for (int k = 0; k < 200; ++k) in.push_back(std::ldexp(mantissa(rng), e));
  }
  // Marks where the ordinary opacities end. The checks below split the list by position, so the
  // special values must stay in this order: three for absent splats, then two tiny positive ones.
  const size_t bounded = in.size();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {0.0f, -0.5f, nan, std::numeric_limits<float>::denorm_min(), 1e-41f}) in.push_back(x);
  auto bin = gpu::Buffer::from(device(), in);
  auto out = gpu::Buffer::of<float>(device(), in.size());
  probe("probe_cut_exponent").launch(groups_for(in.size()), bin, out, static_cast<uint32_t>(in.size()));
  const auto o = out.download<float>(in.size());
  for (size_t i = 0; i < bounded; ++i) {
    // For opacity 1 this is ln(255) + 0.2, about 5.741. The device value may exceed it by at most
    // 0.013 and may not be smaller.
    const double exact = std::log(255.0 * in[i]) + 0.2;
    EXPECT_GE(o[i], exact) << "opacity " << in[i];
    EXPECT_LE(o[i], exact + 0.013) << "opacity " << in[i];
  }
  // No exponent passes the cut of a splat that is not there.
  for (size_t i = bounded; i < bounded + 3; ++i) EXPECT_FALSE(0.0f <= o[i]) << "opacity " << in[i];
  // Opacities whose product with 255 is subnormal take the exact logarithm.
  for (size_t i = bounded + 3; i < in.size(); ++i)
    EXPECT_NEAR(o[i], std::log(255.0 * in[i]) + 0.2, 1e-3) << "opacity " << in[i];
}

TEST(KernelMathTest, QuaternionToMatrix) {
  auto in = gpu::Buffer::from(device(), std::vector<float>{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1});
  auto out = gpu::Buffer::of<float>(device(), 27);
  probe("probe_quat").launch(groups_for(3), in, out, 3u);
  const auto o = out.download<float>(27);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The quaternion (0, 0, 0, 1) is a half turn about z, so x and y change sign. These matrices are
  // symmetric, so the comparison holds for row or column order alike.
  const float flip[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(o[k], identity[k]);
    EXPECT_EQ(o[9 + k], identity[k]);  // no normalisation inside
    EXPECT_EQ(o[18 + k], flip[k]);
  }
}

TEST(KernelMathTest, SphericalHarmonicsDegreesZeroToFour) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Degree 4 needs 25 coefficients of three channels. A lower degree uses the front of the same
  // array, for example the first 12 floats at degree 1.
  std::vector<float> coeffs(75);
  for (auto& c : coeffs) c = u(rng);
  std::vector<float> dirs;
  for (int i = 0; i < 16; ++i) {
    double d[3] = {u(rng), u(rng), u(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double v : d) dirs.push_back(static_cast<float>(v / len));
  }
  auto cbuf = gpu::Buffer::from(device(), coeffs);
  auto dbuf = gpu::Buffer::from(device(), dirs);
  // The degree is a define, so each pass needs its own kernel, while the coefficient and direction
  // buffers are shared.
  for (uint32_t degree = 0; degree <= 4; ++degree) {
    auto out = gpu::Buffer::of<float>(device(), dirs.size());
    probe("probe_sh", {}, degree).launch(groups_for(16), cbuf, dbuf, out, 16u);
    const auto o = out.download<float>(dirs.size());
    for (size_t i = 0; i < 16; ++i) {
      const auto ref = testing::reference_sh_color(coeffs.data(), degree,
                                                   {dirs[3 * i], dirs[3 * i + 1], dirs[3 * i + 2]});
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(o[3 * i + ch], ref[ch], 2e-5) << degree << " " << i;
    }
  }
  // Degree 1 with only coeff_2 = (1, 1, 1), viewed along +z: 0.4886025 in every channel.
  std::vector<float> c1(12, 0.0f);
  c1[6] = c1[7] = c1[8] = 1.0f;
  auto c1buf = gpu::Buffer::from(device(), c1);
  auto zdir = gpu::Buffer::from(device(), std::vector<float>{0, 0, 1});
  auto out = gpu::Buffer::of<float>(device(), 3);
  probe("probe_sh", {}, 1).launch(groups_for(1), c1buf, zdir, out, 1u);
  // The other coefficients are zero and z is 1, so no rounding enters and the comparison can be
  // exact.
  for (float v : out.download<float>(3)) EXPECT_EQ(v, 0.4886025f);
}

TEST(KernelMathTest, TileRectangleAndCoverage) {
  // Centre (40, 20), isotropic conic 1/25 (sigma 5 px), opacity 0.8 on an 8 x 4 tile grid, and a
  // splat far left of the image whose rectangle collapses.
  const std::vector<float> in = {40, 20, 0.04f, 0, 0.04f, 0.8f, -500, 20, 0.04f, 0, 0.04f, 0.8f,
                                 8, 8, 1, 0, 1, 0.5f};
  auto bin = gpu::Buffer::from(device(), in);
  auto out = gpu::Buffer::of<uint32_t>(device(), 18);
  probe("probe_tiles").launch(groups_for(3), bin, out, 3u, 8u, 4u);
  const auto o = out.download<uint32_t>(18);
  // The cut-off exponent is ln(204) = 5.318, so the ellipse reaches sqrt(2 * 5.318 * 25) = 16.3
  // pixels from the centre. Columns 1 up to but not including 4 and rows 0 up to but not including
  // 3 result, a rectangle of nine tiles.
  const double power = std::log(0.8 * 255.0), ext = std::sqrt(2 * power * 25.0);
  EXPECT_EQ(o[0], static_cast<uint32_t>((40 - ext) / 16));
  EXPECT_EQ(o[2], static_cast<uint32_t>((40 + ext) / 16 + 1));
  EXPECT_EQ(o[1], 0u);
  EXPECT_EQ(o[3], static_cast<uint32_t>((20 + ext) / 16 + 1));
  EXPECT_GT(o[4], 0u);
  // The covered count can be lower than the rectangle because corner tiles may miss the ellipse.
  EXPECT_LE(o[4], (o[2] - o[0]) * (o[3] - o[1]));
  EXPECT_EQ(o[6 + 2] - o[6 + 0], 0u);
  EXPECT_EQ(o[6 + 4], 0u);
  // Conic (1, 0, 1) at offset (1, 1): exponent 1.
  EXPECT_EQ(std::bit_cast<float>(o[12 + 5]), 1.0f);
  // A small splat inside tile (0, 0) covers exactly that tile.
  EXPECT_EQ(o[12 + 4], 1u);
}

}  // namespace
}  // namespace vrenna::render
