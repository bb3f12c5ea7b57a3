/*
 * Runs command-line texts through the dataset options and checks the settings that come out. The
 * helper registers the options on a fresh CLI11 app, parses, and turns parse errors into an
 * unexpected string, so a test sees either a config or a message. Accepted values and defaults,
 * refused values, and the size-text parser behind the cache limit are checked in turn.
 */
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "engine/dataset/config.h"

namespace vrenna::dataset {
namespace {

// The options have to be defined before parsing and read after it, since the app carries the
// values between the two steps.
std::expected<LoadDatasetConfig, std::string> parse(std::vector<std::string> args) {
  CLI::App app("test");
  LoadDatasetConfig::define_args(app);
  // CLI11 takes the first entry as the program name, so without this filler the first real option
  // would be swallowed.
  std::vector<std::string> argv{"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<const char*> c;
  // These pointers refer into argv, which must not change until parsing is done.
  for (auto& a : argv) c.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(c.size()), c.data());
  } catch (const CLI::ParseError& e) {
    return std::unexpected(std::string(e.what()));
  }
  return LoadDatasetConfig::from_matches(app);
}

TEST(DatasetConfig, DefaultsAndValues) {
  auto d = parse({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->max_resolution, 1920u);
  // 6 GiB: 6 * 1024 * 1024 * 1024 = 6442450944.
  EXPECT_EQ(d->max_scene_batch_cache_size, 6442450944ull);
  EXPECT_FALSE(d->max_frames || d->eval_split_every || d->subsample_frames || d->subsample_points || d->alpha_mode);
  auto v = parse({"--max-frames", "10", "--eval-split-every", "8", "--subsample-frames", "2", "--subsample-points", "3",
                  "--alpha-mode", "masked", "--max-resolution", "0", "--max-scene-batch-cache-size", "1.5GiB"});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->max_frames, 10u);
  EXPECT_EQ(v->eval_split_every, 8u);
  EXPECT_EQ(v->subsample_frames, 2u);
  EXPECT_EQ(v->subsample_points, 3u);
  EXPECT_EQ(v->alpha_mode, AlphaMode::Masked);
  EXPECT_EQ(v->max_resolution, 0u);
  EXPECT_EQ(v->max_scene_batch_cache_size, 1610612736ull);
}

TEST(DatasetConfig, RejectedValues) {
  // Texts are matched exactly, so "Masked" fails where "masked" passes. Steps of 0 are refused,
  // while a maximum resolution of 0 is accepted above; 4294967296 is one more than 32 bits hold.
  for (auto args : std::vector<std::vector<std::string>>{{"--alpha-mode", "Masked"},
                                                         {"--subsample-frames", "0"},
                                                         {"--subsample-points", "0"},
                                                         {"--eval-split-every", "0"},
                                                         {"--max-resolution", "4294967296"},
                                                         {"--max-resolution", "-1"},
                                                         {"--max-scene-batch-cache-size", "6X"},
                                                         {"--max-frames", "ten"}})
    EXPECT_FALSE(parse(args)) << args[0] << " " << args[1];
}

TEST(DatasetConfig, SizeTexts) {
  // Plain letters count in thousands and the "i" forms in 1024s. "1_000 k" drops the underscore
  // and the space: 1000 * 1000. An "e" followed by digits is an exponent, but a final "E" is the
  // unit 10^18.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"6G", 6000000000ull}, {"6000M", 6000000000ull}, {"6000MB", 6000000000ull}, {"6GiB", 6442450944ull},
      {"6000MiB", 6000ull * 1024 * 1024}, {"0", 0}, {"512", 512}, {"1_000 k", 1000000}, {"2e3", 2000},
      {"1.5GiB", 1610612736ull}, {"7b", 7}, {"", std::nullopt}, {"G", std::nullopt}, {"5 GiBs", std::nullopt},
      {"-5", std::nullopt}, {"1E", 1000000000000000000ull}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_size(text), bytes) << text;
}

}  // namespace
}  // namespace vrenna::dataset
