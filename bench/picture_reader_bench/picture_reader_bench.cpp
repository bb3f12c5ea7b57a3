// Thumbnails of a folder of 1,000 photos as the media grid asks for them (420 x 236 points at
// scale 2, on as many workers as there are cores): decoded in the calling process, as before the
// picture readers, and through a pool of picture-reader processes: the application's own (0: as
// many readers as it takes on this machine, the count reported) and pools of 4, 8 and 16 readers,
// each with the most memory any of its readers held. Run the two alternately (--benchmark_filter)
// on a shared machine; each reports the host's steal.
// And what a reader that writes a million lines costs the application (this program, run with
// --flooding-reader, is that reader).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string_view>
#include <thread>

#include <OpenImageIO/imageio.h>

#include "app/media/pictures/image_io.h"
#include "app/common/child_process.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "bench/common/machine_steal.h"
#include "bench/common/threaded_reads.h"

namespace {

namespace fs = std::filesystem;

// A folder for the files a benchmark writes, removed when the program exits.
fs::path benchFolder(const std::string& prefix) {
  const auto folder = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::create_directories(folder);
  static std::vector<fs::path> removed;
  if (removed.empty())
    std::atexit([] {
      for (const auto& made : removed) {
        std::error_code ignored;
        fs::remove_all(made, ignored);
      }
    });
  removed.push_back(folder);
  return folder;
}

// `count` names IMG_<i> over the `distinct` files photo-<i>, as hard links.
std::vector<fs::path> linkedNames(const fs::path& folder, int count, int distinct, const std::string& extension) {
  std::vector<fs::path> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(folder / ("IMG_" + std::to_string(i) + extension));
    fs::create_hard_link(folder / ("photo-" + std::to_string(i % distinct) + extension), names.back());
  }
  return names;
}

constexpr int kTileLongerSide = 840;  // 420 points at scale 2
constexpr int kPhotoCount = 1000;

// 1,000 names over 20 distinct 2016 x 1512 JPEGs (hard links), removed when the program exits.
const std::vector<fs::path>& photos() {
  static const std::vector<fs::path> list = [] {
    const auto folder = benchFolder("ot-picture-reader-bench-");
    constexpr int kDistinct = 20;
    for (int photo = 0; photo < kDistinct; ++photo) {
      ot::RasterImage image{.width = 2016, .height = 1512};
      image.rgba.resize(image.byteCount());
      std::mt19937 rng(11 + photo);
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
          const auto noise = static_cast<int>(rng() % 40);
          p[0] = static_cast<std::uint8_t>((x / (3 + photo) + noise) & 0xff);
          p[1] = static_cast<std::uint8_t>((y / (2 + photo) + noise) & 0xff);
          p[2] = static_cast<std::uint8_t>(((x + y * photo) / 9) & 0xff);
          p[3] = 255;
        }
      ot::writeJpeg(image, folder / ("photo-" + std::to_string(photo) + ".jpg"), 90);
    }
    return linkedNames(folder, kPhotoCount, kDistinct, ".jpg");
  }();
  return list;
}

// Runs `thumbnail` over every photo on one worker per core.
template <typename Thumbnail>
void thumbnailAll(benchmark::State& state, Thumbnail thumbnail) {
  ot::bench::readAll(state, photos(), std::max(2u, std::thread::hardware_concurrency()), "photos/s", thumbnail);
}

void BM_ThumbnailsInProcess(benchmark::State& state) {
  thumbnailAll(state, [](const fs::path& file) { return ot::loadImage(file, kTileLongerSide).has_value(); });
}
BENCHMARK(BM_ThumbnailsInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ThumbnailsThroughReaders(benchmark::State& state) {
  auto options = ot::PictureReaderPool::standardOptions();
  if (state.range(0) > 0) options.size = static_cast<int>(state.range(0));
  ot::PictureReaderPool pool(options);
  // The readers start once, as the application's pool does on its first photo.
  (void)pool.read(photos().front(), kTileLongerSide, ot::ImageOrientation::upright);
  thumbnailAll(state, [&](const fs::path& file) {
    return pool.read(file, kTileLongerSide, ot::ImageOrientation::upright).has_value();
  });
  state.counters["readers"] = options.size;
  state.counters["readerPeakMB"] = static_cast<double>(pool.peakReaderResidentBytes().value_or(0)) / (1 << 20);
}
BENCHMARK(BM_ThumbnailsThroughReaders)
    ->ArgName("readers")
    ->Arg(0)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// 64 names over 4 distinct 4032 x 3024 HEICs (as a phone shoots them), removed at exit.
constexpr int kHeicCount = 64;
const std::vector<fs::path>& heics() {
  static const std::vector<fs::path> list = [] {
    const auto folder = benchFolder("ot-picture-reader-bench-heic-");
    constexpr int kDistinct = 4;
    for (int photo = 0; photo < kDistinct; ++photo) {
      const int width = 4032, height = 3024;
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
      std::mt19937 rng(7 + photo);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          auto* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
          const auto noise = static_cast<int>(rng() % 24);
          p[0] = static_cast<std::uint8_t>((x / (5 + photo) + noise) & 0xff);
          p[1] = static_cast<std::uint8_t>((y / (3 + photo) + noise) & 0xff);
          p[2] = static_cast<std::uint8_t>(((x + y) / 17) & 0xff);
        }
      auto output = OIIO::ImageOutput::create("heif");
      const auto file = folder / ("photo-" + std::to_string(photo) + ".heic");
      if (!output || !output->open(file.string(), OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8)) ||
          !output->write_image(OIIO::TypeDesc::UINT8, rgb.data()) || !output->close())
        return std::vector<fs::path>{};
    }
    return linkedNames(folder, kHeicCount, kDistinct, ".heic");
  }();
  return list;
}

// HEIC thumbnails and headers through 8 readers. OT_BENCH_PICTURE_READER names another reader
// program (an earlier build's), to compare the two alternately.
void BM_HeicThroughReaders(benchmark::State& state) {
  const bool pixels = state.range(0) == 1;
  const auto& files = heics();
  if (files.empty()) return state.SkipWithError("no HEIC encoder");
  auto options = ot::PictureReaderPool::standardOptions();
  options.size = 8;
  if (const char* program = std::getenv("OT_BENCH_PICTURE_READER")) options.program = program;
  ot::PictureReaderPool pool(options);
  (void)pool.readHeader(files.front());
  ot::bench::readAll(state, files, 8, "files/s", [&](const fs::path& file) {
    return pixels ? pool.read(file, kTileLongerSide, ot::ImageOrientation::upright).has_value()
                  : pool.readHeader(file).has_value();
  });
  state.counters["readerPeakMB"] = static_cast<double>(pool.peakReaderResidentBytes().value_or(0)) / (1 << 20);
}
BENCHMARK(BM_HeicThroughReaders)->ArgName("pixels")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

namespace protocol = ot::picture_reader;

constexpr int kFloodLines = 1000000;

// A reader that speaks the protocol and decodes nothing: to every request it writes a million
// "release 1" lines, then answers that the file is no picture ("before"), or answers first and
// then writes them while no request waits ("after").
int floodingReader(std::string_view when) {
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << protocol::encodeReply(0, protocol::Ready{}) << std::flush;
  const auto flood = [](const std::string& line) {
    std::string piece;
    for (int i = 0; i < 1000; ++i) piece += line;
    for (int i = 0; i < kFloodLines / 1000 && std::cout; ++i) std::cout << piece;
    std::cout << std::flush;
  };
  for (std::string line; std::getline(std::cin, line);) {
    const auto request = protocol::decodeRequest(line);
    if (!request) continue;
    const std::string budget = protocol::encodeReply(request->id, protocol::BudgetChange{false, 1});
    const std::string answer = protocol::encodeReply(request->id, ot::PictureReadFailure{"it is no picture"});
    if (when == "before") flood(budget);
    std::cout << answer << std::flush;
    if (when == "after") flood(budget);
  }
  return 0;
}

// The most this process held (VmHWM) since it was last set back to what it holds now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One read of a file whose reader floods before its answer (0), or a read whose reader floods
// after it and, half a second later, the next (1): the application's growth over its resident
// size before, and the read's time beside the pool's limit for one file. Each iteration starts a
// pool of its own.
void BM_ReaderLineFlood(benchmark::State& state) {
  const bool idle = state.range(0) == 1;
  const auto folder = benchFolder("ot-picture-reader-flood-");
  const auto file = folder / "flooded.png";
  std::ofstream(file) << "no picture";
  const auto before = ot::bench::readProcessorTicks();
  const double loadBefore = ot::bench::readLoadAverage();
  double growthMB = 0;
  double slowestSeconds = 0;
  std::chrono::milliseconds limit{};
  for (auto _ : state) {
    ot::PictureReaderPoolOptions options;
    options.program = fs::read_symlink("/proc/self/exe");
    options.arguments = {"--flooding-reader", idle ? "after" : "before"};
    options.size = 1;
    limit = options.timeLimit;
    ot::PictureReaderPool pool(options);
    const auto rss = ot::readProcessMemory(::getpid());
    resetPeakResident();
    const auto timedRead = [&] {
      const auto started = std::chrono::steady_clock::now();
      auto read = pool.read(file, 64, ot::ImageOrientation::upright);
      slowestSeconds = std::max(slowestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      return read;
    };
    auto read = timedRead();
    if (idle) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood runs meanwhile
      state.ResumeTiming();
      read = timedRead();
    }
    const auto peak = ot::readProcessMemory(::getpid());
    if (rss && peak)
      growthMB = std::max(growthMB, (static_cast<double>(peak->peakResidentBytes) - static_cast<double>(rss->residentBytes)) / (1 << 20));
    if (read) return state.SkipWithError("a flooded read came back with a picture");
    state.counters["readersStarted"] = pool.startedReaders();
  }
  state.counters["appGrowthMB"] = growthMB;
  state.counters["slowestReadS"] = slowestSeconds;
  state.counters["timeLimitS"] = std::chrono::duration<double>(limit).count();
  state.counters["steal%"] = ot::bench::stealPercent(before, ot::bench::readProcessorTicks());
  state.counters["load_start"] = loadBefore;
  state.counters["load_end"] = ot::bench::readLoadAverage();
}
BENCHMARK(BM_ReaderLineFlood)->ArgName("idle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--flooding-reader") return floodingReader(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
