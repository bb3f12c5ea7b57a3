/*
 * Checks the exponential learning-rate schedule and the ScaledAdam optimizer. A plain
 * double-precision Adam written here serves as the reference: each test feeds the same gradients
 * to both and compares the parameters after every step. Between them the cases cover rate factors
 * and offsets of several broadcast shapes, with and without a second moment shared by a row. The
 * last tests check bias correction and the stored second moment against values worked out by hand.
 */
#include "engine/train/optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/tensor/ops.h"

namespace vrenna::train {
namespace {

using tensor::Param;
using tensor::Tensor;

// Gamma is the per-step factor that leads from start to end, so it must lie in (0, 1]. A rising
// rate, such as 1e-3 to 1e-2, gives a gamma above 1 and is refused. Zero steps are accepted only
// when both rates are equal.
TEST(LrScheduleTest, ValidationAndDecay) {
  struct Case {
    double start, end;
    std::uint32_t steps;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {2e-5, 2e-7, 30000, nullptr},
      {1e-3, 1e-3, 100, nullptr},  // gamma 1
      {1e-3, 1e-3, 0, nullptr},    // equal rates: gamma stays 1
      {1e-3, 1e-2, 100, "Gamma must be greater than 0 and at most 1"},
      {1e-3, 1e-5, 0, "Gamma must be greater than 0 and at most 1"},
      {0.0, 1e-7, 10, "Initial learning rate must be greater than 0 and at most 1"},
      {1.5, 10.0, 10, "Initial learning rate must be greater than 0 and at most 1"},  // before the gamma test
      {1.0, 0.5, 10, nullptr},
  };
  for (const auto& c : cases) {
    auto s = ExponentialLrSchedule::create(c.start, c.end, c.steps);
    if (c.error == nullptr) {
      ASSERT_TRUE(s) << c.start << " " << s.error();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
    }
  }
  auto s = *ExponentialLrSchedule::create(2e-5, 2e-7, 30000);
  // The first call returns the start rate undecayed; the decay begins with the second.
  EXPECT_NEAR(s.step(), 2e-5, 1e-18);
  const double second = s.step();
  EXPECT_NEAR(second, 2e-5 * s.gamma(), 1e-18);
  // With the two calls above this makes 30000 calls. The last one returns start * gamma^29999,
  // which is one decay short of the end rate, hence the division by gamma.
  for (int i = 2; i < 30000; ++i) s.step();
  EXPECT_NEAR(s.last_lr(), 2e-7 / s.gamma(), 1e-15);
}

// A double-precision Adam over flat arrays, broadcasting [1, C] rates over [N, C] rows and a
// reduced second moment over each row.
struct Reference {
  // Both vectors stay empty until the first step sizes them. v has one entry per row when the
  // second moment is reduced and one per element otherwise.
  std::vector<double> m, v;
  int t = 0;
};

// Advances p and r by one step. p and g hold rows of equal length, and rate has one entry per
// column.
void reference_step(std::vector<double>& p, const std::vector<double>& g, std::size_t rows, bool reduce,
                    const std::vector<double>& rate, Reference& r) {
  const std::size_t cols = p.size() / rows;
  std::vector<double> g2(reduce ? rows : p.size());
  for (std::size_t i = 0; i < rows; ++i) {
    double s = 0;
    for (std::size_t j = 0; j < cols; ++j) {
      const double sq = g[i * cols + j] * g[i * cols + j];
      if (reduce) s += sq; else g2[i * cols + j] = sq;
    }
    // The reduced value is the mean of the squares over the row, not their sum, so its size does
    // not depend on the row length.
    if (reduce) g2[i] = s / static_cast<double>(cols);
  }
  if (r.t == 0) {
    r.m.assign(p.size(), 0.0);
    r.v.assign(g2.size(), 0.0);
  }
  // The count goes up before the bias correction. At the first step the divisors are therefore 0.1
  // and 0.001; starting from 0 they would be zero.
  r.t += 1;
  for (std::size_t i = 0; i < p.size(); ++i) r.m[i] = 0.9 * r.m[i] + 0.1 * g[i];
  for (std::size_t i = 0; i < g2.size(); ++i) r.v[i] = 0.999 * r.v[i] + 0.001 * g2[i];
  const double c1 = 1 - std::pow(0.9, r.t), c2 = 1 - std::pow(0.999, r.t);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      const std::size_t k = i * cols + j;
      const double vh = r.v[reduce ? i : k] / c2;
      // The small constant is added outside the square root and turns 0 / 0 into 0 for an element
      // that has never had a gradient. The rate is applied last and never enters the moments.
      p[k] -= (r.m[k] / c1) / (std::sqrt(vh) + 1e-15) * rate[j];
    }
  }
}

// The reference takes one rate per column, so rows whose rates differ are stepped one at a time
// with the rates rate(row, column).
template <class Rate>
void reference_step_by_row(std::vector<double>& ref, const std::vector<float>& g, std::size_t rows, bool reduce,
                           Rate rate_at, std::vector<Reference>& per_row) {
  // Each row is copied out, stepped as a one-row matrix and written back. per_row needs one
  // Reference per row and must be kept between steps, since it holds that row's moments and step
  // count.
  const std::size_t cols = ref.size() / rows;
  for (std::size_t row = 0; row < rows; ++row) {
    std::vector<double> rate(cols);
    for (std::size_t j = 0; j < cols; ++j) rate[j] = rate_at(row, j);
    std::vector<double> pr(ref.begin() + row * cols, ref.begin() + (row + 1) * cols);
    std::vector<double> gr(g.begin() + row * cols, g.begin() + (row + 1) * cols);
    reference_step(pr, gr, 1, reduce, rate, per_row[row]);
    std::copy(pr.begin(), pr.end(), ref.begin() + row * cols);
  }
}

TEST(ScaledAdamTest, MatchesDoublePrecisionReference) {
  const std::size_t rows = 5, cols = 4;
  const double lr = 0.01;
  const std::vector<float> factor{1.0f, 0.5f, 0.0f, 2.0f};
  const std::vector<float> offset{0.0f, 0.001f, 0.003f, 0.0f};
  struct Case {
    bool use_factor, use_offset, reduce;
  };
  // Factor, offset and reduction together are left to
  // RowsOfSeveralWorkGroupsTakeTheirColumnsRates.
  const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
                        {true, true, false},   {false, false, true}, {true, false, true}};
  for (const auto& c : cases) {
    // Seeding inside the loop gives each case the same start values and gradients, so cases differ
    // only in their settings.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> p0(rows * cols);
    for (auto& x : p0) x = normal(rng);
    Param param(Tensor::from_data(p0, {rows, cols}));
    ScaledAdam adam;
    ScaledAdamState state;
    if (c.use_factor) state.lr_factor = Tensor::from_data(factor, {1, cols});
    if (c.use_offset) state.lr_offset = Tensor::from_data(offset, {1, cols});
    state.reduce_second_moment = c.reduce;
    adam.set_record(param.id(), state);

    std::vector<double> rate(cols);
    for (std::size_t j = 0; j < cols; ++j) {
      // An offset without a factor replaces the rate instead of adding to it. Column 1 moves at
      // 0.01 * 0.5 + 0.001 = 0.006 with both tables, at 0.005 with the factor alone and at 0.001
      // with the offset alone.
      rate[j] = c.use_factor && c.use_offset ? lr * factor[j] + offset[j]
                : c.use_factor               ? lr * factor[j]
                : c.use_offset               ? offset[j]
                                             : lr;
    }
    std::vector<double> ref(p0.begin(), p0.end());
    Reference r;
    const auto id = param.id();
    for (int step = 1; step <= 3; ++step) {
      std::vector<float> g(rows * cols);
      for (auto& x : g) x = normal(rng) * 0.1f;
      g[step] = 0.0f;  // a zero gradient still decays the moments
      adam.step(param, Tensor::from_data(g, {rows, cols}), lr);
      reference_step(ref, std::vector<double>(g.begin(), g.end()), rows, c.reduce, rate, r);
      const auto got = param.value().to_vector<float>();
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The absolute part of the tolerance covers values near zero and the relative part the
        // float rounding of larger ones.
        ASSERT_NEAR(got[i], ref[i], 2e-6 + 1e-5 * std::abs(ref[i]))
            << "step " << step << " element " << i << " factor " << c.use_factor << " offset " << c.use_offset
            << " reduce " << c.reduce;
      }
      // The optimizer finds its record by the parameter's id. If a step changed the id, the next
      // one would not find the moments and would start over.
      ASSERT_EQ(param.id(), id);
      ASSERT_EQ(adam.record(id)->moments->t, step);
      // A reduced second moment keeps its dimensions with size 1, so it still broadcasts against
      // the parameters.
      ASSERT_EQ(adam.record(id)->moments->v.shape(),
                c.reduce ? tensor::Shape({rows, 1}) : tensor::Shape({rows, cols}));
    }
  }
}

TEST(ScaledAdamTest, RateTablesBroadcastOverInnerDimensions) {
  // The SH layout: [N, K, 3] parameters with per-coefficient rates [1, K, 1], and a rate table of
  // the full shape; both with and without the per-row second moment. Rows of 12, 27, 48 and 75
  // elements: the per-row kernel takes whole runs of 16 in vector lanes and the rest one by one.
  const std::size_t rows = 3, inner = 3;
  const double lr = 0.02;
  struct Case {
    std::size_t k;
    bool full_table, reduce;
  };
  std::vector<Case> cases;
  // The row lengths cover the different splits into runs of 16: 12 has no whole run, 27 has one
  // and 11 left over, 48 has exactly three, and 75 has four and 11 left over.
  for (const std::size_t k : {4, 9, 16, 25})
    for (const Case c : {Case{k, false, true}, Case{k, false, false}, Case{k, true, true}, Case{k, true, false}})
      cases.push_back(c);
  for (const Case c : cases) {
    const std::size_t k = c.k, cols = k * inner;
    const float coeff_rates[] = {1.0f, 0.25f, 0.5f, 2.0f};
    std::vector<float> per_coeff(k);
    for (std::size_t j = 0; j < k; ++j) per_coeff[j] = coeff_rates[j % 4];
    std::vector<float> full(rows * cols);
    // No row length here is a multiple of 7, so the pattern shifts from row to row. A kernel that
    // reused the first row's rates would give wrong results.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = 0.1f * static_cast<float>(i % 7);
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> p0(rows * cols);
    for (auto& x : p0) x = normal(rng);
    Param param(Tensor::from_data(p0, {rows, k, inner}));
    ScaledAdam adam;
    adam.set_record(param.id(),
                    ScaledAdamState{.lr_factor = c.full_table ? Tensor::from_data(full, {rows, k, inner})
                                                              : Tensor::from_data(per_coeff, {1, k, 1}),
                                    .reduce_second_moment = c.reduce});
    std::vector<double> ref(p0.begin(), p0.end());
    std::vector<Reference> per_row(rows);
    for (int step = 1; step <= 2; ++step) {
      std::vector<float> g(rows * cols);
      for (auto& x : g) x = normal(rng) * 0.1f;
      adam.step(param, Tensor::from_data(g, {rows, k, inner}), lr);
      // A flat column j belongs to coefficient j / 3. Column 7, for instance, is coefficient 2
      // with factor 0.5, so its rate is 0.02 * 0.5 = 0.01.
      reference_step_by_row(
          ref, g, rows, c.reduce,
          [&](std::size_t row, std::size_t j) { return lr * (c.full_table ? full[row * cols + j] : per_coeff[j / inner]); },
          per_row);
      const auto got = param.value().to_vector<float>();
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], ref[i], 2e-6 + 1e-5 * std::abs(ref[i]))
            << "step " << step << " element " << i << " coefficients " << k << " full table " << c.full_table
            << " reduce " << c.reduce;
      }
    }
  }
}

TEST(ScaledAdamTest, RowsOfSeveralWorkGroupsTakeTheirColumnsRates) {
  // 150 SH rows (three work-groups of rows, the last part full) with a per-coefficient factor and
  // a per-channel offset, both repeating within a row, and a per-row factor that does not: each
  // element moves at its own column's (or row's) rate.
  const std::size_t rows = 150, k = 16, inner = 3, cols = k * inner;
  const double lr = 0.05;
  std::vector<float> per_coeff(k), per_channel{0.001f, 0.0f, 0.002f}, per_row(rows);
  // The factors differ between coefficients, from 0.05 for coefficient 1 to 0.75 for coefficient
  // 15, so a mix-up of columns shows in the result.
  for (std::size_t j = 0; j < k; ++j) per_coeff[j] = j == 0 ? 1.0f : 0.05f * static_cast<float>(j);
  // These run from 0.5 to 1.99 without repeating, so a row index that restarts in each work-group
  // would be caught.
  for (std::size_t i = 0; i < rows; ++i) per_row[i] = 0.5f + 0.01f * static_cast<float>(i);
  for (const bool by_row : {false, true}) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> p0(rows * cols);
    for (auto& x : p0) x = normal(rng);
    Param param(Tensor::from_data(p0, {rows, k, inner}));
    ScaledAdam adam;
    adam.set_record(param.id(), ScaledAdamState{.lr_factor = by_row ? Tensor::from_data(per_row, {rows, 1, 1})
                                                                    : Tensor::from_data(per_coeff, {1, k, 1}),
                                                .lr_offset = Tensor::from_data(per_channel, {1, 1, inner}),
                                                .reduce_second_moment = true});
    std::vector<double> ref(p0.begin(), p0.end());
    std::vector<Reference> refs(rows);
    for (int step = 1; step <= 2; ++step) {
      std::vector<float> g(rows * cols);
      for (auto& x : g) x = normal(rng) * 0.1f;
      adam.step(param, Tensor::from_data(g, {rows, k, inner}), lr);
      reference_step_by_row(
          ref, g, rows, true,
          [&](std::size_t row, std::size_t j) {
            // For column 7 the factor is that of coefficient 2, 0.1, and the offset that of
            // channel 1, 0, which gives 0.05 * 0.1 = 0.005. By row, row 100 has factor 1.5 and
            // gives 0.075 plus the channel's offset.
            return lr * (by_row ? per_row[row] : per_coeff[j / inner]) + per_channel[j % inner];
          },
          refs);
      const auto got = param.value().to_vector<float>();
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], ref[i], 2e-6 + 1e-5 * std::abs(ref[i]))
            << "step " << step << " element " << i << " per-row factor " << by_row;
    }
  }
}

TEST(ScaledAdamTest, BiasCorrectionAtStepsOneAndTwo) {
  // With a constant gradient g the corrected first moment is g and the corrected second g^2, so
  // both early steps move by exactly lr * sign(g).
  Param p(Tensor::from_vector(std::vector<float>{1.0f, -2.0f, 0.0f}));
  ScaledAdam adam;
  const Tensor g = Tensor::from_vector(std::vector<float>{0.5f, -4.0f, 0.0f});
  // No record was set for this parameter, so the step uses the default settings: no rate tables
  // and one second moment per element. The first moment is 0.1 * g, and dividing by 1 - 0.9 gives
  // g back.
  adam.step(p, g, 0.1);
  auto v1 = p.value().to_vector<float>();
  EXPECT_NEAR(v1[0], 0.9f, 1e-6);
  EXPECT_NEAR(v1[1], -1.9f, 1e-6);
  EXPECT_EQ(v1[2], 0.0f);  // zero gradient, zero moment: no movement and no NaN
  adam.step(p, g, 0.1);
  auto v2 = p.value().to_vector<float>();
  EXPECT_NEAR(v2[0], 0.8f, 1e-6);
  EXPECT_NEAR(v2[1], -1.8f, 1e-6);
  EXPECT_EQ(v2[2], 0.0f);
  // The power must equal plain float multiplication exactly; a result rounded from double
  // precision could differ in the last bit.
  EXPECT_EQ(powi_f32(0.9f, 2), 0.9f * 0.9f);
}

TEST(ScaledAdamTest, ReducedSecondMomentSharesOneValuePerRow) {
  // [N, K, 3] SH layout: the per-splat v is the mean of its K*3 squared gradients.
  const std::vector<float> g{1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3};
  Param p(Tensor::zeros({2, 2, 3}));
  ScaledAdam adam;
  adam.set_record(p.id(), ScaledAdamState{.reduce_second_moment = true});
  // The rate of 1 has no bearing on the checks below, which look only at the moments.
  adam.step(p, Tensor::from_data(g, {2, 2, 3}), 1.0);
  const auto& mom = *adam.record(p.id())->moments;
  EXPECT_EQ(mom.v.shape(), tensor::Shape({2, 1, 1}));
  const auto v = mom.v.to_vector<float>();
  // The stored value is not bias-corrected: the mean squares 1 and 9 are only scaled by 1 - 0.999.
  // The factor is written as a float difference because it is about 1.3e-8 away from 0.001, more
  // than the tolerance allows.
  EXPECT_NEAR(v[0], (1.0f - 0.999f) * 1.0f, 1e-9);
  EXPECT_NEAR(v[1], (1.0f - 0.999f) * 9.0f, 1e-8);
}

}  // namespace
}  // namespace vrenna::train
