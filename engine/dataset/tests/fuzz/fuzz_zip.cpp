// libFuzzer target: the front-to-back zip walker on arbitrary bytes, with the limits the engine
// mounts archives with. Those allow half the machine's memory, so run it with an allocation bound
// (`-malloc_limit_mb=256 -rss_limit_mb=512`): any input that makes the walker allocate more than its
// bytes could fill is then reported.
#include <cstdint>
#include <vector>

#include "engine/dataset/zip.h"

using namespace vrenna::dataset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vrenna::splat_files::MemoryReader reader(std::vector<std::uint8_t>(data, data + size));
  static const ZipLimits limits = default_zip_limits();
  (void)read_zip_entries(reader, limits);
  return 0;
}
