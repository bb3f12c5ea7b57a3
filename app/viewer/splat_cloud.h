#pragma once
// The in-memory splat set the viewer draws: one 48-byte GPU record per splat (uploaded as it is),
// the higher-order colour coefficients as half4 entries, robust bounds and the scene alignment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/common/vector_math.h"
#include "app/reconstruction/sparse-model/scene_alignment_records.h"

namespace ot {

using Half4 = std::array<std::uint16_t, 4>;

struct GaussianSplatBounds {
  Float3 minimum;
  Float3 maximum;
  Float3 center() const { return (minimum + maximum) / 2.0f; }
  // Distance from the centre to the maximum corner.
  float halfDiagonal() const { return length(maximum - center()); }
  friend bool operator==(const GaussianSplatBounds&, const GaussianSplatBounds&) = default;
};

// Byte-exact twin of the shaders' GaussianSplat record.
struct GaussianSplatGPU {
  std::array<float, 4> position{0, 0, 0, 1};  // x, y, z, 1
  Half4 color{};     // f_dc_0..2 as stored, then the opacity after the logistic function
  Half4 scale{};     // exp of the stored log-scales (limited), then 0
  Half4 rotation{};  // unit quaternion x, y, z, w
  std::array<std::uint8_t, 8> padding{};
  friend bool operator==(const GaussianSplatGPU& a, const GaussianSplatGPU& b) {
    return a.position == b.position && a.color == b.color && a.scale == b.scale && a.rotation == b.rotation;
  }
};
static_assert(sizeof(GaussianSplatGPU) == 48);
static_assert(offsetof(GaussianSplatGPU, color) == 16);
static_assert(offsetof(GaussianSplatGPU, scale) == 24);
static_assert(offsetof(GaussianSplatGPU, rotation) == 32);

struct GaussianSplatCloud {
  std::filesystem::path sourceURL;
  std::int64_t splatCount = 0;
  std::vector<GaussianSplatGPU> splats;
  std::int64_t shDegree = 0;
  std::int64_t shRestCoefficientStride = 0;
  std::vector<Half4> shRestCoefficients;  // splatCount x stride entries (r, g, b, 0)
  GaussianSplatBounds bounds;
  GaussianSplatSceneAlignment sceneAlignment;
  friend bool operator==(const GaussianSplatCloud&, const GaussianSplatCloud&) = default;
};

}  // namespace ot
