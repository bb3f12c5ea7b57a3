/*
 * Runs argument lists through the command-line definition of TrainConfig and checks the resulting
 * record or error. The options are registered on a CLI11 app by define_args, the app parses the
 * arguments, and from_matches turns the matches into a record. The tests pin the defaults, the
 * accepted and rejected spellings, independence from the host's locale, the help text and the
 * error for an app that lacks the options.
 */
#include "engine/train/config.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/tests/host_locale.h"

namespace vrenna::train {
namespace {

// Parses an argument list (without the program name) into a record, or the error text.
std::expected<TrainConfig, std::string> parse(std::vector<std::string> args) {
  // The options must be registered before the parse, or CLI11 would reject them as unknown.
  CLI::App app("train");
  TrainConfig::define_args(app);
  // The first entry stands for the program name, which CLI11 does not treat as an argument. The
  // pointers refer to the strings in args, which is held by value and so outlives the parse.
  std::vector<const char*> argv{"vrenna"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 reports errors by throwing. The text is copied out so that callers see one kind of
    // failure, whether the parse or from_matches refused the input.
    return std::unexpected(std::string(e.what()));
  }
  return TrainConfig::from_matches(app);
}

TEST(TrainConfigTest, NoArgumentsGiveEveryDefault) {
  auto c = parse({});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->total_train_iters, 30000u);
  EXPECT_FALSE(c->render_mode.has_value());
  // The comparisons are exact. The rates written without an f suffix must be held in double
  // precision, and values such as 0.0025f must be held as float, or these checks fail.
  EXPECT_EQ(c->lr_mean, 2e-5);
  EXPECT_EQ(c->lr_mean_end, 2e-7);
  EXPECT_EQ(c->mean_noise_weight, 50.0f);
  EXPECT_EQ(c->lr_coeffs_dc, 2e-3);
  EXPECT_EQ(c->lr_coeffs_sh_scale, 10.0f);
  EXPECT_EQ(c->lr_opac, 0.012);
  EXPECT_EQ(c->lr_scale, 5e-3);
  EXPECT_EQ(c->lr_rotation, 2e-3);
  EXPECT_EQ(c->max_splats, 10000000u);
  EXPECT_EQ(c->refine_every, 200u);
  EXPECT_EQ(c->growth_grad_threshold, 0.0025f);
  EXPECT_EQ(c->growth_select_fraction, 0.25f);
  EXPECT_EQ(c->growth_stop_iter, 15000u);
  EXPECT_EQ(c->split_at_screen_size, 0.5f);
  EXPECT_FALSE(c->structure_aware_refine);
  EXPECT_EQ(c->ssim_weight, 0.2f);
  EXPECT_EQ(c->opac_decay, 0.004f);
  EXPECT_EQ(c->match_alpha_weight, 0.1f);
  EXPECT_EQ(c->lpips_loss_weight, 0.0f);
  EXPECT_EQ(c->background_color, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(c->background_noise_strength, 0.1f);
  EXPECT_FALSE(c->photometric_isp);
  EXPECT_EQ(c->lr_photometric_isp, 0.002);
  EXPECT_EQ(c->photometric_isp_reg_weight, 1.0f);
  EXPECT_EQ(c->photometric_isp_every, 1u);
  EXPECT_FALSE(c->photometric_isp_local_grid);
  EXPECT_EQ(c->lod_levels, 0u);
  EXPECT_EQ(c->lod_refine_steps, 5000u);
  EXPECT_EQ(c->lod_decimation_keep, 50u);
  EXPECT_EQ(c->lod_image_scale, 50u);
  EXPECT_FALSE(c->random_init_scene_scale.has_value());
  EXPECT_FALSE(c->profile_density_counts);
  // The checks above cover 34 fields. Adding a field to the record breaks this count, a reminder
  // to pin its default here too.
  EXPECT_EQ(train_config_field_names().size(), 34u);
}

TEST(TrainConfigTest, DefaultRecordMatchesTheParsedOne) {
  // The struct's initialisers and the default texts must never drift apart.
  TrainConfig plain;
  TrainConfig parsed = TrainConfig::defaults();
  EXPECT_EQ(plain.total_train_iters, parsed.total_train_iters);
  EXPECT_EQ(plain.lr_mean, parsed.lr_mean);
  EXPECT_EQ(plain.lr_opac, parsed.lr_opac);
  EXPECT_EQ(plain.growth_grad_threshold, parsed.growth_grad_threshold);
  EXPECT_EQ(plain.background_color, parsed.background_color);
  EXPECT_EQ(plain.lod_image_scale, parsed.lod_image_scale);
  EXPECT_EQ(plain.render_mode, parsed.render_mode);
}

TEST(TrainConfigTest, AcceptedValues) {
  // The less obvious spellings: a leading plus, a negative number that must be read as a value and
  // not as an option, number words in upper or mixed case, and 4294967295, the largest 32-bit
  // count.
  auto c = parse({"--render-mode", "mip", "--background-color", "1,0.5,0", "--photometric-isp",
                  "--profile-density-counts", "--photometric-isp-local-grid", "--lr-mean", "+1e-3",
                  "--max-splats", "4294967295", "--ssim-weight", "-0.5", "--random-init-scene-scale", "3.5",
                  "--lpips-loss-weight", "INF", "--opac-decay", "NaN"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->render_mode, render::SplatRenderMode::Mip);
  EXPECT_EQ(c->background_color, (std::vector<float>{1.0f, 0.5f, 0.0f}));
  EXPECT_TRUE(c->photometric_isp);
  EXPECT_TRUE(c->profile_density_counts);
  EXPECT_TRUE(c->photometric_isp_local_grid);
  EXPECT_FALSE(c->structure_aware_refine);
  EXPECT_EQ(c->lr_mean, 1e-3);
  EXPECT_EQ(c->max_splats, 4294967295u);
  EXPECT_EQ(c->ssim_weight, -0.5f);
  EXPECT_EQ(c->random_init_scene_scale, 3.5f);
  EXPECT_TRUE(std::isinf(c->lpips_loss_weight));
  EXPECT_TRUE(std::isnan(c->opac_decay));

  // A repeated background colour is appended rather than replaced, so two triples give six values
  // in the order given.
  auto d = parse({"--render-mode", "default", "--background-color", "1,1,1", "--background-color", "0,0,1"});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->render_mode, render::SplatRenderMode::Default);
  EXPECT_EQ(d->background_color, (std::vector<float>{1, 1, 1, 0, 0, 1}));
}


TEST(TrainConfigTest, NumberWordsUnderATurkishHostLocale) {
  VRENNA_UNDER_TURKISH_LOCALE(turkish);
  auto c = parse({"--lpips-loss-weight", "INF", "--opac-decay", "-INFINITY", "--ssim-weight", "0.5"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(std::isinf(c->lpips_loss_weight));
  EXPECT_TRUE(std::isinf(c->opac_decay));
  EXPECT_EQ(c->ssim_weight, 0.5f);
}

// These are near misses of accepted input: 4294967296 is one past the 32-bit range, mode names are
// case-sensitive, a colour needs exactly three numbers, and hexadecimal floats and empty text are
// no numbers. Either stage of parse may refuse them.
TEST(TrainConfigTest, RejectedValues) {
  const std::vector<std::vector<std::string>> cases{
      {"--max-splats", "4294967296"},
      {"--refine-every", "-1"},
      {"--total-train-iters", "1.5"},
      {"--lr-mean", "fast"},
      {"--lr-mean", "0x1p3"},
      {"--render-mode", "Mip"},
      {"--render-mode", "splat"},
      {"--background-color", "1,0.5"},
      {"--background-color", "1,0.5,0,1"},
      {"--background-color", "1,x,0"},
      {"--photometric-isp-every", ""},
  };
  for (const auto& args : cases) {
    auto c = parse(args);
    EXPECT_FALSE(c) << args[0] << " " << args[1];
  }
}

// Hidden flags still parse, as AcceptedValues shows; they are only left out of the help text. The
// last two checks make sure that the help does contain the ordinary options.
TEST(TrainConfigTest, HiddenFlagsStayOutOfHelp) {
  CLI::App app("train");
  TrainConfig::define_args(app);
  const std::string help = app.help();
  EXPECT_EQ(help.find("profile-density-counts"), std::string::npos);
  EXPECT_EQ(help.find("photometric-isp-local-grid"), std::string::npos);
  EXPECT_NE(help.find("LR_MEAN"), std::string::npos);
  EXPECT_NE(help.find("Photometric ISP options"), std::string::npos);
}

// define_args is skipped on purpose. Parsing just the program name succeeds, so the error comes
// from from_matches, which names the first field it cannot find by its field name rather than its
// option spelling.
TEST(TrainConfigTest, MissingOptionNamesTheField) {
  CLI::App app("other");
  const char* argv[] = {"vrenna"};
  app.parse(1, argv);
  auto c = TrainConfig::from_matches(app);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "the following required argument was not provided: total_train_iters");
}

}  // namespace
}  // namespace vrenna::train
