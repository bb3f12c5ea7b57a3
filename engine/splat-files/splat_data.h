#pragma once
// Host-side splat sets as they come out of a file, before they become device tensors.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/render/render.h"

namespace vrenna::splat_files {

// Degree-0 spherical-harmonics basis constant: colour c in 0..1 is (c - 0.5) / kShC0.
inline constexpr float kShC0 = 0.2820948f;

using render::SplatRenderMode;
std::string_view render_mode_text(SplatRenderMode mode);

// One splat set on the host. n = means.size() / 3; every present list describes the same splats.
struct SplatData {
  std::vector<float> means;                         // x, y, z
  std::optional<std::vector<float>> rotations;      // w, x, y, z (not normalised)
  std::optional<std::vector<float>> log_scales;     // ln scale x, y, z
  std::optional<std::vector<float>> sh_coeffs;      // coefficient-major: K x (r, g, b)
  std::optional<std::vector<float>> raw_opacities;  // before the sigmoid

  std::size_t num_splats() const { return means.size() / 3; }
  bool operator==(const SplatData&) const = default;
};

struct SplatImportUpdate {
  SplatData data;
  std::optional<std::array<float, 3>> up_axis;
  std::optional<SplatRenderMode> render_mode;
  std::uint32_t total_splats = 0;
  float progress = 0.0f;
};

inline float colour_to_sh_dc(float c) { return (c - 0.5f) / kShC0; }

// Appends the three degree-0 values, then the `rest` values (stored channel by channel) in
// coefficient-major order. With m = rest.size() / 3, values beyond 3m are dropped.
void push_interleaved_sh(std::vector<float>& out, const float dc[3], const float* rest, std::size_t rest_count);

// Thins a set to at most `max_splats` splats by a whole-number step; 0 means no limit.
SplatData subsample_splat_data(SplatData data, std::uint32_t max_splats);

// The SH degree of a set with `coeffs` coefficients per colour channel (1, 4, 9, 16, 25).
std::optional<std::uint32_t> sh_degree_from_coeffs(std::uint32_t coeffs);

}  // namespace vrenna::splat_files
