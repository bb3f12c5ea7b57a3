#pragma once
// A plain double-precision renderer of splats, written for the tests: the same culling, tile
// coverage, depth order and front-to-back blending as the GPU pipeline, but with independent
// maths (Jacobians by central differences, matrices in double) so it checks the kernels rather
// than restating them.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/render/camera.h"

namespace vrenna::render::testing {

struct ReferenceScene {
  std::vector<float> transforms;     // [N, 10]
  std::vector<float> sh_coeffs;      // [N, K, 3]
  std::vector<float> raw_opacities;  // [N]
  uint32_t sh_degree = 0;
  uint32_t count() const { return static_cast<uint32_t>(raw_opacities.size()); }
};

struct ReferenceOptions {
  bool mip = false;
  bool smooth_cutoff = false;
  // Intersection slots; slots are reserved in depth order and the ones past the capacity are
  // dropped. 0 means unlimited.
  uint64_t capacity = 0;
};

struct ReferenceImage {
  uint32_t width = 0, height = 0;
  std::vector<double> rgba;  // [H, W, 4]
  std::vector<bool> visible;  // per splat: blended into some pixel
  uint32_t num_visible = 0;
  uint64_t num_intersections = 0;

  // The packed form the forward pass writes: each channel * 255, clamped, truncated.
  std::vector<uint32_t> packed() const;
};

ReferenceImage reference_render(const ReferenceScene& scene, const Camera& camera, uint32_t width, uint32_t height,
                                std::array<float, 3> background, const ReferenceOptions& options = {});

// The SH colour (without the 0.5 offset) of `degree` for a unit direction, coefficients as
// triples (k * 3 + channel).
std::array<double, 3> reference_sh_color(const float* coeffs, uint32_t degree, std::array<double, 3> dir);

// A reproducible scene of `count` splats in front of a camera at the origin looking along +z.
ReferenceScene make_test_scene(uint32_t count, uint32_t sh_degree, uint32_t seed);

}  // namespace vrenna::render::testing
