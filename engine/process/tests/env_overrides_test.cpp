#include "engine/process/env_overrides.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/environment.h"
#include "engine/core/tests/host_locale.h"
#include "engine/dataset/log.h"

namespace vrenna::process {
namespace {

using Vars = core::EnvSnapshot::Variables;
using Milestones = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(EnvOverridesTest, ComputeTaskLimit) {
  const std::vector<std::pair<std::optional<std::string>, std::size_t>> cases = {
      {std::nullopt, 64}, {"0", 64}, {"abc", 64}, {" 8", 64}, {"+16", 16}, {"32", 32}, {"-3", 64}, {"", 64}, {"+", 64},
  };
  for (const auto& [value, expected] : cases) {
    Vars vars;
    if (value) vars["ORVALE_VRENNA_COMPUTE_TASKS_MAX"] = *value;
    core::ScopedEnvSnapshot env{core::EnvSnapshot(vars)};
    EXPECT_EQ(apply_compute_runtime_options().tasks_max, expected) << value.value_or("<unset>");
  }
}

TEST(EnvOverridesTest, MemoryConfigWarnsOnUnknownWords) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"EXCLUSIVE-PAGES", false}, {"default", false}, {"exclusive_pages", false}, {"paged", true}, {"", true}};
  for (const auto& [value, warns] : cases) {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{"ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG", value}})};
    dataset::LogCapture capture;
    EXPECT_EQ(apply_compute_runtime_options().memory_config, ComputeMemoryConfig::Default);
    const auto warnings = capture.messages(dataset::LogLevel::Warn);
    if (warns) {
      ASSERT_EQ(warnings.size(), 1u) << value;
      EXPECT_EQ(warnings[0], "Unknown ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG=" + value + "; using default");
    } else {
      EXPECT_TRUE(warnings.empty()) << value;
    }
  }
}

TEST(EnvOverridesTest, FlagsAndFloats) {
  core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{
      {"A", " Yes "}, {"B", "2"}, {"C", "y"}, {"D", "TRUE"}, {"F1", "0.5"}, {"F2", " 0.5"}, {"F3", "inf"}, {"F4", "1e-3"}})};
  EXPECT_TRUE(read_env_flag("A"));
  EXPECT_FALSE(read_env_flag("B"));
  EXPECT_FALSE(read_env_flag("C"));
  EXPECT_TRUE(read_env_flag("D"));
  EXPECT_FALSE(read_env_flag("UNSET"));
  EXPECT_EQ(read_env_f32("F1", 9.0f), 0.5f);
  EXPECT_EQ(read_env_f32("F2", 9.0f), 9.0f);
  EXPECT_EQ(read_env_f32("F3", 9.0f), 9.0f);
  EXPECT_EQ(read_env_f32("F4", 9.0f), 1e-3f);
  EXPECT_EQ(read_env_f32("UNSET", 9.0f), 9.0f);
}

TEST(EnvOverridesTest, FloatsAndFlagsUnderATurkishHostLocale) {
  // The host's locale writes one half as "0,5"; the settings are still read with a point.
  VRENNA_UNDER_TURKISH_LOCALE(turkish);
  core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{"F1", "0.5"}, {"F2", "0,5"}, {"F3", "+2.5E-1"}, {"A", "TRUE"}})};
  EXPECT_EQ(read_env_f32("F1", 9.0f), 0.5f);
  EXPECT_EQ(read_env_f32("F2", 9.0f), 9.0f);
  EXPECT_EQ(read_env_f32("F3", 9.0f), 0.25f);
  EXPECT_TRUE(read_env_flag("A"));
}

TEST(EnvOverridesTest, IterationClamps) {
  struct Case {
    Vars vars;
    std::uint32_t total;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 30000, 12000},
      {{{"F", "0"}}, 30000, 300},
      {{{"F", "0"}}, 50, 1},
      {{{"F", "1.5"}}, 30000, 29700},
      {{{"F", "1.5"}}, 10, 9},
      {{{"I", "0"}}, 30000, 1},
      {{{"I", "1000000"}}, 30000, 29999},
      {{{"I", "77"}, {"F", "0.9"}}, 30000, 77},
      {{{"I", "x"}, {"F", "0.5"}}, 30000, 15000},
  };
  for (const auto& c : cases) {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(c.vars)};
    EXPECT_EQ(read_env_iteration("I", "F", c.total, 0.4f), c.expected);
  }
}

TEST(EnvOverridesTest, ShWarmupMilestones) {
  struct Case {
    Vars vars;
    std::uint32_t total;
    std::uint32_t degree;
    std::optional<Milestones> expected;
  };
  const std::string on = "ORVALE_VRENNA_SH_WARMUP";
  const std::string initial = "ORVALE_VRENNA_SH_WARMUP_INITIAL_DEGREE";
  const std::vector<Case> cases = {
      {{{on, "1"}}, 30000, 3, Milestones{{0, 0}, {4000, 1}, {8000, 2}, {12000, 3}}},
      {{{on, "1"}, {initial, "1"}}, 30000, 4, Milestones{{0, 1}, {4000, 2}, {8000, 3}, {12000, 4}}},
      {{{on, "1"}}, 2, 3, Milestones{{0, 0}, {1, 3}}},
      {{{on, "1"}, {initial, "7"}}, 30000, 3, std::nullopt},
      {{{on, "1"}}, 30000, 0, std::nullopt},
      {{{on, "1"}}, 1, 3, std::nullopt},
      {{}, 30000, 3, std::nullopt},
      {{{on, "on"}, {"ORVALE_VRENNA_SH_WARMUP_FULL_AT_ITER", "300"}}, 30000, 3,
       Milestones{{0, 0}, {100, 1}, {200, 2}, {300, 3}}},
  };
  for (const auto& c : cases) {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(c.vars)};
    const auto got = sh_warmup_milestones(c.total, c.degree);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->milestones, *c.expected);
    }
  }
  core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{on, "1"}})};
  const auto warmup = sh_warmup_milestones(30000, 3);
  EXPECT_EQ(warmup->milestones_text(), "[(0, 0), (4000, 1), (8000, 2), (12000, 3)]");
  EXPECT_EQ(warmup->degree_at(0), 0u);
  EXPECT_EQ(warmup->degree_at(3999), 0u);
  EXPECT_EQ(warmup->degree_at(4000), 1u);
  EXPECT_EQ(warmup->degree_at(50000), 3u);
}

TEST(EnvOverridesTest, ProgressiveScale) {
  const std::string p = "ORVALE_VRENNA_PROGRESSIVE_TRAIN_";
  {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{p + "SCALE", "0.5"}})};
    const auto c = progressive_train_scale(30000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->start_scale, 0.5f);
    EXPECT_EQ(c->mid_scale, 0.75f);
    EXPECT_EQ(c->mid_at_iter, 10500u);
    EXPECT_EQ(c->full_at_iter, 21000u);
    EXPECT_EQ(c->scaled_cache_bytes, 0u);
    EXPECT_EQ(c->scaled_loaders, 1u);
    EXPECT_FALSE(c->defer_refine);
    EXPECT_EQ(c->scale_at(0), 0.5f);
    EXPECT_EQ(c->scale_at(10500), 0.75f);
    EXPECT_EQ(c->scale_at(21000), 1.0f);
  }
  for (const char* off : {"1.0", "0.04", "inf", "abc"}) {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{p + "SCALE", std::string(off)}})};
    EXPECT_FALSE(progressive_train_scale(30000)) << off;
  }
  {
    core::ScopedEnvSnapshot env{core::EnvSnapshot(Vars{{p + "SCALE", "0.05"}})};
    EXPECT_TRUE(progressive_train_scale(30000));
    EXPECT_FALSE(progressive_train_scale(1));
  }
  struct Case {
    Vars extra;
    float mid;
    std::uint32_t mid_at;
    std::uint64_t cache;
    std::size_t loaders;
    bool defer;
  };
  const std::vector<Case> cases = {
      {{{p + "MID_SCALE", "0.2"}}, 0.5f, 10500, 0, 1, false},
      {{{p + "MID_SCALE", "3"}}, 1.0f, 10500, 0, 1, false},
      {{{p + "MID_AT_ITER", "25000"}}, 0.75f, 21000, 0, 1, false},
      {{{p + "CACHE_MB", "0.5"}}, 0.75f, 10500, 524288, 1, false},
      {{{p + "CACHE_MB", "-3"}}, 0.75f, 10500, 0, 1, false},
      {{{p + "LOADERS", "0"}}, 0.75f, 10500, 0, 1, false},
      {{{p + "LOADERS", "4"}}, 0.75f, 10500, 0, 4, false},
      {{{p + "DEFER_REFINE", "yes"}}, 0.75f, 10500, 0, 1, true},
  };
  for (const auto& c : cases) {
    Vars vars = c.extra;
    vars[p + "SCALE"] = "0.5";
    core::ScopedEnvSnapshot env{core::EnvSnapshot(vars)};
    const auto got = progressive_train_scale(30000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mid_scale, c.mid);
    EXPECT_EQ(got->mid_at_iter, c.mid_at);
    EXPECT_EQ(got->scaled_cache_bytes, c.cache);
    EXPECT_EQ(got->scaled_loaders, c.loaders);
    EXPECT_EQ(got->defer_refine, c.defer);
  }
}

TEST(EnvOverridesTest, FirstAdapterStays) {
  // The cell is process-wide; this is the only test that sets it.
  EXPECT_FALSE(adapter_info());
  record_adapter_info(AdapterInfo{.adapter_name = "first", .backend = "OpenCL", .max_buffer_size = 7});
  record_adapter_info(AdapterInfo{.adapter_name = "second", .backend = "OpenCL"});
  ASSERT_TRUE(adapter_info());
  EXPECT_EQ(adapter_info()->adapter_name, "first");
  EXPECT_EQ(adapter_info()->max_buffer_size, 7u);
}

}  // namespace
}  // namespace vrenna::process
