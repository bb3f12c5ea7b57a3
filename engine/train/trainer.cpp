#include "engine/train/trainer.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/fatal.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;

std::vector<float> sh_lr_factors(std::size_t k, float sh_scale) {
  if (k != 1 && k != 4 && k != 9 && k != 16 && k != 25) core::fatal(fmt::format("Invalid nr. of sh bases {}", k));
  std::vector<float> f(k, 1.0f / sh_scale);
  f[0] = 1.0f;
  return f;
}

SplatTrainer::SplatTrainer(TrainConfig config, std::shared_ptr<gpu::Device> device, SceneBounds bounds,
                           ExponentialLrSchedule schedule)
    : config_(std::move(config)),
      device_(std::move(device)),
      bounds_(bounds),
      schedule_(schedule),
      growth_stop_iter_(std::min(config_.growth_stop_iter, config_.total_train_iters)) {}

std::expected<SplatTrainer, std::string> SplatTrainer::create(const TrainConfig& config,
                                                              std::shared_ptr<gpu::Device> device,
                                                              SceneBounds bounds) {
  auto schedule = ExponentialLrSchedule::create(config.lr_mean, config.lr_mean_end, config.total_train_iters);
  if (!schedule) return std::unexpected("Mean lr schedule must be valid. " + schedule.error());
  return SplatTrainer(config, std::move(device), bounds, *schedule);
}

void SplatTrainer::ensure_optimizer(const render::Splats& splats) {
  if (optimizer_) return;
  const auto device = splats.transforms.value().device();
  ScaledAdam adam;
  const auto r = static_cast<float>(config_.lr_rotation);
  const auto c = static_cast<float>(config_.lr_scale);
  adam.set_record(splats.transforms.id(),
                  ScaledAdamState{
                      .lr_factor = Tensor::from_data(std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 10}, device),
                      .lr_offset = Tensor::from_data(std::vector<float>{0, 0, 0, r, r, r, r, c, c, c}, {1, 10}, device),
                  });
  const std::size_t k = splats.sh_coeffs.value().dim(1);
  adam.set_record(splats.sh_coeffs.id(),
                  ScaledAdamState{.lr_factor = Tensor::from_data(sh_lr_factors(k, config_.lr_coeffs_sh_scale), {1, k, 1}, device),
                                  .reduce_second_moment = true});
  optimizer_ = std::move(adam);
}

void SplatTrainer::install_sh_lr_scales(const render::Splats& splats) {
  if (!optimizer_) return;
  const std::size_t k = splats.sh_coeffs.value().dim(1);
  const auto device = splats.sh_coeffs.value().device();
  optimizer_->set_record(splats.sh_coeffs.id(),
                         ScaledAdamState{.lr_factor = Tensor::from_data(sh_lr_factors(k, config_.lr_coeffs_sh_scale),
                                                                        {1, k, 1}, device),
                                         .reduce_second_moment = true});
}

void SplatTrainer::accumulate_refine_stats(const render::Splats& splats, const tensor::Gradients& grads,
                                           const Tensor& refine_weight, const Tensor& visibility,
                                           const Tensor& screen_extent) {
  const auto grad = grads.get(refine_weight);
  if (!grad) core::fatal("XY gradients need to be calculated.");
  if (!refine_stats_) refine_stats_ = RefineAccumulator::zeros(splats.num_splats(), splats.transforms.value().device());
  refine_stats_->gather(*grad, visibility, screen_extent);
}

void SplatTrainer::optimizer_step(render::Splats& splats, const tensor::Gradients& grads, double lr_means) {
  ensure_optimizer(splats);
  if (auto g = grads.get(splats.transforms.id())) optimizer_->step(splats.transforms, *g, lr_means);
  if (auto g = grads.get(splats.sh_coeffs.id())) optimizer_->step(splats.sh_coeffs, *g, config_.lr_coeffs_dc);
  if (auto g = grads.get(splats.raw_opacities.id())) optimizer_->step(splats.raw_opacities, *g, config_.lr_opac);
}

}  // namespace vrenna::train
