/*
 * Pins down when a training run evaluates, refines, exports, adds detail levels and profiles, and
 * how export names and folders are formed. The schedule functions are called with plain numbers
 * and no run is started, so the tests share no state. Step counts run on through the detail
 * levels, so several cases turn a global count into one within its level.
 */
#include "engine/process/schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace vrenna::process {
namespace {

std::vector<std::uint32_t> evaluations(std::uint32_t total, std::uint32_t every, bool has_views) {
  std::vector<std::uint32_t> out;
  // Counts finished steps from 1 up to and including total, so the last step is tested too: 2500
  // is no multiple of 1000 yet is due.
  for (std::uint32_t done = 1; done <= total; ++done)
    if (eval_due(done, every, total, has_views)) out.push_back(done);
  return out;
}

TEST(ScheduleTest, Evaluation) {
  EXPECT_EQ(evaluations(2500, 1000, true), (std::vector<std::uint32_t>{1000, 2000, 2500}));
  EXPECT_EQ(evaluations(30000, 1000, true).size(), 30u);
  EXPECT_TRUE(evaluations(30000, 1000, false).empty());
}

TEST(ScheduleTest, Refine) {
  const RefineRule rule{.total_train_iters = 30000, .refine_every = 200, .lod_refine_steps = 5000};
  EXPECT_FALSE(refine_due(rule, 0, 0));
  EXPECT_TRUE(refine_due(rule, 200, 0));
  EXPECT_FALSE(refine_due(rule, 201, 0));
  // 28400 / 30000 is about 0.947, the last multiple of 200 within the limit.
  EXPECT_TRUE(refine_due(rule, 28400, 0));
  EXPECT_FALSE(refine_due(rule, 28600, 0));  // progress above 0.95
  EXPECT_FALSE(refine_due(RefineRule{.total_train_iters = 30000, .refine_every = 0}, 200, 0));
  // Within a level: counted from the level's start, not in its first step nor its last 5 %.
  EXPECT_FALSE(refine_due(rule, 30000, 1));
  EXPECT_TRUE(refine_due(rule, 30200, 1));
  // 4800 of the level's 5000 steps are done, a share of 0.96.
  EXPECT_FALSE(refine_due(rule, 34800, 1));
  EXPECT_TRUE(refine_due(rule, 35200, 2));
  // Deferred while the images are scaled down.
  RefineRule deferred = rule;
  deferred.deferred_until = 21000;
  // 20800 is a multiple of 200, so the deferral alone holds it back.
  EXPECT_FALSE(refine_due(deferred, 20800, 0));
  EXPECT_TRUE(refine_due(deferred, 21000, 0));
}

TEST(ScheduleTest, ExportsAndNames) {
  const std::string name = "export_{iter}.ply";
  auto plan = export_due(5000, false, 0, 5000, name, 30000, 0, 5000);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->number, 5000u);
  EXPECT_EQ(plan->width_reference, 30000u);
  EXPECT_FALSE(export_due(5001, false, 0, 5000, name, 30000, 0, 5000));
  EXPECT_TRUE(export_due(2501, true, 0, 5000, name, 2501, 0, 5000));   // final step without levels
  EXPECT_FALSE(export_due(2501, true, 0, 5000, name, 2501, 3, 5000));  // the boundary exports it
  // 1000 steps into level 1 the interval of 1000 matches, yet no periodic export is made inside a
  // level.
  EXPECT_FALSE(export_due(31000, false, 1, 1000, name, 30000, 3, 5000));
  // Level 3 runs from 40000 to 45000, so its export is numbered 45000 - 40000 = 5000.
  plan = export_due(45000, true, 3, 5000, name, 30000, 3, 5000);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name_template, "export_{iter}_lod3.ply");
  EXPECT_EQ(plan->number, 5000u);

  const auto first = lod_boundary_export(30000, 0, name, 30000, 5000);
  EXPECT_EQ(first.name_template, name);
  EXPECT_EQ(first.number, 30000u);
  const auto second = lod_boundary_export(35000, 1, name, 30000, 5000);
  EXPECT_EQ(second.name_template, "export_{iter}_lod1.ply");
  EXPECT_EQ(second.number, 5000u);
  // Each .ply in the name takes the suffix, not only the last.
  EXPECT_EQ(lod_export_name("a.ply.ply", 2), "a_lod2.ply_lod2.ply");
}

TEST(ScheduleTest, LevelsAndTotals) {
  EXPECT_EQ(total_steps(30000, 3, 5000), 45000u);
  EXPECT_EQ(total_steps(30000, 3, 0), 30000u);
  EXPECT_EQ(lod_levels_due(29999, 30000, 3, 5000), 0u);
  EXPECT_EQ(lod_levels_due(30000, 30000, 3, 5000), 1u);
  EXPECT_EQ(lod_levels_due(35000, 30000, 3, 5000), 2u);
  // 1 + (44999 - 30000) / 5000 = 3 in whole numbers; at 90000 the same sum gives 13 and is capped
  // at 3.
  EXPECT_EQ(lod_levels_due(44999, 30000, 3, 5000), 3u);
  EXPECT_EQ(lod_levels_due(90000, 30000, 3, 5000), 3u);
  EXPECT_EQ(lod_levels_due(30000, 30000, 0, 5000), 0u);
  EXPECT_TRUE(profile_due(10, 5, false));
  EXPECT_FALSE(profile_due(11, 5, false));
  EXPECT_TRUE(profile_due(11, 5, true));
  // An interval of 0 turns profiling off, even with the flag set.
  EXPECT_FALSE(profile_due(10, 0, true));
}

TEST(ScheduleTest, ExportDirectory) {
  EXPECT_EQ(resolve_export_directory(std::filesystem::path("/data/garden"), "./{dataset}_exports/"),
            std::filesystem::path("/data/garden_exports/"));
  // A trailing slash must not leave the dataset's name empty.
  EXPECT_EQ(resolve_export_directory(std::filesystem::path("/data/garden/"), "./{dataset}/"),
            std::filesystem::path("/data/garden/"));
  EXPECT_EQ(resolve_export_directory(std::filesystem::path("/data/garden"), "/out/{dataset}"),
            std::filesystem::path("/out/garden"));
  EXPECT_EQ(resolve_export_directory(std::nullopt, "./{dataset}_exports/"),
            std::filesystem::path("dataset_exports/"));
}

}  // namespace
}  // namespace vrenna::process
