#pragma once
// A double-precision forward of the splat render written for the gradient checks: projection of
// one splat (analytic Jacobians of every camera model, the forward's clamp window) and
// front-to-back blending. Blend decisions (blended, skipped, pixel finished) can be recorded at
// one point and replayed at nearby points, so central differences see the smooth function on
// one side of the hard 1/255 cut.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/render/camera.h"

namespace vrenna::render_bwd::testing {

// mean x, mean y, conic a, b, c, opacity, red, green, blue: the projected record's layout.
using Projected = std::array<double, 9>;

struct ProjectOptions {
  bool mip = false;
  std::optional<double> frozen_compensation;  // mip: hold the opacity compensation fixed
};

// The projected record of one splat: t = its 10 transform values, sh = its K * 3 coefficients.
Projected project_splat(const double* t, const double* sh, double raw, const render::ProjectUniforms& u,
                        const ProjectOptions& options = {}, double* compensation = nullptr, double* depth = nullptr);

// The camera-space mean of a world point.
std::array<double, 3> to_camera(const render::ProjectUniforms& u, const double* p);

struct BlendRecord {
  std::vector<uint8_t> decisions;  // per pixel and splat: 0 skipped, 1 blended, 2 finished here
};

// RGBA [H, W, 4] of splats in blending order. With `replay`, the decisions of an earlier call
// are used instead of the tests; with `record`, they are stored.
std::vector<double> rasterize(const std::vector<Projected>& splats, uint32_t w, uint32_t h,
                              std::array<double, 3> bg, bool smooth_cutoff, const BlendRecord* replay = nullptr,
                              BlendRecord* record = nullptr);

}  // namespace vrenna::render_bwd::testing
