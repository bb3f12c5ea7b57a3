#pragma once
// What the training process reports, in order, to the one who pulls its stream (the engine's C
// interface, which turns each message into at most one event).
//
// Splat sets never travel in a message: the producer first publishes the set in the shared
// splat slot (slot.h) and then sends a small message saying what changed, so a consumer that
// reads the slot after a message sees that set or a newer one.
//
// Order of one process:
//   ProcessStarted, LoadingStarted, then either
//   - a viewing source (PLY files only): SplatsUpdated per partial or complete set of each file
//     (frame = the file's position, total_frames = the number of files), LoadingDone; or
//   - a training source: Train{Config}, Warning per dataset warning, Train{DatasetLoaded},
//     SplatsUpdated for the initial set (frame 0 of 1, with up axis), LoadingDone, then per step
//     the scheduled messages (EvalResult after a Tick between every two evaluation views,
//     ExportDone, PhaseTiming..., RenderWorkload, PhotometricStats, RefineDone, and every fifth
//     and the final step SplatsUpdated + TrainStep, and last a Tick), finally Train{TrainingDone}.
// A failure that ends the process is thrown from the stream's pull as a `ProcessError` and is its
// last item; failures a run survives arrive as `Warning`.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/dataset/records.h"
#include "engine/dataset/vfs.h"

namespace vrenna::process {

struct TrainStreamConfig;

// An error with an outermost message, shown to users alone, and the chain of its causes, kept
// for logs. what() is the outermost message.
class ProcessError : public std::runtime_error {
 public:
  explicit ProcessError(std::string message) : std::runtime_error(std::move(message)) {}
  ProcessError(std::string message, ProcessError cause)
      : std::runtime_error(std::move(message)), cause_(std::make_shared<const ProcessError>(std::move(cause))) {}

  std::string message() const { return what(); }
  const ProcessError* cause() const { return cause_.get(); }
  // The outermost message followed by each cause's, outermost first.
  std::vector<std::string> chain() const {
    std::vector<std::string> out;
    for (const ProcessError* e = this; e != nullptr; e = e->cause()) out.emplace_back(e->what());
    return out;
  }

 private:
  std::shared_ptr<const ProcessError> cause_;
};

// ---- Train messages --------------------------------------------------------------------------

// The whole configuration of the run; always the first train message.
struct Config {
  std::shared_ptr<const TrainStreamConfig> config;
};

// The loaded dataset's view lists, shared and read-only; `eval_views` is absent when the dataset
// has no evaluation split.
struct DatasetLoaded {
  dataset::ScenePtr train_views;
  std::optional<dataset::ScenePtr> eval_views;
};

struct TrainStep {
  std::uint32_t step = 0;  // completed steps, counting the start step
  // (level, number of levels), the level counting from 1, during the level-of-detail phases.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lod;
  // Accumulated time of the training steps (render to publish); evaluation, export, visual log
  // and message hand-over are not counted.
  std::chrono::nanoseconds total_elapsed{0};
};

// One refine, field for field as the refine step reports it.
struct RefineStats {
  std::uint32_t added = 0;
  std::uint32_t split_oversized = 0;
  std::uint32_t split_high_gradient = 0;
  std::uint32_t pruned = 0;
  std::uint32_t pruned_non_finite = 0;
  std::uint32_t total_splats = 0;
  // bit 0 detailed counts available, 1 growth active, 2 maximum splat count reached,
  // 3 screen-size split enabled, 4 structure-aware refine
  std::uint32_t flags = 0;
  std::uint32_t splats_at_start = 0;
  std::uint32_t max_splats = 0;
  std::uint32_t prune_candidates_opacity = 0;
  std::uint32_t prune_candidates_scale = 0;
  std::uint32_t prune_candidates_bounds = 0;
  std::uint32_t prune_candidates_non_finite = 0;
  std::uint32_t prune_candidates_total = 0;
  std::uint32_t replacements_selected = 0;
  std::uint32_t oversized_candidates = 0;
  std::uint32_t oversized_budget = 0;
  std::uint32_t high_gradient_candidates = 0;
  std::uint32_t high_gradient_requested = 0;
  std::uint32_t high_gradient_after_prune = 0;
  std::uint32_t high_gradient_headroom = 0;

  bool operator==(const RefineStats&) const = default;
  // Whether the refine changed anything a consumer should hear about.
  bool changed() const { return added != 0 || pruned != 0 || flags != 0; }
};

struct RefineDone {
  std::uint32_t splat_count = 0;  // == stats.total_splats
  std::uint32_t step = 0;
  RefineStats stats;
};

struct EvalResult {
  std::uint32_t step = 0;
  float avg_psnr = 0.0f;
  float avg_ssim = 0.0f;
};

struct ExportDone {
  std::uint32_t step = 0;  // the number written into the file name
  std::filesystem::path path;
};

// The time one phase of a profiled step took. `phase` is a static name ("batch", "train",
// "slot", "refine", "eval", "export", "vislog", "loop" or a "train." span of the trainer).
struct PhaseTiming {
  std::uint32_t step = 0;
  std::string_view phase;
  std::chrono::nanoseconds duration{0};
};

// The render workload of a profiled step, as the training render reported it.
struct RenderWorkload {
  std::uint32_t step = 0;
  std::uint32_t total_splats = 0;
  std::uint32_t splat_sort_entries = 0;
  std::optional<std::uint32_t> actual_visible_splats;
  std::optional<std::uint32_t> actual_tile_pairs;
  std::uint32_t allocated_tile_pairs = 0;
  std::uint32_t tile_count = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::optional<std::uint32_t> bounded_capacity;  // present exactly for a bounded render
  std::optional<std::uint32_t> active_tile_count;
  std::optional<std::uint32_t> active_tile_pairs_p50;
  std::optional<std::uint32_t> active_tile_pairs_p90;
  std::optional<std::uint32_t> active_tile_pairs_p99;
  std::optional<std::uint32_t> active_tile_pairs_max;
};

// Mean and maximum of the absolute values of each photometric-correction parameter group; a
// group without entries reports 0 for both.
struct PhotometricStats {
  std::uint32_t step = 0;
  std::uint32_t view_count = 0;          // saturated to 32 bits
  std::uint32_t camera_group_count = 0;  // saturated to 32 bits
  float exposure_mean_abs = 0.0f;
  float exposure_max_abs = 0.0f;
  float local_exposure_mean_abs = 0.0f;
  float local_exposure_max_abs = 0.0f;
  float color_mean_abs = 0.0f;
  float color_max_abs = 0.0f;
  float vignetting_mean_abs = 0.0f;
  float vignetting_max_abs = 0.0f;
  float crf_delta_mean_abs = 0.0f;
  float crf_delta_max_abs = 0.0f;
};

// The last training step is done; the stream ends after it.
struct TrainingDone {};

using TrainMessage = std::variant<Config, DatasetLoaded, TrainStep, RefineDone, EvalResult, ExportDone, PhaseTiming,
                                  RenderWorkload, PhotometricStats, TrainingDone>;

// ---- Process messages ------------------------------------------------------------------------

// Always the first message.
struct ProcessStarted {};

// The source is mounted and its settings file read.
struct LoadingStarted {
  dataset::DataSource source;
  std::string name;                                // display name of the source (UTF-8)
  std::optional<std::filesystem::path> base_path;  // folder or archive mounted from
  bool training = false;  // false: PLY files only, which are viewed, not trained
};

// The set in the slot was replaced or changed shape.
struct SplatsUpdated {
  std::optional<std::array<float, 3>> up_axis;
  std::uint32_t frame = 0;         // always 0 in training
  std::uint32_t total_frames = 1;  // always 1 in training
  std::uint32_t splat_count = 0;
  std::uint32_t sh_degree = 0;  // 0..4
};

struct Train {
  TrainMessage message;
};

// Something failed and the process goes on; users see `error.what()` alone.
struct Warning {
  ProcessError error;
};

// A training run's first set is in the slot, or every file of a viewing source has been read.
struct LoadingDone {};

// Not a report: the training stream yields it after every step and between evaluation views, so
// that whoever pulls the stream regains control between any two pieces of work (to honour a pause
// or a cancel at once) even when a step reports nothing. It carries nothing and becomes no event.
struct Tick {};

using ProcessMessage = std::variant<ProcessStarted, LoadingStarted, SplatsUpdated, Train, Warning, LoadingDone, Tick>;

}  // namespace vrenna::process
