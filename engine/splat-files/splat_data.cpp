/*
 * Helpers for splat lists that the PLY reader and writer share, plus thinning of a loaded set. The
 * lists are flat, with a fixed number of floats per splat, so they must be cut with the same step
 * to keep describing the same splats.
 */
#include "engine/splat-files/splat_data.h"

namespace vrenna::splat_files {

std::string_view render_mode_text(SplatRenderMode mode) {
  // Must stay in step with parse_render_mode_comments, which accepts exactly these two words.
  return mode == SplatRenderMode::Mip ? "mip" : "default";
}

void push_interleaved_sh(std::vector<float>& out, const float dc[3], const float* rest, std::size_t rest_count) {
  out.push_back(dc[0]);
  out.push_back(dc[1]);
  out.push_back(dc[2]);
  // The input holds one channel after another. With 9 values m is 3, and the first triple is
  // rest[0], rest[3], rest[6]. Values beyond a multiple of three are dropped.
  const std::size_t m = rest_count / 3;
  for (std::size_t j = 0; j < m; ++j) {
    out.push_back(rest[j]);
    out.push_back(rest[m + j]);
    out.push_back(rest[2 * m + j]);
  }
}

std::optional<std::uint32_t> sh_degree_from_coeffs(std::uint32_t coeffs) {
  switch (coeffs) {
    // Degree d has (d + 1) squared coefficients per channel.
    case 1: return 0;
    case 4: return 1;
    case 9: return 2;
    case 16: return 3;
    case 25: return 4;
    default: return std::nullopt;
  }
}

namespace {
void cut(std::vector<float>& list, std::size_t per_splat, std::size_t n, std::size_t step) {
  if (per_splat == 0) return;
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; i += step) {
    // Copying in place works because the write position never passes the read position.
    for (std::size_t k = 0; k < per_splat; ++k) list[w++] = list[i * per_splat + k];
  }
  list.resize(w);
}
}  // namespace

SplatData subsample_splat_data(SplatData data, std::uint32_t max_splats) {
  const std::size_t n = data.num_splats();
  if (max_splats == 0 || n <= max_splats) return data;
  // Rounded up so the limit holds: 10 splats with a limit of 4 give step 3 and keep 0, 3, 6 and 9.
  const std::size_t step = (n + max_splats - 1) / max_splats;
  cut(data.means, 3, n, step);
  if (data.log_scales) cut(*data.log_scales, 3, n, step);
  if (data.rotations) cut(*data.rotations, 4, n, step);
  if (data.raw_opacities) cut(*data.raw_opacities, 1, n, step);
  // A coefficient list shorter than one value per splat cannot be cut in whole splats; it is
  // dropped rather than left describing splats that are gone.
  if (data.sh_coeffs) {
    const std::size_t per = data.sh_coeffs->size() / n;
    if (per == 0 || per * n != data.sh_coeffs->size()) data.sh_coeffs.reset();
    else cut(*data.sh_coeffs, per, n, step);
  }
  return data;
}

}  // namespace vrenna::splat_files
