// Seeks in an hour-long Matroska video, once with its Cues (its index of keyframes) and once
// without them, as a browser's recording or a recorder's that crashed leaves it: after the file's
// first open, a seek without Cues should take at most twice what the same seek takes with them.
// The video (640 x 360 MPEG-4 at 10 fps, a keyframe every 5 s: enough bytes that reading through
// the clusters costs what it does in a camera's file) is made by the benchmark itself.
// Each iteration asks the decoder for the frame at a time spread over the hour, in an order that
// jumps back and forth; "open_s" is what the first open took. Run on an otherwise idle machine;
// the host's steal and the load average before and after are reported beside the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/media/tests/test_video.h"
#include "app/media/video/video_decoder.h"
#include "bench/common/machine_steal.h"
#include "bench/common/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 10;
constexpr int kFrames = 3600 * kFps;

const fs::path& scratch() { return ot::bench::scratchFolder("video-seek-bench"); }

// The hour of video with its Cues, and a copy of it without them.
const fs::path& hourLong(bool withCues) {
  static const fs::path with = [] {
    const fs::path file = scratch() / "hour.mkv";
    ot::testing::writeTestVideo(file, {.width = 640, .height = 360, .fps = kFps, .frameCount = kFrames,
                                       .codec = "mpeg4", .gopSize = 5 * kFps, .container = "matroska"});
    return file;
  }();
  static const fs::path without = [] {
    const fs::path file = scratch() / "hour-without-cues.mkv";
    fs::copy_file(with, file);
    ot::testing::removeMatroskaCues(file);
    return file;
  }();
  return withCues ? with : without;
}

void seeks(benchmark::State& state, bool withCues) {
  const fs::path& path = hourLong(withCues);
  const auto openStart = std::chrono::steady_clock::now();
  auto video = std::make_unique<ot::VideoDecoder>(path);
  const std::chrono::duration<double> opening = std::chrono::steady_clock::now() - openStart;
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  unsigned spread = 7;
  for (auto _ : state) {
    spread = spread * 1103515245u + 12345u;
    const double seconds = static_cast<double>(spread >> 8 & 0xFFFF) / 65536.0 * (kFrames / kFps - 1);
    benchmark::DoNotOptimize(video->frameAt(seconds, 160, 90));
  }
  state.counters["open_s"] = opening.count();
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
}

void BM_SeekInAnHourOfMatroskaWithCues(benchmark::State& state) { seeks(state, true); }
void BM_SeekInAnHourOfMatroskaWithoutCues(benchmark::State& state) { seeks(state, false); }

BENCHMARK(BM_SeekInAnHourOfMatroskaWithCues)->Unit(benchmark::kMillisecond)->Iterations(17);
BENCHMARK(BM_SeekInAnHourOfMatroskaWithoutCues)->Unit(benchmark::kMillisecond)->Iterations(17);

}  // namespace

BENCHMARK_MAIN();
