// A whole training through the application's training client (binding with dlopen, the per-run
// policies, the options record, events decoded and handed on in order) against the same call
// made directly with the same options record, on the scene of bench/engine_bench: 72 views at
// 640x480, trained at 320x240 for 2000 steps. The client must cost at most 2 % more wall time.
//
// The engine sets up its compute device (runtime start, kernel builds) once per process, on the
// first training's calling thread, and keeps the buffers a training frees for the next one:
// seconds of wall time and CPU that a direct caller pays as much as the client. Charged to
// whichever benchmark ran first, they made the two unequal, so an untimed training of the same
// length through the client comes first, with the library held open for the whole program; both
// figures are then whole trainings on an engine in the same state. The CPU column is the calling
// thread: the engine's host side of the training (its stream runs inside the caller's call),
// the previews, and for the client its decoding of each event. Much of that thread's time is
// waking the device's workers, which grows with the machine's load, so compare the two within one
// run. event_thread_cpu_s is the client's own event thread; process_cpu_s counts every thread.
//
// POCL_AFFINITY=1 or =0 in the environment pins or frees the CPU device's worker threads for
// both runs, which is how the application's own choice is measured. ENGINE_BENCH_STEPS sets a
// shorter run while iterating.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/training/vrenna_training_run.h"
#include "bench/common/processor_time.h"
#include "engine/ffi/testing/povray_scene.h"
#include "engine/include/orvale_vrenna.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t steps() {
  const char* text = std::getenv("ENGINE_BENCH_STEPS");
  return text && *text ? static_cast<std::uint32_t>(std::max(20L, std::strtol(text, nullptr, 10))) : 2000;
}

std::filesystem::path sceneFolder() {
  static const std::filesystem::path folder = [] {
    const auto dir = std::filesystem::current_path() / "training_client_bench_scene";
    if (!std::filesystem::exists(dir / "sparse" / "0" / "points3D.txt")) {
      const vrenna::ffi::testing::PovraySceneSettings settings{
          .views = 72, .width = 640, .height = 480, .surface_points = 20000, .render_threads = 16};
      auto written = vrenna::ffi::testing::write_povray_dataset(dir, settings);
      if (!written) throw std::runtime_error(written.error());
    }
    return dir;
  }();
  return folder;
}

ot::VrennaTrainingOptions benchOptions() {
  return {.totalTrainSteps = steps(), .maxResolution = 320, .exportEvery = 1000000, .previewEverySteps = 200};
}

std::filesystem::path exportsFolder() {
  const auto folder = std::filesystem::current_path() / "training_client_bench_exports";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Every thread of the process, the engine's workers included.
double processCPUSeconds() { return ot::bench::processorSeconds(CLOCK_PROCESS_CPUTIME_ID); }

void BM_ThroughTheClient(benchmark::State& state) {
  const auto scene = sceneFolder();
  for (auto _ : state) {
    const auto exports = exportsFolder();
    const auto start = Clock::now();
    const double processCPUAtStart = processCPUSeconds();
    auto control = ot::bindTrainingEngine();
    std::atomic<std::int64_t> events{0};
    // The event thread lives for one run: its CPU clock at the last event is its whole cost.
    std::atomic<double> eventThreadCPU{0};
    try {
      ot::runTrainBlocking(scene, exports, 0, control, benchOptions(), [&](const ot::VrennaTrainingEvent&) {
        ++events;
        eventThreadCPU = ot::bench::processorSeconds();
      });
    } catch (const ot::VrennaTrainingRunnerError& error) {
      state.SkipWithError(error.description().c_str());
      return;
    }
    control.reset();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["wall_s"] = seconds;
    state.counters["process_cpu_s"] = processCPUSeconds() - processCPUAtStart;
    state.counters["events"] = static_cast<double>(events.load());
    state.counters["event_thread_cpu_s"] = eventThreadCPU.load();
  }
}
BENCHMARK(BM_ThroughTheClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void count(const orvale_vrenna_event*, void* user) { ++*static_cast<std::int64_t*>(user); }

void BM_DirectCall(benchmark::State& state) {
  const auto scene = sceneFolder();
  const auto library = ot::engineLibraryURL();
  for (auto _ : state) {
    const auto exports = exportsFolder();
    const std::string exportPath = exports.string();
    const auto start = Clock::now();
    const double processCPUAtStart = processCPUSeconds();
    void* handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      state.SkipWithError(::dlerror());
      return;
    }
    using Train = std::int32_t (*)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);
    const auto train = reinterpret_cast<Train>(::dlsym(handle, "orvale_vrenna_train_blocking"));
    const auto options = ot::makeEngineOptions(benchOptions(), 0, nullptr, exportPath.c_str());
    std::int64_t events = 0;
    const int result = train(scene.c_str(), &options, count, &events);
    ::dlclose(handle);
    if (result != 0) {
      state.SkipWithError("training failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["wall_s"] = seconds;
    state.counters["process_cpu_s"] = processCPUSeconds() - processCPUAtStart;
    state.counters["events"] = static_cast<double>(events);
  }
}
BENCHMARK(BM_DirectCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Sets up the engine's device and fills its buffer cache with a training through the client, the
// way the application's first training does, and keeps the library loaded so that no benchmark's
// dlclose unloads it.
bool warmUpEngine() {
  const auto library = ot::engineLibraryURL();
  if (!library) {
    std::fprintf(stderr, "The engine library has no folder beside this program\n");
    return false;
  }
  if (::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "The engine library could not be loaded: %s\n", ::dlerror());
    return false;
  }
  try {
    ot::runTrainBlocking(sceneFolder(), exportsFolder(), 0, ot::bindTrainingEngine(), benchOptions(), {});
  } catch (const ot::VrennaTrainingRunnerError& error) {
    std::fprintf(stderr, "The warm-up training failed: %s\n", error.description().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!warmUpEngine()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
