// Opens an hour of 160 x 90 video (MPEG-4 at 10 fps, a keyframe each second) in each container it
// comes in: Matroska with its Cues and without them, MP4, and an MPEG transport stream; and the
// Matroska file padded with zeros to 4 GB, as a download whose space was set aside before it came
// leaves it (sparse: it costs no disk). An open should read what the content needs, its index and
// its ends, whatever the file's size: beside the time, the read calls and the bytes an open takes
// (as the kernel counts this process's reads). Goal: the padded file opens in under 2 s. The
// videos are made by the benchmark itself; each iteration opens one anew (the file stays in the
// page cache). Run on an otherwise idle machine; the host's steal and the load average before and
// after are reported beside the figures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/media/tests/process_io.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/video_decoder.h"
#include "bench/common/machine_steal.h"
#include "bench/common/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 10;
constexpr int kFrames = 3600 * kFps;

const fs::path& scratch() { return ot::bench::scratchFolder("video-open-bench"); }

fs::path hourLong(const std::string& container) {
  const fs::path file = scratch() / ("hour." + container);
  if (!fs::exists(file))
    ot::testing::writeTestVideo(file, {.width = 160, .height = 90, .fps = kFps, .frameCount = kFrames, .codec = "mpeg4",
                                       .gopSize = kFps, .container = container});
  return file;
}

const fs::path& withoutCues() {
  static const fs::path file = [] {
    const fs::path copy = scratch() / "hour-without-cues.matroska";
    fs::copy_file(hourLong("matroska"), copy, fs::copy_options::overwrite_existing);
    ot::testing::removeMatroskaCues(copy);
    return copy;
  }();
  return file;
}

const fs::path& paddedTo4GB() {
  static const fs::path file = [] {
    const fs::path copy = scratch() / "hour-padded.matroska";
    fs::copy_file(hourLong("matroska"), copy, fs::copy_options::overwrite_existing);
    fs::resize_file(copy, std::uintmax_t{4} << 30);
    return copy;
  }();
  return file;
}

void opens(benchmark::State& state, const fs::path& path) {
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  ot::testing::ReadCount read;
  for (auto _ : state) {
    const ot::testing::ReadCount start = ot::testing::readsSoFar();
    benchmark::DoNotOptimize(std::make_unique<ot::VideoDecoder>(path));
    const ot::testing::ReadCount end = ot::testing::readsSoFar();
    read.reads += end.reads - start.reads;
    read.bytes += end.bytes - start.bytes;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["reads"] = static_cast<double>(read.reads) / iterations;
  state.counters["read_MiB"] = static_cast<double>(read.bytes) / iterations / (1 << 20);
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
}

void BM_OpenAnHourOfMatroska(benchmark::State& state) { opens(state, hourLong("matroska")); }
void BM_OpenAnHourOfMatroskaWithoutCues(benchmark::State& state) { opens(state, withoutCues()); }
void BM_OpenAnHourOfMp4(benchmark::State& state) { opens(state, hourLong("mp4")); }
void BM_OpenAnHourOfTransportStream(benchmark::State& state) { opens(state, hourLong("mpegts")); }
void BM_OpenAnHourOfMatroskaPaddedTo4GB(benchmark::State& state) { opens(state, paddedTo4GB()); }

BENCHMARK(BM_OpenAnHourOfMatroska)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMatroskaWithoutCues)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMp4)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfTransportStream)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMatroskaPaddedTo4GB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
