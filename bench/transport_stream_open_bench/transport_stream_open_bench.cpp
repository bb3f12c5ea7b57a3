// Opens an hour-long MPEG transport stream, which has no index: what it holds, its clock's jumps
// among it, is read from its packets' own times. A stream whose clock runs on without a jump
// should open as cheaply as any other, and one whose recording paused half-way should cost only
// a few more reads. The video (640 x 360 MPEG-4 at 10 fps, a keyframe every 5 s) is made by the
// benchmark itself; each iteration opens it anew (the file stays in the page cache). Run on an
// otherwise idle machine; the host's steal and the load average before and after are reported
// beside the figures.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/media/tests/test_video.h"
#include "app/media/video/video_decoder.h"
#include "bench/common/machine_steal.h"
#include "bench/common/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 10;
constexpr int kFrames = 3600 * kFps;

const fs::path& scratch() { return ot::bench::scratchFolder("transport-stream-open-bench"); }

// The hour of video, its clock running on, or jumping a day half-way through.
const fs::path& hourLong(bool paused) {
  static const fs::path steady = [] {
    const fs::path file = scratch() / "hour.ts";
    ot::testing::writeTestVideo(file, {.width = 640, .height = 360, .fps = kFps, .frameCount = kFrames,
                                       .codec = "mpeg4", .gopSize = 5 * kFps, .container = "mpegts"});
    return file;
  }();
  static const fs::path resumed = [] {
    const fs::path file = scratch() / "hour-paused.ts";
    ot::testing::writeTestVideo(file, {.width = 640, .height = 360, .fps = kFps, .frameCount = kFrames,
                                       .codec = "mpeg4", .gopSize = 5 * kFps, .container = "mpegts",
                                       .jumpAtFrame = kFrames / 2, .jumpSeconds = 86400});
    return file;
  }();
  return paused ? resumed : steady;
}

void opens(benchmark::State& state, bool paused) {
  const fs::path& path = hourLong(paused);
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  for (auto _ : state) benchmark::DoNotOptimize(std::make_unique<ot::VideoDecoder>(path));
  state.counters["MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
}

void BM_OpenAnHourOfTransportStream(benchmark::State& state) { opens(state, false); }
void BM_OpenAnHourOfTransportStreamPausedHalfWay(benchmark::State& state) { opens(state, true); }

BENCHMARK(BM_OpenAnHourOfTransportStream)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OpenAnHourOfTransportStreamPausedHalfWay)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
