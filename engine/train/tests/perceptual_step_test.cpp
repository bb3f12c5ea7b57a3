// The perceptual term of the training step, run with a network of generated weights (builds
// carry no published weights).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/loss/image_loss.h"
#include "engine/loss/lpips/testing/generated_weights.h"
#include "engine/render-bwd/render_bwd.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"
#include "engine/train/splat_init.h"
#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;

// The model is built once, on the first call, and later calls share it, so the trainers and
// distance() below measure with identical weights.
std::shared_ptr<const lpips::LpipsModel> generated_model() {
  static const auto model = [] {
    auto m = lpips::load_vgg_record_from(lpips::testing::generated_vgg_record_bytes(21), gpu::Device::shared());
    if (!m) ADD_FAILURE() << m.error();
    return std::make_shared<const lpips::LpipsModel>(std::move(*m));
  }();
  return model;
}

// Equal angles on both axes suit the square photos the tests train on.
render::Camera camera() {
  render::Camera c;
  c.fov_x = 0.9;
  c.fov_y = 0.9;
  return c;
}

// Diagonal colour bands with a bright square: edges and texture for the network to see.
std::shared_ptr<dataset::PackedImage> photo(std::uint32_t size) {
  auto p = std::make_shared<dataset::PackedImage>();
  p->width = p->height = size;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      // For size 32 the square covers x 9 to 15 and y 11 to 20. Outside it red switches between 40
      // and 200 whenever x + y passes a multiple of 4, while green and blue ramp from 0 up to 247.
      const bool square = x > size / 4 && x < size / 2 && y > size / 3 && y < size * 2 / 3;
      const std::uint32_t r = square ? 240 : ((x + y) / 4 % 2 ? 200 : 40);
      const std::uint32_t g = square ? 230 : (x * 255 / size);
      const std::uint32_t b = square ? 60 : (y * 255 / size);
      // Red sits in the lowest byte and an opaque alpha in the highest. Pixels are pushed row by
      // row, which is why distance() can view the data as {height, width}.
      p->data.push_back(r | g << 8 | b << 16 | 255u << 24);
    }
  return p;
}

// The fixed seed makes repeated calls return the same cloud. Only means are given, so splat_init
// derives the other parameters; z stays within 2.5 to 3.5 while x and y span -1 to 1.
render::Splats initial_splats() {
  const auto rng = seeded_random(5);
  splat_files::SplatData d;
  for (int i = 0; i < 150; ++i)
    d.means.insert(d.means.end(), {uniform_range(rng, -1.0f, 1.0f), uniform_range(rng, -1.0f, 1.0f),
                                   uniform_range(rng, 2.5f, 3.5f)});
  return splat_init::splats_from_points(d, render::SplatRenderMode::Default);
}

// The perceptual distance between the splats' render and the photo.
float distance(const lpips::LpipsModel& model, const render::Splats& splats, const dataset::PackedImage& p) {
  // This is a measurement only, so no graph is recorded for it.
  tensor::NoGradGuard no_grad;
  const auto out = render_bwd::render_splats(splats, camera(), {p.width, p.height}, {0, 0, 0});
  const Tensor gt = Tensor::from_data(p.data, {p.height, p.width});
  // The slice keeps the first three channels of the render, and both images gain a leading batch
  // dimension of 1 so their shapes match.
  return model
      .forward(tensor::slice(out.img, 2, 0, 3).reshape({1, p.height, p.width, 3}),
               loss::unpack_gt_rgb(gt, std::nullopt).reshape({1, p.height, p.width, 3}))
      .item();
}

TEST(PerceptualStepTest, TheLossGainsTheWeightedDistanceOfRenderAndPhoto) {
  TrainConfig cfg;
  // Background noise would make the trainer's render differ from the one distance() makes over
  // black, and the exact comparison below would fail.
  cfg.background_noise_strength = 0.0f;
  auto plain = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{}, generated_model());
  EXPECT_EQ(plain.perceptual_model(), nullptr) << "weight 0 keeps no network";
  cfg.lpips_loss_weight = 0.5f;
  auto perceptual = SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{}, generated_model());
  ASSERT_TRUE(perceptual) << perceptual.error();
  // Equal seeds leave the loss weight as the one setting that differs between the two trainers.
  plain.set_noise_random(seeded_random(1));
  perceptual->set_noise_random(seeded_random(1));

  const auto p = photo(32);
  const dataset::SceneBatch batch{.image = p, .camera = camera()};
  const auto splats = initial_splats();
  const float d = distance(*generated_model(), splats, *p);
  // With a distance of zero the loss comparison would hold even if the term were missing.
  ASSERT_GT(d, 0.0f);
  auto [a, sa] = plain.step(batch, splats);
  auto [b, sb] = perceptual->step(batch, splats);
  // The gap must be the weight times the distance: for d = 0.2 that is 0.1, within 3e-5.
  EXPECT_NEAR(sb.loss.item() - sa.loss.item(), 0.5 * d, 1e-5 + 1e-4 * d);
  // The term reaches the splats' gradients.
  const auto ca = a.sh_coeffs.value().to_vector<float>(), cb = b.sh_coeffs.value().to_vector<float>();
  EXPECT_NE(ca, cb);
}

TEST(PerceptualStepTest, TrainingWithTheTermLowersTheDistanceAndKeepsParametersFinite) {
  TrainConfig cfg;
  cfg.background_noise_strength = 0.0f;
  cfg.lpips_loss_weight = 1.0f;
  cfg.total_train_iters = 25;
  cfg.lr_mean_end = cfg.lr_mean / 10;
  cfg.lr_coeffs_dc = 1e-2;  // colours move far enough in a few steps
  auto trainer = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{.extent = {1, 1, 1}}, generated_model());
  trainer.set_noise_random(seeded_random(3));
  const auto p = photo(32);
  const dataset::SceneBatch batch{.image = p, .camera = camera()};
  auto splats = initial_splats();
  // Measured before the loop, because the steps take the splats by move and hand back updated
  // ones.
  const float before = distance(*generated_model(), splats, *p);
  for (std::uint32_t s = 0; s < cfg.total_train_iters; ++s) {
    auto [next, stats] = trainer.step(batch, std::move(splats));
    splats = std::move(next);
    ASSERT_TRUE(std::isfinite(stats.loss.item())) << "step " << s;
  }
  const float after = distance(*generated_model(), splats, *p);
  // The distance must fall by more than 15 percent: starting from 0.40 it has to end below 0.34.
  EXPECT_LT(after, 0.85f * before) << "before " << before << " after " << after;
  for (const tensor::Param* param : {&splats.transforms, &splats.sh_coeffs, &splats.raw_opacities})
    for (float v : param->value().to_vector<float>()) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace vrenna::train
