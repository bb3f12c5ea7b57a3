// Writes a weight record of generated values that fits the perceptual loss network, to try a
// build with built-in weights (cmake -DOT_LPIPS_WEIGHTS=<file>) where the published ones are
// not at hand. The distances it gives are not the published metric's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/loss/lpips/testing/generated_weights.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <output file> [seed]\n", argv[0]);
    return 2;
  }
  const auto seed = argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1u;
  const auto bytes = vrenna::lpips::testing::generated_vgg_record_bytes(seed);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[1], bytes.size());
  return 0;
}
