/*
 * Covers how the engine's runtime variables are chosen and written. A profile file that passes
 * validation and fits the host decides them; otherwise a heuristic picks a task limit from memory
 * and processor counts. Applying the decision fills in variables that are absent, with a few
 * exceptions pinned down here, and a task limit that is already set ends the work early. The tests
 * share the process environment, which the fixture clears, and exchange profiles through one file
 * in a temporary folder.
 */
#include "app/training/vrenna_runtime_configuration.h"

#include <clocale>

#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/training/tests/training_test_support.h"

namespace ot {
namespace {

namespace rc = VrennaRuntimeConfiguration;
using training_test::engineVariables;
using training_test::FakeHostInfo;
using training_test::TempFolder;
using training_test::writeText;

// A fragment without the outer braces, so that the cases below can vary the host object next to a
// selection known to be valid.
constexpr const char* kValidSelection = R"("selection":{"tasks_max":72})";

class RuntimeConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables set by an earlier test would count as explicit choices and block the writes under
    // test.
    for (const auto& [name, value] : engineVariables()) environment::unset(name);
  }
  // Keeps a pointer to `info`, which therefore has to outlive the returned value.
  rc::Host host(const FakeHostInfo& info) const { return {.info = &info, .profileFile = folder_ / "runtime-profile.json"}; }
  void profile(const std::string& text) const { writeText(folder_ / "runtime-profile.json", text); }
  TempFolder folder_;
};

TEST_F(RuntimeConfigurationTest, HeuristicTiers) {
  struct Case {
    double memoryGB;
    int processors, performance;
    std::int64_t tasks;
  };
  // Memory and processors can each hold the limit down: 8 GB gives 48 even with 16 processors, and
  // 8 processors give 48 even with 64 GB. The two rows with 16 GB and 10 processors differ in
  // performance cores alone, where 4 give 64 and 6 give 80. Of the rows with 16 processors, 32 GB
  // reaches 96 and 24 GB stays at 80.
  const Case cases[] = {
      {8, 16, 16, 48},  {8, 4, 4, 48},     {16, 10, 4, 64}, {16, 10, 6, 80},
      {32, 16, 16, 96}, {24, 12, 12, 80},  {64, 8, 8, 48},  {8.5, 10, 10, 64},  // 8.5 GB rounds to 9, out of the 48 tier
      {15, 12, 12, 64}, {24, 16, 16, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.memoryGB << " GB " << c.processors << " cpus " << c.performance << " perf");
    const FakeHostInfo info(c.memoryGB, c.processors, c.performance);
    const auto decision = rc::heuristicRuntimeDecision(info);
    EXPECT_EQ(decision.tasksMax, c.tasks);
    EXPECT_EQ(decision.source, "heuristic");
    // The heuristic decides on the task limit and leaves these three groups to a profile.
    EXPECT_FALSE(decision.boundedRender || decision.progressiveTrainScale || decision.densityPolicy);
  }
  // 0.2 GB would round to 0; the result is never below 1.
  EXPECT_EQ(rc::physicalMemoryGB(FakeHostInfo(0.2, 4)), 1);
}

TEST_F(RuntimeConfigurationTest, ProfileValidation) {
  const FakeHostInfo info(16, 10, 10, "Test Machine 1");
  struct Case {
    std::string name;
    std::string json;
    bool accepted;
  };
  // %S marks the place of the start scale, the one value that varies between the two cases using
  // this text.
  const std::string progressive =
      R"("progressive_train_scale":{"start_scale":%S,"mid_scale":0.75,"mid_at_fraction":0.2,"full_at_fraction":0.6,"defer_refine":true,"loaders":2,"cache_mb":256})";
  const auto withStart = [&](const std::string& start) {
    // Works on a copy, so the placeholder is still there for the next call.
    auto text = progressive;
    text.replace(text.find("%S"), 2, start);
    return text;
  };
  // One bad value refuses the whole profile, not just its own part. Parts that are switched off
  // are not checked: a zero budget passes while bounded rendering is off, as does a disabled scene
  // policy or memory class without its fields. Equal refinement bounds of 10 and 10 are accepted.
  // The host object must be present but may be empty; what it does state has to fit, the model
  // exactly, memory and processors within one. So 17 GB passes on a 16 GB machine and 18 GB does
  // not.
  const Case cases[] = {
      {"minimal", std::string("{") + kValidSelection + R"(,"host":{}})", true},
      {"no host", std::string("{") + kValidSelection + "}", false},
      {"no selection", R"({"host":{}})", false},
      {"no tasks", R"({"selection":{},"host":{}})", false},
      {"tasks 300", R"({"selection":{"tasks_max":300},"host":{}})", false},
      {"tasks 8", R"({"selection":{"tasks_max":8},"host":{}})", true},
      {"tasks as text", R"({"selection":{"tasks_max":"72"},"host":{}})", false},
      {"memory config", R"({"selection":{"tasks_max":72,"memory_config":"exclusive_pages"},"host":{}})", true},
      {"memory config capital", R"({"selection":{"tasks_max":72,"memory_config":"Exclusive"},"host":{}})", false},
      {"bounded without budget", R"({"selection":{"tasks_max":72,"bounded_render":true},"host":{}})", false},
      {"bounded", R"({"selection":{"tasks_max":72,"bounded_render":true,"bounded_render_intersections_per_splat":64,"bounded_render_max_intersections":5000000},"host":{}})", true},
      {"bounded per tile out of range", R"({"selection":{"tasks_max":72,"bounded_render":true,"bounded_render_intersections_per_splat":64,"bounded_render_max_intersections":5000000,"bounded_render_intersections_per_tile":0},"host":{}})", false},
      {"budget unchecked when off", R"({"selection":{"tasks_max":72,"bounded_render_intersections_per_splat":0},"host":{}})", true},
      {"progressive 0.05", std::string(R"({"selection":{"tasks_max":72,)") + withStart("0.05") + R"(},"host":{}})", true},
      {"progressive 1.0", std::string(R"({"selection":{"tasks_max":72,)") + withStart("1.0") + R"(},"host":{}})", false},
      {"progressive without defer", R"({"selection":{"tasks_max":72,"progressive_train_scale":{"start_scale":0.5,"mid_scale":0.75,"mid_at_fraction":0.2,"full_at_fraction":0.6,"loaders":2,"cache_mb":256}},"host":{}})", false},
      {"density ok", R"({"selection":{"tasks_max":72,"density_policy":{"max_splats":2000000,"min_refine_every":10,"max_refine_every":10}},"host":{}})", true},
      {"density max below min", R"({"selection":{"tasks_max":72,"density_policy":{"min_refine_every":20,"max_refine_every":10}},"host":{}})", false},
      {"density splats 999", R"({"selection":{"tasks_max":72,"density_policy":{"max_splats":999}},"host":{}})", false},
      {"large scene without threshold", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"density_policy":{}}},"host":{}})", false},
      {"large scene disabled unchecked", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"enabled":false}},"host":{}})", true},
      {"large scene", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"min_image_count":300,"density_policy":{"max_splats":3000000}}},"host":{}})", true},
      {"class without bounds", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"min_image_count":300,"memory_class_density_policies":[{"density_policy":{}}]}},"host":{}})", false},
      {"class min above max", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"min_image_count":300,"memory_class_density_policies":[{"min_physical_memory_gb":20,"max_physical_memory_gb":10,"density_policy":{}}]}},"host":{}})", false},
      {"disabled class skipped", R"({"selection":{"tasks_max":72,"large_scene_density_policy":{"min_image_count":300,"density_policy":{},"memory_class_density_policies":[{"enabled":false}]}},"host":{}})", true},
      {"model matches", std::string("{") + kValidSelection + R"(,"host":{"model":"Test Machine 1"}})", true},
      {"model differs", std::string("{") + kValidSelection + R"(,"host":{"model":"Other"}})", false},
      {"memory 17 on 16", std::string("{") + kValidSelection + R"(,"host":{"physical_memory_gb":17}})", true},
      {"memory 18 on 16", std::string("{") + kValidSelection + R"(,"host":{"physical_memory_gb":18}})", false},
      {"cpus 9 on 10", std::string("{") + kValidSelection + R"(,"host":{"active_processor_count":9}})", true},
      {"cpus 8 on 10", std::string("{") + kValidSelection + R"(,"host":{"active_processor_count":8}})", false},
      {"null counts as absent", std::string("{") + kValidSelection + R"(,"host":{"model":null}})", true},
      {"not json", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's file, so each pass sees just its own profile.
    profile(c.json);
    const auto decision = rc::detectHostProfile(host(info));
    EXPECT_EQ(decision.has_value(), c.accepted);
    // A failed expectation above does not stop the test, so the value may be missing here and must
    // not be read unchecked.
    if (decision) {
      EXPECT_EQ(decision->source, "profile");
    }
  }
  // A missing file is an ordinary state and gives no decision, just like a refused one.
  std::filesystem::remove(folder_ / "runtime-profile.json");
  EXPECT_FALSE(rc::detectHostProfile(host(info)));
}

TEST_F(RuntimeConfigurationTest, AppliesTheHeuristicGroupAndIsSkippedOnceTheTaskLimitIsThere) {
  // With no third argument every processor counts as a performance core, so this is the row of 24
  // GB and 16 processors above, with a limit of 80.
  const FakeHostInfo info(24, 16);
  LogCapture log;
  rc::applyRuntimeConfiguration(host(info));
  // Without a profile the task limit is the single variable written; the groups reported as off
  // leave no trace in the environment.
  EXPECT_EQ(engineVariables(), (std::map<std::string, std::string>{{"ORVALE_VRENNA_COMPUTE_TASKS_MAX", "80"}}));
  EXPECT_TRUE(log.contains("Configured Vrenna runtime ORVALE_VRENNA_COMPUTE_TASKS_MAX=80 memory_config=default "
                           "bounded_render=off progressive_train=off density_policy=off source=heuristic "
                           "model=Test Machine 1 memory_gb=24 cpu_count=16"));
  // A second binding: the explicit path, nothing changed even with a profile now present.
  profile(R"({"selection":{"tasks_max":100,"memory_config":"exclusive"},"host":{}})");
  // The limit written by the first call now looks like one set by hand. The profile's 100 and its
  // memory setting are both ignored, which makes repeated calls harmless to a configuration
  // already in place.
  rc::applyRuntimeConfiguration(host(info));
  EXPECT_TRUE(log.contains("Using explicit Vrenna runtime ORVALE_VRENNA_COMPUTE_TASKS_MAX=80"));
  EXPECT_EQ(engineVariables().size(), 1u);
}

TEST_F(RuntimeConfigurationTest, ProfileGroupRespectsPresentVariables) {
  const FakeHostInfo info(16, 10);
  // Fills in every group, so the expected map below shows for each variable whether the profile or
  // the environment wins.
  profile(R"({"selection":{"tasks_max":72,"memory_config":"exclusive","bounded_render":true,
    "bounded_render_intersections_per_splat":64,"bounded_render_max_intersections":5000000,
    "bounded_render_min_intersections":70000,
    "progressive_train_scale":{"start_scale":0.5,"mid_scale":0.75,"mid_at_fraction":0.25,"full_at_fraction":0.65,
                               "defer_refine":true,"loaders":3,"cache_mb":512.5},
    "density_policy":{"max_splats":2000000}},"host":{}})");
  environment::set("ORVALE_VRENNA_COMPUTE_TASKS_MAX", "");  // present but empty: the group still runs
  // The next two are set beforehand to show the two outcomes: this one is overwritten, the loader
  // count is kept.
  environment::set("ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE", "1");
  environment::set("ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS", "7");
  LogCapture log;
  rc::applyRuntimeConfiguration(host(info));
  // The empty task limit stays empty and the 7 loaders win over the profile's 3, because a present
  // variable is respected. Deferred refinement is the exception: it ends at 0 although both the
  // environment and the profile asked for it. The tile sort variable has no field in the profile
  // and comes along with bounded rendering. A fractional cache size such as 512.5 is passed on as
  // it is.
  EXPECT_EQ(engineVariables(), (std::map<std::string, std::string>{
                                   {"ORVALE_VRENNA_COMPUTE_TASKS_MAX", ""},
                                   {"ORVALE_VRENNA_COMPUTE_MEMORY_CONFIG", "exclusive"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER", "1"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER_GPU_SIZED_TILE_SORT", "1"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER_INTERSECTIONS_PER_SPLAT", "64"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER_MAX_INTERSECTIONS", "5000000"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER_MIN_INTERSECTIONS", "70000"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", "0.5"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_SCALE", "0.75"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_FRACTION", "0.25"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_FRACTION", "0.65"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE", "0"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS", "7"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB", "512.5"},
                               }));
  // The profile's splat cap is reported as deferred and is missing from the map above: density
  // variables are not written by this call but by applyDensityPolicy.
  EXPECT_TRUE(log.contains("bounded_render=on progressive_train=on density_policy=deferred source=profile"));
}

TEST_F(RuntimeConfigurationTest, PresentBoundedRenderLeavesItsGroupAlone) {
  const FakeHostInfo info(16, 10);
  profile(R"({"selection":{"tasks_max":72,"bounded_render":true,"bounded_render_intersections_per_splat":64,
    "bounded_render_max_intersections":5000000},"host":{}})");
  // This one variable decides for its whole group: as it is present, neither the budgets nor the
  // tile sort are written, even though each of them is absent.
  environment::set("ORVALE_VRENNA_BOUNDED_RENDER", "0");
  // With no progressive part in the profile, this variable is left alone; it is forced to 0 only
  // together with that group.
  environment::set("ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE", "1");
  LogCapture log;
  rc::applyRuntimeConfiguration(host(info));
  EXPECT_EQ(engineVariables(), (std::map<std::string, std::string>{
                                   {"ORVALE_VRENNA_COMPUTE_TASKS_MAX", "72"},
                                   {"ORVALE_VRENNA_BOUNDED_RENDER", "0"},
                                   {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE", "1"},
                               }));
  // The log reports what the profile decided, not what reached the environment, where the variable
  // is still 0.
  EXPECT_TRUE(log.contains("bounded_render=on"));
}

TEST_F(RuntimeConfigurationTest, NumbersIgnoreTheLocale) {
  const FakeHostInfo info(16, 10);
  // German writes the decimal separator as a comma. Code that followed the locale could stop
  // reading 0.5 at the point, or write it as 0,5 for the engine. If the system lacks this locale,
  // the call changes nothing and the test runs in the current one.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  profile(R"({"selection":{"tasks_max":72,"progressive_train_scale":{"start_scale":0.5,"mid_scale":0.75,
    "mid_at_fraction":0.25,"full_at_fraction":0.65,"defer_refine":false,"loaders":1,"cache_mb":0.25}},"host":{}})");
  rc::applyRuntimeConfiguration(host(info));
  // The locale belongs to the whole process, so it is put back before the checks and before any
  // later test runs.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(environment::get("ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE"), "0.5");
  EXPECT_EQ(environment::get("ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB"), "0.25");
}

}  // namespace
}  // namespace ot
