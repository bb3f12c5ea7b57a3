// libFuzzer target: the COLMAP readers (binary and text) on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "engine/dataset/colmap_reader.h"
#include "engine/dataset/log.h"

using namespace vrenna::dataset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static LogCapture quiet;  // keeps progress lines out of the fuzzer's output
  const int which = data[0] % 6;
  vrenna::splat_files::MemoryReader reader(std::vector<std::uint8_t>(data + 1, data + size));
  const bool binary = which < 3;
  switch (which % 3) {
    case 0: (void)read_cameras(reader, binary); break;
    case 1: (void)read_images(reader, binary, (data[0] & 0x80) != 0); break;
    default: (void)read_points3d(reader, binary, (data[0] & 0x80) != 0); break;
  }
  return 0;
}
