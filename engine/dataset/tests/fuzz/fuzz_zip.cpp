// libFuzzer target: the front-to-back zip walker on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "engine/dataset/zip.h"

using namespace vrenna::dataset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vrenna::splat_files::MemoryReader reader(std::vector<std::uint8_t>(data, data + size));
  (void)read_zip_entries(reader, ZipLimits{64ull << 20});
  return 0;
}
