#pragma once
// The training run: loads the dataset, makes the initial splats, and runs the steps from
// `start_iter` to the total, refining, publishing, evaluating, exporting and reporting on
// schedule, with the optional level-of-detail phases after the main training.
//
// The stream owns the order of things and every message; the work of a step (batch, render,
// loss, backward pass, optimizer), the refine, the evaluation and the level-of-detail decimation
// belong to the trainer and reach the stream through `TrainBackend`, made once the set-up knows
// the scene, the initial splats and the camera groups.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dataset/records.h"
#include "engine/dataset/vfs.h"
#include "engine/gpu/device.h"
#include "engine/process/camera_groups.h"
#include "engine/process/config.h"
#include "engine/process/env_overrides.h"
#include "engine/process/messages.h"
#include "engine/process/process_stream.h"
#include "engine/render/gaussian_splats.h"
#include "engine/splat-files/splat_data.h"
#include "engine/tensor/tensor.h"

namespace vrenna::process {

// The statistics of one training step.
struct TrainStepStats {
  // The trainer's own phase spans ("train.forward", ...) in recorded order, when profiling.
  std::vector<std::pair<std::string_view, std::chrono::nanoseconds>> phases;
  // The time the step waited for its batch; the rest of the step counts as "train".
  std::chrono::nanoseconds batch_wait{0};
  RenderWorkload workload;  // `step` is filled in by the stream
  // For the visual log's training scalars: the step's loss (one element, read back only when
  // logged), the learning rates and the number of visible splats.
  std::optional<tensor::Tensor> loss;
  double lr_mean = 0, lr_rotation = 0, lr_scale = 0, lr_coeffs = 0, lr_opac = 0;
  std::uint32_t num_visible = 0;
};

using EvalOutcome = std::expected<std::pair<float, float>, ProcessError>;
// An evaluation in steps: an empty item after each view but the last, then the outcome. The
// references it was started with must outlive it.
using EvalProgress = async::Generator<std::optional<EvalOutcome>>;

class TrainBackend {
 public:
  virtual ~TrainBackend() = default;
  // Runs training step `iter` (0-based) on `splats`, replacing its parameters. The optimizer
  // must produce new tensors rather than write into the old ones: the slot's readers hold the
  // previous generation.
  virtual TrainStepStats step(render::Splats& splats, std::uint32_t iter) = 0;
  // Densifies and prunes; returns the refine record.
  virtual RefineStats refine(render::Splats& splats, std::uint32_t iter) = 0;
  // The splats were brought to a higher SH degree: the optimizer takes the new coefficients.
  virtual void sh_degree_raised(const render::Splats& splats) = 0;
  // A progressive image-scale switch before step `iter`: a new loader at `scale`, seeded
  // 42 + iter; `discard_refine_stats` when refinement is deferred while scaled.
  virtual void image_scale_changed(float scale, std::uint32_t iter, bool discard_refine_stats) = 0;
  // A level of detail starts: decimate `splats` and train them on with a fresh trainer.
  virtual void start_lod_level(render::Splats& splats, std::uint32_t level, std::uint32_t levels) = 0;
  // Evaluates over the evaluation views: (mean PSNR, mean SSIM), saving renders into `folder`.
  virtual EvalOutcome evaluate(const render::Splats& splats, const dataset::Scene& eval_views,
                               const std::optional<std::filesystem::path>& folder, std::uint32_t done) = 0;
  // The same evaluation in steps, so that the run can pause or stop between views (an evaluation
  // takes as long as many training steps). By default the whole evaluation is one step.
  virtual EvalProgress evaluate_in_steps(const render::Splats& splats, const dataset::Scene& eval_views,
                                         const std::optional<std::filesystem::path>& folder, std::uint32_t done);
  // The photometric correction's summary, when it holds parameters.
  virtual std::optional<PhotometricStats> photometric_stats() = 0;
};

// What the set-up hands to the backend's maker.
struct TrainBackendContext {
  const TrainStreamConfig& config;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<const dataset::VrennaVfs> vfs;
  dataset::ScenePtr train_scene;
  std::optional<dataset::ScenePtr> eval_scene;
  const render::Splats& initial_splats;
  const CameraGroups& camera_groups;
  const std::optional<ProgressiveTrainScaleConfig>& progressive;
  float image_scale = 1.0f;  // in force at `start_iter`
};

struct TrainBackendFactory {
  std::function<std::unique_ptr<TrainBackend>(const TrainBackendContext&)> create;
  // Initial splats from a dataset's point cloud; without it the file data is taken as it is.
  std::function<render::Splats(splat_files::SplatData, render::SplatRenderMode, const std::shared_ptr<gpu::Device>&)>
      splats_from_points;
};

ProcessStream train_stream(std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender slot_sender,
                           TrainStreamConfig config, TrainBackendFactory factory);

// The process entry's training road over `factory`.
TrainStreamFn make_train_stream_fn(TrainBackendFactory factory);

}  // namespace vrenna::process
