#include "engine/render/bounded_render.h"

#include <algorithm>

namespace vrenna::render {

BoundedBudget bounded_intersection_budget(uint32_t total_splats, uint32_t num_tiles, const BoundedRenderSettings& s) {
  if (num_tiles == 0 || total_splats == 0 || !s.enabled) return {};
  const uint64_t per_splat = std::max<uint32_t>(s.intersections_per_splat, 1);
  const uint64_t max_total = std::max<uint32_t>(s.max_intersections, 1);
  const uint64_t per_tile = s.intersections_per_tile;
  const uint64_t min_total = std::max<uint32_t>(s.min_intersections, 1);
  const uint64_t n = total_splats, t = num_tiles;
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

}  // namespace vrenna::render
