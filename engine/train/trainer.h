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

#include "engine/dataset/scene_loader.h"
#include "engine/gpu/device.h"
#include "engine/loss/lpips/lpips.h"
#include "engine/loss/photo-isp/ppisp.h"
#include "engine/render/render.h"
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

// What one training step reports. The loss stays on the device.
struct TrainStepStats {
  tensor::Tensor loss;  // [1]
  double lr_means = 0.0;
  double lr_rotation = 0.0;
  double lr_scale = 0.0;
  double lr_coeffs_dc = 0.0;
  double lr_opac = 0.0;
  std::uint32_t num_visible = 0;
  std::uint32_t num_intersections = 0;
  std::uint32_t total_splats = 0;
  std::vector<std::pair<std::string, double>> phase_timings;  // seconds; empty unless profiling
};

class SplatTrainer {
 public:
  // Fails with "Mean lr schedule must be valid. " and the schedule's error, or, when
  // "lpips-loss-weight" is above 0, with the reason the perceptual network cannot be loaded
  // (a build without its weights has none).
  static std::expected<SplatTrainer, std::string> create(const TrainConfig& config,
                                                         std::shared_ptr<gpu::Device> device, SceneBounds bounds);
  // As create, with a perceptual network the caller brings (used only when "lpips-loss-weight"
  // is above 0) in place of the weights built into the engine.
  static std::expected<SplatTrainer, std::string> create(const TrainConfig& config,
                                                         std::shared_ptr<gpu::Device> device, SceneBounds bounds,
                                                         std::shared_ptr<const lpips::LpipsModel> perceptual_model);
  // The perceptual network, present only when "lpips-loss-weight" is above 0.
  const std::shared_ptr<const lpips::LpipsModel>& perceptual_model() const { return lpips_; }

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

  // One training step on one view: render, loss, backward, refine statistics, Adam, mean noise.
  std::pair<render::Splats, TrainStepStats> step(const dataset::SceneBatch& batch, render::Splats splats);
  // This step's background: base clamped to [0, 1], plus uniform noise in [-strength, strength).
  std::array<float, 3> sample_background(std::array<float, 3> base, float strength);
  std::uint32_t step_count() const { return step_count_; }
  void set_profile_phases(bool on) { profile_phases_ = on; }
  // Background noise and the mean noise's normal samples; the calling thread's generator unless
  // replaced (tests and reproducible runs seed them).
  void set_noise_random(RandomU32 rng) { noise_random_ = std::move(rng); }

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
  // The step's end: the refine statistics folded in (as accumulate_refine_stats), the same update,
  // then the mean noise on the new means (drawn from the noise generator); one dispatch for all
  // but the SH coefficients where the records allow.
  void optimizer_and_noise_step(render::Splats& splats, const tensor::Gradients& grads, double lr_means,
                                float scene_scale, const tensor::Tensor& refine_weight,
                                const tensor::Tensor& visibility, const tensor::Tensor& max_radius);

  // The photometric correction: the training views' camera grouping (a change drops the learned
  // parameters and their optimizer), the correction of a render of one view (parameters appear
  // at first use), and its Adam update (exposure, vignetting, color, local exposure, crf).
  void set_isp_camera_groups(std::size_t view_count, std::vector<std::size_t> groups, std::size_t group_count);
  tensor::Tensor apply_photometric_isp(const tensor::Tensor& image, std::size_t view_index);
  void photometric_isp_optimizer_step(const tensor::Gradients& grads);
  const photo_isp::PhotometricIsp& photometric_isp() const { return isp_; }
  photo_isp::PhotometricIsp& photometric_isp() { return isp_; }
  const std::optional<ScaledAdam>& photometric_isp_optimizer() const { return isp_optimizer_; }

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
  std::shared_ptr<const lpips::LpipsModel> lpips_;
  photo_isp::PhotometricIsp isp_;
  std::optional<ScaledAdam> isp_optimizer_;
  std::vector<TrainingCameraRecord> training_cameras_;
  RandomU32 sampling_random_ = thread_random();
  RandomU32 noise_random_ = thread_random();
  std::uint32_t step_count_ = 0;
  bool profile_phases_ = false;
};

// The means moved by the mean noise: each faint splat's mean moves by standard normal samples times
// clamp((1 - opacity)^150, 0, 1) * max_radius * factor, each component clamped to [-limit, limit];
// the other columns are copied. transforms f32 [N, 10]; opacities (after the sigmoid) and
// max_radius f32 [N]; with `raw_opacities` the opacities are taken before the sigmoid, and a 3D
// filter [N] (raw opacities only) is folded into them as the splat set's own filter does. The
// samples are drawn on the device from `seed`: one seed repeats them.
tensor::Tensor apply_mean_noise(const tensor::Tensor& transforms, const tensor::Tensor& opacities,
                                const tensor::Tensor& max_radius, float factor, float limit, std::uint64_t seed,
                                bool raw_opacities = false, const tensor::Tensor* filter_3d = nullptr);

// Turns the phase timings of the trainer and the renderer on or off.
void set_gpu_timestamp_profiling(SplatTrainer& trainer, bool on);

// The SH learning-rate factors [1, 1/s, ..., 1/s] of K coefficients; fatal "Invalid nr. of sh
// bases {}" for K other than 1, 4, 9, 16, 25.
std::vector<float> sh_lr_factors(std::size_t k, float sh_scale);

}  // namespace vrenna::train
