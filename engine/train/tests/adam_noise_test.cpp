/*
 * Checks that adam_step_with_mean_noise, which steps transforms, opacities and optionally SH
 * coefficients, adds the mean noise and gathers refine statistics in one call, gives the same
 * values as doing those jobs separately. Two optimizers with equal records run side by side, one
 * through the fused call and one through ScaledAdam::step, apply_mean_noise and
 * RefineAccumulator::gather. Each carries its own results into a second step, so stored moments
 * are exercised too. The remaining tests cover the cases where the fused call must decline: record
 * layouts it does not handle and splat counts too large for its offsets.
 */
#include "engine/train/adam_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;

// Each call starts its own generator, so a tensor depends only on its length, range and seed, not
// on the order of calls. The tests give different inputs different seeds so that they are not
// copies of one another.
std::vector<float> random_values(std::size_t n, float lo, float hi, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// The records as the trainer keeps them: the transforms' rates by column, the opacities' plain,
// the SH coefficients' second moment per splat with a rate factor per coefficient.
ScaledAdam splat_records(tensor::NodeId transforms, tensor::NodeId opacities, tensor::NodeId sh, std::size_t k,
                         bool tables) {
  // Called once for each of the two optimizers under comparison, so both hold equal settings but
  // separate moments.
  ScaledAdam adam;
  std::vector<float> sh_factors(k, 0.1f);
  sh_factors[0] = 1.0f;
  // Coefficient 0 moves at the full rate and the others at a tenth of it. The shape [1, k, 1]
  // spreads each factor over the splats and the three channels. The second moment stays reduced
  // per splat even without a table.
  adam.set_record(sh, ScaledAdamState{.lr_factor = tables ? std::optional<Tensor>(Tensor::from_data(sh_factors, {1, k, 1}))
                                                          : std::nullopt,
                                      .reduce_second_moment = true});
  // The rate of a column is rate * factor + offset. With the group rate 0.01 used below, columns 0
  // to 2 move at 0.01 * 1 + 0 = 0.01, while columns 3 to 6 have factor 0 and move at their offset,
  // 1e-3, whatever the group rate is. Without tables no transform record is set here, which also
  // tests a group that the optimizer first meets in the step.
  if (tables)
    adam.set_record(transforms,
                    ScaledAdamState{.lr_factor = Tensor::from_data(std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 10}),
                                    .lr_offset = Tensor::from_data(
                                        std::vector<float>{0, 0, 0, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 5e-3f, 5e-3f, 5e-3f}, {1, 10})});
  adam.set_record(opacities, ScaledAdamState{});
  return adam;
}

TEST(AdamNoiseTest, OneDispatchGivesTheValuesOfTheThreeSteps) {
  // Splat counts below one invocation's 16, across a work-group's 256 with a part-filled last
  // block; with and without a 3D filter and rate tables; SH degrees 0 to 4 (rows of 3 to 75
  // coefficients, whole runs of 16 and remainders); two steps, so the second has moments.
  struct Case {
    std::size_t n, k;
    bool filter, tables;
  };
  const Case cases[] = {{5, 1, false, true},    {300, 16, true, true}, {517, 4, false, false},
                        {256, 9, true, false},  {70, 25, true, true},  {33, 25, false, false}};
  // The ids are only keys into an optimizer's records, so both optimizers can use the same ones
  // without sharing moments.
  const tensor::NodeId transforms_id = tensor::NodeId::fresh(), opacities_id = tensor::NodeId::fresh(),
                       sh_id = tensor::NodeId::fresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " splats, " << c.k << " SH bases, filter " << c.filter << ", tables "
                                    << c.tables);
    std::vector<float> rows = random_values(10 * c.n, -1.0f, 1.0f, 1);
    // A draw in [-1, 1] becomes a log scale in [-2.5, -1.5], that is a scale of about 0.08 to
    // 0.22.
    for (std::size_t i = 0; i < c.n; ++i)
      for (std::size_t k = 7; k < 10; ++k) rows[10 * i + k] = -2.0f - 0.5f * rows[10 * i + k];  // log scales
    Tensor transforms = Tensor::from_data(rows, {c.n, 10});
    Tensor opacities = Tensor::from_vector(random_values(c.n, -3.0f, 3.0f, 2));
    std::vector<float> radius = random_values(c.n, 0.0f, 2.0f, 3);
    for (std::size_t i = 0; i < c.n; i += 7) radius[i] = 0.0f;  // unseen splats keep their means
    const Tensor max_radius = Tensor::from_vector(radius);
    const Tensor filter = Tensor::from_vector(random_values(c.n, 0.0f, 0.05f, 4));
    ScaledAdam fused = splat_records(transforms_id, opacities_id, sh_id, c.k, c.tables);
    ScaledAdam apart = splat_records(transforms_id, opacities_id, sh_id, c.k, c.tables);
    const Tensor sh = Tensor::from_data(random_values(c.n * c.k * 3, -1.0f, 1.0f, 8), {c.n, c.k, 3});
    // Both paths start from the same values and then follow their own results, so a difference in
    // the first step also shows in the second.
    Tensor fused_t = transforms, fused_o = opacities, apart_t = transforms, apart_o = opacities;
    Tensor fused_s = sh, apart_s = sh;
    // Refine statistics that the first step raises and the second partly keeps, NaN included.
    std::vector<float> stored = random_values(c.n, 0.0f, 1.0f, 5);
    // A stored NaN must survive both steps, because NaN < x is false and the maximum then keeps
    // what it has.
    stored[0] = std::nanf("");
    RefineAccumulator fused_stats{Tensor::from_vector(stored), Tensor::from_vector(random_values(c.n, 0.0f, 3.0f, 6)),
                                  Tensor::from_vector(random_values(c.n, 0.0f, 1.5f, 7))};
    RefineAccumulator apart_stats = fused_stats;
    for (std::uint32_t step = 0; step < 2; ++step) {
      const Tensor grad_t = Tensor::from_data(random_values(10 * c.n, -0.1f, 0.1f, 10 + step), {c.n, 10});
      const Tensor grad_o = Tensor::from_vector(random_values(c.n, -0.1f, 0.1f, 20 + step));
      const Tensor grad_s = Tensor::from_data(random_values(c.n * c.k * 3, -0.1f, 0.1f, 50 + step), {c.n, c.k, 3});
      // The seed changes with the step but is the same for both paths, as the noise could not
      // match otherwise. A null filter_3d means that no 3D filter is applied.
      const MeanNoiseSettings noise{.max_radius = &max_radius, .factor = 0.7f, .limit = 0.05f, .seed = 99u + step,
                                    .filter_3d = c.filter ? &filter : nullptr};
      const Tensor weight = Tensor::from_vector(random_values(c.n, 0.0f, 1.0f, 30 + step));
      const Tensor visibility = Tensor::from_vector(random_values(c.n, 0.0f, 1.0f, 40 + step));
      // The group holds pointers, so it is built anew from the current fused_s, and fused_s is
      // replaced only after the call has returned.
      const AdamGroup sh_group{sh_id, &fused_s, &grad_s, 0.002};
      auto moved = adam_step_with_mean_noise(
          fused, AdamGroup{transforms_id, &fused_t, &grad_t, 0.01}, AdamGroup{opacities_id, &fused_o, &grad_o, 0.05},
          &sh_group, noise,
          RefineStatsStep{.accumulator = &fused_stats, .refine_weight = &weight, .visibility = &visibility});
      // An empty result would mean that the call declined the layout; every case in the table is
      // one it must accept. The new parameters come back in the result, while the optimizer's
      // moments and the accumulator are updated in place.
      ASSERT_TRUE(moved.has_value());
      fused_t = moved->transforms;
      fused_o = moved->raw_opacities;
      ASSERT_TRUE(moved->sh_coeffs.has_value());
      fused_s = *moved->sh_coeffs;
      apart_s = apart.step(sh_id, apart_s, grad_s, 0.002);
      // The comparison is exact, without a tolerance: the fused kernel has to round as the
      // separate steps do.
      EXPECT_EQ(fused_s.to_vector<float>(), apart_s.to_vector<float>()) << "step " << step;

      // The fused call gets no screen extent of its own in RefineStatsStep. This line holds it to
      // using the noise settings' max_radius as the extent.
      apart_stats.gather(weight, visibility, max_radius);
      // The order matters: the noise takes the opacities and transforms after their Adam steps, so
      // both steps must come before apply_mean_noise.
      apart_o = apart.step(opacities_id, apart_o, grad_o, 0.05);
      apart_t = apart.step(transforms_id, apart_t, grad_t, 0.01);
      apart_t = apply_mean_noise(apart_t, apart_o, max_radius, noise.factor, noise.limit, noise.seed, true,
                                 noise.filter_3d);
      EXPECT_EQ(fused_o.to_vector<float>(), apart_o.to_vector<float>()) << "step " << step;
      EXPECT_EQ(fused_t.to_vector<float>(), apart_t.to_vector<float>()) << "step " << step;
      // Plain vector equality would fail on the NaN planted at index 0, so two NaNs at the same
      // place count as equal here.
      const auto same = [](const Tensor& a, const Tensor& b) {
        const auto x = a.to_vector<float>(), y = b.to_vector<float>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
          if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
        return true;
      };
      EXPECT_TRUE(same(fused_stats.max_refine_weight, apart_stats.max_refine_weight)) << "step " << step;
      EXPECT_TRUE(same(fused_stats.visibility_sum, apart_stats.visibility_sum)) << "step " << step;
      EXPECT_TRUE(same(fused_stats.max_screen_extent, apart_stats.max_screen_extent)) << "step " << step;
      // Comparing the moments as well catches an error that has not yet shown in the parameters
      // but would alter later steps.
      for (const tensor::NodeId id : {transforms_id, opacities_id, sh_id}) {
        const ScaledAdamMoments& f = *fused.record(id)->moments;
        const ScaledAdamMoments& a = *apart.record(id)->moments;
        EXPECT_EQ(f.t, a.t);
        EXPECT_EQ(f.m.to_vector<float>(), a.m.to_vector<float>()) << "step " << step << ", record " << id.value;
        EXPECT_EQ(f.v.to_vector<float>(), a.v.to_vector<float>()) << "step " << step << ", record " << id.value;
      }
    }
  }
}

// Each optimizer here has one record that the fused call does not support. The call must return
// nothing and leave the optimizer untouched, so that the caller can still run the separate steps
// from the same state.
TEST(AdamNoiseTest, LayoutsItDoesNotKnowAreLeftToTheStepsOneByOne) {
  const std::size_t n = 20;
  const Tensor transforms = Tensor::from_data(random_values(10 * n, -1.0f, 1.0f, 1), {n, 10});
  const Tensor opacities = Tensor::from_vector(random_values(n, -1.0f, 1.0f, 2));
  const Tensor max_radius = Tensor::from_vector(random_values(n, 0.0f, 1.0f, 3));
  const MeanNoiseSettings noise{.max_radius = &max_radius, .factor = 0.5f, .limit = 0.1f, .seed = 1};
  const tensor::NodeId t_id = tensor::NodeId::fresh(), o_id = tensor::NodeId::fresh();
  // A per-element second moment is what the dispatch keeps for the transforms; a rate table over
  // the opacities, or over the transforms' elements rather than their columns, is not; nor SH
  // coefficients whose second moment is per element.
  ScaledAdam per_row;
  per_row.set_record(t_id, ScaledAdamState{.reduce_second_moment = true});
  ScaledAdam opacity_table;
  opacity_table.set_record(o_id, ScaledAdamState{.lr_factor = Tensor::from_vector(std::vector<float>(n, 2.0f))});
  ScaledAdam element_table;
  // The factors are all 1 and would not change the rate; it is the [n, 10] shape that must be
  // declined.
  element_table.set_record(t_id, ScaledAdamState{.lr_factor = Tensor::from_data(std::vector<float>(10 * n, 1.0f), {n, 10})});
  const Tensor sh = Tensor::from_data(random_values(n * 12, -1.0f, 1.0f, 4), {n, 4, 3});
  const tensor::NodeId s_id = tensor::NodeId::fresh();
  // The parameters serve as their own gradients here and below, since a declined call never gets
  // to use the values.
  const AdamGroup sh_group{s_id, &sh, &sh, 0.01};
  ScaledAdam sh_per_element;
  sh_per_element.set_record(s_id, ScaledAdamState{});
  for (ScaledAdam* adam : {&per_row, &opacity_table, &element_table, &sh_per_element}) {
    // The SH group is passed only for the last optimizer, so the first three are declined because
    // of their transform or opacity records alone.
    EXPECT_FALSE(adam_step_with_mean_noise(*adam, AdamGroup{t_id, &transforms, &transforms, 0.01},
                                           AdamGroup{o_id, &opacities, &opacities, 0.01},
                                           adam == &sh_per_element ? &sh_group : nullptr, noise));
    // Moments left behind by a declined call would make the separate steps start from a state that
    // is already advanced.
    for (const auto& [id, state] : adam->records()) EXPECT_FALSE(state.moments.has_value()) << "record " << id.value;
  }
}

// The limit is the widest row times the splat count, which must stay within 4,294,967,295. Ten
// floats a splat give 4,294,967,290 for 429,496,729 splats, and one splat more gives
// 4,294,967,300. With 25 coefficients the row is 75 floats: 57,266,230 splats give 4,294,967,250,
// and one more gives 4,294,967,325. Only numbers are passed, so no tensor of that size is created.
TEST(AdamNoiseTest, SplatCountsWhoseRowsPassThirtyTwoBitOffsetsAreLeftToTheStepsOneByOne) {
  struct Case {
    std::size_t n, sh_coeffs;
    bool fits;
  };
  const Case cases[] = {
      {429'496'729, 0, true},  {429'496'730, 0, false},   // ten transform floats a splat
      {429'496'729, 3, true},  {429'496'730, 3, false},   // SH degree 1: nine floats, the transforms decide
      {57'266'230, 25, true},  {57'266'231, 25, false},   // SH degree 4: 75 floats
      {89'478'485, 16, true},  {89'478'486, 16, false},   // SH degree 3: 48 floats
  };
  for (const auto& c : cases) EXPECT_EQ(fused_step_offsets_fit(c.n, c.sh_coeffs), c.fits) << c.n << " x " << c.sh_coeffs;
}

}  // namespace
}  // namespace vrenna::train
