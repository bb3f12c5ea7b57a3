// libFuzzer target: splat PLY import of arbitrary bytes, with a read-ahead chosen by the input so
// rows are cut at every possible place.
#include <cstdint>
#include <vector>

#include "engine/splat-files/ply_import.h"

using namespace vrenna::splat_files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t read_ahead = 1 + data[0] % 64;
  const std::uint32_t step = 1 + data[1] % 4;
  std::vector<std::uint8_t> bytes(data + 2, data + size);
  auto import = import_splat_ply(std::make_unique<MemoryReader>(std::move(bytes)), step, false);
  import.set_read_ahead(read_ahead);
  for (int i = 0; i < 4; ++i) {
    auto u = import.next();
    if (!u || !*u) break;
  }
  return 0;
}
