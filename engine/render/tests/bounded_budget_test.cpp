/*
 * Checks how the intersection budget follows from splat and tile counts, and how its settings are
 * read from environment variables. Two tables drive the tests: one passes hand-built settings to
 * bounded_intersection_budget, the other installs an environment snapshot and then calls
 * from_environment. The last check joins both steps, feeding settings read from the environment
 * into the budget.
 */
#include <gtest/gtest.h>

#include "engine/core/environment.h"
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
  // Each expected capacity is the smallest of several limits. With the defaults, 100'000 splats at
  // 128 each ask for 12.8 million and the maximum cuts that to 4'000'000, while 10'000 splats give
  // 1'280'000. Ten splats on 4 tiles can only form 40 pairs, so neither the per-splat figure nor
  // the minimum of 65'536 may lift the result above 40.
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

namespace vrenna::render {
namespace {

TEST(BoundedBudgetTest, SettingsFromTheEnvironment) {
  struct Case {
    core::EnvSnapshot::Variables env;
    bool enabled;
    uint32_t max_intersections;
  };
  const Case cases[] = {
      {{}, false, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "0"}}, false, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "off"}}, false, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "enabled"}}, false, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", " Yes "}}, true, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "+5000"}}, true, 5000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", " 5000 "}}, true, 5000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "-5"}}, true, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "4e6"}}, true, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", ""}}, true, 4'000'000},
      {{{"ORVALE_VRENNA_BOUNDED_RENDER", "1"}, {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "99999999999"}},
       true, 4'000'000},
  };
  for (const auto& c : cases) {
    // The snapshot has to exist before from_environment runs. It is destroyed at the end of each
    // iteration, so one case does not leak its variables into the next.
    core::ScopedEnvSnapshot env{core::EnvSnapshot(c.env)};
    const auto s = BoundedRenderSettings::from_environment();
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.max_intersections, c.max_intersections);
    // No case sets a variable for these three settings, so they must keep their defaults whatever
    // the other two variables hold.
    EXPECT_EQ(s.intersections_per_splat, 128u);
    EXPECT_EQ(s.min_intersections, 65'536u);
    EXPECT_FALSE(s.gpu_sized_tile_sort);
  }
  // "0" counts as 1 in the budget, not as the default.
  core::ScopedEnvSnapshot env{core::EnvSnapshot({{"ORVALE_VRENNA_BOUNDED_RENDER", "true"},
                                                 {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "0"}})};
  // With 100 splats and 100 tiles the other limits are far above 1, so a result of 1 can only come
  // from the maximum.
  EXPECT_EQ(bounded_intersection_budget(100, 100, BoundedRenderSettings::from_environment()).bounded_capacity, 1u);
}

}  // namespace
}  // namespace vrenna::render
