// What the readers' confinement (the system call allow-list and Landlock) costs: the media grid's
// thumbnails of a photo set (64 names over 4 distinct 12 MP JPEGs, 840 pixels on the longer side)
// and of a video set (24 names over 4 distinct 5 s 1080p H.264 clips, a frame at a tenth of each),
// through 8 confined readers and through 8 readers of the same program without confinement, on as
// many workers as there are cores. The confined ones should take at most 1.05 times the others.
// The two run alternately, twice each, confined first and last (so a load that changes evenly
// weighs on both alike); the readers start before the clock runs. Run on an
// otherwise idle machine: each reports the host's steal and the load average before and after it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "app/media/readers/picture_reader_pool.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "bench/common/scratch_folder.h"
#include "bench/common/textured_photos.h"
#include "bench/common/thumbnail_clips.h"
#include "bench/common/threaded_reads.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = ot::picture_reader;

constexpr int kTileLongerSide = 840;  // 420 points at scale 2
constexpr int kReaders = 8;

const fs::path& scratch() { return ot::bench::scratchFolder("reader-confinement-bench"); }

const std::vector<fs::path>& photos() {
  static const auto list = ot::bench::texturedPhotoFolder("reader-confinement-photos", 4, 64);
  return list;
}

const std::vector<fs::path>& clips() {
  static const auto list = ot::bench::thumbnailClips(scratch());
  return list;
}

// Readers confined (state.range(0) == 1) as the application's, or the same program without.
ot::PictureReaderPoolOptions readers(const benchmark::State& state) {
  auto options = ot::PictureReaderPool::standardOptions();
  options.size = kReaders;
  options.program = state.range(0) == 1 ? fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader"
                                        : fs::path(OT_BUILD_DIR) / "bench" / "ot_unconfined_picture_reader";
  return options;
}

unsigned workers() { return std::max(2u, std::thread::hardware_concurrency()); }

// Every reader started (each busy with a file at once), before the clock runs.
template <typename Read>
void startEveryReader(const std::vector<fs::path>& files, Read read) {
  std::vector<std::jthread> starting;
  for (int i = 0; i < kReaders; ++i) starting.emplace_back([&, i] { (void)read(files[i % files.size()]); });
}

void BM_PhotoThumbnails(benchmark::State& state) {
  ot::PictureReaderPool pool(readers(state));
  // Every reader started before the clock runs.
  startEveryReader(photos(), [&](const fs::path& file) { return pool.readHeader(file).has_value(); });
  ot::bench::readAll(state, photos(), workers(), "photos/s", [&](const fs::path& file) {
    return pool.read(file, kTileLongerSide, ot::ImageOrientation::upright).has_value();
  });
  state.counters["readers_started"] = pool.startedReaders();
}

void BM_VideoThumbnails(benchmark::State& state) {
  ot::PictureReaderPool pool(readers(state));
  const auto thumbnail = [&](const fs::path& file) {
    auto lease = pool.lease();
    const auto opened = lease->ask({.kind = protocol::Request::Kind::videoOpen, .file = file});
    const auto* video = opened ? std::get_if<protocol::VideoOpened>(&*opened) : nullptr;
    if (!video) return false;
    const auto frame = lease->ask({.kind = protocol::Request::Kind::videoFrame,
                                   .seconds = video->durationSeconds.value_or(1) * 0.1,
                                   .maxWidth = kTileLongerSide,
                                   .maxHeight = kTileLongerSide});
    return frame && std::holds_alternative<protocol::PixelsWritten>(*frame);
  };
  startEveryReader(clips(), thumbnail);
  ot::bench::readAll(state, clips(), workers(), "clips/s", thumbnail);
  state.counters["readers_started"] = pool.startedReaders();
}

// Confined (1) and not (0), alternately.
BENCHMARK(BM_PhotoThumbnails)->Arg(1)->Arg(0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VideoThumbnails)->Arg(1)->Arg(0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
