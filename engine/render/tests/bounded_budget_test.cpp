#include <gtest/gtest.h>

#include "engine/render/bounded_render.h"

namespace vrenna::render {
namespace {

TEST(BoundedBudgetTest, Table) {
  const BoundedRenderSettings on{.enabled = true};
  struct Case {
    const char* name;
    BoundedRenderSettings settings;
    uint32_t splats, tiles;
    BoundedBudget expected;
  };
  const Case cases[] = {
      {"off", {}, 100'000, 8'160, {false, 0}},
      {"no splats", on, 0, 8'160, {false, 0}},
      {"no tiles", on, 100'000, 0, {false, 0}},
      {"1080p defaults", on, 100'000, 8'160, {true, 4'000'000}},
      {"per-splat budget", on, 10'000, 8'160, {true, 1'280'000}},
      {"all pairs", on, 10, 4, {true, 40}},
      {"per tile 100", {.enabled = true, .intersections_per_tile = 100}, 100'000, 8'160, {true, 816'000}},
      {"per tile 1 raised to the minimum", {.enabled = true, .intersections_per_tile = 1}, 100'000, 100,
       {true, 65'536}},
      {"minimum never above the splat budget", {.enabled = true, .intersections_per_tile = 1}, 10, 4, {true, 40}},
      {"max 0 counts as 1", {.enabled = true, .max_intersections = 0}, 100, 100, {true, 1}},
      {"per splat 0 counts as 1", {.enabled = true, .intersections_per_splat = 0}, 100, 100, {true, 100}},
      {"min 0 counts as 1",
       {.enabled = true, .intersections_per_tile = 1, .min_intersections = 0},
       100'000,
       100,
       {true, 100}},
      {"no u32 overflow", {.enabled = true, .intersections_per_splat = 0xffffffffu, .max_intersections = 0xffffffffu},
       0xffffffffu, 0xffffffffu, {true, 0xffffffffu}},
  };
  for (const auto& c : cases) {
    const auto got = bounded_intersection_budget(c.splats, c.tiles, c.settings);
    EXPECT_EQ(got.bounded_render, c.expected.bounded_render) << c.name;
    EXPECT_EQ(got.bounded_capacity, c.expected.bounded_capacity) << c.name;
  }
}

}  // namespace
}  // namespace vrenna::render
