/*
 * Drives one training step for a set of Gaussian splats: upload the photo, render, score, run the
 * backward pass, then update the parameters and add noise to the means. SplatTrainer keeps what
 * outlives a step: the learning-rate schedule, the optimizer records, the refine statistics, the
 * noise generator and the optional photometric and perceptual models. The splats themselves travel
 * in and out by value. Optimizer records are found by parameter id, so a parameter's value is
 * replaced in place while its id must stay the same. Updates run in one fused GPU dispatch where
 * possible and otherwise as separate steps with the same roles.
 */
#include "engine/train/trainer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "engine/core/environment.h"
#include "engine/loss/image_loss.h"
#include "engine/render-bwd/render_bwd.h"

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/tensor/ops.h"
#include "engine/train/adam_noise.h"
#include "engine/train/kernel_sources.h"

namespace vrenna::train {

using tensor::Tensor;

// Gives a rate factor per SH basis: 1 for the constant basis and 1 / sh_scale for the others, so k
// = 4 and sh_scale = 10 yield {1, 0.1, 0.1, 0.1}. The accepted counts are (d + 1)^2 for degrees 0
// to 4; another count ends the program.
std::vector<float> sh_lr_factors(std::size_t k, float sh_scale) {
  if (k != 1 && k != 4 && k != 9 && k != 16 && k != 25) core::fatal(fmt::format("Invalid nr. of sh bases {}", k));
  std::vector<float> f(k, 1.0f / sh_scale);
  f[0] = 1.0f;
  return f;
}

// Growth can't outlast training: the stop iteration is capped at the total number of iterations.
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
  return create(config, std::move(device), bounds, nullptr);
}

std::expected<SplatTrainer, std::string> SplatTrainer::create(const TrainConfig& config,
                                                              std::shared_ptr<gpu::Device> device, SceneBounds bounds,
                                                              std::shared_ptr<const lpips::LpipsModel> perceptual_model) {
  // Comes first so that a bad pair of rates is reported before network weights are loaded.
  auto schedule = ExponentialLrSchedule::create(config.lr_mean, config.lr_mean_end, config.total_train_iters);
  if (!schedule) return std::unexpected("Mean lr schedule must be valid. " + schedule.error());
  // The perceptual network costs two passes of a 13-layer network per step: built only when
  // weighted. A build without its weights refuses the option instead of ignoring it.
  if (!(config.lpips_loss_weight > 0.0f)) {
    // A supplied model is dropped when its weight is zero, negative or NaN, because step() takes a
    // set lpips_ to mean that the term counts.
    perceptual_model = nullptr;
  } else if (!perceptual_model) {
    // The device is copied here because it is still needed; it is moved into the trainer further
    // down.
    auto loaded = lpips::load_vgg_record(device);
    if (!loaded) return std::unexpected(loaded.error());
    perceptual_model = std::make_shared<const lpips::LpipsModel>(std::move(*loaded));
  }
  SplatTrainer trainer(config, std::move(device), bounds, *schedule);
  trainer.lpips_ = std::move(perceptual_model);
  return trainer;
}

// Built on first use, since the records need the parameters' ids, their device and the SH basis
// count. Later calls return at once and keep the moments gathered so far.
void SplatTrainer::ensure_optimizer(const render::Splats& splats) {
  if (optimizer_) return;
  const auto device = splats.transforms.value().device();
  ScaledAdam adam;
  const auto r = static_cast<float>(config_.lr_rotation);
  const auto c = static_cast<float>(config_.lr_scale);
  // A row of transforms is 3 mean, 4 rotation and 3 log-scale values with one rate passed per
  // step. The means have factor 1 and offset 0, so they follow the passed rate. The other columns
  // have factor 0 and a fixed offset, so rotation and scale keep their own rates while the mean
  // rate decays.
  adam.set_record(splats.transforms.id(),
                  ScaledAdamState{
                      .lr_factor = Tensor::from_data(std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 10}, device),
                      .lr_offset = Tensor::from_data(std::vector<float>{0, 0, 0, r, r, r, r, c, c, c}, {1, 10}, device),
                  });
  const std::size_t k = splats.sh_coeffs.value().dim(1);
  // The shape {1, k, 1} spreads one factor per basis over splats and colour channels.
  adam.set_record(splats.sh_coeffs.id(),
                  ScaledAdamState{.lr_factor = Tensor::from_data(sh_lr_factors(k, config_.lr_coeffs_sh_scale), {1, k, 1}, device),
                                  .reduce_second_moment = true});
  optimizer_ = std::move(adam);
}

// Call this after the number of SH bases changes. The new record has no moments, so the ones
// shaped for the old count are dropped and the step count starts again. Before the optimizer
// exists there is nothing to replace: ensure_optimizer reads the count then in force.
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
  // The renderer's weight holder takes part in the graph so that the backward pass leaves the
  // screen-space gradient on it. Without that gradient refinement has nothing to judge by, hence
  // the fatal error.
  const auto grad = grads.get(refine_weight);
  if (!grad) core::fatal("XY gradients need to be calculated.");
  if (!refine_stats_) refine_stats_ = RefineAccumulator::zeros(splats.num_splats(), splats.transforms.value().device());
  refine_stats_->gather(*grad, visibility, screen_extent);
}

// Updates the three parameter groups one at a time, without noise or statistics. A group without a
// gradient is skipped whole, so its moments and step count stay as they were.
void SplatTrainer::optimizer_step(render::Splats& splats, const tensor::Gradients& grads, double lr_means) {
  ensure_optimizer(splats);
  if (auto g = grads.get(splats.transforms.id())) optimizer_->step(splats.transforms, *g, lr_means);
  if (auto g = grads.get(splats.sh_coeffs.id())) optimizer_->step(splats.sh_coeffs, *g, config_.lr_coeffs_dc);
  if (auto g = grads.get(splats.raw_opacities.id())) optimizer_->step(splats.raw_opacities, *g, config_.lr_opac);
}

// Applies the update, the refine statistics and the mean noise together. It tries the fused
// dispatch first; if that can't be used or returns nothing, the separate steps below do the work.
// Both routes get the same rates, seed and noise settings. The weight gradient is required even
// for an empty set.
void SplatTrainer::optimizer_and_noise_step(render::Splats& splats, const tensor::Gradients& grads, double lr_means,
                                            float scene_scale, const Tensor& refine_weight, const Tensor& visibility,
                                            const Tensor& max_radius) {
  ensure_optimizer(splats);
  const std::size_t n = splats.num_splats();
  // Mean noise: faint splats wander so they can find a place where they help.
  MeanNoiseSettings noise{.max_radius = &max_radius,
                          .factor = static_cast<float>(lr_means * static_cast<double>(config_.mean_noise_weight)),
                          .limit = scene_scale,
                          .filter_3d = splats.filter_3d ? &*splats.filter_3d : nullptr};
  if (n > 0) {
    // Two 32-bit draws form one seed, the low half first. Swapping them, or drawing for an empty
    // set, would change the noise that a given generator seed produces from then on.
    const std::uint32_t seed_lo = noise_random_(), seed_hi = noise_random_();
    noise.seed = (std::uint64_t{seed_hi} << 32) | seed_lo;
  }
  const auto weight = grads.get(refine_weight);
  if (!weight) core::fatal("XY gradients need to be calculated.");
  if (!refine_stats_) refine_stats_ = RefineAccumulator::zeros(n, splats.transforms.value().device());
  const auto transforms_grad = grads.get(splats.transforms.id());
  const auto opacities_grad = grads.get(splats.raw_opacities.id());
  const auto sh_grad = grads.get(splats.sh_coeffs.id());
  // The fused dispatch needs gradients for both transforms and opacities. SH is optional and goes
  // in as null when it has none.
  if (n > 0 && transforms_grad && opacities_grad) {
    const AdamGroup sh{splats.sh_coeffs.id(), &splats.sh_coeffs.value(), sh_grad ? &*sh_grad : nullptr,
                       config_.lr_coeffs_dc};
    auto moved = adam_step_with_mean_noise(
        *optimizer_, AdamGroup{splats.transforms.id(), &splats.transforms.value(), &*transforms_grad, lr_means},
        AdamGroup{splats.raw_opacities.id(), &splats.raw_opacities.value(), &*opacities_grad, config_.lr_opac},
        sh_grad ? &sh : nullptr, noise,
        RefineStatsStep{.accumulator = &*refine_stats_, .refine_weight = &*weight, .visibility = &visibility});
    // An empty result sends control on to the separate steps, which do the whole update. That
    // relies on a declined call having left the records and statistics as they were, or they would
    // advance twice.
    if (moved) {
      // Replacing the value keeps the parameter's id, by which the next step finds its moments.
      splats.transforms.replace(std::move(moved->transforms));
      splats.raw_opacities.replace(std::move(moved->raw_opacities));
      if (moved->sh_coeffs) splats.sh_coeffs.replace(std::move(*moved->sh_coeffs));
      return;
    }
  }
  if (sh_grad) optimizer_->step(splats.sh_coeffs, *sh_grad, config_.lr_coeffs_dc);
  refine_stats_->gather(*weight, visibility, max_radius);
  if (transforms_grad) optimizer_->step(splats.transforms, *transforms_grad, lr_means);
  if (opacities_grad) optimizer_->step(splats.raw_opacities, *opacities_grad, config_.lr_opac);
  // Noise comes after the optimizer because it reads the updated means and opacities.
  if (n > 0) {
    // The kernel folds in the 3D filter and takes the sigmoid itself.
    splats.transforms.replace(apply_mean_noise(splats.transforms.value(), splats.raw_opacities.value(), max_radius,
                                               noise.factor, noise.limit, noise.seed, true, noise.filter_3d));
  }
}

void SplatTrainer::set_isp_camera_groups(std::size_t view_count, std::vector<std::size_t> groups,
                                         std::size_t group_count) {
  // When the call reports true, the ISP optimizer goes too, so old moments aren't applied to the
  // parameters that follow.
  if (isp_.set_camera_groups(view_count, std::move(groups), group_count)) isp_optimizer_.reset();
}

Tensor SplatTrainer::apply_photometric_isp(const Tensor& image, std::size_t view_index) {
  if (!config_.photometric_isp) return image;
  return isp_.apply(image, view_index, config_.photometric_isp_local_grid, device_);
}

void SplatTrainer::photometric_isp_optimizer_step(const tensor::Gradients& grads) {
  auto& params = isp_.params();
  // Without parameters there is nothing to update, and no optimizer is created for them. One made
  // later starts without moments.
  if (!params) return;
  if (!isp_optimizer_) isp_optimizer_.emplace();
  for (tensor::Param* p : {&params->exposure, &params->vignetting, &params->color, &params->local_exposure, &params->crf})
    if (auto g = grads.get(p->id())) isp_optimizer_->step(*p, *g, config_.lr_photometric_isp);
}

// Shifts each channel by 2 * strength * u - strength, with u a unit sample, then clamps to [0, 1].
// A base of 0.5 with strength 0.1 and u = 0.25 gives 0.45. At strength 0 no numbers are drawn, so
// the generator shared with the mean noise doesn't advance.
std::array<float, 3> SplatTrainer::sample_background(std::array<float, 3> base, float strength) {
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    float v = base[c];
    if (strength > 0.0f) v = base[c] + (2.0f * strength * uniform_unit(noise_random_) - strength);
    out[c] = std::clamp(v, 0.0f, 1.0f);
  }
  return out;
}

namespace {

// Splits a step into consecutive phases: each end() records the time since the previous one under
// the given name. When off, it neither reads the clock nor touches the list. It holds a reference
// to the caller's list, so end() has to come before the statistics are moved out.
class PhaseClock {
 public:
  PhaseClock(bool on, std::vector<std::pair<std::string, double>>& out) : on_(on), out_(out) {
    if (on_) out_.reserve(10);
    restart();
  }
  void restart() {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  void end(const char* name) {
    if (!on_) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    out_.emplace_back(name, std::max(s, 0.0));
    // Restarting after the entry is stored keeps the cost of storing it out of the next phase.
    restart();
  }

 private:
  bool on_;
  std::vector<std::pair<std::string, double>>& out_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Takes the splats by value and returns the updated set with the step's statistics. The order
// matters for repeatability: the background colour is drawn before the noise seed, from the same
// generator.
std::pair<render::Splats, TrainStepStats> SplatTrainer::step(const dataset::SceneBatch& batch, render::Splats splats) {
  TrainStepStats stats;
  PhaseClock clock(profile_phases_, stats.phase_timings);

  // Setup.
  ++step_count_;
  // Called for its check alone: an impossible SH basis count stops the first step before anything
  // is uploaded or rendered.
  if (step_count_ == 1) sh_lr_factors(splats.sh_coeffs.value().dim(1), config_.lr_coeffs_sh_scale);
  core::check(batch.image != nullptr, "Training batch without an image");
  const std::uint32_t w = batch.image->width, h = batch.image->height;
  // The photo is packed, one 32-bit word per pixel.
  core::check(batch.image->data.size() == std::size_t{w} * h, "Training batch image has the wrong size");
  // Queued, not waited for: the device finishes the previous step while this one is prepared.
  const Tensor gt = Tensor::empty({h, w}, tensor::DType::U32, device_);
  // The call returns before the copy is done, so the shared image pointer goes along to keep the
  // pixels alive.
  gt.buffer().upload_bytes_queued(batch.image->data.data(), batch.image->size_bytes(), batch.image);
  std::array<float, 3> base{0.0f, 0.0f, 0.0f};
  // A configured colour with fewer than three entries leaves the remaining channels at 0; extra
  // entries are ignored.
  for (std::size_t c = 0; c < 3 && c < config_.background_color.size(); ++c) base[c] = config_.background_color[c];
  const std::array<float, 3> background = sample_background(base, config_.background_noise_strength);
  const float scale = scene_scale();
  clock.end("train.setup");

  // Forward render.
  auto out = render_bwd::render_splats(splats, batch.camera, {w, h}, background);
  // These are parts of the forward render, listed ahead of its total, so adding up the whole list
  // would count them twice.
  for (const auto& t : out.aux.timings) stats.phase_timings.emplace_back(std::string(t.name), std::chrono::duration<double>(t.duration).count());
  clock.end("train.forward_render");
  stats.num_visible = out.aux.num_visible;
  stats.num_intersections = out.aux.num_intersections;
  stats.total_splats = out.aux.total_splats;

  // The photometric correction replaces the render in everything that follows.
  Tensor image = out.img;
  if (config_.photometric_isp) {
    image = apply_photometric_isp(out.img, batch.view_index);
    clock.end("train.ppisp");
  }

  // Loss.
  const bool use_ssim = config_.ssim_weight > 0.0f;
  // An SSIM weight of 0.2 gives 0.8 for L1 and -0.2 for SSIM. The sign is negative because more
  // similarity has to lower the loss.
  loss::ImageLossConfig loss_cfg{.l1_weight = use_ssim ? 1.0f - config_.ssim_weight : 1.0f,
                                 .ssim_weight = use_ssim ? -config_.ssim_weight : 0.0f};
  const bool transparent = batch.alpha_mode == dataset::AlphaMode::Transparent;
  // A photo with alpha is composited over the colour the render used; otherwise the random
  // background would count as error. Transparent batches are left out, since their alpha may be
  // matched instead.
  if (batch.has_alpha && background != std::array<float, 3>{0.0f, 0.0f, 0.0f} && !transparent) {
    loss_cfg.composite_bg = background;
  }
  const bool match_alpha = batch.has_alpha && transparent && config_.match_alpha_weight > 0.0f;
  // The mean over the colour channels, plus the alpha channel's mean times its weight when the
  // alpha is matched; the rendered alpha is otherwise not scored.
  const std::array<float, 4> channel_weights{1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f,
                                             match_alpha ? config_.match_alpha_weight : 0.0f};
  const bool isp_regularized =
      config_.photometric_isp && config_.photometric_isp_reg_weight > 0.0f && isp_.params().has_value();
  // The gradient is filled in only when the image loss stands alone, and its presence later
  // decides where the backward pass starts.
  Tensor total;
  std::optional<Tensor> image_gradient;
  if (!isp_regularized && !lpips_) {
    // The image loss is the whole objective: its gradient seeds the backward pass at the image.
    auto scored = loss::image_loss_mean_and_gradient(image.detach(), gt, loss_cfg, channel_weights);
    // The image was detached for scoring, so this total has no graph behind it and serves for
    // reporting.
    total = std::move(scored.value);
    image_gradient = std::move(scored.gradient);
  } else {
    // With extra terms the loss has to stay in the graph, so that one backward pass covers their
    // sum.
    total = loss::image_loss_mean(image, gt, loss_cfg, channel_weights);
    if (isp_regularized) total = total + photo_isp::regularization(*isp_.params(), config_.photometric_isp_reg_weight);
    if (lpips_) {
      // The photo enters as a constant; only the render's colour channels are compared.
      const Tensor target = loss::unpack_gt_rgb(gt, loss_cfg.composite_bg).reshape({1, h, w, 3});
      // Keeps channels 0 to 2, dropping alpha, and adds a batch dimension of one for the network.
      const Tensor prediction = tensor::slice(image, 2, 0, 3).reshape({1, h, w, 3});
      total = total + lpips_->forward(prediction, target) * static_cast<double>(config_.lpips_loss_weight);
    }
  }
  clock.end("train.loss");

  // Backward.
  const tensor::Gradients grads = image_gradient ? tensor::backward(image, *image_gradient) : tensor::backward(total);
  clock.end("train.backward");

  // The refine statistics are folded in with the optimizer's dispatch below where it can take
  // them; the phase stays in the list that hosts read.
  clock.end("train.housekeeping");

  // The update below would create the optimizer as well; doing it here counts that one-time cost
  // as setup.
  ensure_optimizer(splats);
  // Reading the rate also advances the schedule, so this may run just once per training step.
  const double lr_means = schedule_.step() * static_cast<double>(scale);
  clock.end("train.optimizer_setup");

  {
    // Updates must not be recorded in the autodiff graph, or each step would hang on to the one
    // before.
    tensor::NoGradGuard no_grad;
    optimizer_and_noise_step(splats, grads, lr_means, scale, out.refine_weight_holder, out.aux.visible,
                             out.aux.max_radius);
  }
  clock.end("train.optimizer_step");

  if (config_.photometric_isp && isp_.params()) {
    tensor::NoGradGuard no_grad;
    photometric_isp_optimizer_step(grads);
    clock.end("train.ppisp_optimizer");
  }
  // The mean noise now runs within the optimizer's dispatch; its phase stays in the list that
  // hosts read, and takes next to nothing.
  clock.end("train.noise");

  // Detached so that a caller who keeps the statistics doesn't keep the step's graph in memory.
  stats.loss = total.detach();
  stats.lr_means = lr_means;
  stats.lr_rotation = config_.lr_rotation;
  stats.lr_scale = config_.lr_scale;
  stats.lr_coeffs_dc = config_.lr_coeffs_dc;
  stats.lr_opac = config_.lr_opac;
  return {std::move(splats), std::move(stats)};
}

// Returns a new tensor in which the means have moved by at most limit and the other columns are
// unchanged; the input is left alone. A splat's noise depends on its index and the seed, so equal
// arguments give equal results.
Tensor apply_mean_noise(const Tensor& transforms, const Tensor& opacities, const Tensor& max_radius, float factor,
                        float limit, std::uint64_t seed, bool raw_opacities, const Tensor* filter_3d) {
  // A wrong rank gives 0 here instead of reading a missing dimension, and the check that follows
  // reports it.
  const std::size_t n = transforms.rank() == 2 ? transforms.dim(0) : 0;
  core::check(transforms.rank() == 2 && transforms.dim(1) == 10 && opacities.numel() == n &&
                  max_radius.numel() == n && transforms.dtype() == tensor::DType::F32 &&
                  opacities.dtype() == tensor::DType::F32 && max_radius.dtype() == tensor::DType::F32,
              "Mean noise expects f32 [N, 10] transforms and [N] opacities and extents");
  // The filter acts on opacity before the sigmoid, so it can't be combined with opacities that
  // have already been through it.
  core::check(!filter_3d || (raw_opacities && filter_3d->numel() == n && filter_3d->dtype() == tensor::DType::F32),
              "Mean noise folds an f32 [N] 3D filter into raw opacities only");
  core::check(n <= std::numeric_limits<std::uint32_t>::max() / 4, "Mean noise: too many splats");
  Tensor moved = Tensor::empty(transforms.shape(), tensor::DType::F32, transforms.device());
  // Work-groups are rounded up: 300 splats need 300 / 256 + 1 = 2. The filter argument always
  // needs a buffer, so the opacities fill it when there is no filter, and the mode tells the
  // kernel which case holds: 0 for finished opacities, 1 for raw ones, 2 for raw ones with a
  // filter. The seed is passed as its low and high halves.
  const auto count = static_cast<std::uint32_t>(n);
  // 256 splats a work-group: 16 invocations of 16 splats in vector lanes.
  transforms.device()
      ->kernels()
      .get(gpu::KernelSpec{.sources = train_kernel_sources(),
                           .file = "kernels/train_step.cl",
                           .entry = "mean_noise",
                           .work_group_size = {16, 1, 1}})
      .launch(gpu::fold_workgroup_count(count / 256 + (count % 256 != 0)), transforms.buffer(), opacities.buffer(),
              filter_3d ? filter_3d->buffer() : opacities.buffer(), max_radius.buffer(), moved.buffer(), count,
              filter_3d ? 2u : raw_opacities ? 1u : 0u, factor, limit,
              static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32));
  return moved;
}

// Switches the trainer's phase timings and the renderer's profiling together. The environment flag
// for GPU timestamps is read only when turning on, so turning off clears both. The renderer's
// setting isn't tied to this trainer, so other users of the renderer are affected too.
void set_gpu_timestamp_profiling(SplatTrainer& trainer, bool on) {
  trainer.set_profile_phases(on);
  bool gpu = false;
  if (on) {
    gpu = core::env_flag("ORVALE_VRENNA_PROFILE_GPU_TIMESTAMPS");
  }
  render::set_render_profiling(on, gpu);
}

}  // namespace vrenna::train
