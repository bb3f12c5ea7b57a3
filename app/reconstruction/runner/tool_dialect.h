#pragma once
// What the installed structure-from-motion tool understands. The pipeline builds its command
// lines for the tool's current option names; an older tool (Debian's 3.8) knows the same
// settings under other names, lacks the view-graph calibrator and the global mapper, and runs
// SIFT through OpenGL when asked for the GPU without CUDA (which aborts without a display). The
// dialect asks the tool once what it offers ("help" for its version and commands, each
// subcommand's "-h" for its options) and translates, by one table, only what the tool lacks.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ot {

struct ToolDescription {
  std::string version;            // "3.8", empty when the banner has none
  bool hasCUDA = false;           // false when the banner says "without CUDA"
  std::set<std::string> commands;
};

// The options one subcommand accepts ("Mapper.num_threads", "database_path", ...).
using ToolOptionSet = std::set<std::string>;

struct TranslatedToolCommand {
  std::vector<std::string> arguments;  // empty when the command is not run
  // Why the command is not run (for the one event that says so); empty when it runs.
  std::string skippedReason;
  bool skipped() const { return arguments.empty(); }
};

class ToolDialect {
 public:
  // Output of "help" and the runner of "<sub> -h": both return the tool's standard output and
  // standard error together.
  using HelpReader = std::function<std::string(const std::vector<std::string>& arguments)>;

  ToolDialect(ToolDescription description, HelpReader optionsReader);

  // The dialect of the tool at `executable`, probed on first use and kept for the process.
  // Throws ChildProcessError when the tool cannot be started.
  static std::shared_ptr<ToolDialect> forTool(const std::filesystem::path& executable);

  static ToolDescription parseHelp(const std::string& helpText);
  static ToolOptionSet parseOptions(const std::string& helpText);

  const ToolDescription& description() const { return description_; }
  // Options of a subcommand, read once.
  const ToolOptionSet& options(const std::string& subcommand);

  // The argument list the tool will accept for `arguments` (subcommand first, options as
  // "--name value" pairs).
  TranslatedToolCommand translate(const std::vector<std::string>& arguments);

 private:
  ToolDescription description_;
  HelpReader optionsReader_;
  std::mutex lock_;
  std::map<std::string, ToolOptionSet> options_;
};

}  // namespace ot
