#pragma once
// A seeded splat PLY file of degree-3 colour (or fewer SH coefficients), as the training engine
// writes it, for the export tests and the export benchmark.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "app/viewer/tests/ply_fixture.h"

namespace ot::testing {

inline void writeSeededSplatPLY(const std::filesystem::path& file, std::int64_t count, unsigned seed = 7,
                                int restCount = 45) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0, 1);
  std::uniform_real_distribution<float> unit(0, 1);
  const auto names = standardProperties(restCount);
  std::string bytes = plyHeader(names, count);
  bytes.reserve(bytes.size() + std::size_t(count) * names.size() * 4);
  auto put = [&](float v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  for (std::int64_t i = 0; i < count; ++i) {
    // A sphere of splats over a disc of ground, seen well from the viewer's default camera.
    if (i % 3 != 2) {
      float x = normal(rng), y = normal(rng), z = normal(rng);
      const float l = std::sqrt(x * x + y * y + z * z) + 1e-6f;
      put(x / l);
      put(y / l);
      put(z / l);
    } else {
      const float r = 2 * std::sqrt(unit(rng)), a = 6.2831853f * unit(rng);
      put(r * std::cos(a));
      put(-1);
      put(r * std::sin(a));
    }
    for (int k = 0; k < 3; ++k) put(normal(rng));
    for (int k = 0; k < restCount; ++k) put(0.2f * normal(rng));
    put(normal(rng) + 1);                                    // opacity (logit)
    for (int k = 0; k < 3; ++k) put(-4.5f + 0.5f * normal(rng));  // log-scales
    for (int k = 0; k < 4; ++k) put(normal(rng));            // rotation, w first
  }
  writeBytes(file, bytes);
}

}  // namespace ot::testing
