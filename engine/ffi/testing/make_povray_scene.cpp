// Writes the POV-Ray test scene as a dataset folder: make_povray_scene FOLDER VIEWS WIDTH HEIGHT.
// Tests written in C, which cannot call the C++ generator, get their dataset from this tool.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ffi/testing/povray_scene.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FOLDER VIEWS WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  vrenna::ffi::testing::PovraySceneSettings settings;
  settings.views = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  settings.width = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  settings.height = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  auto written = vrenna::ffi::testing::write_povray_dataset(argv[1], settings);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
