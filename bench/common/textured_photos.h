#pragma once
// Photo-sized JPEG fixtures of the benchmarks: a few distinct textured 4032 x 3024 pictures
// (12 MP, a phone camera's size) written once and hard-linked under as many names as asked, in a
// folder of the temporary folder that is removed when the program exits.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/media/pictures/image_io.h"

namespace ot::bench {

inline std::vector<std::filesystem::path> texturedPhotoFolder(const std::string& name, int distinct, int count) {
  namespace fs = std::filesystem;
  static std::vector<fs::path> folders;
  const auto folder = fs::temp_directory_path() / ("ot-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  if (folders.empty())
    std::atexit([] {
      std::error_code ignored;
      for (const auto& f : folders) fs::remove_all(f, ignored);
    });
  folders.push_back(folder);
  for (int photo = 0; photo < distinct; ++photo) {
    RasterImage image{.width = 4032, .height = 3024};
    image.rgba.resize(image.byteCount());
    std::mt19937 rng(3 + photo);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
        const auto noise = static_cast<int>(rng() % 40);
        p[0] = static_cast<std::uint8_t>((x / (7 + photo) + noise) & 0xff);
        p[1] = static_cast<std::uint8_t>((y / (5 + photo) + noise) & 0xff);
        p[2] = static_cast<std::uint8_t>(((x + y * photo) / 11) & 0xff);
        p[3] = 255;
      }
    writeJpeg(image, folder / ("photo-" + std::to_string(photo) + ".jpg"), 90);
  }
  std::vector<fs::path> list;
  for (int i = 0; i < count; ++i) {
    list.push_back(folder / ("IMG_" + std::to_string(i) + ".jpg"));
    fs::create_hard_link(folder / ("photo-" + std::to_string(i % distinct) + ".jpg"), list.back());
  }
  return list;
}

}  // namespace ot::bench
