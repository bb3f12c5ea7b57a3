// Opens videos in each container they come in and counts what the open reads: the read calls,
// the bytes and the seeks (as the kernel and the C library count this process's), beside the
// time. An open should read what the content needs, its index and its ends, whatever the file's
// size, whatever follows its data and whatever its length, as an MP4 file's open does:
//  - an hour of 160 x 90 video (MPEG-4 at 10 fps, a keyframe each second) in Matroska with its
//    Cues and without them, MP4 and an MPEG transport stream; the Matroska file padded with zeros
//    to 4 GB, as a download whose space was set aside before it came leaves it (sparse: it costs
//    no disk). Goal: the padded file opens in under 2 s.
//  - ten hours of the same at 5 fps as a transport stream and as MP4: the transport stream, which
//    has no index, is read at places for its clock. Goal: no more reads and seeks than its hour.
//  - a minute followed by random bytes (a copy that ran on, a recovered disk): Matroska whose
//    Segment declares no size (a live recording's) before 2 GB, and an MPEG program stream before
//    1 GiB, each against the same minute in MP4 before the same bytes. Goal: each reads within a
//    few megabytes of its clean file's open.
// The videos are made by the benchmark itself in its scratch folder (the random bytes take a
// few seconds a gigabyte to write); each iteration opens one anew (the file stays in the page
// cache). Run on an otherwise idle machine; the host's steal and the load average before and
// after are reported beside the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/media/tests/process_io.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/video_decoder.h"
#include "bench/common/machine_steal.h"
#include "bench/common/scratch_folder.h"
#include "bench/video_open_bench/counted_seeks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 10;
constexpr int kFrames = 3600 * kFps;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

const fs::path& scratch() { return ot::bench::scratchFolder("video-open-bench"); }

fs::path hourLong(const std::string& container) {
  const fs::path file = scratch() / ("hour." + container);
  if (!fs::exists(file))
    ot::testing::writeTestVideo(file, {.width = 160, .height = 90, .fps = kFps, .frameCount = kFrames, .codec = "mpeg4",
                                       .gopSize = kFps, .container = container});
  return file;
}

fs::path tenHoursLong(const std::string& container) {
  const fs::path file = scratch() / ("ten-hours." + container);
  if (!fs::exists(file))
    ot::testing::writeTestVideo(file, {.width = 160, .height = 90, .fps = 5, .frameCount = 10 * 3600 * 5, .codec = "mpeg4",
                                       .gopSize = 5, .container = container});
  return file;
}

// A minute of 320 x 180 at 30 fps (a keyframe each second) and `randomBytes` random bytes after it.
fs::path minuteBeforeRandomBytes(const std::string& name, const std::string& container, std::uint64_t randomBytes,
                                 bool segmentOfUnknownSize = false) {
  const fs::path file = scratch() / name;
  if (!fs::exists(file)) {
    ot::testing::writeTestVideo(file, {.width = 320, .height = 180, .fps = 30, .frameCount = 1800, .codec = "mpeg4",
                                       .gopSize = 30, .container = container});
    if (segmentOfUnknownSize) ot::testing::setMatroskaSegmentSizeUnknown(file);
    ot::testing::appendRandomBytes(file, randomBytes);
  }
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
  std::int64_t seeks = 0;
  for (auto _ : state) {
    const ot::testing::ReadCount start = ot::testing::readsSoFar();
    const std::int64_t seeksBefore = ot::bench::seeksSoFar();
    benchmark::DoNotOptimize(std::make_unique<ot::VideoDecoder>(path));
    const ot::testing::ReadCount end = ot::testing::readsSoFar();
    seeks += ot::bench::seeksSoFar() - seeksBefore;
    read.reads += end.reads - start.reads;
    read.bytes += end.bytes - start.bytes;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["reads"] = static_cast<double>(read.reads) / iterations;
  state.counters["read_MiB"] = static_cast<double>(read.bytes) / iterations / (1 << 20);
  state.counters["seeks"] = static_cast<double>(seeks) / iterations;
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
void BM_OpenTenHoursOfTransportStream(benchmark::State& state) { opens(state, tenHoursLong("mpegts")); }
void BM_OpenTenHoursOfMp4(benchmark::State& state) { opens(state, tenHoursLong("mp4")); }
void BM_OpenAMinuteOfMatroskaOfUnknownSizeBefore2GBOfRandomBytes(benchmark::State& state) {
  opens(state, minuteBeforeRandomBytes("unknown-size-then-2GB.matroska", "matroska", 2 * kGiB, true));
}
void BM_OpenAMinuteOfMp4Before2GBOfRandomBytes(benchmark::State& state) {
  opens(state, minuteBeforeRandomBytes("then-2GB.mp4", "mp4", 2 * kGiB));
}
void BM_OpenAMinuteOfProgramStreamBefore1GiBOfRandomBytes(benchmark::State& state) {
  opens(state, minuteBeforeRandomBytes("then-1GiB.mpeg", "mpeg", kGiB));
}
void BM_OpenAMinuteOfProgramStream(benchmark::State& state) { opens(state, minuteBeforeRandomBytes("clean.mpeg", "mpeg", 0)); }
void BM_OpenAMinuteOfMp4Before1GiBOfRandomBytes(benchmark::State& state) {
  opens(state, minuteBeforeRandomBytes("then-1GiB.mp4", "mp4", kGiB));
}

BENCHMARK(BM_OpenAnHourOfMatroska)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMatroskaWithoutCues)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMp4)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfTransportStream)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenAnHourOfMatroskaPaddedTo4GB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenTenHoursOfTransportStream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenTenHoursOfMp4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAMinuteOfMatroskaOfUnknownSizeBefore2GBOfRandomBytes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenAMinuteOfMp4Before2GBOfRandomBytes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenAMinuteOfProgramStreamBefore1GiBOfRandomBytes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenAMinuteOfProgramStream)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenAMinuteOfMp4Before1GiBOfRandomBytes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
