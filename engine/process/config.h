#pragma once
// The options of the training process itself and of the splat model. Each record is defined as
// options of a command-line parser so that one definition yields both the all-default record and
// the record read from a word list (a dataset's "args.txt").

#include <cstdint>
#include <expected>
#include <string>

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

}  // namespace vrenna::process
