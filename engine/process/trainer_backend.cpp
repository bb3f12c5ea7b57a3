#include "engine/process/trainer_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/image.h"
#include "engine/dataset/log.h"
#include "engine/dataset/scene_loader.h"
#include "engine/process/env_overrides.h"
#include "engine/train/eval.h"
#include "engine/train/lod.h"
#include "engine/train/refine.h"
#include "engine/train/splat_init.h"
#include "engine/train/trainer.h"

namespace vrenna::process {
namespace {

constexpr const char* kTarget = "vrenna_process::train_stream";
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

// A training view's photo as training sees it: premultiplied when transparent, packed RGBA8.
std::expected<dataset::PackedImage, ProcessError> decode_photo(const dataset::SceneView& view) {
  auto photo = dataset::load_view_image(view.image);
  if (!photo) return std::unexpected(ProcessError(photo.error().message));
  return dataset::sample_to_packed(
      dataset::premultiply_alpha(*std::move(photo), view.image.alpha_mode == dataset::AlphaMode::Transparent));
}

tensor::Tensor photo_tensor(const dataset::PackedImage& packed, const std::shared_ptr<gpu::Device>& device) {
  return tensor::Tensor::from_data(packed.data, {packed.height, packed.width}, device);
}

std::expected<tensor::Tensor, ProcessError> packed_photo(const dataset::SceneView& view,
                                                         const std::shared_ptr<gpu::Device>& device) {
  auto packed = decode_photo(view);
  if (!packed) return std::unexpected(std::move(packed.error()));
  return photo_tensor(*packed, device);
}

class TrainerBackend final : public TrainBackend {
 public:
  explicit TrainerBackend(const TrainBackendContext& context)
      : training_(context.config.training),
        dataset_options_(context.config.dataset),
        profile_(context.config.process.profile_every != 0),
        device_(context.device),
        train_scene_(context.train_scene),
        progressive_(context.progressive),
        camera_groups_(context.camera_groups) {
    loader_ = open_loader(kLoaderSeed, context.image_scale);
    view_cameras_ = view_cameras(*train_scene_);
    trainer_.emplace(create_trainer(context.initial_splats));
  }

  TrainStepStats step(render::Splats& splats, std::uint32_t) override {
    TrainStepStats stats;
    const auto wait_mark = Clock::now();
    auto batch = loader_->next_batch();
    // The loader's message names the photo and the decoder's reason; it is the run's failure text.
    if (!batch) throw ProcessError(std::move(batch.error()));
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

  // Keeps the splats the training photos constrain most, then trains them on at the level's
  // image scale with a fresh trainer, whose learning rates and statistics start over.
  void start_lod_level(render::Splats& splats, std::uint32_t level, std::uint32_t levels) override {
    dataset::log_info(kTarget, fmt::format("LOD {}/{}: Decimating (keep {}%)", level, levels, training_.lod_decimation_keep));
    const auto before = static_cast<std::uint32_t>(splats.num_splats());
    const std::uint32_t keep = train::lod_keep_count(before, training_.lod_decimation_keep);
    dataset::log_info(kTarget, fmt::format("LOD {}/{}: Computing sensitivity scores...", level, levels));
    std::vector<train::LodView> views;
    views.reserve(train_scene_->views.size());
    for (const auto& view : train_scene_->views) {
      auto photo = packed_photo(view, device_);
      if (!photo) throw ProcessError("Failed to load image for PUP scoring", std::move(photo.error()));
      views.push_back({.camera = view.camera, .photo = *std::move(photo)});
    }
    const std::vector<float> scores = train::lod_sensitivity_scores(splats, views);
    views.clear();
    splats = train::decimate_splats(std::move(splats), scores, keep);
    dataset::log_info(kTarget, fmt::format("LOD {}/{}: {} -> {} splats", level, levels, before, splats.num_splats()));

    const float level_scale = train::lod_image_scale(training_.lod_image_scale, level);
    const float scale = training_.lod_image_scale >= 100 ? 1.0f : level_scale;
    loader_.reset();
    loader_ = open_training_loader(train_scene_, kLoaderSeed, dataset_options_, std::nullopt, scale);
    trainer_.reset();
    trainer_.emplace(create_trainer(splats));
    dataset::log_info(kTarget, fmt::format("LOD {}/{}: Training for {} steps (image scale {:.0f}%)", level, levels,
                                           training_.lod_refine_steps, level_scale * 100.0f));
  }

  EvalOutcome evaluate(const render::Splats& splats, const dataset::Scene& eval_views,
                       const std::optional<std::filesystem::path>& folder, std::uint32_t done) override {
    EvalProgress evaluation = evaluate_in_steps(splats, eval_views, folder, done);
    while (auto item = evaluation.next())
      if (*item) return **std::move(item);
    throw ProcessError("Evaluation ended without a result");
  }

  // Scores the raw render of every evaluation view against its photo, prepared as training
  // photos are, one view a step; the first failing view ends the evaluation with its error.
  //
  // The host work of a view (decoding its photo, encoding and writing its render) would leave
  // the device idle, so photos are decoded a few views ahead and renders are saved on worker
  // threads while the device scores the next view. Failures still count in view order: a save
  // that failed for an earlier view wins over a later view's failure.
  EvalProgress evaluate_in_steps(const render::Splats& splats, const dataset::Scene& eval_views,
                                 const std::optional<std::filesystem::path>& folder, std::uint32_t done) override {
    std::optional<EvalOutcome> outcome;
    if (eval_views.views.empty()) {
      outcome = std::pair(0.0f, 0.0f);
      co_yield std::move(outcome);
      co_return;
    }
    dataset::log_info(kTarget, fmt::format("Running evaluation for iteration {}", done));
    const auto& views = eval_views.views;
    const std::size_t ahead = std::clamp<std::size_t>(dataset::available_processors() / 2, 1, 8);
    std::deque<std::future<std::expected<dataset::PackedImage, ProcessError>>> photos;
    std::size_t next_photo = 0;
    std::vector<std::future<std::expected<void, std::string>>> saves;
    const auto first_save_failure = [&]() -> std::optional<ProcessError> {
      std::optional<ProcessError> failure;
      for (auto& save : saves)
        if (auto saved = save.get(); !saved && !failure) failure = ProcessError(saved.error());
      saves.clear();
      return failure;
    };

    float psnr_sum = 0.0f, ssim_sum = 0.0f;
    std::uint32_t count = 0;
    for (const auto& view : views) {
      if (count != 0) {
        std::optional<EvalOutcome> between;
        co_yield std::move(between);
      }
      for (; next_photo < views.size() && photos.size() < ahead; ++next_photo)
        photos.push_back(std::async(std::launch::async, decode_photo, std::cref(views[next_photo])));
      auto gt = photos.front().get();
      photos.pop_front();
      if (!gt) {
        auto failure = first_save_failure();
        outcome = std::unexpected(failure ? std::move(*failure) : std::move(gt.error()));
        co_yield std::move(outcome);
        co_return;
      }
      const train::EvalSample sample = train::compute_eval_sample(splats, view.camera, photo_tensor(*gt, device_));
      ++count;
      psnr_sum += sample.psnr.item();
      ssim_sum += sample.ssim.item();
      if (folder) {
        dataset::log_info(kTarget, "Saving eval image to disk.");
        const auto path = train::eval_sample_path(*folder, done, view.eval_image_name());
        saves.push_back(std::async(std::launch::async, [sample, path] { return train::save_eval_sample(sample, path); }));
      }
    }
    if (auto failure = first_save_failure())
      outcome = std::unexpected(std::move(*failure));
    else
      outcome = std::pair(psnr_sum / static_cast<float>(count), ssim_sum / static_cast<float>(count));
    co_yield std::move(outcome);
  }

  std::optional<PhotometricStats> photometric_stats() override {
    const auto s = trainer_->photometric_isp().stats();
    if (!s) return std::nullopt;
    return PhotometricStats{.view_count = s->view_count,
                            .camera_group_count = s->camera_group_count,
                            .exposure_mean_abs = s->exposure_mean_abs,
                            .exposure_max_abs = s->exposure_max_abs,
                            .local_exposure_mean_abs = s->local_exposure_mean_abs,
                            .local_exposure_max_abs = s->local_exposure_max_abs,
                            .color_mean_abs = s->color_mean_abs,
                            .color_max_abs = s->color_max_abs,
                            .vignetting_mean_abs = s->vignetting_mean_abs,
                            .vignetting_max_abs = s->vignetting_max_abs,
                            .crf_delta_mean_abs = s->crf_delta_mean_abs,
                            .crf_delta_max_abs = s->crf_delta_max_abs};
  }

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
    made->set_isp_camera_groups(train_scene_->views.size(), camera_groups_.group_of_view, camera_groups_.group_count);
    train::set_gpu_timestamp_profiling(*made, profile_);
    return *std::move(made);
  }

  train::TrainConfig training_;
  dataset::LoadDatasetConfig dataset_options_;
  bool profile_;
  std::shared_ptr<gpu::Device> device_;
  dataset::ScenePtr train_scene_;
  std::optional<ProgressiveTrainScaleConfig> progressive_;
  CameraGroups camera_groups_;  // the photometric correction's camera of each training view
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
