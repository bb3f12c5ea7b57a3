#pragma once
// The per-run training state: options, the mean learning-rate schedule, the splat optimizer,
// the refine statistics, the scene bounds and the training-camera records.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gpu/device.h"
#include "engine/render/gaussian_splats.h"
#include "engine/tensor/autodiff.h"
#include "engine/train/config.h"
#include "engine/train/optimizer.h"
#include "engine/train/random.h"
#include "engine/train/splat_init.h"
#include "engine/train/stats.h"

namespace vrenna::train {

// A training view's camera as refinement needs it: centre and horizontal focal length in pixels.
struct TrainingCameraRecord {
  std::array<float, 3> center{0.0f, 0.0f, 0.0f};
  float focal = 1.0f;
};

class SplatTrainer {
 public:
  // Fails with "Mean lr schedule must be valid. " and the schedule's error.
  static std::expected<SplatTrainer, std::string> create(const TrainConfig& config,
                                                         std::shared_ptr<gpu::Device> device, SceneBounds bounds);

  const TrainConfig& config() const { return config_; }
  const SceneBounds& bounds() const { return bounds_; }
  void set_bounds(const SceneBounds& b) { bounds_ = b; }
  float scene_scale() const { return bounds_.scene_scale(); }
  // min("growth-stop-iter", "total-train-iters").
  std::uint32_t growth_stop_iter() const { return growth_stop_iter_; }
  ExponentialLrSchedule& mean_lr_schedule() { return schedule_; }

  std::optional<ScaledAdam>& optimizer() { return optimizer_; }
  std::optional<RefineAccumulator>& refine_stats() { return refine_stats_; }
  std::vector<TrainingCameraRecord>& training_cameras() { return training_cameras_; }
  // Draws the weighted samples of refinement; the calling thread's generator unless replaced.
  RandomU32& sampling_random() { return sampling_random_; }
  void set_sampling_random(RandomU32 rng) { sampling_random_ = std::move(rng); }

  // Builds the splat optimizer with its transforms and SH records when there is none yet.
  void ensure_optimizer(const render::Splats& splats);
  // After an SH degree change: a fresh SH record with the new per-coefficient factors.
  void install_sh_lr_scales(const render::Splats& splats);
  // Folds one step's render values into the refine statistics. Fatal "XY gradients need to be
  // calculated." when the gradients lack the refine weight's.
  void accumulate_refine_stats(const render::Splats& splats, const tensor::Gradients& grads,
                               const tensor::Tensor& refine_weight, const tensor::Tensor& visibility,
                               const tensor::Tensor& screen_extent);
  // One Adam update of the three splat parameters from a step's gradients.
  void optimizer_step(render::Splats& splats, const tensor::Gradients& grads, double lr_means);

 private:
  SplatTrainer(TrainConfig config, std::shared_ptr<gpu::Device> device, SceneBounds bounds,
               ExponentialLrSchedule schedule);

  TrainConfig config_;
  std::shared_ptr<gpu::Device> device_;
  SceneBounds bounds_;
  ExponentialLrSchedule schedule_;
  std::uint32_t growth_stop_iter_;
  std::optional<ScaledAdam> optimizer_;
  std::optional<RefineAccumulator> refine_stats_;
  std::vector<TrainingCameraRecord> training_cameras_;
  RandomU32 sampling_random_ = thread_random();
};

// The SH learning-rate factors [1, 1/s, ..., 1/s] of K coefficients; fatal "Invalid nr. of sh
// bases {}" for K other than 1, 4, 9, 16, 25.
std::vector<float> sh_lr_factors(std::size_t k, float sh_scale);

}  // namespace vrenna::train
