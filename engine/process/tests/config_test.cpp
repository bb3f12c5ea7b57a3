#include "engine/process/config.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vrenna::process {
namespace {

struct Parsed {
  std::optional<ProcessConfig> process;
  std::optional<ModelConfig> model;
};

// Parses a word list (after the program name) against the two records' options.
Parsed parse(std::vector<std::string> words) {
  CLI::App app("test", "vrenna-process");
  ModelConfig::define_args(app);
  ProcessConfig::define_args(app);
  words.insert(words.begin(), "vrenna");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return {};
  }
  auto p = ProcessConfig::from_matches(app);
  auto m = ModelConfig::from_matches(app);
  if (!p || !m) return {};
  return {*p, *m};
}

TEST(ProcessConfigTest, DefaultsFromProgramNameAlone) {
  const Parsed parsed = parse({});
  ASSERT_TRUE(parsed.process && parsed.model);
  EXPECT_EQ(*parsed.process, ProcessConfig{});
  const ProcessConfig& c = *parsed.process;
  EXPECT_EQ(c.seed, 42u);
  EXPECT_EQ(c.start_iter, 0u);
  EXPECT_EQ(c.eval_every, 1000u);
  EXPECT_FALSE(c.eval_save_to_disk);
  EXPECT_EQ(c.export_every, 5000u);
  EXPECT_EQ(c.export_path, "./{dataset}_exports/");
  EXPECT_EQ(c.export_name, "export_{iter}.ply");
  EXPECT_EQ(c.profile_every, 0u);
  EXPECT_EQ(parsed.model->sh_degree, 3u);
}

TEST(ProcessConfigTest, AcceptedAndRejectedWords) {
  struct Case {
    std::vector<std::string> words;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{"--eval-save-to-disk"}, true},
      {{"--eval-save-to-disk=true"}, false},
      {{"--eval-every", "0"}, false},
      {{"--export-every", "0"}, false},
      {{"--start-iter", "0"}, true},
      {{"--profile-every=0"}, true},
      {{"--sh-degree", "4"}, true},
      {{"--sh-degree", "5"}, false},
      {{"--seed", "18446744073709551615"}, true},
      {{"--seed", "18446744073709551616"}, false},
      {{"--seed", "-1"}, false},
      {{"--seed"}, false},
      {{"--no-such-option", "1"}, false},
      {{"stray"}, false},
      {{"--eval-every", "abc"}, false},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.words);
    EXPECT_EQ(parsed.process.has_value(), c.accepted) << c.words.front() << " " << c.words.size();
  }
}

TEST(ProcessConfigTest, ValuesAreReadBackUnexpanded) {
  const Parsed parsed = parse({"--seed=298", "--start-iter", "7", "--eval-save-to-disk", "--export-path",
                               "./{dataset}/", "--export-name", "x_{iter}.ply", "--sh-degree", "0"});
  ASSERT_TRUE(parsed.process);
  EXPECT_EQ(parsed.process->seed, 298u);
  EXPECT_EQ(parsed.process->start_iter, 7u);
  EXPECT_TRUE(parsed.process->eval_save_to_disk);
  EXPECT_EQ(parsed.process->export_path, "./{dataset}/");
  EXPECT_EQ(parsed.process->export_name, "x_{iter}.ply");
  EXPECT_EQ(parsed.model->sh_degree, 0u);
}

TEST(ProcessConfigTest, MissingOptionNamesTheField) {
  CLI::App app;  // no options defined: nothing to read back
  EXPECT_EQ(ProcessConfig::from_matches(app).error(), "the following required argument was not provided: seed");
  EXPECT_EQ(ModelConfig::from_matches(app).error(), "the following required argument was not provided: sh_degree");
}

}  // namespace
}  // namespace vrenna::process

namespace vrenna::process {
namespace {

TEST(TrainStreamConfigTest, DefaultsAndWordLists) {
  const TrainStreamConfig d = TrainStreamConfig::default_config();
  EXPECT_EQ(d.process, ProcessConfig{});
  EXPECT_EQ(d.model.sh_degree, 3u);
  EXPECT_EQ(d.visual_log, VisualLogConfig{});
  EXPECT_EQ(d.training.total_train_iters, 30000u);
  EXPECT_EQ(d.dataset.max_resolution, 1920u);

  auto parsed = TrainStreamConfig::parse_from_args({"vrenna", "--seed", "7", "--total-train-iters=50",
                                                    "--vislog-enabled", "--vislog-log-splets-every", "1"});
  EXPECT_FALSE(parsed);  // misspelt option
  parsed = TrainStreamConfig::parse_from_args(
      {"vrenna", "--seed", "7", "--total-train-iters=50", "--vislog-enabled", "--vislog-log-splats-every", "3"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->process.seed, 7u);
  EXPECT_EQ(parsed->training.total_train_iters, 50u);
  EXPECT_TRUE(parsed->visual_log.enabled);
  EXPECT_EQ(parsed->visual_log.log_splats_every, std::optional<std::uint32_t>(3));

  for (const char* word : {"--vislog-log-train-stats-every=0", "--vislog-log-distribution-every=0",
                           "--vislog-log-splats-every=0", "--eval-every=0"})
    EXPECT_FALSE(TrainStreamConfig::parse_from_args({"vrenna", word})) << word;
  EXPECT_TRUE(TrainStreamConfig::parse_from_args({"vrenna", "--vislog-max-img-size=0"}));
  EXPECT_TRUE(TrainStreamConfig::parse_from_args({"vrenna", "--vislog-log-train-stats-every=1"}));
}

}  // namespace
}  // namespace vrenna::process
