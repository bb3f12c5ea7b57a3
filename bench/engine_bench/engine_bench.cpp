// Whole trainings through the C interface on a POV-Ray scene of 72 views at 640x480, every 8th
// view held out: 2000 steps at 320x240 and at 640x480, and a run the size the application asks
// for with its "auto" quality preset (its steps for the scene's image count, its splat cap) at
// 640x480. Each reports wall time, steps per second, cores busy (the process's CPU time over
// the wall time), held-out PSNR, peak resident memory and the machine's one-minute load average
// at the end (other programs' load stretches the wall time), and the share of the processors'
// time that a virtual machine's host took during the run; then how fast a pause and a cancel
// take effect.
//
// The program runs the engine as any host does: it sets nothing about the CPU device's worker
// threads (no pinning). The scene is rendered once into the build tree
// (build/bench/engine_bench/engine_bench_scene) and reused. ENGINE_BENCH_STEPS sets the steps of
// every run while iterating (pause and cancel then land at 15 % and 20 % of it);
// ENGINE_BENCH_PROFILE_EVERY asks the engine for its phase timings and prints their sums. The
// counters split the wall time into set-up (until the first splats), the trainer's steps (the
// cumulative training time the engine reports) and everything else.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "app/training/training_run_settings.h"
#include "bench/common/machine_steal.h"
#include "bench/common/processor_time.h"
#include "engine/ffi/testing/povray_scene.h"
#include "engine/include/orvale_vrenna.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time this process has used so far, on all its threads.
double cpu_seconds() { return ot::bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID); }

std::uint32_t env_number(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}
// Steps of every run: ENGINE_BENCH_STEPS when set, else `fallback`.
std::uint32_t run_steps(std::uint32_t fallback) {
  return std::max<std::uint32_t>(env_number("ENGINE_BENCH_STEPS", fallback), 20);
}
const std::uint32_t kSteps = run_steps(2000);
const std::uint32_t kProfileEvery = env_number("ENGINE_BENCH_PROFILE_EVERY", 0);
constexpr std::uint32_t kSceneViews = 72;
constexpr char kMaxSplatsVariable[] = "ORVALE_VRENNA_DENSITY_MAX_SPLATS";

std::filesystem::path scene_folder() {
  static const std::filesystem::path folder = [] {
    const auto dir = std::filesystem::current_path() / "engine_bench_scene";
    if (!std::filesystem::exists(dir / "sparse" / "0" / "points3D.txt")) {
      const vrenna::ffi::testing::PovraySceneSettings settings{
          .views = kSceneViews, .width = 640, .height = 480, .surface_points = 20000, .render_threads = 16};
      auto written = vrenna::ffi::testing::write_povray_dataset(dir, settings);
      if (!written) throw std::runtime_error(written.error());
    }
    return dir;
  }();
  return folder;
}

struct Watch {
  std::atomic<std::uint32_t> step{0};
  std::atomic<bool> paused_seen{false};
  Clock::time_point paused_at{};
  std::optional<Clock::time_point> first_splats_at;
  std::uint64_t train_ms = 0;  // the engine's cumulative training time
  std::map<std::string, std::uint64_t> phase_ms;
  // Previews are made right after the event of their step: the gap before a preview event is
  // the preview's cost.
  Clock::time_point last_event_at = Clock::now();
  double preview_s = 0.0;
  float psnr = 0.0f;
  std::string failure;
};

void on_event(const orvale_vrenna_event* e, void* user) {
  auto& w = *static_cast<Watch*>(user);
  if (e->kind == ORVALE_VRENNA_EVENT_SPLATS_UPDATED && !w.first_splats_at) w.first_splats_at = Clock::now();
  if (e->kind == ORVALE_VRENNA_EVENT_TRAINING_STEP) {
    w.step.store(e->step);
    w.train_ms = e->elapsed_ms;
  }
  if (e->kind == ORVALE_VRENNA_EVENT_PHASE_TIMING && e->detail) w.phase_ms[e->detail] += e->elapsed_ms;
  const auto now = Clock::now();
  if (e->kind == ORVALE_VRENNA_EVENT_PREVIEW_UPDATED) w.preview_s += std::chrono::duration<double>(now - w.last_event_at).count();
  w.last_event_at = now;
  if (e->kind == ORVALE_VRENNA_EVENT_EVALUATION_RESULT) w.psnr = e->psnr;
  if (e->kind == ORVALE_VRENNA_EVENT_FAILED && w.failure.empty() && e->detail) w.failure = e->detail;
  if (e->kind == ORVALE_VRENNA_EVENT_STARTED && e->detail && std::string(e->detail) == "Training paused.") {
    w.paused_at = Clock::now();
    w.paused_seen.store(true);
  }
}

orvale_vrenna_options bench_options(orvale_vrenna_training_control* control, const std::string& exports,
                                    std::uint32_t steps = kSteps, std::uint32_t resolution = 320) {
  orvale_vrenna_options o{};
  o.total_train_iters = steps;
  o.max_resolution = resolution;
  o.eval_split_every = 8;
  o.export_every = 1000000;
  o.preview_every = 200;
  o.control = control;
  o.profile_every = kProfileEvery;
  o.export_path = exports.c_str();
  return o;
}

// One whole training of `steps` steps at `resolution` (the longer side), its figures as counters.
void whole_run(benchmark::State& state, std::uint32_t steps, std::uint32_t resolution) {
  const auto scene = scene_folder();
  const std::string exports = (std::filesystem::current_path() / "engine_bench_exports").string();
  for (auto _ : state) {
    Watch watch;
    const auto options = bench_options(nullptr, exports, steps, resolution);
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const auto ticks_start = ot::bench::readProcessorTicks();
    const int result = orvale_vrenna_train_blocking(scene.c_str(), &options, on_event, &watch);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // How many of the machine's cores the run kept busy on average, and how much of the machine
    // a virtual machine's host took meanwhile.
    state.counters["cores_busy"] = (cpu_seconds() - cpu_start) / seconds;
    state.counters["host_steal_pct"] = ot::bench::stealPercent(ticks_start, ot::bench::readProcessorTicks());
    if (result != 0) {
      state.SkipWithError(("training failed: " + watch.failure).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["steps"] = steps;
    state.counters["wall_s"] = seconds;
    state.counters["steps_per_s"] = steps / seconds;
    state.counters["held_out_psnr_db"] = watch.psnr;
    const double setup = watch.first_splats_at ? std::chrono::duration<double>(*watch.first_splats_at - start).count() : 0.0;
    const double train = static_cast<double>(watch.train_ms) / 1000.0;
    state.counters["setup_s"] = setup;
    state.counters["trainer_steps_s"] = train;
    state.counters["rest_s"] = seconds - setup - train;
    state.counters["previews_s"] = watch.preview_s;
    // Other programs' load stretches the wall time: the one-minute load average beside it says how much.
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1) state.counters["load_avg_1m"] = load[0];
    for (const auto& [phase, ms] : watch.phase_ms) std::printf("phase %-24s %10.3f s\n", phase.c_str(), ms / 1000.0);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 2000 steps (or ENGINE_BENCH_STEPS) at the argument's resolution.
void BM_WholeRun(benchmark::State& state) { whole_run(state, kSteps, static_cast<std::uint32_t>(state.range(0))); }
BENCHMARK(BM_WholeRun)->ArgName("resolution")->Arg(320)->Arg(640)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The "auto" preset's run for the scene: its steps for 72 images and its splat cap, set the way
// the application sets it (in the environment, before the call, on the calling thread).
void BM_AutoPresetRun(benchmark::State& state) {
  const ot::TrainingRunSettings preset = ot::resolveTrainingRunSettings(ot::TrainingSettingsChoice{}, kSceneViews);
  const char* before = std::getenv(kMaxSplatsVariable);
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv(kMaxSplatsVariable, std::to_string(preset.maxSplatCount).c_str(), 1);
  whole_run(state, run_steps(static_cast<std::uint32_t>(preset.trainingIterations)), 640);
  if (kept)
    ::setenv(kMaxSplatsVariable, kept->c_str(), 1);
  else
    ::unsetenv(kMaxSplatsVariable);
  state.counters["max_splats"] = static_cast<double>(preset.maxSplatCount);
}
BENCHMARK(BM_AutoPresetRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Pause from another thread 3 ms after step 300 of 2000 is reported (as a user's click lands in the
// middle of a step), time until the run announces the pause, resume; cancel after step 400 and
// time until the call returns.
void BM_PauseAndCancelLatency(benchmark::State& state) {
  const auto scene = scene_folder();
  const std::string exports = (std::filesystem::current_path() / "engine_bench_exports").string();
  for (auto _ : state) {
    orvale_vrenna_training_control* control = orvale_vrenna_training_control_create();
    Watch watch;
    Clock::time_point pause_requested{}, cancel_requested{};
    std::atomic<bool> run_over{false};
    // The user gives up waiting once the run is over (a run that fails early never reaches the steps).
    const auto wait_for = [&](auto condition) {
      while (!condition() && !run_over.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      return !run_over.load();
    };
    const std::uint32_t pause_step = kSteps * 3 / 20, cancel_step = kSteps / 5;
    std::jthread user([&] {
      if (!wait_for([&] { return watch.step.load() >= pause_step; })) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      pause_requested = Clock::now();
      orvale_vrenna_training_control_set_paused(control, true);
      if (!wait_for([&] { return watch.paused_seen.load(); })) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      orvale_vrenna_training_control_set_paused(control, false);
      if (!wait_for([&] { return watch.step.load() >= cancel_step; })) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      cancel_requested = Clock::now();
      orvale_vrenna_training_control_cancel(control);
    });
    const auto options = bench_options(control, exports);
    const int result = orvale_vrenna_train_blocking(scene.c_str(), &options, on_event, &watch);
    const auto returned = Clock::now();
    run_over.store(true);
    user.join();
    orvale_vrenna_training_control_destroy(control);
    if (result != 2) {
      state.SkipWithError(("run was not cancelled: " + watch.failure).c_str());
      return;
    }
    const double pause_ms = std::chrono::duration<double, std::milli>(watch.paused_at - pause_requested).count();
    const double cancel_ms = std::chrono::duration<double, std::milli>(returned - cancel_requested).count();
    state.SetIterationTime((pause_ms + cancel_ms) / 1000.0);
    state.counters["pause_to_stop_ms"] = pause_ms;
    state.counters["cancel_to_return_ms"] = cancel_ms;
  }
}
BENCHMARK(BM_PauseAndCancelLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
