// A process whose picture readers are busy when it ends, for the teardown tests: several threads
// read a photo through the process's reader pool, each over and over, and once every one of them
// has been answered the process ends as the mode says, its threads still reading:
//   exit-from-worker  a worker thread calls exit
//   too-wide-jpeg     a worker thread writes a JPEG wider than the format holds, then exits
//   return-from-main  main returns
//   wait-for-kill     it waits to be killed
// It writes its pid to FOLDER/pid, and "busy" to stdout once every thread has been answered.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/media/pictures/image_io.h"
#include "app/media/media_error.h"
#include "app/media/readers/picture_reader_pool.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODE FOLDER\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const fs::path folder = argv[2];
  std::ofstream(folder / "pid") << ::getpid() << '\n';
  const fs::path photo = folder / "photo.jpg";
  ot::RasterImage picture{.width = 1600, .height = 1200};
  picture.rgba.resize(picture.byteCount());
  for (std::size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  ot::writeJpeg(picture, photo, 90);

  auto& pool = ot::PictureReaderPool::shared();
  const int threads = pool.options().size + 2;
  std::atomic<int> answered{0};
  for (int t = 0; t < threads; ++t) {
    std::thread([&pool, &answered, photo] {
      for (bool first = true;; first = false) {
        (void)pool.read(photo, std::nullopt, ot::ImageOrientation::upright);
        if (first) ++answered;
      }
    }).detach();
  }
  while (answered.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("busy\n");
  std::fflush(stdout);

  if (mode == "exit-from-worker" || mode == "too-wide-jpeg") {
    std::thread([&] {
      if (mode == "too-wide-jpeg") {
        try {
          ot::writeJpeg(ot::RasterImage::filled(65535, 1, 10, 20, 30), folder / "wide.jpg", 95);
          std::printf("written\n");
        } catch (const ot::MediaError& error) {
          std::printf("refused: %s\n", error.what());
        }
        std::fflush(stdout);
      }
      std::exit(0);
    }).join();
  }
  if (mode == "wait-for-kill")
    for (;;) ::pause();
  return 0;
}
