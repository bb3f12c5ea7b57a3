// The projection backward against central differences of the double-precision projection, per
// parameter, for every camera model (inside and outside the clamp window where there is one),
// SH degrees 0 to 4 and the mip mode; and its fixed rules (refine weight, skipped rows).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/render-bwd/render_bwd.h"
#include "engine/render-bwd/tests/reference.h"
#include "engine/render/sh.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render_bwd {
namespace {

using render::Camera;
using tensor::Tensor;

// Flat arrays, per splat: 10 transform values, 3 * k SH values and one raw opacity. They are
// doubles so that the finite differences can move one value by a tiny step.
struct Scene {
  uint32_t n = 0, sh_degree = 0;
  std::vector<double> transforms, sh, raw;
};

// Splats in front of a camera at the origin looking along +z; `points` are camera-space means.
Scene make_scene(const std::vector<std::array<double, 3>>& points, uint32_t sh_degree, unsigned seed) {
  // The fixed seed and the left-to-right evaluation of braced lists make the scene repeatable;
  // adding or reordering draws changes every value after them.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  s.n = uint32_t(points.size());
  s.sh_degree = sh_degree;
  const uint32_t k = render::sh_coeffs_for_degree(sh_degree);
  for (uint32_t i = 0; i < s.n; ++i) {
    // The first component stays within 0.7 to 1.3, so the quaternion cannot come near zero length.
    // It is left unnormalised on purpose: the gradient has to hold for any length.
    const double q[4] = {1.0 + 0.3 * u(rng), 0.4 * u(rng), 0.4 * u(rng), 0.4 * u(rng)};
    const double len = i == 0 ? 2.0 : 1.0;  // one quaternion of length about 2
    s.transforms.insert(s.transforms.end(), {points[i][0], points[i][1], points[i][2], q[0] * len, q[1] * len,
                                             q[2] * len, q[3] * len, -2.0 + 0.5 * u(rng), -2.0 + 0.5 * u(rng),
                                             -2.3 + 0.5 * u(rng)});
    for (uint32_t j = 0; j < 3 * k; ++j) s.sh.push_back(0.5 * u(rng));
    s.raw.push_back(u(rng));
  }
  // Round to float and back, so that the upload in `run_gpu` loses nothing and the kernel and the
  // double-precision reference work at the same point.
  for (double& v : s.transforms) v = double(float(v));
  for (double& v : s.sh) v = double(float(v));
  for (double& v : s.raw) v = double(float(v));
  return s;
}

// Cases that list only a name, a camera and points run without mip at SH degree 1.
struct ModelCase {
  const char* name;
  Camera camera;
  std::vector<std::array<double, 3>> points;
  bool mip = false;
  uint32_t sh_degree = 1;
};

std::vector<ModelCase> model_cases() {
  // The pinhole window at 64 x 48 with these fields of view reaches |x/z| of about 0.8.
  const std::vector<std::array<double, 3>> inside = {{0.1, -0.05, 2.0}, {-0.3, 0.2, 3.0}, {0.2, 0.25, 1.5}};
  // The ratios leave the window in x alone (2.5 / 2 = 1.25), in y alone (-3 / 2.5 = -1.2) and in
  // both (1.5 and 1.4), so each clamp is exercised by itself and together with the other.
  const std::vector<std::array<double, 3>> outside = {{2.5, 0.1, 2.0}, {-0.2, -3.0, 2.5}, {3.0, 2.8, 2.0}};
  std::vector<ModelCase> cases;
  for (uint32_t deg = 0; deg <= 4; ++deg)
    cases.push_back({"pinhole", Camera{.fov_x = 1.2, .fov_y = 1.0, .center_uv = {0.48f, 0.53f}}, inside, false, deg});
  cases.push_back({"pinhole, outside the window", Camera{.fov_x = 1.2, .fov_y = 1.0}, outside});
  cases.push_back({"pinhole, mip", Camera{.fov_x = 1.2, .fov_y = 1.0}, inside, true, 2});
  const render::RadialTangential8Params rt{.k1 = 0.08f, .k2 = -0.02f, .k3 = 0.005f, .k4 = 0.01f, .k5 = 0.002f,
                                           .k6 = -0.001f, .p1 = 0.002f, .p2 = -0.003f};
  cases.push_back({"radial-tangential", Camera{.fov_x = 1.2, .fov_y = 1.0, .model = rt}, inside});
  cases.push_back({"radial-tangential, outside the window", Camera{.fov_x = 1.2, .fov_y = 1.0, .model = rt}, outside});
  const render::KannalaBrandt4Params kb{.k1 = 0.2f, .k2 = -0.05f, .k3 = 0.03f, .k4 = -0.01f};
  // Far off-axis points for the fisheye models: the last has r = 1.5 at z = 0.3, about 79 degrees
  // from the optical axis.
  const std::vector<std::array<double, 3>> wide = {{0.1, -0.05, 2.0}, {1.5, 0.7, 1.0}, {-0.9, 1.2, 0.3}};
  cases.push_back({"kannala-brandt", Camera{.fov_x = 2.5, .fov_y = 2.2, .model = kb}, wide, false, 3});
  cases.push_back({"thin-prism fisheye",
                   Camera{.fov_x = 2.5, .fov_y = 2.2,
                          .model = render::ThinPrismFisheyeParams{.kb4 = kb, .p1 = 0.002f, .p2 = -0.001f,
                                                                  .sx1 = 0.003f, .sy1 = -0.002f}},
                   wide});
  return cases;
}

// Host copies of the gradients, indexed by splat and not by compact index.
struct GpuResult {
  std::vector<float> v_transforms, v_coeffs, v_raw, v_refine;
};

// `order[c]` is the splat behind compact index c, and `rows` holds 10 floats per compact index.
// The caller sets `u.num_visible`, which decides how many rows are processed.
GpuResult run_gpu(const Scene& s, const render::ProjectUniforms& u, bool mip, const std::vector<uint32_t>& order,
                  const std::vector<float>& rows) {
  const uint32_t k = render::sh_coeffs_for_degree(s.sh_degree);
  const auto g = launch_project_backwards(
      Tensor::from_data(std::vector<float>(s.transforms.begin(), s.transforms.end()), {s.n, 10}),
      Tensor::from_data(std::vector<float>(s.sh.begin(), s.sh.end()), {s.n, k, 3}),
      Tensor::from_data(std::vector<float>(s.raw.begin(), s.raw.end()), {s.n}), Tensor::from_vector(order), u, mip,
      Tensor::from_data(rows, {std::max<size_t>(rows.size() / 10, 1), 10}));
  return {g.v_transforms.to_vector<float>(), g.v_coeffs.to_vector<float>(), g.v_raw_opac.to_vector<float>(),
          g.v_refine_weight.to_vector<float>()};
}

TEST(ProjectBackwardsTest, GradientsMatchFiniteDifferences) {
  for (const auto& mc : model_cases()) {
    const Scene s = make_scene(mc.points, mc.sh_degree, 5 + mc.sh_degree);
    render::ProjectUniforms u = render::ProjectUniforms::make(mc.camera, {64, 48}, s.n, s.sh_degree);
    // Has to be set by hand here, since no forward pass runs to count the visible splats; at 0 the
    // backward would dispatch nothing.
    u.num_visible = s.n;
    const uint32_t k = render::sh_coeffs_for_degree(s.sh_degree);
    // Compact index c holds splat n - 1 - c.
    std::vector<uint32_t> order;
    // With three splats the order is 2, 1, 0, so a kernel that confused compact and splat indices
    // would give splats 0 and 2 each other's gradients.
    for (uint32_t c = 0; c < s.n; ++c) order.push_back(s.n - 1 - c);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> g(-1.0, 1.0);
    std::vector<float> rows(10 * s.n);
    for (auto& r : rows) r = float(g(rng));
    // The refine statistic is not a gradient, so it gets a fixed finite positive value, which must
    // come out unchanged.
    for (uint32_t c = 0; c < s.n; ++c) rows[c * 10 + 9] = 0.5f;
    const GpuResult got = run_gpu(s, u, mc.mip, order, rows);

    for (uint32_t i = 0; i < s.n; ++i) {
      // Find the row that belongs to splat i by inverting `order`; the search ends because `order`
      // is a permutation.
      uint32_t c = 0;
      while (order[c] != i) ++c;
      const float* r = &rows[c * 10];
      // Project once at the unmoved parameters to obtain the compensation factor, then pass it
      // back in frozen. The differences then treat it as a constant, which is what the analytic
      // gradient is compared with.
      double comp = 1.0;
      testing::project_splat(&s.transforms[10 * i], &s.sh[3 * k * i], s.raw[i], u, {.mip = mc.mip}, &comp);
      const testing::ProjectOptions opts{.mip = mc.mip, .frozen_compensation = comp};
      auto loss = [&](const Scene& at) {
        const auto p =
            testing::project_splat(&at.transforms[10 * i], &at.sh[3 * k * i], at.raw[i], u, opts);
        // The dot product of the incoming row with the projected record, whose gradient is what
        // the backward returns. The two orders differ: the record keeps opacity at 5 and colour at
        // 6 to 8, while the row has colour at 5 to 7 and opacity at 8. r[9], the refine statistic,
        // takes no part.
        return ((((((((r[0] * p[0] + r[1] * p[1]) + r[2] * p[2]) + r[3] * p[3]) + r[4] * p[4]) + r[5] * p[6]) +
                  r[6] * p[7]) +
                 r[7] * p[8]) +
                r[8] * p[5]);
      };
      // Compares one analytic value with the central difference of `loss`. It works on a fresh
      // copy of the scene, so moves do not add up from one check to the next.
      auto check = [&](std::vector<double> Scene::*field, size_t index, float analytic, const char* what) {
        Scene at = s;
        const double x = (s.*field)[index];
        // The step grows with the value: 1e-6 up to |x| = 1, 3e-6 at x = 3.
        const double eps = 1e-6 * std::max(1.0, std::fabs(x));
        (at.*field)[index] = x + eps;
        const double up = loss(at);
        (at.*field)[index] = x - eps;
        const double want = (up - loss(at)) / (2 * eps);
        // A failed assertion returns from this lambda only; the remaining parameters are still
        // checked.
        ASSERT_TRUE(std::isfinite(analytic)) << mc.name << " splat " << i << " " << what << " " << index;
        // Absolute tolerance for small gradients, relative above 1: an expected 50 may be off by
        // 0.05.
        EXPECT_NEAR(analytic, want, 1e-3 * std::max(1.0, std::fabs(want)))
            << mc.name << " (degree " << mc.sh_degree << "): splat " << i << " " << what << " " << index;
      };
      for (uint32_t col = 0; col < 10; ++col)
        check(&Scene::transforms, 10 * i + col, got.v_transforms[10 * i + col], "transform column");
      for (uint32_t j = 0; j < 3 * k; ++j) check(&Scene::sh, 3 * k * i + j, got.v_coeffs[3 * k * i + j], "sh");
      check(&Scene::raw, i, got.v_raw[i], "raw opacity");
      EXPECT_EQ(got.v_refine[i], 0.5f);
    }
  }
}

TEST(ProjectBackwardsTest, RefineWeightAndSkippedRows) {
  const Scene s = make_scene({{0, 0, 2}, {0.1, 0, 2}, {0, 0.1, 2}, {0.1, 0.1, 2}, {-0.1, 0, 2}, {0, -0.1, 2}}, 0, 1);
  render::ProjectUniforms u = render::ProjectUniforms::make(Camera{.fov_x = 1, .fov_y = 1}, {32, 32}, s.n, 0);
  u.num_visible = s.n;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // One value per rule, in compact order: two non-finite ones, a negative one, one above the cap,
  // an ordinary one, and a zero for the row that is skipped.
  const float refine[6] = {inf, nan, -3.0f, 1e35f, 0.25f, 0.0f};
  std::vector<float> rows(60, 0.0f);
  for (int c = 0; c < 6; ++c) rows[c * 10 + 9] = refine[c];
  rows[5 * 10 + 3] = -0.0f;  // all zero (a negative zero too): nothing is written
  std::vector<uint32_t> order = {0, 1, 2, 3, 4, 5};
  const GpuResult got = run_gpu(s, u, false, order, rows);
  // Infinity, NaN and negative statistics become zero, 1e35 is capped at 1e32, and 0.25 passes
  // through exactly.
  EXPECT_EQ(got.v_refine[0], 0.0f);
  EXPECT_EQ(got.v_refine[1], 0.0f);
  EXPECT_EQ(got.v_refine[2], 0.0f);
  EXPECT_EQ(got.v_refine[3], 1e32f);
  EXPECT_EQ(got.v_refine[4], 0.25f);
  // Only the refine statistic came in: every other gradient is zero.
  for (float v : got.v_transforms) EXPECT_EQ(v, 0.0f);
  for (float v : got.v_coeffs) EXPECT_EQ(v, 0.0f);
  for (float v : got.v_raw) EXPECT_EQ(v, 0.0f);

  // num_visible = 0 dispatches nothing. The gradients still come back cleared when the device's
  // buffer cache hands out buffers that held other values before.
  u.num_visible = 0;
  // Non-zero rows, so that a row processed in spite of the zero count would show up in the
  // gradients.
  rows.assign(60, 1.0f);
  // The lengths match the element counts of the gradient tensors: 60 for the transforms, 18 for
  // the SH coefficients at degree 0, and 6 for both the raw opacities and the refine weight. NaN
  // compares unequal to everything, so an uncleared element fails the checks below.
  for (const size_t len : {size_t{s.n} * 10, size_t{s.n} * 3, size_t{s.n}}) {
    const Tensor dirty = Tensor::full({len}, nan);
    // Let the fill complete before `dirty` goes out of scope and gives up its buffer.
    dirty.buffer().device()->finish();
  }
  const GpuResult none = run_gpu(s, u, false, order, rows);
  for (float v : none.v_transforms) EXPECT_EQ(v, 0.0f);
  for (float v : none.v_coeffs) EXPECT_EQ(v, 0.0f);
  for (float v : none.v_raw) EXPECT_EQ(v, 0.0f);
  for (float v : none.v_refine) EXPECT_EQ(v, 0.0f);
}

TEST(ProjectBackwardsTest, EachCoefficientSetIsItsOwnProgram) {
  auto& cache = gpu::Device::shared()->kernels();
  // `a` and `b` differ only in p2, so they get separate programs only if the coefficient values
  // are part of what the cache looks up.
  const render::CameraModel a = render::RadialTangential8Params{.k1 = 0.1f};
  const render::CameraModel b = render::RadialTangential8Params{.k1 = 0.1f, .p2 = 1e-4f};
  cache.get(project_backwards_spec(false, 1, a));
  // The baseline is taken after the first request, because the device and its cache are shared and
  // may already hold programs from other tests.
  const auto compiled = cache.stats().compiles;
  cache.get(project_backwards_spec(false, 1, a));
  EXPECT_EQ(cache.stats().compiles, compiled);
  const auto kb = cache.get(project_backwards_spec(false, 1, b));
  // Exactly one more compile; this relies on no other test in the process having requested `b`
  // before.
  EXPECT_EQ(cache.stats().compiles, compiled + 1);
  EXPECT_FALSE(kb.identity() == cache.get(project_backwards_spec(false, 1, a)).identity());
}

TEST(ProjectBackwardsTest, FisheyeOnTheAxisAndAtTheCentreStaysFinite) {
  const render::KannalaBrandt4Params kb{.k1 = 0.05f, .k2 = -0.01f};
  for (const Camera& cam : {Camera{.fov_x = 2.5, .fov_y = 2.2, .model = kb},
                            Camera{.fov_x = 2.5, .fov_y = 2.2,
                                   .model = render::ThinPrismFisheyeParams{.kb4 = kb, .p1 = 0.002f, .sx1 = 0.003f}}}) {
    // On the optical axis (r = 0 and r = 1e-7), and exactly at the camera centre.
    Scene s = make_scene({{0, 0, 2}, {1e-7, 0, 2}, {0, 0, 0}}, 1, 3);
    // `make_scene` draws different values for each splat. Giving splat 1 the rotation, scale and
    // colour of splat 0 leaves the 1e-7 offset in x as their only difference, so their gradients
    // can be compared.
    for (int c = 3; c < 10; ++c) s.transforms[10 + c] = s.transforms[c];
    // 12 values per splat: 4 coefficients at degree 1 times 3 colours.
    for (int c = 0; c < 12; ++c) s.sh[12 + c] = s.sh[c];
    s.raw[1] = s.raw[0];
    render::ProjectUniforms u = render::ProjectUniforms::make(cam, {64, 48}, s.n, 1);
    u.num_visible = s.n;
    // Equal rows for all splats, so the two on the axis also receive the same incoming gradient.
    std::vector<float> rows(30, 0.7f);
    const GpuResult got = run_gpu(s, u, false, {0, 1, 2}, rows);
    // Includes the splat at the centre, where both r and z are zero and a plain division by either
    // would give infinity or NaN.
    for (float v : got.v_transforms) EXPECT_TRUE(std::isfinite(v));
    for (float v : got.v_coeffs) EXPECT_TRUE(std::isfinite(v));
    // The splat at the centre gets nothing.
    for (int c = 20; c < 30; ++c) EXPECT_EQ(got.v_transforms[c], 0.0f);
    // On the axis the pinhole limit holds: x and y gradients of the two axis splats agree.
    EXPECT_NEAR(got.v_transforms[0], got.v_transforms[10], 1e-3f * std::max(1.0f, std::fabs(got.v_transforms[0])));
    EXPECT_NEAR(got.v_transforms[1], got.v_transforms[11], 1e-3f * std::max(1.0f, std::fabs(got.v_transforms[1])));
  }
}

}  // namespace
}  // namespace vrenna::render_bwd
