/*
 * Turns the bounded-render settings, read from the environment, into a fixed capacity for the
 * splat-tile intersection buffer.
 */
#include "engine/render/bounded_render.h"

#include <algorithm>

#include "engine/core/environment.h"

namespace vrenna::render {

// Takes the smaller of a per-splat and an optional per-tile budget, neither above the number of
// splat-tile pairs. With 1000 splats at 4 each, 100 tiles at 8 each, a minimum of 1000 and a large
// maximum, that is min(4000, max(1000, 800)) = 1000.
BoundedBudget bounded_intersection_budget(uint32_t total_splats, uint32_t num_tiles, const BoundedRenderSettings& s) {
  if (num_tiles == 0 || total_splats == 0 || !s.enabled) return {};
  // Zero settings count as 1, so an enabled budget is never empty; a zero per-tile value instead
  // switches that limit off.
  const uint64_t per_splat = std::max<uint32_t>(s.intersections_per_splat, 1);
  const uint64_t max_total = std::max<uint32_t>(s.max_intersections, 1);
  const uint64_t per_tile = s.intersections_per_tile;
  const uint64_t min_total = std::max<uint32_t>(s.min_intersections, 1);
  const uint64_t n = total_splats, t = num_tiles;
  // Needs 64 bits, as two u32 factors can overflow 32.
  const uint64_t all_pairs = n * t;
  const uint64_t splat_budget = std::min(max_total, std::min(per_splat * n, all_pairs));
  uint64_t capacity = splat_budget;
  if (per_tile != 0) {
    const uint64_t tile_budget = std::min(std::max(min_total, t * per_tile), all_pairs);
    capacity = std::min(splat_budget, tile_budget);
  }
  // Never above max_total, which is a u32.
  return {true, static_cast<uint32_t>(capacity)};
}

BoundedRenderSettings BoundedRenderSettings::from_environment() {
  // Supplies the struct's own defaults for the numeric settings.
  const BoundedRenderSettings d;
  return {
      .enabled = core::env_flag("ORVALE_VRENNA_BOUNDED_RENDER"),
      .intersections_per_splat = core::env_u32("ORVALE_VRENNA_BOUNDED_RENDER_INTERSECTIONS_PER_SPLAT",
                                               d.intersections_per_splat),
      .max_intersections = core::env_u32("ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", d.max_intersections),
      .intersections_per_tile =
          core::env_u32("ORVALE_VRENNA_BOUNDED_RENDER_INTERSECTIONS_PER_TILE", d.intersections_per_tile),
      .min_intersections = core::env_u32("ORVALE_VRENNA_BOUNDED_RENDER_MIN_INTERSECTIONS", d.min_intersections),
      .gpu_sized_tile_sort = core::env_flag("ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT"),
  };
}

}  // namespace vrenna::render
