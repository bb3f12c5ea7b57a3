#pragma once
// The CPU reference of the viewer's GPU program: the same projection (in float, the projected
// record rounded through half), a stable back-to-front sort, the quad and fragment rules and
// float blending, split over bands of image rows. The tests compare the GL frames against it,
// and image export renders with it.

#include <cstdint>
#include <vector>

#include "app/viewer/gpu_records.h"
#include "app/viewer/splat_cloud.h"

namespace ot {

struct SplatProjection {
  ProjectedSplat projected;
  SortEntry entry;
  bool visible = false;
};

// The projection kernel's work for splat `index` (rest = the cloud's rest coefficients or empty).
SplatProjection projectSplat(const GaussianSplatGPU& splat, const std::vector<Half4>& rest, std::uint32_t index,
                             const Uniforms& uniforms, const SortUniforms& sortUniforms);

// 0.5 + SH colour of degree 0..3 (higher evaluates as 3), non-finite channels 0, clamped to 0..1.
Float3 evaluateSHColor(Float3 dc, const std::vector<Half4>& rest, std::size_t base, std::uint32_t degree, Float3 direction);

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, RGBA, premultiplied over opaque black
};

class SplatReferenceRenderer {
 public:
  // forward: the camera's unit forward (as for the sort's depth).
  static RgbaImage render(const GaussianSplatCloud& cloud, const Uniforms& uniforms, Float3 forward, int width, int height);
};

}  // namespace ot
