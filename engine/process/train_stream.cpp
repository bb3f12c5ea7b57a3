/*
 * Runs a training session as a coroutine that yields messages to its consumer. It opens the visual
 * log, loads the dataset, builds the starting splats and a backend, then iterates until the step
 * total is reached. The working set `splats` lives in the coroutine; the backend trains and
 * refines it, and the slot is given the current state so that others can use it between messages.
 * Failures split in two: a thrown ProcessError ends the run, while a Warning message lets it go
 * on. Code after a yield runs only once the consumer asks for the next message.
 */
#include "engine/process/train_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/dataset/formats.h"
#include "engine/dataset/log.h"
#include "engine/process/random_init.h"
#include "engine/process/schedule.h"
#include "engine/process/visual_log.h"
#include "engine/splat-files/splats_convert.h"

namespace vrenna::process {
namespace {

constexpr const char* kTarget = "vrenna_process::train_stream";
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

nanoseconds since(Clock::time_point mark) {
  return std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(Clock::now() - mark));
}

// Any file mode other than Mip becomes Default; file_mode_of maps the same way in the other
// direction.
render::SplatRenderMode render_mode_of(splat_files::SplatRenderMode mode) {
  return mode == splat_files::SplatRenderMode::Mip ? render::SplatRenderMode::Mip : render::SplatRenderMode::Default;
}
splat_files::SplatRenderMode file_mode_of(render::SplatRenderMode mode) {
  return mode == render::SplatRenderMode::Mip ? splat_files::SplatRenderMode::Mip : splat_files::SplatRenderMode::Default;
}

// Named values only: g++ 12 may destroy aggregate temporaries of a co_yield expression twice.
ProcessMessage train(TrainMessage message) { return Train{std::move(message)}; }

// An interval of 0 switches the output off, even on the final step, and is tested first so that
// the modulo never divides by zero. Otherwise the final step is always due: with every = 100, a
// run that ends at 250 reports at 100, 200 and 250.
bool due_every(std::uint32_t done, std::uint32_t every, bool final_step) {
  return every != 0 && (done % every == 0 || final_step);
}

// A failure here is an internal fault (the client or a read-back broke): it ends the run.
void check_vislog(VisualLogResult result) {
  if (!result) throw ProcessError("Visual log failed", std::move(result.error()));
}

// The per-step visual logging: splat count, splat cloud, training scalars, memory, refine
// statistics and the splat-shape distribution, each on its own schedule.
void visual_log_block(VisualLog& log, const VisualLogConfig& options, const gpu::Device& device,
                      const render::Splats& splats, const TrainStepStats& stats, const RefineStats& refine,
                      nanoseconds refine_time, nanoseconds step_time, std::uint32_t done, bool final_step) {
  const VisualLogStream& s = log.stream;
  // Sent on every step, without a schedule. The caller fills total_splats even when no refine ran.
  check_vislog(log_splat_count(s, done, refine.total_splats));
  // gone() has to be checked before s.sink is used directly below. The whole block is skipped when
  // it is not due because it copies the complete splat data back from the device.
  if (options.log_splats_every && due_every(done, *options.log_splats_every, final_step) && !s.gone()) {
    check_vislog(s.sink->set_time("iterations", done));
    const auto transforms = splats.transforms.value().to_vector<float>();
    const auto coeffs = splats.sh_coeffs.value().to_vector<float>();
    const auto opacities = splats.opacities().to_vector<float>();
    const std::size_t n = splats.num_splats();
    // k is the number of colour coefficients per channel: at degree 3 a splat has 48 floats, so k
    // = 48 / 3 = 16. With no splats the division would be by zero, hence the fallback to 1.
    const std::size_t k = n == 0 ? 1 : coeffs.size() / (n * 3);
    std::vector<float> centers, colors, half_sizes, rotations;
    for (std::size_t i = 0; i < n; ++i) {
      // A splat takes ten floats: centre at 0 to 2, rotation with w first at 3 to 6, and the
      // logarithms of the three scales at 7 to 9.
      const float* t = &transforms[i * 10];
      centers.insert(centers.end(), t, t + 3);
      // Only the first coefficient of each channel is used, the one that does not depend on the
      // view direction. A coefficient of 0 gives 0.5, a middle grey.
      for (int c = 0; c < 3; ++c) colors.push_back(0.2820948f * coeffs[i * k * 3 + static_cast<std::size_t>(c)] + 0.5f);
      // Faint splats are drawn smaller: a log scale of 0 with opacity 0.5 gives 2 * 1 * 0.5 +
      // 0.004 = 1.004. The small constant keeps fully transparent splats from shrinking to size
      // zero.
      for (int a = 0; a < 3; ++a) half_sizes.push_back(2.0f * std::exp(t[7 + a]) * opacities[i] + 0.004f);
      rotations.insert(rotations.end(), t + 3, t + 7);
    }
    check_vislog(s.sink->log_ellipsoids("world/splat/points",
                                        Ellipsoids{vec3_from_chunk(centers), vec3_from_chunk(half_sizes),
                                                   quat_from_wxyz_chunk(rotations), color_from_rgb_chunk(colors)}));
  }
  const bool stats_due = due_every(done, options.log_train_stats_every, final_step);
  if (stats_due && !s.gone()) {
    check_vislog(s.sink->set_time("iterations", done));
    // A step may come without a loss, which is then logged as 0. The value is read from the
    // backend result only when the statistics are due.
    const double loss = stats.loss ? static_cast<double>(stats.loss->item()) : 0.0;
    const double step_ms = static_cast<double>(step_time.count()) / 1e6;
    const std::pair<const char*, double> scalars[] = {
        {"loss/total", loss},         {"train/step_ms", step_ms},     {"lr/mean", stats.lr_mean},
        {"lr/rotation", stats.lr_rotation}, {"lr/scale", stats.lr_scale}, {"lr/coeffs", stats.lr_coeffs},
        {"lr/opac", stats.lr_opac},   {"splats/splats_visible", static_cast<double>(stats.num_visible)}};
    for (const auto& [path, value] : scalars) check_vislog(s.sink->log_scalar(path, value));
  }
  if (options.enabled && stats_due) {
    // The OpenCL device counts bytes, not allocations; buffers are released to the driver at once,
    // so reserved equals used.
    const std::uint64_t used = device.allocated_bytes();
    if (auto r = log_memory_stats(s, done, GpuMemoryReport{.num_allocs = 0, .bytes_in_use = used, .bytes_reserved = used}); !r)
      throw ProcessError(r.error().what(), std::move(r.error()));
  }
  // Sent only when the refine added splats; a pass that merely pruned sends nothing here.
  if (refine.added != 0) check_vislog(log_refine_stats(s, done, refine, refine_time));
  // This part does not ask whether the stream is gone: the summary line goes to the text log even
  // when the visual log is off, so the two read-backs are paid for either way. An interval of 0
  // turns both off.
  if (due_every(done, options.log_distribution_every, final_step)) {
    const auto scales = splats.scales().to_vector<float>();
    const auto opacities = splats.opacities().to_vector<float>();
    const SplatDistribution d = splat_distribution(scales, opacities);
    dataset::log_info(kTarget, splat_distribution_line(done, d));
    check_vislog(log_splat_distribution(s, done, d));
  }
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call that creates it; they
// live in its frame, and the references taken below point into them. Before the loop the messages
// come in a fixed order: Config, DatasetLoaded, SplatsUpdated, LoadingDone, with warnings in
// between.
ProcessStream train_stream(std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender slot_sender,
                           TrainStreamConfig config, TrainBackendFactory factory) {
  SlotSender sender = std::move(slot_sender);  // released when the body ends, closing the slot
  const auto& training = config.training;
  const auto& process = config.process;
  dataset::log_info(kTarget, "Start of training stream");
  // Before anything else, so that a viewer that cannot start stops the run before loading.
  const std::unique_ptr<VisualLog> visual_log = VisualLog::open(config.visual_log);
  const VisualLogStream& vislog = visual_log->stream;

  {
    // The consumer gets its own shared copy of the config, which stays valid after this coroutine
    // is gone.
    ProcessMessage m = train(Config{std::make_shared<const TrainStreamConfig>(config)});
    co_yield std::move(m);
  }
  dataset::log_info(kTarget, fmt::format("Using seed {}", process.seed));
  const auto device = gpu::Device::shared();

  dataset::log_info(kTarget, "Loading dataset");
  auto loaded = dataset::load_dataset(vfs, config.dataset);
  // Without a dataset there is nothing to train on, so this ends the run; the loader's warnings
  // below are merely passed on.
  if (!loaded) throw ProcessError(loaded.error().message());
  for (const auto& warning : loaded->warnings) {
    ProcessMessage m = Warning{ProcessError(warning)};
    co_yield std::move(m);
  }
  const dataset::ScenePtr train_scene = loaded->dataset.train;
  const std::optional<dataset::ScenePtr> eval_scene = loaded->dataset.eval;
  dataset::log_info(kTarget, "Logging the scene to the visual log");
  // Failures while preparing the visual log are only warnings, unlike those in visual_log_block,
  // which end the run.
  if (auto logged = log_scene(vislog, *train_scene); !logged) {
    ProcessMessage m = Warning{std::move(logged.error())};
    co_yield std::move(m);
  }
  const auto eval_view_count = static_cast<std::uint32_t>(eval_scene ? (*eval_scene)->views.size() : 0);
  if (auto set_up = setup_series_and_layout(vislog, eval_view_count); !set_up) {
    ProcessMessage m = Warning{std::move(set_up.error())};
    co_yield std::move(m);
  }
  dataset::log_info(kTarget, "Dataset loaded");
  {
    ProcessMessage m = train(DatasetLoaded{train_scene, eval_scene});
    co_yield std::move(m);
  }

  dataset::log_info(kTarget, "Loading initial splats if any.");
  // An estimate to start with; an up axis that comes with the initial splats replaces it further
  // down. After that it stays fixed for messages and exports.
  std::array<float, 3> up_axis = loaded->dataset.estimate_up_axis();
  std::optional<render::Splats> initial;
  if (!loaded->init_splats) {
    dataset::log_info(kTarget, "Starting with random splat config.");
    std::vector<dataset::Camera> cameras;
    for (const auto& view : train_scene->views) cameras.push_back(view.camera);
    splat_files::SplatData data;
    try {
      data = random_initial_splats(cameras, training.random_init_scene_scale, process.seed);
    } catch (const std::invalid_argument& e) {
      // Bad input to the random start is turned into the error type that the other fatal paths
      // here use.
      throw ProcessError(e.what());
    }
    const auto mode = training.render_mode.value_or(render::SplatRenderMode::Default);
    // The optional fields are read without a check, so random_initial_splats has to fill
    // rotations, scales, coefficients and opacities.
    initial = render::Splats::from_host_data(data.means, *data.rotations, *data.log_scales, *data.sh_coeffs,
                                             *data.raw_opacities, mode, device);
  } else {
    splat_files::SplatImportUpdate points = *std::move(loaded->init_splats);
    // The configured render mode wins, then the one stored with the points, then Default.
    const auto mode = training.render_mode.value_or(
        render_mode_of(points.render_mode.value_or(splat_files::SplatRenderMode::Default)));
    // Counted before the data is moved away, since the warning needs the old size. With 500 points
    // and a limit of 200, the message names both numbers and what is left. Only points.data is
    // moved, so points.up_axis can still be read below.
    const std::size_t n = points.data.num_splats();
    splat_files::SplatData data = splat_files::subsample_splat_data(std::move(points.data), training.max_splats);
    if (data.num_splats() < n) {
      ProcessMessage m = Warning{ProcessError(fmt::format(
          "Initial point cloud has {} points, exceeding --max-splats ({}). Subsampled to {}; the remaining points "
          "were discarded. Raise --max-splats to keep more.",
          n, training.max_splats, data.num_splats()))};
      co_yield std::move(m);
    }
    // A factory may bring its own way to turn points into splats; without one the file library's
    // conversion is used, and its failure ends the run.
    if (factory.splats_from_points) {
      initial = factory.splats_from_points(std::move(data), mode, device);
    } else {
      auto made = splat_files::splats_from_splat_data(std::move(data), file_mode_of(mode), device);
      if (!made) throw ProcessError(made.error());
      made->render_mode = mode;
      initial = *std::move(made);
    }
    if (points.up_axis) up_axis = *points.up_axis;
  }

  const auto sh_schedule = sh_warmup_milestones(training.total_train_iters, config.model.sh_degree);
  std::uint32_t start_degree = config.model.sh_degree;
  if (sh_schedule) {
    dataset::log_info(kTarget, fmt::format("SH warmup enabled: target degree {}, milestones {}",
                                           config.model.sh_degree, sh_schedule->milestones_text()));
    // With a warmup the splats start at the degree of the first milestone and are raised in the
    // loop; without one they have the full degree from the start.
    start_degree = sh_schedule->milestones.front().second;
  }
  initial = std::move(*initial).with_sh_degree(start_degree);
  // The loop works on `splats`, while `initial` is kept only until the backend has been created
  // from it.
  render::Splats splats = *initial;

  // The slot is filled before the message goes out, so a consumer that reacts to SplatsUpdated
  // finds the splats there.
  sender.set(0, splats);
  {
    ProcessMessage m = SplatsUpdated{.up_axis = up_axis, .frame = 0, .total_frames = 1,
                                     .splat_count = splats.num_splats(), .sh_degree = splats.sh_degree()};
    co_yield std::move(m);
  }
  {
    ProcessMessage m = LoadingDone{};
    co_yield std::move(m);
  }

  const auto progressive = progressive_train_scale(training.total_train_iters);
  float image_scale = 1.0f;
  if (progressive) {
    dataset::log_info(kTarget,
                      fmt::format("Progressive train image scale enabled: start {:.0f}%, mid {:.0f}% at iter {}, full "
                                  "at iter {}, defer_refine={}, scaled_cache_mb={:.1f}, scaled_loaders={}",
                                  progressive->start_scale * 100.0f, progressive->mid_scale * 100.0f,
                                  progressive->mid_at_iter, progressive->full_at_iter, progressive->defer_refine,
                                  static_cast<double>(progressive->scaled_cache_bytes) / 1048576.0,
                                  progressive->scaled_loaders));
    // Taken at start_iter rather than 0, so a run that starts midway begins at the scale that
    // belongs to that iteration.
    image_scale = progressive->scale_at(process.start_iter);
  }
  const CameraGroups groups = group_views_by_camera(*train_scene);
  dataset::log_info(kTarget, fmt::format("Photometric ISP camera grouping: {} train views -> {} camera groups",
                                         train_scene->views.size(), groups.group_count));
  // Checked only here, so a build without a trainer still loads the data and shows the initial
  // splats before it stops.
  if (!factory.create) throw ProcessError("Training is not available in this engine build");
  std::unique_ptr<TrainBackend> backend = factory.create(TrainBackendContext{
      .config = config, .device = device, .vfs = vfs, .train_scene = train_scene, .eval_scene = eval_scene,
      .initial_splats = *initial, .camera_groups = groups, .progressive = progressive, .image_scale = image_scale});
  // Drops this extra handle to the starting splats before the long loop begins.
  initial.reset();

  const auto export_dir = resolve_export_directory(vfs->base_path(), process.export_path);
  // Covers the main iterations and the steps of the LOD levels after them, so it can exceed
  // total_train_iters, the bound that the main phase uses.
  const std::uint32_t total = total_steps(training.total_train_iters, training.lod_levels, training.lod_refine_steps);
  // Refinement is held back until images reach full size, but only if progressive scaling is on
  // and asks for it; otherwise deferred_until stays empty.
  const RefineRule refine_rule{
      .total_train_iters = training.total_train_iters,
      .refine_every = training.refine_every,
      .lod_refine_steps = training.lod_refine_steps,
      .deferred_until = progressive && progressive->defer_refine ? std::optional(progressive->full_at_iter)
                                                                 : std::nullopt};
  // Guards the double dereference of eval_scene in the evaluation below, which needs a scene that
  // is present.
  const bool has_eval_views = eval_scene.has_value() && !(*eval_scene)->views.empty();
  // Level 0 is the main training. Evaluation and image scale changes happen only there.
  std::uint32_t lod_level = 0;
  nanoseconds total_elapsed{0};

  // Writes one export; the message to send, success or warning.
  auto write_export = [&](const ExportPlan& plan, std::string_view failure) -> ProcessMessage {
    auto written = splat_files::export_at_iteration(splats, export_dir, plan.name_template, plan.number,
                                                    plan.width_reference, up_axis);
    if (written) return train(ExportDone{.step = plan.number, .path = *written});
    return Warning{ProcessError(std::string(failure), ProcessError(written.error().full()))};
  };

  dataset::log_info(kTarget, "Start training loop.");
  // The loop has no condition of its own; the check at the top ends it. A start_iter at or past
  // the total therefore sends TrainingDone at once, without a step.
  for (std::uint32_t next_iter = process.start_iter;;) {
    if (next_iter >= total) {
      ProcessMessage m = train(TrainingDone{});
      co_yield std::move(m);
      break;
    }
    // iter counts from 0, and `done` further down is iter + 1. With a total of 3, the iterations
    // are 0, 1, 2 and done is 1, 2, 3.
    const std::uint32_t iter = next_iter++;

    if (lod_level == 0 && progressive) {
      const float scale = progressive->scale_at(iter);
      // The small tolerance keeps rounding noise from counting as a new scale; the backend is told
      // only about real changes.
      if (std::abs(scale - image_scale) > 1.1920929e-7f) {
        image_scale = scale;
        backend->image_scale_changed(scale, iter, progressive->defer_refine);
        dataset::log_info(kTarget, fmt::format("Progressive train image scale switched to {:.0f}% at iter {}",
                                               image_scale * 100.0f, iter));
      }
    }
    const std::uint32_t levels_due =
        lod_levels_due(iter, training.total_train_iters, training.lod_levels, training.lod_refine_steps);
    // The export comes first, so it holds the result of the level just finished, before
    // start_lod_level works with the splats. It is also given the old lod_level, which is why that
    // is updated after it.
    if (levels_due > lod_level) {
      const ExportPlan plan = lod_boundary_export(iter, lod_level, process.export_name, training.total_train_iters,
                                                  training.lod_refine_steps);
      ProcessMessage m = write_export(plan, "Export at LOD boundary failed");
      co_yield std::move(m);
      lod_level = levels_due;
      backend->start_lod_level(splats, lod_level, training.lod_levels);
      sender.set(0, splats);
    }

    // Starts after the LOD switch, so the boundary export does not count towards the step time.
    const auto step_mark = Clock::now();
    if (sh_schedule) {
      const std::uint32_t target = sh_schedule->degree_at(iter);
      // The degree only ever goes up. The backend hears of it before the next step, and the slot
      // is updated before the message, as at the start.
      if (target > splats.sh_degree()) {
        splats = std::move(splats).with_sh_degree(target);
        backend->sh_degree_raised(splats);
        sender.set(0, splats);
        ProcessMessage m = SplatsUpdated{.up_axis = up_axis, .frame = 0, .total_frames = 1,
                                         .splat_count = splats.num_splats(), .sh_degree = target};
        co_yield std::move(m);
        dataset::log_info(kTarget, fmt::format("SH warmup advanced to degree {} at iter {}", target, iter));
      }
    }

    TrainStepStats stats = backend->step(splats, iter);
    // Waiting for the batch is reported as its own phase, so it is taken out here: 12 ms with a
    // wait of 5 ms leaves 7 ms. The clamp covers a reported wait that is longer than the measured
    // time.
    const nanoseconds train_time = std::max(nanoseconds(0), since(step_mark) - stats.batch_wait);

    const auto refine_mark = Clock::now();
    // Holds the current count even if no refine is due, since the visual log and the step messages
    // below read it in both cases.
    RefineStats refine{.total_splats = splats.num_splats()};
    if (refine_due(refine_rule, iter, lod_level)) refine = backend->refine(splats, iter);
    const nanoseconds refine_time = since(refine_mark);

    const auto slot_mark = Clock::now();
    // Published after the refine, so the slot never holds the state between the step and its
    // refine.
    sender.set(0, splats);
    const nanoseconds slot_time = since(slot_mark);

    const std::uint32_t done = iter + 1;
    const bool final_step = done == total;
    // Covers the training step, refine and slot update, but not evaluation, export or visual
    // logging. total_elapsed adds up this value, so it leaves them out too.
    const nanoseconds step_time = since(step_mark);
    total_elapsed += step_time;

    const auto eval_mark = Clock::now();
    if (lod_level == 0 && eval_due(done, process.eval_every, training.total_train_iters, has_eval_views)) {
      std::optional<std::filesystem::path> folder;
      if (process.eval_save_to_disk) folder = export_dir;
      std::optional<EvalOutcome> outcome;
      {
        // References to splats, the scene and the folder go into another coroutine, so all three
        // must stay alive until it is finished. The block ends its life before the result is used.
        EvalProgress evaluation = backend->evaluate_in_steps(splats, **eval_scene, folder, done);
        while (!outcome) {
          // Three cases are nested here. An empty outer optional means the evaluation has ended,
          // an empty inner one means it is still working, and a filled one is the outcome. The
          // second case is passed on as a Tick, so the consumer gets control between parts of a
          // long evaluation.
          std::optional<std::optional<EvalOutcome>> item = evaluation.next();
          if (!item) throw ProcessError("Evaluation ended without a result");
          if (*item) {
            outcome = std::move(**item);
          } else {
            ProcessMessage tick = Tick{};
            co_yield std::move(tick);
          }
        }
      }
      EvalOutcome result = *std::move(outcome);
      // If the scores cannot be logged, the result turns into an error, and a warning goes out in
      // place of EvalResult.
      if (result) {
        if (auto logged = log_eval_stats(vislog, done, result->first, result->second); !logged)
          result = std::unexpected(std::move(logged.error()));
      }
      ProcessMessage m =
          result ? train(EvalResult{.step = done, .avg_psnr = result->first, .avg_ssim = result->second})
                 : ProcessMessage(Warning{ProcessError(fmt::format("Failed evaluation at iteration {}", done),
                                                       std::move(result.error()))});
      co_yield std::move(m);
    }
    const nanoseconds eval_time = since(eval_mark);

    const auto export_mark = Clock::now();
    // Runs after the evaluation, on the same splats, as nothing in between changes them.
    if (auto plan = export_due(done, final_step, lod_level, process.export_every, process.export_name,
                               training.total_train_iters, training.lod_levels, training.lod_refine_steps)) {
      ProcessMessage m = write_export(*plan, fmt::format("Export at iteration {} failed", done));
      co_yield std::move(m);
    }
    const nanoseconds export_time = since(export_mark);
    const auto vislog_mark = Clock::now();
    visual_log_block(*visual_log, config.visual_log, *device, splats, stats, refine, refine_time,
                     step_time, done, final_step);
    const nanoseconds vislog_time = since(vislog_mark);
    // Spans the whole iteration from step_mark, so it overlaps the other phases and should not be
    // added to them.
    const nanoseconds loop_time = since(step_mark);

    if (profile_due(done, process.profile_every, final_step)) {
      std::vector<std::pair<std::string_view, nanoseconds>> phases = {{"batch", stats.batch_wait},
                                                                      {"train", train_time}};
      // The backend's own phases are placed between the common ones, and the messages go out in
      // this order.
      phases.insert(phases.end(), stats.phases.begin(), stats.phases.end());
      phases.insert(phases.end(), {{"slot", slot_time},
                                   {"refine", refine_time},
                                   {"eval", eval_time},
                                   {"export", export_time},
                                   {"vislog", vislog_time},
                                   {"loop", loop_time}});
      for (const auto& [phase, duration] : phases) {
        ProcessMessage m = train(PhaseTiming{.step = done, .phase = phase, .duration = duration});
        co_yield std::move(m);
      }
      RenderWorkload workload = stats.workload;
      // The backend's workload is copied and stamped with the finished step, so it matches the
      // timings sent before it.
      workload.step = done;
      ProcessMessage m = train(std::move(workload));
      co_yield std::move(m);
      if (training.photometric_isp) {
        // The backend may have no photometric statistics; then no message is sent.
        if (auto photometric = backend->photometric_stats()) {
          photometric->step = done;
          ProcessMessage pm = train(*photometric);
          co_yield std::move(pm);
        }
      }
    }

    if (refine.changed()) {
      ProcessMessage m = train(RefineDone{.splat_count = refine.total_splats, .step = done, .stats = refine});
      co_yield std::move(m);
    }
    if (step_messages_due(done, final_step)) {
      // The up axis is left out because it has not changed since the first SplatsUpdated.
      ProcessMessage m = SplatsUpdated{.up_axis = std::nullopt, .frame = 0, .total_frames = 1,
                                       .splat_count = refine.total_splats, .sh_degree = config.model.sh_degree};
      co_yield std::move(m);
      std::optional<std::pair<std::uint32_t, std::uint32_t>> lod;
      // The level is reported only after the main training; an empty value means level 0.
      if (lod_level != 0) lod = std::pair(lod_level, training.lod_levels);
      ProcessMessage s = train(TrainStep{.step = done, .lod = lod, .total_elapsed = total_elapsed});
      co_yield std::move(s);
    }
    // The consumer sees every step end, reported or not: a pause waits for one step at most.
    ProcessMessage tick = Tick{};
    co_yield std::move(tick);
  }
}

// Runs the evaluation in one go and yields a single filled item, which is enough for the loop in
// train_stream but gives it no ticks on the way. The reference parameters are not copied into the
// coroutine, so the caller has to keep them alive.
EvalProgress TrainBackend::evaluate_in_steps(const render::Splats& splats, const dataset::Scene& eval_views,
                                             const std::optional<std::filesystem::path>& folder, std::uint32_t done) {
  std::optional<EvalOutcome> outcome = evaluate(splats, eval_views, folder, done);
  co_yield std::move(outcome);
}

// The factory is kept in the returned function and copied for every call, so one function can
// start several runs.
TrainStreamFn make_train_stream_fn(TrainBackendFactory factory) {
  return [factory = std::move(factory)](std::shared_ptr<const dataset::VrennaVfs> vfs, SlotSender sender,
                                        TrainStreamConfig config) {
    return train_stream(std::move(vfs), std::move(sender), std::move(config), factory);
  };
}

}  // namespace vrenna::process
