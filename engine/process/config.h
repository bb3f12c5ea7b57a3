#pragma once
// The options of the training process itself and of the splat model. Each record is defined as
// options of a command-line parser so that one definition yields both the all-default record and
// the record read from a word list (a dataset's "args.txt").

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/config.h"
#include "engine/train/config.h"

namespace CLI {
class App;
}

namespace vrenna::process {

struct ProcessConfig {
  std::uint64_t seed = 42;
  std::uint32_t start_iter = 0;
  // Never 0: an interval of 0 would divide by zero in the schedules.
  std::uint32_t eval_every = 1000;
  bool eval_save_to_disk = false;
  std::uint32_t export_every = 5000;
  // "{dataset}" and "{iter}" stay unexpanded here; the export expands them.
  std::string export_path = "./{dataset}_exports/";
  std::string export_name = "export_{iter}.ply";
  // 0 switches the per-phase timing diagnostics off.
  std::uint32_t profile_every = 0;

  bool operator==(const ProcessConfig&) const = default;

  // Registers the group "ProcessConfig" and its eight options under "Process options".
  static CLI::App& define_args(CLI::App& app);
  // Reads the fields back; an option without value gives
  // "the following required argument was not provided: <field>".
  static std::expected<ProcessConfig, std::string> from_matches(const CLI::App& app);
};

struct ModelConfig {
  std::uint32_t sh_degree = 3;  // 0 to 4

  bool operator==(const ModelConfig&) const = default;

  // Registers the group "ModelConfig" and "--sh-degree" under "Model Options".
  static CLI::App& define_args(CLI::App& app);
  // Reads `sh_degree` back.
  static std::expected<ModelConfig, std::string> from_matches(const CLI::App& app);
};

// The visual log's options; off unless a run switches it on. The option words carry the prefix
// "vislog-" and are shown under "Visual log options".
struct VisualLogConfig {
  bool enabled = false;
  std::uint32_t log_train_stats_every = 50;         // at least 1
  std::optional<std::uint32_t> log_splats_every;    // at least 1; absent: never
  std::uint32_t log_distribution_every = 1000;      // at least 1
  std::uint32_t max_img_size = 512;                 // longest side of logged images; 0: no limit
  // The viewer started when the log is on: a program name looked up on PATH, or a path.
  std::string viewer = "vrenna-viewer";

  bool operator==(const VisualLogConfig&) const = default;

  static CLI::App& define_args(CLI::App& app);
  static std::expected<VisualLogConfig, std::string> from_matches(const CLI::App& app);
};

// Every option of a training run. A plain value, copied by value.
struct TrainStreamConfig {
  train::TrainConfig training;
  ModelConfig model;
  dataset::LoadDatasetConfig dataset;
  ProcessConfig process;
  VisualLogConfig visual_log;

  // The option set "vrenna-process" with the options of all five records.
  static std::unique_ptr<CLI::App> command();
  // Registers the five records' options in member order.
  static CLI::App& define_args(CLI::App& app);
  static std::expected<TrainStreamConfig, std::string> from_matches(const CLI::App& app);
  // Every field at its default.
  static TrainStreamConfig default_config();
  // Parses argument words; the first word is the program name. Errors are returned, never printed.
  static std::expected<TrainStreamConfig, std::string> parse_from_args(const std::vector<std::string>& words);
};

}  // namespace vrenna::process
