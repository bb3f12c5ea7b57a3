// Speed of keyframe selection on a long video's candidates, of the candidate pass of frame
// extraction (decode, scale, measure, score) on a generated 1080p H.264 clip, and of photo
// thumbnails of 12 MP JPEGs (one on the calling thread; 40 on 16 workers, as a grid loads them).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_quality.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/test_video.h"
#include "app/media/capture/thumbnails.h"
#include "bench/common/textured_photos.h"
#include "app/media/readers/video_reader.h"

namespace {

namespace fs = std::filesystem;

std::vector<ot::VideoKeyframeCandidate> candidates(std::size_t count, double meanMotion, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<ot::VideoKeyframeCandidate> list(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& c = list[i];
    c.index = static_cast<std::int64_t>(i);
    c.requestedTimeSeconds = 3600.0 * (i + 0.5) / count;
    auto& m = c.measurement.metrics;
    m.sharpnessScore = 0.05 + 0.9 * unit(rng);
    m.textureScore = 0.05 + 0.9 * unit(rng);
    m.exposureScore = 0.1 + 0.9 * unit(rng);
    m.qualityScore = unit(rng);
    c.motionScore = meanMotion * 2 * unit(rng);
    c.duplicateScore = 0.5 + 0.5 * unit(rng);
  }
  return list;
}

// 14,400 candidates with a budget of 7,200: the "more" preset on an hour of video.
void BM_SelectKeyframes(benchmark::State& state) {
  const auto list = candidates(14400, static_cast<double>(state.range(0)) / 10.0, 7);
  for (auto _ : state) {
    auto result = ot::selectVideoKeyframes(list, 7200);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(state.range(0) == 0 ? "static camera" : "moving camera");
}
BENCHMARK(BM_SelectKeyframes)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

const fs::path& clip1080p() {
  static const fs::path path = [] {
    const fs::path folder = fs::temp_directory_path() / "ot-media-bench";
    fs::create_directories(folder);
    const fs::path file = folder / "clip-1080p-h264.mp4";
    if (!fs::exists(file)) {
      ot::testing::writeTestVideo(file, {.width = 1920, .height = 1080, .fps = 30, .frameCount = 150,
                                         .codec = "libx264", .gopSize = 60});
    }
    return file;
  }();
  return path;
}

// The candidate pass over a 5 s 1080p clip: the "auto" preset asks for 8 x 3 = 24 candidates
// ; 150 asks for every frame.
void BM_CandidatePass1080p(benchmark::State& state) {
  const auto& path = clip1080p();
  const auto count = state.range(0);
  std::int64_t frames = 0;
  for (auto _ : state) {
    ot::VideoReader video(path);
    auto list = ot::sampleUniformKeyframeCandidates(video, count, video.durationSeconds());
    benchmark::DoNotOptimize(list);
    frames += count;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CandidatePass1080p)->Arg(24)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole extraction of the 5 s clip with the "auto" preset: 24 candidates, 8 frames written.
void BM_ExtractKeyframes1080p(benchmark::State& state) {
  const auto& path = clip1080p();
  const fs::path project = path.parent_path() / "Project";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ot::extractVideoKeyframes(path, project, ot::VideoFrameExtractionPreset::automatic,
                                                       std::nullopt));
  }
  fs::remove_all(project);
}
BENCHMARK(BM_ExtractKeyframes1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndFirstFrame1080p(benchmark::State& state) {
  const auto& path = clip1080p();
  for (auto _ : state) {
    ot::VideoReader video(path);
    benchmark::DoNotOptimize(video.frameAt(state.range(0), 720, 720));
  }
}
BENCHMARK(BM_OpenAndFirstFrame1080p)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureFrame1080p(benchmark::State& state) {
  const auto image = ot::testing::drawTestFrame(1920, 1080, 3);
  for (auto _ : state) benchmark::DoNotOptimize(ot::measureImageQuality(image, 160));
}
BENCHMARK(BM_MeasureFrame1080p)->Unit(benchmark::kMillisecond);

const std::vector<fs::path>& twelveMegapixelPhotos() {
  static const auto urls = ot::bench::texturedPhotoFolder("media-bench", 4, 40);
  return urls;
}

// A grid tile of 160 x 120 points at scale 2; each iteration starts with an empty cache.
void BM_ThumbnailOf12MPJpeg(benchmark::State& state) {
  const auto& urls = twelveMegapixelPhotos();
  for (auto _ : state) {
    ot::ThumbnailCache cache;
    benchmark::DoNotOptimize(ot::thumbnail(urls.front(), std::nullopt, 160, 120, 2, cache));
  }
}
BENCHMARK(BM_ThumbnailOf12MPJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailsOf40PhotosOn16Workers(benchmark::State& state) {
  const auto& urls = twelveMegapixelPhotos();
  for (auto _ : state) {
    ot::ThumbnailCache cache;
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < 16; ++t)
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < urls.size(); i = next++)
          benchmark::DoNotOptimize(ot::thumbnail(urls[i], std::nullopt, 160, 120, 2, cache));
      });
  }
}
BENCHMARK(BM_ThumbnailsOf40PhotosOn16Workers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
