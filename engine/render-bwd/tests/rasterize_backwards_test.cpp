// The rasterize backward against central differences of the double-precision blend, for all ten
// columns of the gradient rows, on tiny scenes at odd image sizes (partial tiles).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/render-bwd/render_bwd.h"
#include "engine/render-bwd/tests/reference.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render_bwd {
namespace {

using tensor::Tensor;
using testing::Projected;

struct RasterCase {
  const char* name;
  uint32_t w, h, count;
  bool smooth;
  std::array<float, 3> bg;
  unsigned seed;
};

std::vector<Projected> random_splats(const RasterCase& c) {
  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::vector<Projected> splats;
  for (uint32_t i = 0; i < c.count; ++i) {
    const double sx = 2.0 + 4.0 * u01(rng), sy = 2.0 + 4.0 * u01(rng), rot = 3.0 * u01(rng);
    const double cs = std::cos(rot), sn = std::sin(rot);
    // Covariance R diag(sx^2, sy^2) R^T and its inverse.
    const double a = cs * cs * sx * sx + sn * sn * sy * sy, b = cs * sn * (sx * sx - sy * sy),
                 cc = sn * sn * sx * sx + cs * cs * sy * sy;
    const double det = a * cc - b * b;
    Projected p{};
    p[0] = c.w * (0.1 + 0.8 * u01(rng));
    p[1] = c.h * (0.1 + 0.8 * u01(rng));
    p[2] = cc / det;
    p[3] = -b / det;
    p[4] = a / det;
    p[5] = 0.3 + 0.5 * u01(rng);
    for (int k = 6; k < 9; ++k) p[k] = u01(rng);
    if (i == 1) p[7] = -0.3;  // a clamped colour channel receives no gradient
    // The kernel sees float values: use exactly those.
    for (double& v : p) v = double(float(v));
    splats.push_back(p);
  }
  return splats;
}

TEST(RasterizeBackwardsTest, RowsMatchFiniteDifferences) {
  const RasterCase cases[] = {
      {"one splat", 17, 13, 1, false, {0, 0, 0}, 1},
      {"three splats, smooth", 23, 19, 3, true, {0.2f, 0.4f, 0.9f}, 2},
      {"five splats", 37, 21, 5, false, {0.5f, 0.1f, 0.3f}, 3},
      {"five splats, smooth", 33, 35, 5, true, {0, 0, 0}, 4},
  };
  for (const auto& c : cases) {
    const auto splats = random_splats(c);
    const uint32_t tiles = ((c.w + 15) / 16) * ((c.h + 15) / 16);
    // Every tile lists every splat in depth order: splats that miss a tile are cut off there.
    std::vector<uint32_t> isect, offsets;
    for (uint32_t t = 0; t < tiles; ++t) {
      offsets.push_back(uint32_t(isect.size()));
      for (uint32_t i = 0; i < c.count; ++i) isect.push_back(i);
      offsets.push_back(uint32_t(isect.size()));
    }
    const std::array<double, 3> bg{c.bg[0], c.bg[1], c.bg[2]};
    testing::BlendRecord record;
    const auto img = testing::rasterize(splats, c.w, c.h, bg, c.smooth, nullptr, &record);
    std::mt19937 rng(c.seed + 100);
    std::uniform_real_distribution<double> g(-1.0, 1.0);
    std::vector<double> seed(img.size());
    for (auto& s : seed) s = g(rng);

    std::vector<float> proj_f, img_f(img.begin(), img.end()), seed_f(seed.begin(), seed.end());
    for (const auto& p : splats) proj_f.insert(proj_f.end(), p.begin(), p.end());
    const Tensor v_splats = launch_rasterize_backwards(
        Tensor::from_data(img_f, {c.h, c.w, 4}), Tensor::from_data(proj_f, {c.count, 9}),
        Tensor::from_data(isect, {isect.size()}), Tensor::from_data(offsets, {tiles, 2}), c.bg, c.w, c.h,
        Tensor::from_data(seed_f, {c.h, c.w, 4}), c.smooth);
    ASSERT_EQ(v_splats.shape(), (tensor::Shape{c.count, 10}));
    const auto rows = v_splats.to_vector<float>();

    auto loss_of = [&](const std::vector<double>& im) {
      double s = 0;
      for (size_t i = 0; i < im.size(); ++i) s += im[i] * seed[i];
      return s;
    };
    // Row columns 0..8 in the projected record's order.
    const int record_index[9] = {0, 1, 2, 3, 4, 6, 7, 8, 5};
    for (uint32_t i = 0; i < c.count; ++i) {
      for (int col = 0; col < 9; ++col) {
        const int k = record_index[col];
        const double eps = 1e-6 * std::max(1.0, std::fabs(splats[i][k]));
        auto moved = splats;
        moved[i][k] = splats[i][k] + eps;
        const double up = loss_of(testing::rasterize(moved, c.w, c.h, bg, c.smooth, &record));
        moved[i][k] = splats[i][k] - eps;
        const double down = loss_of(testing::rasterize(moved, c.w, c.h, bg, c.smooth, &record));
        const double want = (up - down) / (2 * eps);
        EXPECT_NEAR(rows[i * 10 + col], want, 2e-3 * std::max(1.0, std::fabs(want)))
            << c.name << ": splat " << i << " column " << col;
      }
      // The refine statistic: per pixel, the length of the mean gradient in image units over the
      // pixel's alpha, from per-pixel differences of the image.
      const double eps = 1e-6 * std::max(1.0, std::fabs(splats[i][0]));
      std::array<std::vector<double>, 4> shifted;
      for (int axis = 0; axis < 2; ++axis)
        for (int sign = 0; sign < 2; ++sign) {
          auto moved = splats;
          moved[i][axis] += sign ? -eps : eps;
          shifted[axis * 2 + sign] = testing::rasterize(moved, c.w, c.h, bg, c.smooth, &record);
        }
      double refine = 0;
      for (size_t p = 0; p < size_t(c.w) * c.h; ++p) {
        double v[2] = {0, 0};
        for (int axis = 0; axis < 2; ++axis)
          for (int ch = 0; ch < 4; ++ch)
            v[axis] += (shifted[axis * 2][p * 4 + ch] - shifted[axis * 2 + 1][p * 4 + ch]) / (2 * eps) *
                       seed[p * 4 + ch];
        refine += std::sqrt(v[0] * v[0] * c.w * c.w + v[1] * v[1] * c.h * c.h) / std::max(img[p * 4 + 3], 1e-5);
      }
      EXPECT_NEAR(rows[i * 10 + 9], refine, 2e-3 * std::max(1.0, refine)) << c.name << ": splat " << i << " refine";
    }
    if (c.count > 1) {
      EXPECT_EQ(rows[1 * 10 + 6], 0.0f) << c.name;  // the negative green channel
    }
  }
}

TEST(RasterizeBackwardsTest, EmptyListsLeaveTheRowsZero) {
  // P = 0: one row of zeros, every tile empty.
  const Tensor v = launch_rasterize_backwards(Tensor::zeros({5, 17, 4}), Tensor::zeros({0, 9}),
                                              Tensor::zeros({1}, tensor::DType::U32),
                                              Tensor::zeros({2, 2}, tensor::DType::U32), {0, 0, 0}, 17, 5,
                                              Tensor::ones({5, 17, 4}), false);
  EXPECT_EQ(v.shape(), (tensor::Shape{1, 10}));
  for (float f : v.to_vector<float>()) EXPECT_EQ(f, 0.0f);
}

TEST(RasterizeBackwardsTest, BothGradientAddsGiveTheSameRows) {
  // The float atomic add (the device's own where it has one; here, without it, the compare-and-
  // swap of single elements it falls back to) against the compare-and-swap of element pairs, on
  // one backward pass where eight overlapping splats meet in every pixel of three tiles. Only the
  // order of the additions may differ, so the rows agree to rounding.
  const RasterCase c{"eight splats", 41, 19, 8, false, {0.1f, 0.2f, 0.3f}, 7};
  const auto splats = random_splats(c);
  const uint32_t tiles = ((c.w + 15) / 16) * ((c.h + 15) / 16);
  std::vector<uint32_t> isect, offsets;
  for (uint32_t t = 0; t < tiles; ++t) {
    offsets.push_back(uint32_t(isect.size()));
    for (uint32_t i = 0; i < c.count; ++i) isect.push_back(i);
    offsets.push_back(uint32_t(isect.size()));
  }
  const std::array<double, 3> bg{c.bg[0], c.bg[1], c.bg[2]};
  const auto img = testing::rasterize(splats, c.w, c.h, bg, c.smooth);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> g(-1.0f, 1.0f);
  std::vector<float> proj_f, img_f(img.begin(), img.end()), seed_f(img.size());
  for (auto& s : seed_f) s = g(rng);
  for (const auto& p : splats) proj_f.insert(proj_f.end(), p.begin(), p.end());
  const auto rows = [&](GradientAdd add) {
    return launch_rasterize_backwards(Tensor::from_data(img_f, {c.h, c.w, 4}), Tensor::from_data(proj_f, {c.count, 9}),
                                      Tensor::from_data(isect, {isect.size()}), Tensor::from_data(offsets, {tiles, 2}),
                                      c.bg, c.w, c.h, Tensor::from_data(seed_f, {c.h, c.w, 4}), c.smooth, nullptr, add)
        .to_vector<float>();
  };
  const auto atomics = rows(GradientAdd::FloatAtomics);
  const auto swapped = rows(GradientAdd::CompareAndSwap);
  const auto chosen = rows(GradientAdd::DeviceChoice);
  ASSERT_EQ(atomics.size(), size_t{c.count} * 10);
  ASSERT_EQ(swapped.size(), atomics.size());
  double largest = 0;
  for (float v : swapped) largest = std::max(largest, double(std::fabs(v)));
  ASSERT_GT(largest, 0.0);
  for (size_t i = 0; i < atomics.size(); ++i) {
    EXPECT_NEAR(atomics[i], swapped[i], 1e-5 * std::max(1.0, double(std::fabs(swapped[i])))) << "element " << i;
    EXPECT_NEAR(chosen[i], swapped[i], 1e-5 * std::max(1.0, double(std::fabs(swapped[i])))) << "element " << i;
  }
}

}  // namespace
}  // namespace vrenna::render_bwd
