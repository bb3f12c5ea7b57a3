/*
 * Runs the training step from its parts up to a short complete run. The first tests call
 * apply_mean_noise directly and check its statistics, its independence from the splat count and
 * its handling of the 3D filter. Later ones go through SplatTrainer: refused configurations,
 * learning rates, phase timings, a 300-step run with refinement, and the choice of the fused GPU
 * dispatch. Generators are seeded explicitly, so a failure can be repeated; target_photo supplies
 * the image the trainer is asked to reproduce.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/environment.h"
#include "engine/render-bwd/render_bwd.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "engine/train/refine.h"
#include "engine/train/splat_init.h"
#include "engine/train/tests/step_fixture.h"
#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;

using testing::front_camera;

// A small coloured target scene rendered to a packed photo.
std::shared_ptr<dataset::PackedImage> target_photo(std::uint32_t size) {
  // The fixed seed makes each call build the same scene, whatever the photo size.
  const auto rng = seeded_random(77);
  splat_files::SplatData d;
  std::vector<float> sh, opac, scales;
  for (int i = 0; i < 24; ++i) {
    d.means.insert(d.means.end(), {uniform_range(rng, -0.8f, 0.8f), uniform_range(rng, -0.8f, 0.8f),
                                   uniform_range(rng, 2.5f, 3.5f)});
    for (int c = 0; c < 3; ++c) sh.push_back(uniform_range(rng, -1.5f, 1.5f));
    // Opacity is stored before the sigmoid: 2.0 means about 0.88.
    opac.push_back(2.0f);
    // Scales are stored as logarithms, and using one value for three axes makes round splats.
    const float s = std::log(uniform_range(rng, 0.08f, 0.25f));
    scales.insert(scales.end(), {s, s, s});
  }
  d.sh_coeffs = sh;
  d.raw_opacities = opac;
  d.log_scales = scales;
  const auto splats = splat_init::splats_from_points(d, render::SplatRenderMode::Default);
  // The render serves only as target pixels, so no autodiff graph is recorded for it.
  tensor::NoGradGuard no_grad;
  const auto out = render_bwd::render_splats(splats, front_camera(), {size, size}, {0, 0, 0});
  const auto img = out.img.to_vector<float>();
  auto photo = std::make_shared<dataset::PackedImage>();
  photo->width = photo->height = size;
  for (std::size_t p = 0; p < std::size_t{size} * size; ++p) {
    // A pixel is one word with red in the lowest byte and alpha, fixed at 255, in the highest. A
    // channel of 0.5 becomes 0.5 * 255 + 0.5 = 128; the clamp keeps a value above 1 from spilling
    // into the next channel's byte.
    std::uint32_t word = 255u << 24;
    for (int c = 0; c < 3; ++c) {
      const auto byte = static_cast<std::uint32_t>(std::clamp(img[p * 4 + c], 0.0f, 1.0f) * 255.0f + 0.5f);
      word |= byte << (8 * c);
    }
    photo->data.push_back(word);
  }
  return photo;
}

TEST(TrainStepTest, MeanNoiseMovesFaintSplatsByNormalSamples) {
  // Rows alternate: a faint splat (opacity 0) with extent 1, and an opaque one (opacity 1) that
  // must not move. The faint rows' moves over `factor` are standard normal samples.
  const std::size_t n = 20000;
  std::vector<float> rows(n * 10), opac(n), radius(n, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Columns hold different values, so noise written to the wrong column would be seen.
    for (std::size_t c = 0; c < 10; ++c) rows[i * 10 + c] = static_cast<float>(c) + 0.5f;
    opac[i] = i % 2 == 0 ? 0.0f : 1.0f;
  }
  const Tensor t = Tensor::from_data(rows, {n, 10});
  const Tensor o = Tensor::from_vector(opac), r = Tensor::from_vector(radius);
  const float factor = 0.01f;
  const auto moved = apply_mean_noise(t, o, r, factor, 1.0f, 42).to_vector<float>();
  double sum = 0, sum_sq = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 10; ++c) {
      const float got = moved[i * 10 + c];
      // Noise belongs to columns 0 to 2, the means. Rotation and scale columns, and whole opaque
      // rows, must come back bit for bit.
      if (c >= 3 || i % 2 == 1) {
        ASSERT_EQ(got, rows[i * 10 + c]) << "row " << i << " column " << c;
        continue;
      }
      ASSERT_TRUE(std::isfinite(got));
      // Dividing by the factor recovers the normal sample. The limit of 1.0 is 100 standard
      // deviations at factor 0.01, so clamping doesn't distort the variance.
      const double z = (static_cast<double>(got) - rows[i * 10 + c]) / factor;
      sum += z;
      sum_sq += z * z;
      ++count;
    }
  }
  const double mean = sum / static_cast<double>(count);
  const double var = sum_sq / static_cast<double>(count) - mean * mean;
  // There are 10000 faint rows with 3 components, so 30000 samples. The standard error is about
  // 0.006 for the mean and 0.008 for the variance, which leaves these tolerances five or six
  // errors wide.
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var, 1.0, 0.05);

  // Opacities before the sigmoid give the same moves (sigmoid(-30) rounds 1 - o to 1 in f32).
  std::vector<float> raw(n);
  // sigmoid(30) rounds to exactly 1 in f32, so the opaque rows still don't move.
  for (std::size_t i = 0; i < n; ++i) raw[i] = i % 2 == 0 ? -30.0f : 30.0f;
  EXPECT_EQ(apply_mean_noise(t, Tensor::from_vector(raw), r, factor, 1.0f, 42, true).to_vector<float>(), moved);

  // One seed repeats the samples, another draws new ones; a tight limit clamps every move.
  EXPECT_EQ(apply_mean_noise(t, o, r, factor, 1.0f, 42).to_vector<float>(), moved);
  EXPECT_NE(apply_mean_noise(t, o, r, factor, 1.0f, 43).to_vector<float>(), moved);
  // At factor 100 a sample would have to be smaller than 0.0025 to stay under the limit of 0.25,
  // so nearly every component reaches the clamp. The small slack covers rounding when the move is
  // added to the mean.
  const auto clamped = apply_mean_noise(t, o, r, 100.0f, 0.25f, 42).to_vector<float>();
  for (std::size_t i = 0; i < n; i += 2) {
    for (std::size_t c = 0; c < 3; ++c) ASSERT_LE(std::abs(clamped[i * 10 + c] - rows[i * 10 + c]), 0.25f + 1e-6f);
  }
}

TEST(TrainStepTest, MeanNoiseMovesEachSplatAlikeWhateverTheSplatCount) {
  // The kernel takes splats sixteen at a time: counts that leave the last group part full move
  // each splat exactly as a longer run does (its noise depends on its index and the seed only).
  const std::size_t n = 64;
  // The patterns have different periods, so the rows mix many opacities with zero and nonzero
  // filters and radii.
  std::vector<float> rows(n * 10), raw(n), filter(n), radius(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 10; ++c) rows[i * 10 + c] = static_cast<float>((i * 3 + c) % 13) * 0.1f - 0.4f;
    raw[i] = -5.0f + static_cast<float>(i % 9);
    filter[i] = static_cast<float>(i % 3) * 0.05f;
    radius[i] = i % 5 == 0 ? 0.0f : 1.0f + static_cast<float>(i % 4);
  }
  // Copies the leading values; count is in floats, so the ten-column rows need count * 10.
  const auto prefix = [](const std::vector<float>& v, std::size_t count, tensor::Shape shape) {
    return Tensor::from_data(std::vector<float>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count)), shape);
  };
  for (const bool with_filter : {false, true}) {
    const Tensor f = Tensor::from_vector(filter);
    const auto whole = apply_mean_noise(Tensor::from_data(rows, {n, 10}), Tensor::from_vector(raw),
                                        Tensor::from_vector(radius), 0.05f, 1.0f, 9, true, with_filter ? &f : nullptr)
                           .to_vector<float>();
    ASSERT_NE(whole, rows);  // faint splats moved
    // One splat, one short of a group of sixteen, one past it, and two full groups with five left
    // over.
    for (const std::size_t count : {1u, 15u, 17u, 37u}) {
      const Tensor part_filter = prefix(filter, count, {count});
      const auto part = apply_mean_noise(prefix(rows, count * 10, {count, 10}), prefix(raw, count, {count}),
                                         prefix(radius, count, {count}), 0.05f, 1.0f, 9, true,
                                         with_filter ? &part_filter : nullptr)
                            .to_vector<float>();
      // Exact equality is intended: a splat's result may not depend on how full its group is.
      EXPECT_EQ(part, std::vector<float>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count * 10)))
          << count << " splats, filter " << with_filter;
    }
  }
}

TEST(TrainStepTest, MeanNoiseFoldsTheThreeDFilterLikeTheSplatSet) {
  // Faint splats of varied scales and filters: the moves depend steeply on the filtered opacity,
  // so folding the filter in the kernel must match the splat set's own filter.
  const std::size_t n = 4096;
  std::vector<float> rows(n * 10, 0.0f), raw(n), filter(n), radius(n, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) rows[i * 10 + c] = static_cast<float>((i * 7 + c * 3) % 11) * 0.1f;
    // Columns 3 to 6 are the rotation, here a unit quaternion, and columns 7 to 9 are log scales
    // from -3.0 to 0.2.
    rows[i * 10 + 3] = 1.0f;
    for (std::size_t c = 7; c < 10; ++c) rows[i * 10 + c] = -3.0f + static_cast<float>((i * 13 + c) % 17) * 0.2f;
    raw[i] = -6.0f + static_cast<float>(i % 23) * 0.25f;
    filter[i] = static_cast<float>(i % 5) * 0.05f;  // includes splats without any filter
  }
  const Tensor t = Tensor::from_data(rows, {n, 10});
  const Tensor raw_t = Tensor::from_vector(raw), f = Tensor::from_vector(filter), r = Tensor::from_vector(radius);
  // The filter returns a pair; its second part is the filtered opacity before the sigmoid.
  // Applying the sigmoid here gives the reference path what the kernel computes for itself in the
  // other.
  const Tensor filtered = tensor::sigmoid(render::Splats::apply_3d_filter(t, raw_t, f).second);
  // Both paths get the unfiltered transforms, so a difference can come only from the opacity.
  const auto expected = apply_mean_noise(t, filtered, r, 0.01f, 1.0f, 7).to_vector<float>();
  const auto got = apply_mean_noise(t, raw_t, r, 0.01f, 1.0f, 7, true, &f).to_vector<float>();
  ASSERT_EQ(got.size(), expected.size());
  std::size_t moved = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The two paths compute the filtered opacity separately and may round differently, hence a
    // tolerance instead of equality.
    ASSERT_NEAR(got[i], expected[i], 1e-6f) << "element " << i;
    moved += got[i] != rows[i];
  }
  // At most 3 * 4096 components can move. Requiring more than 4096 keeps the comparison above from
  // passing on two results that both stood still.
  EXPECT_GT(moved, n);  // most faint splats moved in all three components
  // Without the filter folded in, the moves differ.
  EXPECT_NE(apply_mean_noise(t, raw_t, r, 0.01f, 1.0f, 7, true).to_vector<float>(), expected);
}

TEST(TrainStepTest, TrainerRefusesWhatItCannotDo) {
  struct Case {
    TrainConfig config;
    std::string_view error_start;
  };
  // Each case changes one setting and leaves the rest at their defaults.
  std::vector<Case> cases(3);
  cases[0].config.lr_mean = 0.0;
  cases[0].error_start = "Mean lr schedule must be valid. Initial learning rate";
  // The start rate stays at its default of 2e-5, so an end rate of 1e-3 would need a gamma above
  // 1, a rate that grows.
  cases[1].config.lr_mean_end = 1e-3;
  cases[1].error_start = "Mean lr schedule must be valid. Gamma";
  cases[2].config.lpips_loss_weight = 0.1f;
  cases[2].error_start = "The perceptual (LPIPS) loss is not available";
  // A build configured with perceptual loss weights accepts the option.
  if (lpips::weights_embedded()) cases.erase(cases.begin() + 2);
  for (const auto& c : cases) {
    auto t = SplatTrainer::create(c.config, gpu::Device::shared(), SceneBounds{});
    ASSERT_FALSE(t);
    // rfind from position 0 tests for a prefix, so the detail that follows the message is left
    // free.
    EXPECT_EQ(t.error().rfind(c.error_start, 0), 0u) << t.error();
  }
}

TEST(TrainStepTest, BackgroundNoiseStaysInRange) {
  auto trainer = *SplatTrainer::create(TrainConfig{}, gpu::Device::shared(), SceneBounds{});
  trainer.set_noise_random(seeded_random(4));
  // With strength 0 the base colour is just clamped to [0, 1], channel by channel.
  EXPECT_EQ(trainer.sample_background({2.0f, -1.0f, 0.25f}, 0.0f), (std::array<float, 3>{1.0f, 0.0f, 0.25f}));
  for (int i = 0; i < 100; ++i) {
    // The offset lies in [-0.1, 0.1). Red therefore stays in [0.4, 0.6), while blue, based at 0,
    // has its negative half clamped to 0.
    const auto b = trainer.sample_background({0.5f, 0.5f, 0.0f}, 0.1f);
    EXPECT_GE(b[0], 0.4f);
    EXPECT_LT(b[0], 0.6f);
    EXPECT_GE(b[2], 0.0f);
    EXPECT_LE(b[2], 0.1f);
  }
}

TEST(TrainStepTest, FirstStepUsesTheStartRateTimesSceneScale) {
  TrainConfig cfg;
  // The largest half-width is 1.5, so the scene scale is 3.0, the factor in the rates below.
  auto trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{.extent = {1.5f, 0.5f, 0.2f}});
  set_gpu_timestamp_profiling(trainer, true);
  trainer.set_noise_random(seeded_random(2));
  splat_files::SplatData d;
  d.means = {0, 0, 3, 0.2f, 0, 3, 0, 0.2f, 3};
  auto splats = splat_init::splats_from_points(d, render::SplatRenderMode::Default);
  dataset::SceneBatch batch{.image = target_photo(32), .camera = front_camera()};
  auto [s1, st1] = trainer.step(batch, splats);
  set_gpu_timestamp_profiling(trainer, false);
  EXPECT_NEAR(st1.lr_means, 2e-5 * 3.0, 1e-12);
  int train_phases = 0;
  // The renderer's own timings share this list, so the trainer's phases are told apart by prefix.
  for (const auto& [name, _] : st1.phase_timings) train_phases += name.rfind("train.", 0) == 0;
  // Setup, forward render, loss, backward, housekeeping, optimizer setup, optimizer step and
  // noise. The two photometric phases are absent because that option is off.
  EXPECT_EQ(train_phases, 8);
  auto [s2, st2] = trainer.step(batch, s1);
  // The schedule decays between steps: the first uses the start rate itself, the second that rate
  // times gamma.
  EXPECT_NEAR(st2.lr_means, 2e-5 * 3.0 * trainer.mean_lr_schedule().gamma(), 1e-12);
  EXPECT_TRUE(st2.phase_timings.empty());
  EXPECT_TRUE(std::isfinite(st2.loss.item()));
  // The statistics are held per splat, and this scene has three.
  EXPECT_EQ(trainer.refine_stats()->visibility_sum.dim(0), 3u);
}

TEST(TrainStepTest, ThreeHundredStepsWithRefinementHalveTheLoss) {
  const std::uint32_t size = 64;
  const auto photo = target_photo(size);
  TrainConfig cfg;
  cfg.total_train_iters = 300;
  cfg.refine_every = 100;
  cfg.lr_mean = 2e-3;
  cfg.lr_mean_end = 2e-4;
  cfg.growth_grad_threshold = 0.0002f;
  // A fixed background leaves the first and last losses comparable, with no share of random colour
  // in either.
  cfg.background_noise_strength = 0.0f;

  // Initial points spread over the view, grey.
  auto splats = testing::scattered_splats(5, 200);
  auto trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), splat_set_bounds(splats, 0.8f));
  trainer.set_noise_random(seeded_random(6));
  trainer.set_sampling_random(seeded_random(7));
  trainer.training_cameras().push_back({{0, 0, 0}, static_cast<float>(front_camera().model.fov_to_focal(size, 0.9))});

  dataset::SceneBatch batch{.image = photo, .camera = front_camera()};
  double first = 0.0, last = 0.0;
  for (std::uint32_t s = 1; s <= cfg.total_train_iters; ++s) {
    // The step takes the splats by value and hands back the updated set, so the moved-from
    // variable has to be refilled before its next use.
    auto [next, stats] = trainer.step(batch, std::move(splats));
    splats = std::move(next);
    const double loss = stats.loss.item();
    ASSERT_TRUE(std::isfinite(loss)) << "step " << s;
    // Averaging steps 1 to 5 and 296 to 300 evens out single-step jumps.
    if (s <= 5) first += loss / 5;
    if (s > cfg.total_train_iters - 5) last += loss / 5;
    // Refinement runs after steps 100 and 200. Step 300 is past 95% of the run, so the closing
    // average isn't measured on a freshly changed set.
    if (s % cfg.refine_every == 0 && float(s) / float(cfg.total_train_iters) <= 0.95f) {
      auto [refined, rs] = refine_splats(trainer, std::move(splats), s);
      splats = std::move(refined);
      EXPECT_EQ(rs.total_splats, splats.num_splats());
    }
  }
  EXPECT_LE(last, 0.5 * first) << "first " << first << " last " << last;
  for (const tensor::Param* p : {&splats.transforms, &splats.sh_coeffs, &splats.raw_opacities}) {
    for (float v : p->value().to_vector<float>()) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace vrenna::train

namespace vrenna::train {
namespace {

// A higher degree adds SH bases, so moments gathered for the old shape no longer fit. The test
// takes one step at degree 0, raises the degree, and checks that the record starts over with rates
// for the new bases.
TEST(TrainStepTest, RaisingTheShDegreeRestartsItsRecord) {
  splat_files::SplatData d;
  d.means = {0, 0, 3, 0.2f, 0, 3};
  auto splats = splat_init::splats_from_points(d, render::SplatRenderMode::Default);
  auto trainer = *SplatTrainer::create(TrainConfig{}, gpu::Device::shared(), SceneBounds{});
  trainer.install_sh_lr_scales(splats);  // no optimizer yet: nothing happens
  EXPECT_FALSE(trainer.optimizer().has_value());
  trainer.ensure_optimizer(splats);
  tensor::Gradients g;
  // Only the SH coefficients get a gradient; optimizer_step passes over parameters without one.
  g.accumulate(splats.sh_coeffs.id(), Tensor::ones({2, 1, 3}));
  trainer.optimizer_step(splats, g, 0.0);
  EXPECT_EQ(trainer.optimizer()->record(splats.sh_coeffs.id())->moments->t, 1);

  splats = std::move(splats).with_sh_degree(1);
  trainer.install_sh_lr_scales(splats);
  const auto* rec = trainer.optimizer()->record(splats.sh_coeffs.id());
  EXPECT_FALSE(rec->moments.has_value());
  EXPECT_TRUE(rec->reduce_second_moment);
  // Degree 1 has four bases: the constant one learns at the full rate, the other three at a tenth.
  EXPECT_EQ(rec->lr_factor->to_vector<float>(), (std::vector<float>{1.0f, 0.1f, 0.1f, 0.1f}));
  tensor::Gradients g2;
  g2.accumulate(splats.sh_coeffs.id(), Tensor::ones({2, 4, 3}));
  trainer.optimizer_step(splats, g2, 0.0);
  EXPECT_EQ(trainer.optimizer()->record(splats.sh_coeffs.id())->moments->t, 1);
  // The second moment keeps one value per splat rather than one per basis and channel, which would
  // be {2, 4, 3}.
  EXPECT_EQ(trainer.optimizer()->record(splats.sh_coeffs.id())->moments->v.shape(), tensor::Shape({2, 1, 1}));
}

TEST(TrainStepTest, TheTrainerTakesTheFusedStepForTheLayoutsItKeeps) {
  // Each SH degree the trainer keeps, on a device of its own whose command profile names every
  // dispatch: the optimizer, the mean noise and the refine statistics run as the one fused
  // dispatch, never as the steps one by one.
  for (std::uint32_t degree : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(::testing::Message() << "SH degree " << degree);
    std::shared_ptr<gpu::Device> device;
    {
      // The flag is in force just while this device is created, so the shared device and later
      // tests don't see it.
      core::ScopedEnvSnapshot env{core::EnvSnapshot(core::EnvSnapshot::Variables{{"ORVALE_VRENNA_PROFILE_COMMANDS", "1"}})};
      device = gpu::Device::create().value();
    }
    ::testing::internal::CaptureStderr();
    {
      // A degree d has (d + 1)^2 bases: 1, 4, 16 and 25 for the degrees tried here.
      const std::size_t n = 40, k = (degree + 1) * (degree + 1);
      const auto rng = seeded_random(3);
      std::vector<float> means, rotations, scales, sh, opacities;
      for (std::size_t i = 0; i < n; ++i) {
        means.insert(means.end(), {uniform_range(rng, -1.0f, 1.0f), uniform_range(rng, -1.0f, 1.0f), 3.0f});
        rotations.insert(rotations.end(), {1, 0, 0, 0});
        scales.insert(scales.end(), 3, std::log(0.1f));
        for (std::size_t c = 0; c < 3 * k; ++c) sh.push_back(uniform_range(rng, -0.5f, 0.5f));
        opacities.push_back(0.5f);
      }
      auto splats = render::Splats::from_host_data(means, rotations, scales, sh, opacities,
                                                   render::SplatRenderMode::Default, device);
      auto trainer = *SplatTrainer::create(TrainConfig{}, device, splat_set_bounds(splats, 0.8f));
      trainer.set_noise_random(seeded_random(4));
      const dataset::SceneBatch batch{.image = target_photo(32), .camera = front_camera()};
      for (int step = 0; step < 2; ++step) splats = trainer.step(batch, std::move(splats)).first;
      EXPECT_EQ(trainer.optimizer()->record(splats.transforms.id())->moments->t, 2);
    }
    // The splats and the trainer hold references to the device too. The block above ends first so
    // that this reset drops the last one while stderr is still captured.
    device.reset();  // the profile's summary is written when the device goes
    const std::string summary = ::testing::internal::GetCapturedStderr();
    // Two training steps must show as two runs of one dispatch.
    EXPECT_NE(summary.find(" 2 x "), std::string::npos) << summary;
    EXPECT_NE(summary.find("adam_step_with_mean_noise"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("scaled_adam"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("refine_stats_gather"), std::string::npos) << summary;
    // The spaces and the newline match the bare kernel name; a plain search would also hit the end
    // of adam_step_with_mean_noise.
    EXPECT_EQ(summary.find("  mean_noise\n"), std::string::npos) << summary;
  }
}

// The "threadsafe" style runs the test binary afresh for the death check, which suits a process
// that may already have threads. Five is not a square, so no SH degree has that many bases.
TEST(TrainStepTest, InvalidShCountIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(sh_lr_factors(5, 10.0f), "Invalid nr. of sh bases 5");
}

}  // namespace
}  // namespace vrenna::train
