/*
 * Carries one blocking training call from the C entry point to its return code. Options and
 * environment overrides are merged into a stream configuration, the device is set up, and the
 * memory preflight decides whether the run may start. A loop then pulls messages from the training
 * stream, forwards them as events, makes previews from the latest splats and waits to keep the
 * duty cycle. Everything the caller learns along the way passes through the event sink, and the
 * device is shared by all runs of the process.
 */
#include "engine/ffi/run_training.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/core/environment.h"
#include "engine/ffi/memory_preflight.h"
#include "engine/ffi/pacing.h"
#include "engine/ffi/previews.h"
#include "engine/ffi/run_control.h"
#include "engine/ffi/training_control.h"
#include "engine/ffi/translate.h"
#include "engine/splat-files/io.h"
#include "engine/dataset/log.h"
#include "engine/gpu/device.h"
#include "engine/process/trainer_backend.h"
#include "engine/process/env_overrides.h"

namespace vrenna::ffi {
namespace {

using Clock = std::chrono::steady_clock;

// ---- configuration -----------------------------------------------------------------------------

std::string ascii_lower(std::string_view text) {
  // Changes only A to Z, so the result does not depend on the locale and UTF-8 bytes stay intact.
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Lays the environment over values already taken from the options, so a variable that is set wins.
// The photometric and structure flags can only switch a feature on; the density profiling flag is
// assigned either way. The total iteration count must be final before this runs, because the
// growth stop is derived from it.
void apply_environment(process::TrainStreamConfig& config) {
  auto& train = config.training;
  const auto mode = core::env_value("ORVALE_VRENNA_APPEARANCE_MODE");
  const bool local_grid_mode =
      mode && core::is_valid_utf8(*mode) && ascii_lower(core::trim_unicode_whitespace(*mode)) == "local-grid";
  if (local_grid_mode || core::env_flag("ORVALE_VRENNA_PHOTOMETRIC_ISP_LOCAL_GRID")) {
    train.photometric_isp = true;
    train.photometric_isp_local_grid = true;
  }
  train.profile_density_counts = core::env_flag("ORVALE_VRENNA_PROFILE_DENSITY_COUNTS");
  if (auto v = core::env_u32("ORVALE_VRENNA_DENSITY_MAX_SPLATS")) train.max_splats = std::max<std::uint32_t>(*v, 1);
  if (auto v = core::env_u32("ORVALE_VRENNA_DENSITY_REFINE_EVERY")) train.refine_every = std::max<std::uint32_t>(*v, 1);
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_GROWTH_SELECT_FRACTION"))
    train.growth_select_fraction = std::clamp(*v, 0.0f, 1.0f);
  // Works on the fraction as the variable above left it: 0.4 with a scale of 2 gives 0.8, and a
  // scale of 3 is held at 1. Negative scales count as 0.
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_GROWTH_SELECT_SCALE"))
    train.growth_select_fraction = std::clamp(train.growth_select_fraction * std::max(*v, 0.0f), 0.0f, 1.0f);
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION")) {
    // A fraction of 0.5 with 30000 iterations gives 15000. The minimum below means the variable
    // can bring the end of growth forward but never push it back.
    const float product = std::clamp(*v, 0.0f, 1.0f) * static_cast<float>(std::max<std::uint32_t>(train.total_train_iters, 1));
    const auto rounded = static_cast<std::uint32_t>(std::round(product));
    train.growth_stop_iter = std::min(rounded, train.growth_stop_iter);
  }
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_SPLIT_SCREEN_SIZE"))
    train.split_at_screen_size = std::clamp(*v, 0.0f, 2.0f);
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_OPACITY_DECAY_SCALE")) train.opac_decay *= std::max(*v, 0.0f);
  if (auto v = core::env_f32("ORVALE_VRENNA_DENSITY_MEAN_NOISE_SCALE")) train.mean_noise_weight *= std::max(*v, 0.0f);
  if (core::env_flag("ORVALE_VRENNA_STRUCTURE_AWARE_REFINE")) train.structure_aware_refine = true;
  if (auto v = core::env_u32("ORVALE_VRENNA_SH_DEGREE")) config.model.sh_degree = std::min<std::uint32_t>(*v, 4);
}

// ---- device ------------------------------------------------------------------------------------

// The engine's device is set up by the first run of the process; a failed set-up leaves it unset
// so the next run tries again.
std::shared_ptr<gpu::Device> engine_device() {
  static std::mutex mutex;
  static std::shared_ptr<gpu::Device> device;
  // Held through the whole set-up, so runs starting at the same time wait here and then share one
  // device.
  std::lock_guard lock(mutex);
  if (device) return device;
  const process::ComputeRuntimeOptions options = process::apply_compute_runtime_options();
  // Probe first: the shared device aborts the process when OpenCL has no device, and a missing
  // device must end only this call.
  auto probe = gpu::Device::create();
  if (!probe) throw std::runtime_error(fmt::format("No compute device: {}", probe.error().message));
  // Lets go of the probe device before the shared one is requested.
  probe->reset();
  auto shared = gpu::Device::shared();
  // The task limit is a size_t, so it is capped before narrowing; a larger value would otherwise
  // wrap to a small flush interval.
  shared->set_flush_every(static_cast<std::uint32_t>(std::min<std::size_t>(options.tasks_max, UINT32_MAX)));
  process::record_adapter_info(*shared);
  // Assigned last: an exception in an earlier step leaves the static empty, which is what makes
  // the next run try again.
  device = shared;
  return device;
}


// ---- previews ----------------------------------------------------------------------------------

struct PreviewView {
  std::string name;
  render::Camera camera;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Keeps the scene's order, since a preview view is later chosen by its index. Sizes are raised to
// at least 1 per side.
std::vector<PreviewView> preview_views(const dataset::Scene& scene) {
  std::vector<PreviewView> views;
  views.reserve(scene.views.size());
  for (const auto& view : scene.views) {
    // A photo whose header cannot be read still gets a preview, at a common photo size.
    std::array<std::uint32_t, 2> size{640, 480};
    if (auto d = view.image.dimensions()) size = *d;
    views.push_back({normalize_view_name(view.image.path.native()), view.camera, std::max<std::uint32_t>(size[0], 1),
                     std::max<std::uint32_t>(size[1], 1)});
  }
  return views;
}

// The event only borrows the vector's storage, so the points must outlive the delivery. The count
// is in points, not floats: 14 floats are 2 points, and an empty cloud is sent as a null pointer
// with count 0.
void emit_points(const EventSink& sink, std::uint32_t step, std::uint32_t total, const std::vector<float>& points) {
  orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_PREVIEW_UPDATED);
  e.step = step;
  e.total_steps = total;
  e.preview_point_count = static_cast<std::uint32_t>(points.size() / kPreviewPointFloats);
  e.preview_points = points.empty() ? nullptr : points.data();
  sink.deliver(e);
}

void emit_image(const EventSink& sink, std::uint32_t step, std::uint32_t total, const PreviewImage& image) {
  orvale_vrenna_event e = zero_event(ORVALE_VRENNA_EVENT_PREVIEW_UPDATED);
  e.step = step;
  e.total_steps = total;
  e.preview_width = image.width;
  e.preview_height = image.height;
  // The length is in bytes: a 640 x 480 image has 1228800.
  e.preview_rgba_len = static_cast<std::uint32_t>(image.rgba.size());
  e.preview_rgba = image.rgba.data();
  sink.deliver(e);
}

// With views, tries an image first and falls back to points when it fails; without views, sends
// points directly. A non-null view list must not be empty, because one entry is always indexed;
// the run loop stores the list only for a scene that has views.
void make_preview(const RunInputs& in, std::uint32_t step, const render::Splats& splats,
                  const std::vector<PreviewView>* views) {
  if (views != nullptr) {
    std::vector<std::string> names;
    names.reserve(views->size());
    for (const auto& v : *views) names.push_back(v.name);
    // The request is looked up again for every preview, so a name changed on the control during
    // the run takes effect at the next one.
    const PreviewView& view = (*views)[select_preview_view(names, default_preview_view(views->size()), in.control)];
    auto image = render_preview_image(splats, view.camera, view.width, view.height);
    if (image) return emit_image(in.sink, step, in.total_steps, *image);
    auto points = read_preview_points(splats, in.preview_max_points);
    if (!points)
      return emit_message_event(in.sink, ORVALE_VRENNA_EVENT_WARNING,
                                fmt::format("{}; fallback point preview failed: {}", image.error(), points.error()));
    // With no points to fall back on, the image error is reported instead of an empty cloud.
    if (points->empty()) return emit_message_event(in.sink, ORVALE_VRENNA_EVENT_WARNING, image.error());
    return emit_points(in.sink, step, in.total_steps, *points);
  }
  auto points = read_preview_points(splats, in.preview_max_points);
  if (!points) return emit_message_event(in.sink, ORVALE_VRENNA_EVENT_WARNING, points.error());
  emit_points(in.sink, step, in.total_steps, *points);
}

}  // namespace

// For most numeric options 0 means "keep the default", while profile_every and the photometric
// switch are taken as given. The environment is applied after the options and before the derived
// values, so the step total reflects the final configuration.
RunSettings run_settings(const orvale_vrenna_options& options) {
  RunSettings s;
  s.config = process::TrainStreamConfig::default_config();
  auto& train = s.config.training;
  auto& proc = s.config.process;
  if (options.total_train_iters != 0) train.total_train_iters = options.total_train_iters;
  if (options.start_iter != 0) proc.start_iter = options.start_iter;
  if (options.refine_every != 0) train.refine_every = options.refine_every;
  if (options.max_resolution != 0) s.config.dataset.max_resolution = options.max_resolution;
  if (options.export_every != 0) proc.export_every = options.export_every;
  if (options.photometric_isp_every != 0) train.photometric_isp_every = options.photometric_isp_every;
  if (options.eval_split_every != 0) s.config.dataset.eval_split_every = options.eval_split_every;
  train.photometric_isp = options.photometric_isp != 0;
  proc.profile_every = options.profile_every;
  if (options.photometric_isp_local_grid != 0) {
    train.photometric_isp = true;
    train.photometric_isp_local_grid = true;
  }
  if (options.structure_aware_refine != 0) train.structure_aware_refine = true;
  if (options.export_path != nullptr) proc.export_path = splat_files::utf8_lossy(options.export_path);
  proc.eval_save_to_disk = true;

  apply_environment(s.config);
  // Reads the same variable as the override did, so the cap counts as explicit exactly when the
  // environment supplied it.
  s.max_splats_explicit = core::env_u32("ORVALE_VRENNA_DENSITY_MAX_SPLATS").has_value();
  s.sh_degree_explicit = core::env_u32("ORVALE_VRENNA_SH_DEGREE").has_value();
  // With 30000 iterations and 2 detail levels of 1000 steps each, the total is 32000.
  s.total_steps = train.total_train_iters + train.lod_levels * train.lod_refine_steps;  // wraps like the caller's u32
  s.preview_max_points = options.preview_max_points == 0 ? 12000 : options.preview_max_points;
  // An interval of 0 also becomes 10, so it does not switch previews off.
  s.preview_every = std::max<std::uint32_t>(options.preview_every, 10);
  return s;
}

// Returns false when the stream ran to its end, and true when the run ended early through a
// cancel, a failed preflight or a stream error. The caller tells a cancel from a failure by
// looking at the control.
bool run_training(const RunInputs& in) {
  engine_device();

  PreflightInput preflight{
      .max_splats = in.config->training.max_splats,
      .sh_degree = in.config->model.sh_degree,
      .max_splats_explicit = in.max_splats_explicit,
      .sh_degree_explicit = in.sh_degree_explicit,
      .limits = std::nullopt,
      .physical_memory_bytes = physical_memory_bytes(),
      .settings = read_preflight_settings(),
  };
  // Has to follow engine_device, which records the adapter's limits when it sets up the device.
  preflight.limits = process::adapter_info();
  const PreflightResult outcome = memory_preflight(preflight);
  emit_message_event(in.sink, ORVALE_VRENNA_EVENT_MEMORY_PREFLIGHT, outcome.report);
  if (outcome.failure_reason) {
    emit_message_event(in.sink, ORVALE_VRENNA_EVENT_FAILED,
                       fmt::format("Memory preflight failed: {}. Choose a lower max splat count or lower SH degree.",
                                   *outcome.failure_reason));
    return true;
  }

  // The engine's own training road trains with the splat trainer.
  auto train = in.train ? in.train : process::make_train_stream_fn(process::trainer_backend_factory());
  auto [stream, slot] = process::start_process_stream(in.source, *in.config, std::move(train));

  const std::optional<double> duty = pacing_duty(core::env_u32("ORVALE_VRENNA_PACE_DUTY_PERCENT"));
  const auto pacing_start = Clock::now();
  bool training_done_seen = false;
  std::optional<std::vector<PreviewView>> views;

  while (true) {
    // Checked before each pull, because pulling the next message is what moves the training
    // forward.
    if (wait_while_paused(in.control, in.sink)) return true;

    std::optional<process::ProcessMessage> item;
    try {
      item = stream.next();
    } catch (const process::ProcessError& e) {
      emit_message_event(in.sink, ORVALE_VRENNA_EVENT_FAILED, e.what());
      return true;
    }
    if (!item) {
      // A stream that ends without a TrainingDone message still gives the caller a completed
      // event.
      if (!training_done_seen) emit_message_event(in.sink, ORVALE_VRENNA_EVENT_COMPLETED, "Training complete.");
      return false;
    }
    // A step ended without a report: only the pause and cancel check above is due.
    if (std::holds_alternative<process::Tick>(*item)) continue;

    std::optional<std::uint32_t> step;
    std::optional<std::chrono::nanoseconds> busy;
    if (auto* train = std::get_if<process::Train>(&*item)) {
      if (auto* loaded = std::get_if<process::DatasetLoaded>(&train->message)) {
        // The view list is built once, from the first loaded dataset that has training views;
        // later load messages leave it alone.
        if (!views && loaded->train_views && !loaded->train_views->views.empty())
          views = preview_views(*loaded->train_views);
      } else if (auto* s = std::get_if<process::TrainStep>(&train->message)) {
        step = s->step;
        // Whole milliseconds, as the pacing works on them.
        busy = std::chrono::milliseconds(whole_milliseconds(s->total_elapsed));
      } else if (auto* r = std::get_if<process::RefineDone>(&train->message)) {
        step = r->step;
      } else if (std::holds_alternative<process::TrainingDone>(train->message)) {
        training_done_seen = true;
      }
    } else if (std::holds_alternative<process::LoadingDone>(*item)) {
      // Counts as step 0, which always qualifies for a preview, so the starting splats can be
      // shown before training changes them.
      step = 0;
    }

    // The message is moved away here, so the step and busy time had to be copied out above.
    translate_process_message(in.sink, in.total_steps, std::move(*item));

    // Nobody would see a preview without a callback: skip the render and the read-backs.
    if (in.sink.callback != nullptr && step &&
        (*step == 0 || (in.preview_every != 0 && *step % in.preview_every == 0))) {
      // An interval of 500 brings this line up at steps 0, 500, 1000 and so on. The slot may hold
      // no splats yet, and then the preview is skipped.
      if (auto splats = slot.latest()) make_preview(in, *step, *splats, views ? &*views : nullptr);
    }

    if (duty && busy) {
      // Counted from the start of the loop, so time spent on previews and pauses is part of it and
      // shortens the wait.
      const auto elapsed = std::max(Clock::now() - pacing_start, Clock::duration::zero());
      if (auto delay = pacing_delay(*busy, elapsed, *duty))
        if (pacing_wait(*delay, in.control, in.sink)) return true;
    }
  }
}

// Returns 0 when training finished, 2 when it was cancelled and 1 for everything else. The sink is
// built before the arguments are checked so that even a missing path is reported as an event.
std::int32_t train_blocking(const char* dataset_path, const orvale_vrenna_options* options,
                            orvale_vrenna_event_callback callback, void* user_data,
                            const process::TrainStreamFn& train) noexcept {
  const EventSink sink{callback, user_data};
  if (dataset_path == nullptr || options == nullptr) {
    emit_message_event(sink, ORVALE_VRENNA_EVENT_FAILED, "Missing dataset path or training options.");
    return 1;
  }
  try {
    // Every ORVALE_VRENNA_* read of this call sees the environment as it was now.
    core::ScopedEnvSnapshot env(core::EnvSnapshot::capture());
    const std::string path = splat_files::utf8_lossy(dataset_path);
    // Only the fields up to byte 68 are read: callers built against an older header may pass
    // a record without the tail padding.
    orvale_vrenna_options record;
    std::memcpy(&record, options, 68);
    RunSettings settings = run_settings(record);
    emit_message_event(sink, ORVALE_VRENNA_EVENT_STARTED, "Training started.");
    const RunInputs inputs{
        .config = &settings.config,
        .source = dataset::DataSource{path},
        .max_splats_explicit = settings.max_splats_explicit,
        .sh_degree_explicit = settings.sh_degree_explicit,
        .sink = sink,
        .control = record.control,
        .total_steps = settings.total_steps,
        .preview_max_points = settings.preview_max_points,
        .preview_every = settings.preview_every,
        .train = train,
    };
    if (!run_training(inputs)) return 0;
    // Only a run that ended early gets here, so a cancel that arrives after the stream finished
    // still returns 0.
    if (options->control != nullptr && options->control->cancelled.load(std::memory_order_acquire) != 0) {
      emit_message_event(sink, ORVALE_VRENNA_EVENT_STOPPED, "Training stopped.");
      return 2;
    }
  } catch (const std::bad_alloc&) {
    // Needs its own handler ahead of the next one, which would also catch it, since bad_alloc
    // derives from std::exception.
    std::terminate();  // a failed allocation ends the process
  } catch (const std::exception& e) {
    // The detail goes to the log only; control then falls through to the general failed event
    // below. A preflight or stream failure also ends there, so the caller receives that event
    // after the specific one.
    dataset::log_warn("vrenna_ffi", fmt::format("Training call failed: {}", e.what()));
  } catch (...) {
    dataset::log_warn("vrenna_ffi", "Training call failed with an unknown fault");
  }
  emit_message_event(sink, ORVALE_VRENNA_EVENT_FAILED, "Training stopped before finishing.");
  return 1;
}

}  // namespace vrenna::ffi

// Adds nothing of its own to the result codes and events; noexcept keeps C++ exceptions from
// unwinding into a C caller.
extern "C" ORVALE_VRENNA_EXPORT std::int32_t orvale_vrenna_train_blocking(const char* dataset_path,
                                                                          const orvale_vrenna_options* options,
                                                                          orvale_vrenna_event_callback callback,
                                                                          void* user_data) noexcept {
  return vrenna::ffi::train_blocking(dataset_path, options, callback, user_data);
}
