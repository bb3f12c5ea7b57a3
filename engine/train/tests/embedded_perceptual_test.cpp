// The perceptual loss as a build with built-in weights runs it: the record is embedded at build
// time (here one of generated values, as the published weights are not at hand), the network is
// loaded from it, and the trainer's perceptual term uses it without being handed a network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/loss/lpips/embedded_weights.h"
#include "engine/loss/lpips/lpips.h"
#include "engine/loss/lpips/testing/generated_weights.h"
#include "engine/tensor/ops.h"
#include "engine/train/random.h"
#include "engine/train/splat_init.h"
#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

// The seed the build generated its record with (engine/loss/lpips/CMakeLists.txt).
constexpr std::uint32_t kEmbeddedSeed = 7;

TEST(EmbeddedPerceptualWeights, TheBuildCarriesTheGeneratedRecordByteForByte) {
  ASSERT_TRUE(lpips::weights_embedded());
  const auto embedded = lpips::detail::embedded_weight_record();
  const auto generated = lpips::testing::generated_vgg_record_bytes(kEmbeddedSeed);
  ASSERT_EQ(embedded.size(), generated.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), reinterpret_cast<const std::byte*>(generated.data())));
}

TEST(EmbeddedPerceptualWeights, TheTrainersTermLoadsThemItself) {
  TrainConfig cfg;
  cfg.background_noise_strength = 0.0f;
  cfg.lpips_loss_weight = 0.5f;
  // Not handed a network: the trainer loads the built-in one, which a build without weights
  // refuses.
  auto built_in = SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{});
  ASSERT_TRUE(built_in) << built_in.error();
  ASSERT_NE(built_in->perceptual_model(), nullptr);
  auto loaded = lpips::load_vgg_record_from(lpips::testing::generated_vgg_record_bytes(kEmbeddedSeed),
                                            gpu::Device::shared());
  ASSERT_TRUE(loaded) << loaded.error();
  auto handed = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{},
                                      std::make_shared<const lpips::LpipsModel>(std::move(*loaded)));
  cfg.lpips_loss_weight = 0.0f;
  auto plain = *SplatTrainer::create(cfg, gpu::Device::shared(), SceneBounds{});

  // A 24-pixel photo of two colour ramps and a few random splats in front of the camera.
  auto photo = std::make_shared<dataset::PackedImage>();
  photo->width = photo->height = 24;
  for (std::uint32_t y = 0; y < 24; ++y)
    for (std::uint32_t x = 0; x < 24; ++x) photo->data.push_back((x * 10) | (y * 10) << 8 | 128u << 16 | 255u << 24);
  dataset::SceneBatch batch{.image = photo};
  batch.camera.fov_x = batch.camera.fov_y = 0.9;
  const auto rng = seeded_random(11);
  splat_files::SplatData points;
  for (int i = 0; i < 60; ++i)
    points.means.insert(points.means.end(), {uniform_range(rng, -1.0f, 1.0f), uniform_range(rng, -1.0f, 1.0f),
                                             uniform_range(rng, 2.5f, 3.5f)});
  const auto splats = splat_init::splats_from_points(points, render::SplatRenderMode::Default);

  float losses[3];
  SplatTrainer* trainers[3] = {&*built_in, &handed, &plain};
  for (int i = 0; i < 3; ++i) {
    trainers[i]->set_noise_random(seeded_random(1));
    losses[i] = trainers[i]->step(batch, splats).second.loss.item();
  }
  EXPECT_EQ(losses[0], losses[1]) << "the built-in network is the record it was built from";
  EXPECT_GT(losses[0] - losses[2], 0.0f) << "the perceptual term adds to the loss";
}
}  // namespace
}  // namespace vrenna::train
