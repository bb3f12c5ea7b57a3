// Training with the photometric correction: two photos of one view that differ only in
// exposure. The correction must take up the difference (the darker photo's exposure falls below
// the brighter one's), everything must stay finite, and the step reports its two ISP phases.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tensor/autodiff.h"
#include "engine/train/refine.h"
#include "engine/train/tests/step_fixture.h"
#include "engine/train/trainer.h"

namespace vrenna::train {
namespace {

using tensor::Tensor;

// A smooth colour pattern at `gain` times its base brightness.
std::shared_ptr<dataset::PackedImage> pattern_photo(std::uint32_t size, float gain) {
  auto photo = std::make_shared<dataset::PackedImage>();
  photo->width = photo->height = size;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      const float fx = float(x) / float(size), fy = float(y) / float(size);
      const float rgb[3] = {0.2f + 0.5f * fx, 0.25f + 0.4f * fy, 0.5f - 0.3f * fx * fy};
      std::uint32_t word = 255u << 24;
      for (int c = 0; c < 3; ++c)
        word |= static_cast<std::uint32_t>(std::clamp(rgb[c] * gain, 0.0f, 1.0f) * 255.0f + 0.5f) << (8 * c);
      photo->data.push_back(word);
    }
  return photo;
}

TrainConfig isp_config() {
  TrainConfig cfg;
  cfg.photometric_isp = true;
  cfg.total_train_iters = 60;
  cfg.lr_photometric_isp = 0.01;
  cfg.background_noise_strength = 0.0f;
  return cfg;
}

int train_phases(const TrainStepStats& stats, std::string_view only = {}) {
  int n = 0;
  for (const auto& [name, _] : stats.phase_timings)
    n += name.rfind("train.", 0) == 0 && (only.empty() || name == only);
  return n;
}

TEST(PhotometricStepTest, CorrectionTakesUpAnExposureDifference) {
  auto splats = testing::scattered_splats(9, 150);
  auto trainer = *SplatTrainer::create(isp_config(), gpu::Device::shared(), splat_set_bounds(splats, 0.8f));
  trainer.set_noise_random(seeded_random(3));
  trainer.set_isp_camera_groups(2, {0, 0}, 1);
  set_gpu_timestamp_profiling(trainer, true);
  const dataset::SceneBatch bright{.image = pattern_photo(32, 1.3f), .camera = testing::front_camera(), .view_index = 0};
  const dataset::SceneBatch dark{.image = pattern_photo(32, 0.7f), .camera = testing::front_camera(), .view_index = 1};

  for (int s = 0; s < 60; ++s) {
    auto [next, stats] = trainer.step(s % 2 == 0 ? bright : dark, std::move(splats));
    splats = std::move(next);
    ASSERT_TRUE(std::isfinite(stats.loss.item())) << "step " << s;
    if (s == 0) {
      // Parameters appear in the first correction, so the ISP optimizer runs in the same step.
      EXPECT_EQ(train_phases(stats), 10);
      EXPECT_EQ(train_phases(stats, "train.ppisp"), 1);
      EXPECT_EQ(train_phases(stats, "train.ppisp_optimizer"), 1);
      set_gpu_timestamp_profiling(trainer, false);
    }
  }
  ASSERT_TRUE(trainer.photometric_isp().params().has_value());
  ASSERT_TRUE(trainer.photometric_isp_optimizer().has_value());
  const auto& p = *trainer.photometric_isp().params();
  for (const tensor::Param* param : {&p.exposure, &p.vignetting, &p.color, &p.local_exposure, &p.crf})
    for (float v : param->value().to_vector<float>()) ASSERT_TRUE(std::isfinite(v));
  const auto exposure = p.exposure.value().to_vector<float>();
  EXPECT_GT(exposure[0], exposure[1] + 0.05f) << exposure[0] << " " << exposure[1];

  const auto stats = trainer.photometric_isp().stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->view_count, 2u);
  EXPECT_EQ(stats->camera_group_count, 1u);
  EXPECT_GT(stats->exposure_max_abs, 0.0f);
}

TEST(PhotometricStepTest, RegroupingDropsParametersAndOptimizer) {
  auto splats = testing::scattered_splats(9, 150);
  auto trainer = *SplatTrainer::create(isp_config(), gpu::Device::shared(), splat_set_bounds(splats, 0.8f));
  trainer.set_noise_random(seeded_random(4));
  const dataset::SceneBatch batch{.image = pattern_photo(16, 1.0f), .camera = testing::front_camera(), .view_index = 0};

  // Views not yet known: the step trains on the raw render and creates nothing.
  splats = trainer.step(batch, std::move(splats)).first;
  EXPECT_FALSE(trainer.photometric_isp().params().has_value());
  EXPECT_FALSE(trainer.photometric_isp_optimizer().has_value());

  trainer.set_isp_camera_groups(2, {0, 1}, 2);
  splats = trainer.step(batch, std::move(splats)).first;
  ASSERT_TRUE(trainer.photometric_isp().params().has_value());
  const tensor::NodeId id = trainer.photometric_isp().params()->exposure.id();
  trainer.set_isp_camera_groups(2, {0, 1}, 2);  // the same grouping keeps what was learned
  EXPECT_EQ(trainer.photometric_isp().params()->exposure.id(), id);
  EXPECT_TRUE(trainer.photometric_isp_optimizer().has_value());

  trainer.set_isp_camera_groups(2, {0, 0}, 1);
  EXPECT_FALSE(trainer.photometric_isp().params().has_value());
  EXPECT_FALSE(trainer.photometric_isp_optimizer().has_value());
  splats = trainer.step(batch, std::move(splats)).first;
  EXPECT_EQ(trainer.photometric_isp().params()->vignetting.value().dim(0), 1u);
}

}  // namespace
}  // namespace vrenna::train
