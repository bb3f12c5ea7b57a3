// The viewer's PLY: the bytes as a header and as a whole splat file.
#include "app/fuzz/fuzz_input.h"
#include "app/viewer/ply_reader.h"

using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytesOf(data, size);
  fuzz::refusalsAllowed([&] { parseSplatPLYHeader(bytes); });
  fuzz::refusalsAllowed([&] { readSplatPLY(fuzz::writeInput(bytes, "scene.ply")); });
  return 0;
}
