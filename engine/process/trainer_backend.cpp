#include "engine/process/trainer_backend.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/scene_loader.h"
#include "engine/process/env_overrides.h"
#include "engine/train/refine.h"
#include "engine/train/splat_init.h"
#include "engine/train/trainer.h"

namespace vrenna::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The loader's shuffling seed is fixed so that runs differing only in `seed` see the views in
// the same order; a scale switch at `iter` reseeds with 42 + iter.
constexpr std::uint64_t kLoaderSeed = 42;
// The box of the central 80 % of the means: outliers of the initial cloud must not inflate the
// scene scale that drives the mean learning rate and refinement.
constexpr float kBoundsFraction = 0.8f;

RefineStats to_process_stats(const train::RefineStats& s) {
  return RefineStats{
      .added = s.num_added,
      .split_oversized = s.num_split_oversized,
      .split_high_gradient = s.num_split_high_grad,
      .pruned = s.num_pruned,
      .pruned_non_finite = s.num_pruned_non_finite,
      .total_splats = s.total_splats,
      .flags = s.flags,
      .splats_at_start = s.start_splats,
      .max_splats = s.max_splats,
      .prune_candidates_opacity = s.prune_alpha_candidates,
      .prune_candidates_scale = s.prune_scale_candidates,
      .prune_candidates_bounds = s.prune_bound_candidates,
      .prune_candidates_non_finite = s.prune_non_finite_candidates,
      .prune_candidates_total = s.prune_total_candidates,
      .replacements_selected = s.replacement_selected,
      .oversized_candidates = s.oversized_candidates,
      .oversized_budget = s.oversized_budget,
      .high_gradient_candidates = s.high_grad_candidates,
      .high_gradient_requested = s.high_grad_requested,
      .high_gradient_after_prune = s.high_grad_after_prune,
      .high_gradient_headroom = s.high_grad_headroom};
}

// Refuses what the trainer cannot do yet, before any step runs, so that a run never trains for
// hours and then stops at a missing phase.
void check_supported(const train::TrainConfig& training) {
  if (training.photometric_isp)
    throw ProcessError("The photometric correction (--photometric-isp) is not available in this engine build");
  if (training.lpips_loss_weight > 0.0f)
    throw ProcessError("The LPIPS loss (--lpips-loss-weight above 0) is not available in this engine build");
  if (training.lod_levels > 0)
    throw ProcessError("Level-of-detail training (--lod-levels above 0) is not available in this engine build");
}

class TrainerBackend final : public TrainBackend {
 public:
  explicit TrainerBackend(const TrainBackendContext& context)
      : training_(context.config.training),
        dataset_options_(context.config.dataset),
        profile_(context.config.process.profile_every != 0),
        device_(context.device),
        train_scene_(context.train_scene),
        progressive_(context.progressive) {
    check_supported(training_);
    loader_ = open_loader(kLoaderSeed, context.image_scale);
    view_cameras_ = view_cameras(*train_scene_);
    trainer_.emplace(create_trainer(context.initial_splats));
  }

  TrainStepStats step(render::Splats& splats, std::uint32_t) override {
    TrainStepStats stats;
    const auto wait_mark = Clock::now();
    auto batch = loader_->next_batch();
    if (!batch) throw ProcessError("Scene loader channel closed unexpectedly", ProcessError(std::move(batch.error())));
    stats.batch_wait = std::chrono::duration_cast<nanoseconds>(Clock::now() - wait_mark);

    auto [next, s] = trainer_->step(*batch, std::move(splats));
    splats = std::move(next);

    for (const auto& [name, seconds] : s.phase_timings) {
      stats.phases.emplace_back(*phase_names_.insert(name).first,
                                std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds)));
    }
    stats.workload.total_splats = s.total_splats;
    stats.workload.actual_visible_splats = s.num_visible;
    stats.workload.actual_tile_pairs = s.num_intersections;
    stats.workload.image_width = batch->image->width;
    stats.workload.image_height = batch->image->height;
    stats.loss = std::move(s.loss);
    stats.lr_mean = s.lr_means;
    stats.lr_rotation = s.lr_rotation;
    stats.lr_scale = s.lr_scale;
    stats.lr_coeffs = s.lr_coeffs_dc;
    stats.lr_opac = s.lr_opac;
    stats.num_visible = s.num_visible;
    return stats;
  }

  RefineStats refine(render::Splats& splats, std::uint32_t iter) override {
    auto [next, s] = train::refine_splats(*trainer_, std::move(splats), iter);
    splats = std::move(next);
    return to_process_stats(s);
  }

  void sh_degree_raised(const render::Splats& splats) override { trainer_->install_sh_lr_scales(splats); }

  void image_scale_changed(float scale, std::uint32_t iter, bool discard_refine_stats) override {
    // The old workers stop before the new ones start, so the two never compete for the cache budget.
    loader_.reset();
    loader_ = open_loader(kLoaderSeed + iter, scale);
    if (discard_refine_stats) trainer_->refine_stats().reset();
  }

  void start_lod_level(render::Splats&, std::uint32_t level, std::uint32_t levels) override {
    throw ProcessError(fmt::format(
        "Level-of-detail phase {} of {} cannot start: splat decimation is not available in this engine build", level,
        levels));
  }

  std::expected<std::pair<float, float>, ProcessError> evaluate(const render::Splats&, const dataset::Scene&,
                                                                const std::optional<std::filesystem::path>&,
                                                                std::uint32_t) override {
    return std::unexpected(ProcessError("Evaluation is not available in this engine build"));
  }

  std::optional<PhotometricStats> photometric_stats() override { return std::nullopt; }

 private:
  std::unique_ptr<dataset::SceneLoader> open_loader(std::uint64_t seed, float scale) const {
    std::optional<std::pair<std::uint64_t, std::size_t>> sized;
    if (progressive_) sized = std::pair(progressive_->scaled_cache_bytes, progressive_->scaled_loaders);
    return open_training_loader(train_scene_, seed, dataset_options_, sized, scale);
  }

  // Refinement's per-view camera records: the centre and the horizontal focal length at the
  // stored image width. A view whose size cannot be read counts as 1 x 1: refinement then only
  // sees a very short focal length for it, and the run goes on.
  static std::vector<train::TrainingCameraRecord> view_cameras(const dataset::Scene& scene) {
    std::vector<train::TrainingCameraRecord> out;
    out.reserve(scene.views.size());
    for (const auto& view : scene.views) {
      const auto size = view.image.dimensions();
      const std::uint32_t width = size ? (*size)[0] : 1;
      out.push_back({.center = view.camera.position,
                     .focal = static_cast<float>(view.camera.model.fov_to_focal(width, view.camera.fov_x))});
    }
    return out;
  }

  train::SplatTrainer create_trainer(const render::Splats& splats) const {
    auto made = train::SplatTrainer::create(training_, device_, train::splat_set_bounds(splats, kBoundsFraction));
    if (!made) throw ProcessError(made.error());
    made->training_cameras() = view_cameras_;
    train::set_gpu_timestamp_profiling(*made, profile_);
    return *std::move(made);
  }

  train::TrainConfig training_;
  dataset::LoadDatasetConfig dataset_options_;
  bool profile_;
  std::shared_ptr<gpu::Device> device_;
  dataset::ScenePtr train_scene_;
  std::optional<ProgressiveTrainScaleConfig> progressive_;
  std::unique_ptr<dataset::SceneLoader> loader_;
  std::vector<train::TrainingCameraRecord> view_cameras_;
  std::optional<train::SplatTrainer> trainer_;
  // The phase names the stream holds as views; a set keeps each name's storage put.
  std::set<std::string, std::less<>> phase_names_;
};

}  // namespace

std::unique_ptr<TrainBackend> make_trainer_backend(const TrainBackendContext& context) {
  return std::make_unique<TrainerBackend>(context);
}

TrainBackendFactory trainer_backend_factory() {
  return TrainBackendFactory{
      .create = make_trainer_backend,
      .splats_from_points = [](splat_files::SplatData data, render::SplatRenderMode mode,
                               const std::shared_ptr<gpu::Device>& device) {
        return train::splat_init::splats_from_points(data, mode, device);
      }};
}

}  // namespace vrenna::process
