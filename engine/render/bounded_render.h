#pragma once
// Budget of the bounded-memory render: intersection buffers sized on the host from the splat
// and tile counts, so the render never waits for the GPU's counts.

#include <cstdint>

namespace vrenna::render {

struct BoundedRenderSettings {
  bool enabled = false;
  uint32_t intersections_per_splat = 128;
  uint32_t max_intersections = 4'000'000;
  uint32_t intersections_per_tile = 0;  // 0: no per-tile budget
  uint32_t min_intersections = 65'536;
  bool gpu_sized_tile_sort = false;

  // Reads the ORVALE_VRENNA_BOUNDED_RENDER* settings; unset or unreadable values keep their defaults.
  static BoundedRenderSettings from_environment();
};

struct BoundedBudget {
  bool bounded_render = false;
  uint32_t bounded_capacity = 0;
};

BoundedBudget bounded_intersection_budget(uint32_t total_splats, uint32_t num_tiles, const BoundedRenderSettings& s);

// The largest capacity the GPU-sized tile sort handles: 65,535 sort blocks of 1,024 keys.
constexpr uint32_t kGpuSizedTileSortMaxCapacity = 65'535u * 1'024u;

}  // namespace vrenna::render
