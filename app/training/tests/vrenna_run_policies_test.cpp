/*
 * Runs the policies that turn training options, a host profile and a dataset into engine
 * variables, and checks both what they set and how it is undone. A policy writes straight into the
 * process environment and returns a list of the values it displaced; restoreEnvironment takes that
 * list to put them back. The environment is the state shared by all these tests, so the fixture
 * clears the engine's variables before each one. Profiles and images are real files in a temporary
 * folder, reached through the host description and the dataset path.
 */
#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/training/tests/training_test_support.h"
#include "app/training/vrenna_runtime_configuration.h"
#include "app/training/vrenna_training_options.h"

namespace ot {
namespace {

namespace rc = VrennaRuntimeConfiguration;
using training_test::engineVariables;
using training_test::FakeHostInfo;
using training_test::TempFolder;
using training_test::writePngHeader;
using training_test::writeText;
using Vars = std::map<std::string, std::string>;

class RunPoliciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment outlives a test, and some tests end with variables still set. Without this a
    // leftover density variable, for example, would make a later density policy skip its work.
    for (const auto& [name, value] : engineVariables()) environment::unset(name);
  }
  // The result points at `info` without owning it, so the tests keep the host info in a named
  // local that lives longer than the call using it.
  rc::Host host(const FakeHostInfo& info) const {
    return {.info = &info, .profileFile = folder_ / "support" / "runtime-profile.json"};
  }
  // Has to write to the same path that host() names, or the policies would find no profile.
  void profile(const std::string& text) const { writeText(folder_ / "support" / "runtime-profile.json", text); }
  // `count` images of width x height in a fresh dataset folder.
  std::filesystem::path dataset(const std::string& name, int count, std::uint32_t width, std::uint32_t height) const {
    const auto folder = folder_ / name;
    for (int i = 0; i < count; ++i)
      writePngHeader(folder / "images" / ("view_" + std::to_string(i) + ".png"), width, height);
    // The PNG writer already creates this folder for one or more images; this line makes it exist
    // for a count of zero too.
    std::filesystem::create_directories(folder / "images");
    return folder;
  }
  TempFolder folder_;
};

TEST_F(RunPoliciesTest, SetIfAbsentAgainstReplace) {
  rc::EnvironmentChanges changes;
  environment::set("ORVALE_VRENNA_A", "");
  rc::setRunVariableIfAbsent("ORVALE_VRENNA_A", std::string("1"), changes);  // present, even empty
  rc::setRunVariableIfAbsent("ORVALE_VRENNA_B", std::nullopt, changes);      // no value
  rc::setRunVariableIfAbsent("ORVALE_VRENNA_C", std::string("3"), changes);
  rc::setRunVariable("ORVALE_VRENNA_A", "4", changes);
  rc::setRunVariable("ORVALE_VRENNA_C", "5", changes);
  // One entry per write, in order, holding the value from before it; nullopt means the variable
  // was absent. The two skipped calls leave no entry. C appears twice because it was first created
  // and then replaced.
  EXPECT_EQ(changes, (rc::EnvironmentChanges{{"ORVALE_VRENNA_C", std::nullopt},
                                             {"ORVALE_VRENNA_A", std::string("")},
                                             {"ORVALE_VRENNA_C", std::string("3")}}));
  EXPECT_EQ(engineVariables(), (Vars{{"ORVALE_VRENNA_A", "4"}, {"ORVALE_VRENNA_C", "5"}}));
  // The list has to be undone from its end: C goes back to "3", A to empty, and then C is removed.
  // Undone from the front, C would be removed first and finish at "3".
  rc::restoreEnvironment(changes);
  EXPECT_EQ(engineVariables(), (Vars{{"ORVALE_VRENNA_A", ""}}));
}

TEST_F(RunPoliciesTest, MemoryPresetAndExplicitCap) {
  LogCapture log;
  const VrennaTrainingMemoryPreset preset{.label = "balanced", .maxSplats = 1500000, .shDegree = 2};
  environment::set("ORVALE_VRENNA_SH_DEGREE", "1");
  auto preset1 = rc::applyMemoryPreset(preset);
  // The degree was already in the environment, so the splat cap is the one variable written and
  // the one recorded.
  EXPECT_EQ(preset1.size(), 1u);
  EXPECT_TRUE(log.contains("Applied Vrenna memory preset balanced max_splats=1500000 sh_degree=2"));
  auto explicitCap = rc::applyExplicitMaxSplats(0);  // the cap is already there
  EXPECT_TRUE(explicitCap.empty());
  EXPECT_TRUE(log.contains("Vrenna explicit max splats skipped because an environment override is already set"));
  // Now both the cap and the degree are present, so nothing is left for the preset to set.
  auto again = rc::applyMemoryPreset(preset);
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(log.contains("Vrenna memory preset balanced skipped because explicit env overrides are already set"));
  EXPECT_TRUE(rc::applyMemoryPreset(std::nullopt).empty());
  // Removes the cap again, since it was absent before the preset; otherwise the next call would be
  // skipped like the one above. The degree set by the test itself stays.
  rc::restoreEnvironment(preset1);
  auto cap = rc::applyExplicitMaxSplats(-5);
  // A cap below one is raised to 1 in the environment, while the log line keeps the number that
  // was asked for.
  EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_MAX_SPLATS"), "1");
  EXPECT_TRUE(log.contains("Applied Vrenna explicit max_splats=-5"));
}

TEST_F(RunPoliciesTest, CoolPolicyReplacesAndIsUndone) {
  environment::set("ORVALE_VRENNA_COMPUTE_TASKS_MAX", "48");
  const auto before = engineVariables();
  EXPECT_TRUE(rc::applyPowerPolicy(VrennaTrainingPowerMode::power).empty());
  // Unlike the memory preset, this policy overwrites what is present: the 48 set above becomes 16.
  // The displaced 48 is in the list, which is how the restore below gets back to the starting
  // state. The power mode, by contrast, touches nothing.
  const auto changes = rc::applyPowerPolicy(VrennaTrainingPowerMode::cool);
  EXPECT_EQ(engineVariables(), (Vars{{"ORVALE_VRENNA_COMPUTE_TASKS_MAX", "16"},
                                     {"ORVALE_VRENNA_BOUNDED_RENDER", "0"},
                                     {"ORVALE_VRENNA_PACE_DUTY_PERCENT", "40"}}));
  rc::restoreEnvironment(changes);
  EXPECT_EQ(engineVariables(), before);
}

TEST_F(RunPoliciesTest, DensePopulationGrowthStopFraction) {
  struct Case {
    std::optional<std::int64_t> steps;
    std::string fraction;
  };
  // The fraction is 5,000 divided by the step count, held between 0.01 and 1. 5,000 / 30,000 gives
  // 0.166667; 5,000 / 600,000 would be 0.0083 and is raised to 0.01; 5,000 / 4,000 would be 1.25
  // and is lowered to 1. An unknown step count gives the same result as 30,000, and zero steps
  // give 1.
  for (const auto& c : {Case{30000, "0.166667"}, Case{600000, "0.01"}, Case{4000, "1"}, Case{std::nullopt, "0.166667"},
                        Case{0, "1"}}) {
    const auto changes = rc::applyRefinementPolicy(VrennaTrainingRefinementStrategy::densePopulation, c.steps);
    EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION"), c.fraction);
    EXPECT_EQ(environment::get("ORVALE_VRENNA_STRUCTURE_AWARE_REFINE"), "1");
    EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_OPACITY_DECAY_SCALE"), "1.0");
    rc::restoreEnvironment(changes);
    EXPECT_TRUE(engineVariables().empty());
  }
  EXPECT_TRUE(rc::applyRefinementPolicy(VrennaTrainingRefinementStrategy::standard, 100).empty());
}

TEST_F(RunPoliciesTest, LargeCaptureThresholdsAndTiers) {
  struct Case {
    std::string name;
    int count;
    std::uint32_t width, height;
    double memoryGB;
    std::optional<Vars> expected;  // none: not a large capture
  };
  // The first five values are the same for every large capture. The loaders, cache, splat cap and
  // degree vary with the memory in these cases, the refinement interval with the number of images.
  const auto tier = [](std::string loaders, std::string cache, std::string splats, std::string sh, std::string refine) {
    return Vars{{"ORVALE_VRENNA_PROGRESSIVE_TRAIN_SCALE", "0.5"},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_SCALE", "0.75"},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_MID_AT_FRACTION", "0.25"},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_FULL_AT_FRACTION", "0.65"},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_DEFER_REFINE", "0"},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_LOADERS", loaders},
                {"ORVALE_VRENNA_PROGRESSIVE_TRAIN_CACHE_MB", cache},
                {"ORVALE_VRENNA_DENSITY_MAX_SPLATS", splats},
                {"ORVALE_VRENNA_DENSITY_REFINE_EVERY", refine},
                {"ORVALE_VRENNA_SH_DEGREE", sh}};
  };
  // The first two cases sit on either side of a limit: 499 images of 6 megapixels make 2,994 in
  // total and change nothing, 500 make 3,000 and count as large. A few images are enough when they
  // are big, as the cases with 10 and 3 images show. The interval is half the image count but at
  // least 200: 500 images give 250, 1,000 give 500, and 300 would give 150 and so get 200.
  const Case cases[] = {
      {"499 x 6 MP", 499, 3000, 2000, 16, std::nullopt},
      {"500 x 6 MP", 500, 3000, 2000, 16, tier("2", "512", "1200000", "3", "250")},
      {"one of 12 MP", 10, 4000, 3000, 16, tier("2", "512", "1200000", "3", "200")},
      {"1000 on 16 GB", 1000, 100, 100, 16, tier("2", "512", "1200000", "3", "500")},
      {"300 x 12 MP on 8 GB", 300, 4000, 3000, 8, tier("1", "384", "750000", "2", "200")},
      {"median 8 MP on 24 GB", 3, 4000, 2000, 24, tier("2", "768", "1500000", "3", "200")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeHostInfo info(c.memoryGB, 10);
    // The case name doubles as the folder name, so names must differ or the images of two cases
    // would mix.
    const auto folder = dataset(c.name, c.count, c.width, c.height);
    const auto changes = rc::applyProgressiveTrainScale(folder, host(info));
    if (!c.expected) {
      EXPECT_TRUE(changes.empty());
      EXPECT_TRUE(engineVariables().empty());
      continue;
    }
    EXPECT_EQ(engineVariables(), *c.expected);
    rc::restoreEnvironment(changes);
    EXPECT_TRUE(engineVariables().empty());
  }
  // 5000 images: the refinement interval stops at 1200.
  const FakeHostInfo info(16, 10);
  // Half of 5,000 would be 2,500, well above the upper limit. The files hold no pixels, which
  // keeps a dataset of this size cheap to write.
  const auto many = dataset("5000", 5000, 10, 10);
  const auto changes = rc::applyProgressiveTrainScale(many, host(info));
  EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_REFINE_EVERY"), "1200");
  rc::restoreEnvironment(changes);
}

TEST_F(RunPoliciesTest, ImageListing) {
  const auto folder = folder_ / "listing";
  writeText(folder / "images" / "a.JPG", "x");  // counted, not measurable
  writePngHeader(folder / "images" / "b.png", 20, 10);
  writePngHeader(folder / "images" / "c.PNG", 10, 10);
  writePngHeader(folder / "images" / ".hidden.png", 10, 10);
  writeText(folder / "images" / "e.heic", "x");
  writeText(folder / "images" / "d.tif", "not an image");  // counted, not measured
  // A folder with an image's extension must not be counted.
  std::filesystem::create_directories(folder / "images" / "sub.png");
  const auto s = rc::trainingImageStatistics(folder, true);
  // The four are a.JPG, b.png, c.PNG and d.tif: the extension is compared without regard to case,
  // while the hidden file, the .heic file and the folder are left out.
  EXPECT_EQ(s.imageCount, 4);
  // Only b.png and c.PNG yield a size, 200 and 100 pixels, or 0.0002 and 0.0001 megapixels. The
  // median is the mean of these two; if the unmeasured files entered as zeros, it would be
  // 0.00005.
  EXPECT_DOUBLE_EQ(s.totalMegapixels, 0.0003);
  EXPECT_DOUBLE_EQ(s.maxMegapixels, 0.0002);
  EXPECT_DOUBLE_EQ(s.medianMegapixels, 0.00015);
  EXPECT_EQ(rc::trainingImageStatistics(folder / "missing", true).imageCount, 0);
}

TEST_F(RunPoliciesTest, RefineEveryAndMemoryClasses) {
  const rc::DensityPolicyDecision fraction{.refineEveryImageCountFraction = 0.5, .maxRefineEvery = 300};
  // Half of 1,000 images is 500, cut to the maximum of 300. With one image the half is below the
  // minimum, so the result rises to 50.
  EXPECT_EQ(rc::resolvedRefineEvery(rc::TrainingImageStatistics{.imageCount = 1000}, fraction), 300);
  const rc::DensityPolicyDecision floor{.refineEveryImageCountFraction = 0.5, .minRefineEvery = 50};
  EXPECT_EQ(rc::resolvedRefineEvery(rc::TrainingImageStatistics{.imageCount = 1}, floor), 50);
  // A fraction needs an image count to work on, so without statistics there is no interval; a
  // fixed interval, as in the next line, needs none.
  EXPECT_EQ(rc::resolvedRefineEvery(std::nullopt, fraction), std::nullopt);
  EXPECT_EQ(rc::resolvedRefineEvery(std::nullopt, rc::DensityPolicyDecision{.refineEvery = 77}), 77);

  const rc::DensityPolicyDecision small{.maxSplats = 1000000}, own{.maxSplats = 2000000};
  rc::LargeSceneDensityPolicyDecision large{.densityPolicy = own};
  // A machine with 16 GB also lies within the bounds of the first class, which is disabled and has
  // to be passed over for "mid" to match. The last class has neither a label nor a policy, so it
  // shows the fallbacks for both.
  large.memoryClassDensityPolicies = std::vector<rc::MemoryClassDensityPolicyDecision>{
      {.label = "off", .enabled = false, .minPhysicalMemoryGB = 1, .densityPolicy = small},
      {.label = "mid", .minPhysicalMemoryGB = 15, .maxPhysicalMemoryGB = 17, .densityPolicy = small},
      {.minPhysicalMemoryGB = 24},
  };
  EXPECT_EQ(rc::resolveLargeSceneDensityPolicy(16, large), small);
  EXPECT_EQ(rc::largeSceneDensityPolicyLabel(16, large), "large_scene_density_policy.memory_class.mid");
  EXPECT_EQ(rc::resolveLargeSceneDensityPolicy(17, large), small);  // both ends inclusive
  EXPECT_EQ(rc::resolveLargeSceneDensityPolicy(32, large), own);    // a class without its own policy
  EXPECT_EQ(rc::largeSceneDensityPolicyLabel(32, large), "large_scene_density_policy.memory_class.matched");
  // 8 GB matches no enabled class, so the scene's own policy applies and the label carries no
  // class part.
  EXPECT_EQ(rc::resolveLargeSceneDensityPolicy(8, large), own);
  EXPECT_EQ(rc::largeSceneDensityPolicyLabel(8, large), "large_scene_density_policy");
}

TEST_F(RunPoliciesTest, DensityPolicyFromTheProfile) {
  const FakeHostInfo info(16, 10);
  const auto folder = dataset("few", 4, 100, 100);
  // No valid profile: nothing.
  EXPECT_TRUE(rc::applyDensityPolicy(folder, host(info)).empty());

  // Holds both policies at once, with the large-scene one starting at 100 images. The datasets of
  // 4 and 120 images fall on either side of that number.
  profile(R"({"selection":{"tasks_max":72,
    "density_policy":{"max_splats":2000000,"refine_every_image_count_fraction":0.5,"growth_select_scale":1.5},
    "large_scene_density_policy":{"min_image_count":100,"density_policy":{"max_splats":3000000}}},"host":{}})");
  LogCapture log;
  auto changes = rc::applyDensityPolicy(folder, host(info));
  // The large-scene policy does not apply (4 images) and opened no image to tell.
  EXPECT_TRUE(log.contains("Vrenna large-scene density policy skipped image_count=4 total_mp=0.000000 max_mp=0.000000"));
  // The general policy has no statistics, so its fraction sets no interval.
  EXPECT_EQ(engineVariables(), (Vars{{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", "2000000"},
                                     {"ORVALE_VRENNA_DENSITY_GROWTH_SELECT_SCALE", "1.5"}}));
  EXPECT_TRUE(log.contains("Applied Vrenna density_policy max_splats=2000000 image_count=0 keys=2"));
  rc::restoreEnvironment(changes);

  const auto big = dataset("big", 120, 10, 10);
  changes = rc::applyDensityPolicy(big, host(info));
  // The large-scene policy takes the place of the general one and is not merged with it: the
  // growth scale of 1.5 from the same profile is absent.
  EXPECT_EQ(engineVariables(), (Vars{{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", "3000000"}}));
  EXPECT_TRUE(log.contains("Applied Vrenna large_scene_density_policy max_splats=3000000 image_count=120 keys=1"));
  rc::restoreEnvironment(changes);

  // Any density variable already set skips the profile.
  environment::set("ORVALE_VRENNA_DENSITY_MEAN_NOISE_SCALE", "2");
  EXPECT_TRUE(rc::applyDensityPolicy(big, host(info)).empty());
  EXPECT_TRUE(log.contains("Skipping Vrenna profile density policy because an explicit density environment override is set"));
}

TEST_F(RunPoliciesTest, AllSixInOrderAreUndoneInReverse) {
  const FakeHostInfo info(16, 10);
  profile(R"({"selection":{"tasks_max":72,"density_policy":{"growth_select_fraction":0.2}},"host":{}})");
  environment::set("ORVALE_VRENNA_COMPUTE_TASKS_MAX", "48");
  const auto folder = dataset("large", 500, 3000, 2000);
  // Taken after the task limit is set, so the final comparison also demands that 48 comes back.
  const auto before = engineVariables();
  std::vector<rc::EnvironmentChanges> lists;
  lists.push_back(rc::applyMemoryPreset(std::nullopt));
  lists.push_back(rc::applyExplicitMaxSplats(std::nullopt));
  lists.push_back(rc::applyPowerPolicy(VrennaTrainingPowerMode::cool));
  // Has to run before the progressive scale, which writes density variables itself: a density
  // variable that is already present makes this policy skip the profile.
  lists.push_back(rc::applyDensityPolicy(folder, host(info)));
  lists.push_back(rc::applyProgressiveTrainScale(folder, host(info)));
  lists.push_back(rc::applyRefinementPolicy(VrennaTrainingRefinementStrategy::densePopulation, 30000));
  // Set by the density policy (absent before), then replaced by the dense-population strategy.
  EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_GROWTH_SELECT_FRACTION"), "0.07");
  EXPECT_EQ(environment::get("ORVALE_VRENNA_COMPUTE_TASKS_MAX"), "16");
  // The first two policies got no value and left the cap free, so the large-capture tier for 16 GB
  // could set it.
  EXPECT_EQ(environment::get("ORVALE_VRENNA_DENSITY_MAX_SPLATS"), "1200000");
  // Several lists can hold the same variable, so the last one is undone first. The growth fraction
  // goes from 0.07 back to 0.2 and then disappears; in forward order it would end at 0.2.
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) rc::restoreEnvironment(*it);
  EXPECT_EQ(engineVariables(), before);
}

}  // namespace
}  // namespace ot
