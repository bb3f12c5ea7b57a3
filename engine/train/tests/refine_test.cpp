/*
 * Checks how training changes the set of splats: the split arithmetic, the prune masks, the
 * statistics gathered between passes, and the whole refine pass that combines them. Most inputs
 * are tiny hand-made sets whose expected results can be worked out on paper. Tests of the full
 * pass follow a fixed order: create a trainer, let ensure_optimizer set up the optimizer, fill
 * refine_stats, then call refine_splats, which uses up the statistics. Splits and refine passes
 * must carry the optimizer records along with the parameters, so moment rows are compared with
 * splat counts. Broken preconditions are covered by death tests.
 */
#include "engine/train/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/dataset/log.h"
#include "engine/tensor/ops.h"
#include "engine/train/split.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Inverse of the sigmoid, turning an opacity into the raw value that splats store. It needs p
// strictly between 0 and 1; 0.5 gives 0.
float logit(float p) { return std::log(p / (1 - p)); }

// Splats with identity rotations, K = 1, from per-splat means, log-scales and raw opacities.
render::Splats make_splats(const std::vector<float>& means, const std::vector<float>& log_scales,
                           const std::vector<float>& raw) {
  // The raw opacities set the splat count, so means and log_scales must hold three values per
  // entry of raw.
  const std::size_t n = raw.size();
  std::vector<float> rot(n * 4, 0.0f);
  // Quaternions store the scalar part first, so a leading 1 followed by zeros is the identity.
  for (std::size_t i = 0; i < n; ++i) rot[i * 4] = 1.0f;
  std::vector<float> sh(n * 3);
  // Distinct values make rows recognisable after a reorder: row 0 starts at 0, row 1 at 0.3.
  for (std::size_t i = 0; i < sh.size(); ++i) sh[i] = 0.1f * float(i);
  return render::Splats::from_host_data(means, rot, log_scales, sh, raw, render::SplatRenderMode::Default);
}

// The scales are 2, 1 and 1. The long axis shrinks by 1/sqrt 2; a short axis takes only (1/2)^2 =
// 0.25 of that reduction, giving 1 - 0.25 x 0.29289 = 0.92678.
TEST(SplitTest, WorkedExampleScaleFactors) {
  const std::vector<float> ls{std::log(2.0f), 0.0f, 0.0f};
  const std::vector<float> ext{0.0f};
  auto f = split_scale_factors(ls, ext, SplitSettings{.split_at_screen_size = 0.0f});
  EXPECT_NEAR(f[0], 0.70711f, 1e-5);
  EXPECT_NEAR(f[1], 0.92678f, 1e-5);
  EXPECT_NEAR(f[2], 0.92678f, 1e-5);
  // A splat seen at 2x the split size shrinks its long axis to a quarter.
  const std::vector<float> big{1.0f};
  auto g = split_scale_factors(ls, big, SplitSettings{.split_at_screen_size = 0.25f});
  EXPECT_NEAR(g[0], 0.25f, 1e-6);
  // Structure-aware splits shape the weights: small axes barely shrink.
  auto h = split_scale_factors(ls, ext, SplitSettings{.split_at_screen_size = 0.0f, .structure_aware_refine = true});
  // The weight is 0.25 squared here, 0.0625, so the short axis keeps about 0.98169 of its length.
  EXPECT_NEAR(h[1], 1.0f - 0.0625f * (1.0f - 0.70710677f), 1e-6);
}

TEST(SplitTest, SplitsAlongTheLongestAxisAndKeepsMomentsInStep) {
  auto splats = make_splats({0, 0, 0, 5, 5, 5}, {std::log(2.0f), 0, 0, 0, 0, 0}, {logit(0.5f), logit(0.3f)});
  // Rates of 0: one update gives every parameter moments without moving it.
  TrainConfig still;
  still.lr_rotation = still.lr_scale = still.lr_opac = still.lr_coeffs_dc = 0.0;
  SplatTrainer trainer = *SplatTrainer::create(still, gpu::Device::shared(), SceneBounds{});
  // The optimizer has to exist before optimizer_step can give the parameters moments.
  trainer.ensure_optimizer(splats);
  tensor::Gradients grads;
  // A transform row has 10 values: mean at 0 to 2, rotation at 3 to 6, log-scales at 7 to 9. The
  // indices into t below rely on this layout.
  grads.accumulate(splats.transforms.id(), Tensor::ones({2, 10}));
  grads.accumulate(splats.sh_coeffs.id(), Tensor::ones({2, 1, 3}));
  grads.accumulate(splats.raw_opacities.id(), Tensor::ones({2}));
  trainer.optimizer_step(splats, grads, 0.0);
  OptimizerRecord record = trainer.optimizer()->records();
  // Taken before the split, because the records are keyed by parameter id and the split must keep
  // those ids.
  const auto ids = std::array{splats.transforms.id(), splats.sh_coeffs.id(), splats.raw_opacities.id()};

  const SplitSettings settings{.split_at_screen_size = 0.0f, .opac_decay = 0.0f, .total_train_iters = 100};
  // Only splat 0 is split. The result keeps the two old rows in place and appends the twin as row
  // 2.
  auto [out, adam] = split_splats(settings, record, splats, {0}, Tensor::zeros({2}), 10);
  ASSERT_EQ(out.num_splats(), 3u);
  EXPECT_EQ(out.transforms.id(), ids[0]);
  const auto t = out.transforms.value().to_vector<float>();
  // Parent (row 0) and twin (row 2) sit at -o and +o along x, o = 2 sqrt(1 - 0.5) = sqrt 2.
  EXPECT_NEAR(t[0], -std::sqrt(2.0f), 1e-5);
  EXPECT_NEAR(t[20], std::sqrt(2.0f), 1e-5);
  // An axis of scale s with factor f moves by s sqrt(1 - f^2), here about 0.376 for a scale of 1.
  EXPECT_NEAR(t[1], -std::sqrt(1.0f - 0.92678f * 0.92678f), 1e-4);  // small axes move a little too
  EXPECT_NEAR(t[7], std::log(2.0f * 0.70710677f), 1e-5);
  EXPECT_NEAR(t[27], t[7], 1e-6);
  EXPECT_NEAR(t[28], std::log(0.92678f), 1e-5);
  EXPECT_FLOAT_EQ(t[10], 5.0f);  // the other splat is untouched
  const auto o = out.raw_opacities.value().to_vector<float>();
  // The split raises the transparency to the power of the long axis factor: 0.5^0.7071 is about
  // 0.613, leaving an opacity near 0.387 for both halves.
  const float expected = logit(1.0f - std::pow(0.5f, 0.70710677f));
  EXPECT_NEAR(o[0], expected, 1e-5);
  EXPECT_NEAR(o[2], expected, 1e-5);
  EXPECT_NEAR(o[1], logit(0.3f), 1e-5);
  const auto sh = out.sh_coeffs.value().to_vector<float>();
  // Row 2 starts at index 6, so the twin has the parent's colour.
  EXPECT_FLOAT_EQ(sh[6], sh[0]);

  for (auto id : ids) {
    const auto& mom = *adam.records().at(id).moments;
    EXPECT_EQ(mom.m.dim(0), 3u);
    EXPECT_EQ(mom.v.dim(0), 3u);
    // Resetting the rows of a split leaves the step count alone, since it is shared by the whole
    // parameter.
    EXPECT_EQ(mom.t, 1);
    const auto m = mom.m.to_vector<float>();
    // The width depends on the parameter: 10 for transforms, 3 for colour coefficients, 1 for
    // opacities.
    const std::size_t row = m.size() / 3;
    for (std::size_t j = 0; j < row; ++j) {
      EXPECT_EQ(m[j], 0.0f);            // the split parent is reset
      EXPECT_NE(m[row + j], 0.0f);      // the untouched splat keeps its moment
      EXPECT_EQ(m[2 * row + j], 0.0f);  // the twin starts at zero
    }
  }
  // The second moment of the coefficients holds one value per splat while the first holds three,
  // so row edits cannot assume that m and v have the same shape.
  EXPECT_EQ(adam.records().at(ids[1]).moments->v.shape(), tensor::Shape({3, 1, 1}));
}

// In f32 the sigmoid of 40 rounds to 1, and a plain logit of that would be infinite. A decay of 0
// must also leave a raw value of 0 where it is, while 0.25 takes opacity 0.5 to 0.25.
TEST(SplitTest, OpacityDecayStaysFiniteNearOne) {
  const auto raw = Tensor::from_vector(std::vector<float>{40.0f, 0.0f, -40.0f});
  const auto out = decay_raw_opacities(raw, 0.0f).to_vector<float>();
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(out[1], 0.0f, 1e-6);
  EXPECT_NEAR(decay_raw_opacities(raw, 0.25f).to_vector<float>()[1], logit(0.25f), 1e-5);
}

TEST(SplitTest, QuaternionRotatesVectors) {
  // Cosine and sine of 45 degrees are both sqrt 0.5; a quaternion holds the half angle, so this
  // makes a 90 degree turn.
  const float h = std::sqrt(0.5f);
  const auto q = Tensor::from_data(std::vector<float>{1, 0, 0, 0, h, 0, 0, h}, {2, 4});
  const auto u = Tensor::from_data(std::vector<float>{1, 2, 3, 1, 0, 0}, {2, 3});
  const auto r = quaternion_vec_multiply(q, u).to_vector<float>();
  EXPECT_NEAR(r[0], 1, 1e-6);
  EXPECT_NEAR(r[1], 2, 1e-6);
  EXPECT_NEAR(r[2], 3, 1e-6);
  // 90 degrees about z turns x into y.
  EXPECT_NEAR(r[3], 0, 1e-6);
  EXPECT_NEAR(r[4], 1, 1e-6);
  EXPECT_NEAR(r[5], 0, 1e-6);
}

TEST(RefineMasksTest, ExactBoundaries) {
  // Scene half extent 0.01 -> b = 100 x 0.01 = 1 in f32.
  SceneBounds bounds{.center = {0, 0, 0}, .extent = {0.01f, 0.005f, 0.005f}};
  // The boundary cases below need the limit to be exactly 1 after f32 rounding.
  ASSERT_EQ(100.0f * 0.01f, 1.0f);
  // Splat 0 sits on the alpha limit and is kept, while 0.0039 falls below it and is marked.
  const float at_alpha = 0.003921569f;
  // Splat 2 has a scale of exactly 1 and splat 4 a mean at -1, both on the limit and kept. Splats
  // 3 and 5 exceed it at 1.01. The NaN mean of splat 6 shows up in the non-finite mask alone.
  auto splats = make_splats({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1.01f, kNan, 0, 0},
                            {-1, -1, -1, -1, -1, -1, 0, -1, -1, std::log(1.01f), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                            {logit(at_alpha), logit(0.0039f), 0, 0, 0, 0, 0});
  auto m = prune_masks(splats, bounds);
  EXPECT_EQ(m.alpha.to_bools(), (std::vector<bool>{false, true, false, false, false, false, false}));
  EXPECT_EQ(m.scale.to_bools(), (std::vector<bool>{false, false, false, true, false, false, false}));
  EXPECT_EQ(m.bounds.to_bools(), (std::vector<bool>{false, false, false, false, false, true, false}));
  EXPECT_EQ(m.non_finite.to_bools(), (std::vector<bool>{false, false, false, false, false, false, true}));
}

TEST(RefineStatsTest, GatherKeepsMaximaAndSums) {
  auto acc = RefineAccumulator::zeros(4, gpu::Device::shared());
  acc.gather(Tensor::from_vector(std::vector<float>{-1, 0.5f, 2, kNan}), Tensor::from_vector(std::vector<float>{0, 1, 1, 1}),
             Tensor::from_vector(std::vector<float>{0.3f, 0.1f, 0.9f, 0.2f}));
  acc.gather(Tensor::from_vector(std::vector<float>{-2, kNan, 1, 3}), Tensor::from_vector(std::vector<float>{0, 1, 0, 1}),
             Tensor::from_vector(std::vector<float>{0.1f, 0.6f, 0.2f, 0.2f}));
  // The maxima start at 0, so negative weights leave 0 behind, and a NaN is ignored whether it
  // comes before or after a finite value.
  EXPECT_EQ(acc.max_refine_weight.to_vector<float>(), (std::vector<float>{0, 0.5f, 2, 3}));
  EXPECT_EQ(acc.visibility_sum.to_vector<float>(), (std::vector<float>{0, 2, 1, 2}));
  EXPECT_EQ(acc.max_screen_extent.to_vector<float>(), (std::vector<float>{0.3f, 0.6f, 0.9f, 0.2f}));
  EXPECT_EQ(acc.seen_mask().to_bools(), (std::vector<bool>{false, true, true, true}));
  // The comparison is strict: splat 1 holds exactly 0.5 and does not count.
  EXPECT_EQ(acc.above_growth_threshold(0.5f).to_bools(), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(acc.oversized(0.25f).to_bools(), (std::vector<bool>{false, true, true, false}));  // 0 unseen
  auto kept = acc.keep_rows(Tensor::from_vector(std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(kept.visibility_sum.to_vector<float>(), (std::vector<float>{2, 2}));
}

TEST(RefineTest, AccumulateNeedsTheRefineWeightGradient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the device's threads do not survive a plain fork
  auto splats = make_splats({0, 0, 0}, {0, 0, 0}, {0});
  SplatTrainer trainer = *SplatTrainer::create(TrainConfig{}, gpu::Device::shared(), SceneBounds{});
  // The weight is tracked, but the gradient set passed below is empty, so looking up its gradient
  // must abort rather than gather zeros.
  const Tensor w = tensor::track(Tensor::zeros({1}));
  EXPECT_DEATH(trainer.accumulate_refine_stats(splats, tensor::Gradients{}, w, Tensor::ones({1}), Tensor::ones({1})),
               "XY gradients need to be calculated.");
}

TEST(RefineTest, PassPrunesReplacesGrowsAndReports) {
  // Six splats in a small scene: splat 0 is faint (pruned), splat 1 has a NaN mean (pruned,
  // non-finite), splat 2 was never seen, splats 3-5 are seen with rising refine weights.
  TrainConfig cfg;
  cfg.total_train_iters = 1000;
  cfg.growth_grad_threshold = 0.5f;
  // Asks for all the candidates above the threshold, so the requested count equals the candidate
  // count.
  cfg.growth_select_fraction = 1.0f;
  cfg.split_at_screen_size = 0.0f;
  cfg.profile_density_counts = true;
  auto splats = make_splats({0, 0, 0, kNan, 0, 0, 0.1f, 0, 0, 0.2f, 0, 0, 0.3f, 0, 0, 0.4f, 0, 0},
                            std::vector<float>(18, std::log(0.01f)), {logit(0.001f), 0, 0, 0, 0, 0});
  SplatTrainer trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{.extent = {1, 1, 1}});
  // Seeds the random draw that picks which splats are split as replacements.
  trainer.set_sampling_random(seeded_random(1));
  trainer.ensure_optimizer(splats);
  tensor::Gradients grads;
  // A real update gives the records moments, so the pass has rows to prune and append.
  grads.accumulate(splats.transforms.id(), Tensor::ones({6, 10}));
  grads.accumulate(splats.sh_coeffs.id(), Tensor::ones({6, 1, 3}));
  grads.accumulate(splats.raw_opacities.id(), Tensor::ones({6}));
  trainer.optimizer_step(splats, grads, 0.0);
  trainer.refine_stats() = RefineAccumulator::zeros(6, gpu::Device::shared());
  // The weight of 9 on splats 0 to 2 would pass the growth threshold, but the first two are pruned
  // and the third has visibility 0. Splat 3 is seen yet stays below 0.5, which leaves splats 4 and
  // 5.
  trainer.refine_stats()->gather(Tensor::from_vector(std::vector<float>{9, 9, 9, 0.1f, 1, 2}),
                                 Tensor::from_vector(std::vector<float>{1, 1, 0, 1, 1, 1}),
                                 Tensor::from_vector(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}));
  trainer.training_cameras().push_back({{0, 0, -2}, 100.0f});

  dataset::LogCapture log;
  auto [out, stats] = refine_splats(trainer, splats, 100);
  EXPECT_EQ(stats.start_splats, 6u);
  EXPECT_EQ(stats.num_pruned, 2u);
  EXPECT_EQ(stats.num_pruned_non_finite, 1u);
  EXPECT_EQ(stats.prune_non_finite_candidates, 1u);
  EXPECT_EQ(stats.prune_alpha_candidates, 1u);
  EXPECT_EQ(stats.prune_total_candidates, 2u);
  // Replacement draws 2 among the seen splats 3-5 (the unseen one has weight 0).
  EXPECT_EQ(stats.replacement_selected, 2u);
  // Growth: splats 4 and 5 are above 0.5; 2 requested, minus 2 pruned leaves none.
  EXPECT_EQ(stats.high_grad_candidates, 2u);
  EXPECT_EQ(stats.high_grad_requested, 2u);
  EXPECT_EQ(stats.high_grad_after_prune, 0u);
  EXPECT_EQ(stats.num_split_high_grad, 0u);
  // Both additions come from replacement, so the total is 6 - 2 + 2 = 6.
  EXPECT_EQ(stats.num_added, 2u);
  EXPECT_EQ(stats.total_splats, 6u);
  // Compared as a whole, so the cap and screen-split flags must be unset as well.
  EXPECT_EQ(stats.flags, refine_flags::kDetailedCountsAvailable | refine_flags::kGrowthActive);
  EXPECT_EQ(out.num_splats(), 6u);
  ASSERT_TRUE(out.filter_3d.has_value());  // progress 0.1 < 0.9 with a camera
  // The pass consumes the statistics, so they have to be set up again before another pass.
  EXPECT_FALSE(trainer.refine_stats().has_value());
  ASSERT_TRUE(trainer.optimizer().has_value());
  EXPECT_EQ(trainer.optimizer()->records().at(out.transforms.id()).moments->m.dim(0), 6u);
  for (float v : out.transforms.value().to_vector<float>()) EXPECT_TRUE(std::isfinite(v));
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.message.rfind("screen_size iter=100 n=6", 0) == 0;
  EXPECT_TRUE(logged);
}

// Both splats show an extent of 0.5 against a split size of 0.05, but the set already holds the
// maximum of 2, so the budget for splitting them is 0.
TEST(RefineTest, CapSaturatesAndEverythingPrunedIsKept) {
  TrainConfig cfg;
  cfg.total_train_iters = 1000;
  cfg.max_splats = 2;
  cfg.growth_stop_iter = 900;
  cfg.split_at_screen_size = 0.05f;
  auto splats = make_splats({0, 0, 0, 0.1f, 0, 0}, std::vector<float>(6, std::log(0.01f)), {0, 0});
  SplatTrainer trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{.extent = {1, 1, 1}});
  trainer.ensure_optimizer(splats);
  trainer.refine_stats() = RefineAccumulator::zeros(2, gpu::Device::shared());
  trainer.refine_stats()->gather(Tensor::from_vector(std::vector<float>{1, 1}), Tensor::ones({2}),
                                 Tensor::from_vector(std::vector<float>{0.5f, 0.5f}));
  auto [out, stats] = refine_splats(trainer, splats, 950);
  EXPECT_EQ(stats.oversized_candidates, 2u);
  EXPECT_EQ(stats.oversized_budget, 0u);
  EXPECT_EQ(stats.num_added, 0u);
  EXPECT_TRUE(stats.has_flag(refine_flags::kMaxSplatsSaturated));
  EXPECT_TRUE(stats.has_flag(refine_flags::kScreenSplitEnabled));
  EXPECT_FALSE(stats.has_flag(refine_flags::kGrowthActive));  // 950 >= growth stop
  EXPECT_FALSE(out.filter_3d.has_value());                     // progress 0.95

  // Every splat faint: a warning, nothing removed.
  auto faint = make_splats({0, 0, 0, 1, 0, 0}, std::vector<float>(6, 0.0f), {-20, -20});
  // The first pass used up the statistics, and without new ones this call would abort.
  trainer.refine_stats() = RefineAccumulator::zeros(2, gpu::Device::shared());
  dataset::LogCapture log;
  auto [kept, s2] = refine_splats(trainer, faint, 10);
  EXPECT_EQ(kept.num_splats(), 2u);
  EXPECT_EQ(s2.num_pruned, 0u);
  EXPECT_EQ(log.messages(dataset::LogLevel::Warn), (std::vector<std::string>{"Trying to create empty splat!"}));
}

TEST(RefineTest, RefineWithoutOptimizerOrStatsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto splats = make_splats({0, 0, 0}, {0, 0, 0}, {0});
  SplatTrainer trainer = *SplatTrainer::create(TrainConfig{}, gpu::Device::shared(), SceneBounds{});
  // Neither precondition is met here, and the message shows that the statistics are checked first.
  // The death runs in a child process, so the trainer can still be used below.
  EXPECT_DEATH(refine_splats(trainer, splats, 1), "Can only refine if refine stats are initialized");
  trainer.refine_stats() = RefineAccumulator::zeros(1, gpu::Device::shared());
  EXPECT_DEATH(refine_splats(trainer, splats, 1), "Can only refine after optimizer is initialized");
}

TEST(RefineTest, StructureBudgetAndFilter) {
  // The budget is a twentieth of the count, up to 4096: 100 gives 5, and a million would give
  // 50000 without the cap. Small sets get nothing, as 31 yields 0 although 31 / 20 is 1.
  EXPECT_EQ(structure_prune_budget(31), 0u);
  EXPECT_EQ(structure_prune_budget(100), 5u);
  EXPECT_EQ(structure_prune_budget(1000000), 4096u);
  const std::vector<float> a{0.01f, 0.01f, 0.5f}, w{0.0f, 0.0f, 0.0f}, s{1, 1, 1}, x{0, 0, 0};
  std::vector<float> a40(40, 0.01f), w40(40, 0.0f), s40(40, 1.0f), x40(40, 0.0f);
  auto sel = structure_prune_selection(a40, w40, s40, x40, 0.1f);
  EXPECT_EQ(sel.candidates, 40u);
  ASSERT_EQ(sel.selected.size(), 2u);  // min(32, 40 / 20) = 2, equal scores by index
  EXPECT_EQ(sel.selected, (std::vector<std::uint32_t>{0, 1}));

  const auto means = Tensor::from_data(std::vector<float>{0, 0, 1, 0, 0, 4}, {2, 3});
  // The second camera has 0 as its divisor and must be skipped, even though it is the nearer one
  // to the second splat.
  std::vector<TrainingCameraRecord> cams{{{0, 0, 0}, 10.0f}, {{0, 0, 5}, 0.0f}};
  auto f = compute_3d_filter(means, cams, 0.1f)->to_vector<float>();
  // The filter is the distance over the camera's second value, times sqrt 0.1: 1 / 10 for the
  // first splat and 4 / 10 for the second.
  EXPECT_NEAR(f[0], 0.1f * std::sqrt(0.1f), 1e-6);
  EXPECT_NEAR(f[1], 0.4f * std::sqrt(0.1f), 1e-6);
  // With no cameras there is no distance to work from, so the result is empty rather than a zero
  // filter.
  EXPECT_FALSE(compute_3d_filter(means, {}, 0.1f).has_value());
}

}  // namespace
}  // namespace vrenna::train
