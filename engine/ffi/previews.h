#pragma once
// What the caller sees of a running training between steps: a coloured point cloud of the
// splats, or an RGBA image of the splats seen from one of the dataset's views. Both work on a
// snapshot of the splat set and never change it; a failure is a text the run reports as a
// warning, never a reason to stop training.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/render/camera.h"
#include "engine/render/gaussian_splats.h"

namespace vrenna::ffi {

// ---- point cloud -------------------------------------------------------------------------------

// Seven floats a point: x, y, z, red, green, blue, alpha.
constexpr std::size_t kPreviewPointFloats = 7;

// Subsamples splats read back to the host: every s-th splat with s = n / max(max_points, 1)
// (at least 1); colours from the DC coefficients, alpha from `opacities` (1 past its end), both
// clamped to [0, 1]. Fails when a splat carries fewer than three colour values.
std::expected<std::vector<float>, std::string> sample_preview_points(std::size_t splat_count,
                                                                     std::span<const float> positions,
                                                                     std::span<const float> colors,
                                                                     std::span<const float> opacities,
                                                                     std::uint64_t max_points);

// Reads positions, SH coefficients and opacities back from the device and samples them.
std::expected<std::vector<float>, std::string> read_preview_points(const render::Splats& splats,
                                                                   std::uint64_t max_points);

// ---- image -------------------------------------------------------------------------------------

struct PreviewImage {
  std::vector<std::uint8_t> rgba;  // width x height x 4, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreviewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};

// The photo's size scaled so the longer side is at most 640 pixels (never enlarged), each side
// at least 1.
PreviewSize preview_image_size(std::uint32_t width, std::uint32_t height);

// One colour value as a byte: clamped to [0, 1], times 255, rounded half away from zero; NaN is 0.
std::uint8_t preview_byte(float value);

// Float pixels with `channels` values each (at least 3) as RGBA8; values missing from `values`
// read as 0 (colour) and 1 (alpha), as does alpha when there are only three channels.
std::vector<std::uint8_t> rgba_from_float_pixels(std::span<const float> values, std::size_t pixels,
                                                 std::size_t channels);

// Renders the splats from `camera` at the preview size of a width x height photo over black.
std::expected<PreviewImage, std::string> render_preview_image(const render::Splats& splats,
                                                              const render::Camera& camera, std::uint32_t width,
                                                              std::uint32_t height);

}  // namespace vrenna::ffi
