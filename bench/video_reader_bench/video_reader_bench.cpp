// Videos decoded in the picture readers against a decoder in the calling process, as the
// application decoded them before (FFmpeg on one thread per core): the media grid's video
// thumbnails (24 clips of 5 s in 1080p, 840 pixels on the longer side, on as many workers as
// there are cores) and the extraction of a 2-minute 1080p video with the "auto" preset (540
// candidates, 180 frames written). Through the readers each should take at most 1.1 times its
// in-process twin. A minute of sound video followed by an hour of garbage gives its minute of
// frames within 10 s ("reader_cpu_s": what the readers worked for it, which load does not move).
// The readers are started before the clock runs, as an application that has
// shown a few tiles has them; "readers_started" counts every start, so one begun while the clock
// runs shows. Run the pairs alternately (--benchmark_filter) on an otherwise idle machine; each
// reports the host's steal and the load average before and after it (the bench's own threads
// count in the latter).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/video_decoder.h"
#include "app/media/readers/video_reader.h"
#include "bench/common/descendant_processor_time.h"
#include "bench/common/machine_steal.h"
#include "bench/common/scratch_folder.h"
#include "bench/common/thumbnail_clips.h"
#include "bench/common/threaded_reads.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTileLongerSide = 840;  // 420 points at scale 2
constexpr double kThumbnailFraction = 0.1;

const fs::path& scratch() { return ot::bench::scratchFolder("video-reader-bench"); }

const std::vector<fs::path>& clips() {
  static const auto list = ot::bench::thumbnailClips(scratch());
  return list;
}

// Two minutes of 1080p H.264 at 30 fps, a keyframe every 2 s.
const fs::path& longVideo() {
  static const fs::path path = [] {
    const fs::path file = scratch() / "walk-around.mp4";
    ot::testing::writeTestVideo(file, {.width = 1920, .height = 1080, .fps = 30, .frameCount = 3600,
                                       .codec = "libx264", .gopSize = 60});
    return file;
  }();
  return path;
}

// A first minute of sound video and an hour of garbage after it, in place of its frames' data
// (the index intact), as a recording overwritten after its first minute leaves it: 320 x 180
// MPEG-4 at 30 fps. Its minute of frames is to come within 10 s.
const fs::path& garbageHour() {
  static const fs::path path = [] {
    const fs::path file = scratch() / "minute-then-garbage.mp4";
    ot::testing::writeTestVideo(file, {.width = 320, .height = 180, .fps = 30, .frameCount = 61 * 60 * 30, .gopSize = 60});
    ot::testing::garbleTestVideo(file, 60.0, 61.0 * 60);
    return file;
  }();
  return path;
}

// Ten minutes of 640 x 360 H.264 at 30 fps, three keyframes a second, in Matroska with its cues
// (its index of keyframes, written last) and without them, as a browser's recording or a
// recorder's that crashed leaves it.
const fs::path& matroskaTenMinutes(bool withCues) {
  static const fs::path indexed = [] {
    const fs::path file = scratch() / "ten-minutes.mkv";
    ot::testing::writeTestVideo(file, {.width = 640, .height = 360, .fps = 30, .frameCount = 10 * 60 * 30,
                                       .codec = "libx264", .gopSize = 10, .container = "matroska"});
    return file;
  }();
  static const fs::path cueless = [] {
    const fs::path file = scratch() / "ten-minutes-without-cues.mkv";
    fs::copy_file(indexed, file);
    ot::testing::removeMatroskaCues(file);
    return file;
  }();
  return withCues ? indexed : cueless;
}

// Every reader of the pool started (each holding `video` open until all are), as in an
// application that has shown a few tiles.
void startEveryReader(const fs::path& video) {
  const int size = ot::PictureReaderPool::shared().options().size;
  std::latch allOpen(size);
  std::vector<std::jthread> starting;
  for (int i = 0; i < size; ++i)
    starting.emplace_back([&] {
      ot::VideoReader warm(video);
      allOpen.arrive_and_wait();
    });
}

template <typename Thumbnail>
void thumbnailAll(benchmark::State& state, Thumbnail thumbnail) {
  ot::bench::readAll(state, clips(), std::max(2u, std::thread::hardware_concurrency()), "clips/s",
                     [&](const fs::path& clip) { return thumbnail(clip).width > 0; });
}

void BM_VideoThumbnailsInProcess(benchmark::State& state) {
  thumbnailAll(state, [](const fs::path& file) {
    ot::VideoDecoder video(file, 0);
    return video.frameAt(video.durationSeconds() * kThumbnailFraction, kTileLongerSide, kTileLongerSide);
  });
}
BENCHMARK(BM_VideoThumbnailsInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VideoThumbnailsThroughReaders(benchmark::State& state) {
  // The readers start once, as the application's pool does on its first tiles.
  startEveryReader(clips().front());
  thumbnailAll(state, [](const fs::path& file) {
    ot::VideoReader video(file);
    return video.frameAt(video.durationSeconds() * kThumbnailFraction, kTileLongerSide, kTileLongerSide);
  });
  state.counters["readers_started"] = ot::PictureReaderPool::shared().startedReaders();
}
BENCHMARK(BM_VideoThumbnailsThroughReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

template <typename Extract>
void extract(benchmark::State& state, Extract run) {
  const fs::path& video = longVideo();
  const fs::path project = scratch() / "Project";
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  for (auto _ : state) benchmark::DoNotOptimize(run(video, project));
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
  state.counters["frames"] = static_cast<double>(ot::countExtractedFrames(video, project));
  fs::remove_all(project);
}

void BM_Extraction2MinutesInProcess(benchmark::State& state) {
  extract(state, [](const fs::path& path, const fs::path& project) {
    ot::VideoDecoder video(path, 0);
    return ot::extractVideoKeyframes(video, path, project, ot::VideoFrameExtractionPreset::automatic, std::nullopt);
  });
}
BENCHMARK(BM_Extraction2MinutesInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Extraction2MinutesThroughReaders(benchmark::State& state) {
  startEveryReader(longVideo());
  extract(state, [](const fs::path& path, const fs::path& project) {
    return ot::extractVideoKeyframes(path, project, ot::VideoFrameExtractionPreset::automatic, std::nullopt);
  });
  state.counters["readers_started"] = ot::PictureReaderPool::shared().startedReaders();
}
BENCHMARK(BM_Extraction2MinutesThroughReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExtractionGoodMinuteThenGarbageHourThroughReaders(benchmark::State& state) {
  const fs::path& video = garbageHour();
  startEveryReader(video);
  const fs::path project = scratch() / "Garbage";
  std::size_t damagedStretches = 0;
  const double loadBefore = ot::bench::readLoadAverage();
  const double readersBefore = ot::bench::descendantProcessorSeconds();
  for (auto _ : state) {
    const auto result = ot::extractVideoKeyframes(video, project, ot::VideoFrameExtractionPreset::automatic, std::nullopt);
    damagedStretches = result.damagedSpans.size();
  }
  // What the readers worked, which load does not move (a reader ended at its time limit takes
  // its share with it: "readers_started" then tells of it).
  state.counters["reader_cpu_s"] = ot::bench::descendantProcessorSeconds() - readersBefore;
  state.counters["readers_started"] = ot::PictureReaderPool::shared().startedReaders();
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
  state.counters["frames"] = static_cast<double>(ot::countExtractedFrames(video, project));
  state.counters["damaged_stretches"] = static_cast<double>(damagedStretches);
  fs::remove_all(project);
}
BENCHMARK(BM_ExtractionGoodMinuteThenGarbageHourThroughReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A video opened and its frame at 500 s asked for, as a person's first look there in the player:
// a seek without cues read only so far and the decoder decoded on from there (2.5 s for 8
// minutes of 1080p, against 0.05 s with cues). Without cues it is to take about as long as
// FFmpeg's own seek, reading through the clusters.
void seekIntoMatroska(benchmark::State& state, bool withCues) {
  const fs::path& video = matroskaTenMinutes(withCues);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(video)) / 1e6;
  startEveryReader(video);
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  for (auto _ : state) {
    ot::VideoReader reader(video);
    benchmark::DoNotOptimize(reader.frameAt(500.0, 640, 640));
  }
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
}

void BM_SeekIntoMatroskaWithCuesThroughReaders(benchmark::State& state) { seekIntoMatroska(state, true); }
BENCHMARK(BM_SeekIntoMatroskaWithCuesThroughReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SeekIntoMatroskaWithoutCuesThroughReaders(benchmark::State& state) { seekIntoMatroska(state, false); }
BENCHMARK(BM_SeekIntoMatroskaWithoutCuesThroughReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
