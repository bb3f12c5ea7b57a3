// The options record and the ORVALE_VRENNA_* variables applied to the run's configuration.
#include <gtest/gtest.h>

#include "engine/core/environment.h"
#include "engine/ffi/run_training.h"

namespace vrenna::ffi {
namespace {

// Checks how run_settings turns an options record and a set of environment variables into one run
// configuration. The helper installs the given variables as a scoped snapshot and calls
// run_settings while that snapshot is still alive, because the variables are not passed as an
// argument and reach it only through the snapshot. Options default to an all-zero record, so a
// test can vary the variables alone, the options alone, or neither. The tests then compare the
// resulting fields with the defaults or with the values they asked for.
RunSettings settings_with(core::EnvSnapshot::Variables env, orvale_vrenna_options options = {}) {
  core::ScopedEnvSnapshot scoped(core::EnvSnapshot(std::move(env)));
  return run_settings(options);
}

TEST(RunSettings, ZeroOptionsKeepTheDefaultsButSaveEvaluationImages) {
  // No variables and all-zero options: a zero field means "not set", so total_train_iters = 0
  // gives 30000 steps rather than an empty run.
  const RunSettings s = settings_with({});
  process::TrainStreamConfig expected = process::TrainStreamConfig::default_config();
  // The one process field that differs from default_config(); comparing the whole struct
  // afterwards also catches an unintended change to any other field it compares.
  expected.process.eval_save_to_disk = true;
  EXPECT_EQ(s.config.process, expected.process);
  EXPECT_EQ(s.config.model, expected.model);
  const auto& t = s.config.training;
  EXPECT_EQ(t.total_train_iters, 30000u);
  EXPECT_EQ(t.refine_every, 200u);
  EXPECT_EQ(t.max_splats, 10000000u);
  EXPECT_EQ(t.growth_stop_iter, 15000u);
  EXPECT_FLOAT_EQ(t.growth_select_fraction, 0.25f);
  EXPECT_FALSE(t.photometric_isp);
  EXPECT_FALSE(t.structure_aware_refine);
  EXPECT_FALSE(t.profile_density_counts);
  EXPECT_EQ(s.config.dataset.max_resolution, 1920u);
  EXPECT_FALSE(s.config.dataset.eval_split_every);
  EXPECT_EQ(s.total_steps, 30000u);
  // The explicit flags tell a value chosen through the environment from a default that happens to
  // be in place.
  EXPECT_FALSE(s.max_splats_explicit);
  EXPECT_FALSE(s.sh_degree_explicit);
  EXPECT_EQ(s.preview_max_points, 12000u);
  EXPECT_EQ(s.preview_every, 10u);
}

TEST(RunSettings, OptionsApplyToTheirFields) {
  orvale_vrenna_options o{};
  o.total_train_iters = 500;
  o.refine_every = 50;
  o.max_resolution = 320;
  o.export_every = 100;
  o.preview_every = 3;
  o.preview_max_points = 77;
  o.photometric_isp = 0;
  o.photometric_isp_local_grid = 1;
  o.eval_split_every = 8;
  // The byte 0xFF can never occur in valid UTF-8, so the path must come out with the replacement
  // character U+FFFD, encoded as EF BF BD.
  o.export_path = "out/\xff";
  const RunSettings s = settings_with({}, o);
  EXPECT_EQ(s.config.training.total_train_iters, 500u);
  EXPECT_EQ(s.config.training.refine_every, 50u);
  EXPECT_EQ(s.config.dataset.max_resolution, 320u);
  EXPECT_EQ(s.config.process.export_every, 100u);
  EXPECT_EQ(s.config.dataset.eval_split_every, 8u);
  EXPECT_TRUE(s.config.training.photometric_isp);  // the local grid wins over a zero switch
  EXPECT_TRUE(s.config.training.photometric_isp_local_grid);
  EXPECT_EQ(s.config.process.export_path, "out/\xEF\xBF\xBD");
  // The requested 3 does not come through: the result is 10, the same as with zero options.
  EXPECT_EQ(s.preview_every, 10u);
  EXPECT_EQ(s.preview_max_points, 77u);
  // total_steps follows the iteration option, 500 here, instead of staying at 30000.
  EXPECT_EQ(s.total_steps, 500u);
}

TEST(RunSettings, EnvironmentTable) {
  struct Case {
    const char* name;
    core::EnvSnapshot::Variables env;
    std::function<void(const RunSettings&)> check;
  };
  // Rows run with zero options, so expectations build on the defaults. A growth stop of 0.25 gives
  // 0.25 * 30000 = 7500, while 2 must not move the stop past 15000. A select scale of 3 gives 3 *
  // 0.25 = 0.75, and 10 would give 2.5 but is held at 1.
  const std::vector<Case> cases = {
      {"max splats 0 becomes 1", {{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", "0"}},
       [](const RunSettings& s) {
         // Zero is raised to the smallest usable count, yet still counts as an explicit choice.
         EXPECT_EQ(s.config.training.max_splats, 1u);
         EXPECT_TRUE(s.max_splats_explicit);
       }},
      {"max splats with plus and spaces", {{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", " +5000 "}},
       [](const RunSettings& s) { EXPECT_EQ(s.config.training.max_splats, 5000u); }},
      {"negative max splats ignored", {{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", "-5"}},
       [](const RunSettings& s) {
         // A rejected value leaves both the default and the flag untouched, as if the variable
         // were absent.
         EXPECT_EQ(s.config.training.max_splats, 10000000u);
         EXPECT_FALSE(s.max_splats_explicit);
       }},
      {"unit letter ignored", {{"ORVALE_VRENNA_DENSITY_MAX_SPLATS", "5k"}},
       [](const RunSettings& s) { EXPECT_FALSE(s.max_splats_explicit); }},
      {"sh degree capped", {{"ORVALE_VRENNA_SH_DEGREE", "9"}},
       [](const RunSettings& s) {
         // Capping changes the degree from 9 to 4 but keeps it marked as explicit.
         EXPECT_EQ(s.config.model.sh_degree, 4u);
         EXPECT_TRUE(s.sh_degree_explicit);
       }},
      {"growth stop 0.5 keeps 15000", {{"ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION", "0.5"}},
       [](const RunSettings& s) { EXPECT_EQ(s.config.training.growth_stop_iter, 15000u); }},
      {"growth stop 0.25", {{"ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION", "0.25"}},
       [](const RunSettings& s) { EXPECT_EQ(s.config.training.growth_stop_iter, 7500u); }},
      {"growth stop 2 keeps 15000", {{"ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION", "2"}},
       [](const RunSettings& s) { EXPECT_EQ(s.config.training.growth_stop_iter, 15000u); }},
      {"growth stop NaN", {{"ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION", "nan"}},
       [](const RunSettings& s) { EXPECT_EQ(s.config.training.growth_stop_iter, 15000u); }},
      {"select scale 3", {{"ORVALE_VRENNA_DENSITY_GROWTH_SELECT_SCALE", "3"}},
       [](const RunSettings& s) { EXPECT_FLOAT_EQ(s.config.training.growth_select_fraction, 0.75f); }},
      {"select scale 10", {{"ORVALE_VRENNA_DENSITY_GROWTH_SELECT_SCALE", "10"}},
       [](const RunSettings& s) { EXPECT_FLOAT_EQ(s.config.training.growth_select_fraction, 1.0f); }},
      {"appearance local grid", {{"ORVALE_VRENNA_APPEARANCE_MODE", "  Local-GRID "}},
       [](const RunSettings& s) {
         // The mode matches despite mixed case and surrounding spaces, and selecting the local
         // grid also switches on photometric_isp.
         EXPECT_TRUE(s.config.training.photometric_isp);
         EXPECT_TRUE(s.config.training.photometric_isp_local_grid);
       }},
      {"split screen size clamped", {{"ORVALE_VRENNA_DENSITY_SPLIT_SCREEN_SIZE", "7"}},
       [](const RunSettings& s) { EXPECT_FLOAT_EQ(s.config.training.split_at_screen_size, 2.0f); }},
      {"opacity decay scaled", {{"ORVALE_VRENNA_DENSITY_OPACITY_DECAY_SCALE", "0.5"}},
       [](const RunSettings& s) { EXPECT_FLOAT_EQ(s.config.training.opac_decay, 0.002f); }},
      {"structure aware", {{"ORVALE_VRENNA_STRUCTURE_AWARE_REFINE", "yes"}},
       [](const RunSettings& s) { EXPECT_TRUE(s.config.training.structure_aware_refine); }},
  };
  for (const auto& c : cases) {
    // Names the row in any failure message, since the loop runs every check from the same place.
    SCOPED_TRACE(c.name);
    // Each row gets its own snapshot, so no variable carries over into the next one.
    c.check(settings_with(c.env));
  }
}

}  // namespace
}  // namespace vrenna::ffi
