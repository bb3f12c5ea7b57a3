#include "app/reconstruction/runner/tool_dialect.h"

#include <algorithm>
#include <array>
#include <regex>
#include <sstream>
#include <utility>

#include "app/common/child_process.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

std::string readToolHelp(const fs::path& executable, const std::vector<std::string>& arguments) {
  auto process = ChildProcess::start({.executable = executable, .arguments = arguments, .maxCapturedBytes = 1 << 20});
  const auto status = process.wait();
  // A tool that cannot run answers nothing to learn from, and is not taken for one without commands.
  if (status.couldNotRun())
    throw ChildProcessError(executable.string() + " could not run (exit status " + std::to_string(status.exitCode) +
                            "): " + process.standardError());
  return process.standardOutput() + process.standardError();
}

// Option renames of the older tool, applied only when the tool lacks the name the pipeline uses.
const std::array<std::pair<std::string_view, std::string_view>, 6> kRenamedOptions = {{
    {"TwoViewGeometry.min_num_inliers", "SiftMatching.min_num_inliers"},
    {"TwoViewGeometry.min_inlier_ratio", "SiftMatching.min_inlier_ratio"},
    {"Mapper.image_list_path", "image_list_path"},
    {"GlobalMapper.image_list_path", "image_list_path"},
    {"GlobalMapper.num_threads", "Mapper.num_threads"},
    {"GlobalMapper.min_num_matches", "Mapper.min_num_matches"},
}};
const std::array<std::pair<std::string_view, std::string_view>, 2> kRenamedPrefixes = {{
    {"FeatureExtraction.", "SiftExtraction."},
    {"FeatureMatching.", "SiftMatching."},
}};
// Settings the older tool does not have at all; their absence changes no result it can produce.
const std::array<std::string_view, 6> kDroppedOptions = {
    "SiftMatching.cpu_brute_force_matcher", "TwoViewGeometry.filter_stationary_matches",
    "Mapper.ba_use_gpu",                     "GlobalMapper.gp_use_gpu",
    "GlobalMapper.ba_ceres_use_gpu",         "GlobalMapper.track_min_num_views_per_track",
};

// Settings the incremental mapper gets when it stands in for the global mapper. A global solve
// places every camera at once and refines the whole model once; the incremental mapper by
// default refines the whole model again each time it has grown by a tenth, which on a sequence
// of a hundred frames is most of its time (about 30 whole-model refinements). Refining when the
// model has doubled keeps the local refinement after every image and the final whole-model
// refinement, registers the same images with the same reprojection error, and saves about a
// third of the solve.
const std::array<std::pair<std::string_view, std::string_view>, 2> kGlobalSolveStandInOptions = {{
    {"Mapper.ba_global_images_ratio", "2"},
    {"Mapper.ba_global_points_ratio", "2"},
}};

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

ToolDialect::ToolDialect(ToolDescription description, HelpReader optionsReader)
    : description_(std::move(description)), optionsReader_(std::move(optionsReader)) {}

std::shared_ptr<ToolDialect> ToolDialect::forTool(const fs::path& executable) {
  static std::mutex cacheLock;
  static std::map<fs::path, std::shared_ptr<ToolDialect>> cache;
  std::lock_guard lock(cacheLock);
  auto& dialect = cache[executable];
  if (!dialect) {
    dialect = std::make_shared<ToolDialect>(
        parseHelp(readToolHelp(executable, {"help"})),
        [executable](const std::vector<std::string>& arguments) { return readToolHelp(executable, arguments); });
  }
  return dialect;
}

ToolDescription ToolDialect::parseHelp(const std::string& helpText) {
  ToolDescription description;
  static const std::regex version(R"(COLMAP (\d+(\.\d+)*))");
  std::smatch match;
  if (std::regex_search(helpText, match, version)) description.version = match[1];
  description.hasCUDA = helpText.find("without CUDA") == std::string::npos;
  std::istringstream lines(helpText);
  std::string line;
  bool inCommands = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Available commands:")) {
      inCommands = true;
      continue;
    }
    if (!inCommands || line.empty()) continue;
    if (line.front() != ' ') {
      inCommands = false;
      continue;
    }
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    description.commands.insert(line.substr(start, line.find_first_of(" \t", start) - start));
  }
  return description;
}

ToolOptionSet ToolDialect::parseOptions(const std::string& helpText) {
  ToolOptionSet options;
  std::istringstream lines(helpText);
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find("--");
    if (start == std::string::npos || line.find_first_not_of(' ') != start) continue;
    const auto end = line.find_first_of(" \t\r", start);
    options.insert(line.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2));
  }
  return options;
}

const ToolOptionSet& ToolDialect::options(const std::string& subcommand) {
  std::lock_guard lock(lock_);
  auto it = options_.find(subcommand);
  if (it == options_.end()) it = options_.emplace(subcommand, parseOptions(optionsReader_({subcommand, "-h"}))).first;
  return it->second;
}

TranslatedToolCommand ToolDialect::translate(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {arguments, {}};
  std::string subcommand = arguments.front();
  const bool known = description_.commands.empty() || description_.commands.contains(subcommand);
  if (!known && subcommand == "view_graph_calibrator")
    return {{}, "This COLMAP " + description_.version + " has no view-graph calibrator; the mapper calibrates the cameras itself"};
  const bool standsInForGlobalSolve = !known && subcommand == "global_mapper";
  if (standsInForGlobalSolve) subcommand = "mapper";

  const auto& accepted = options(subcommand);
  TranslatedToolCommand result;
  result.arguments.push_back(subcommand);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    const bool isOption = argument.starts_with("--");
    const bool hasValue = isOption && i + 1 < arguments.size() && !arguments[i + 1].starts_with("--");
    if (!isOption) {
      result.arguments.push_back(argument);
      continue;
    }
    std::string name = argument.substr(2);
    std::string value = hasValue ? arguments[i + 1] : std::string();
    if (hasValue) ++i;
    if (!accepted.contains(name)) {
      if (std::ranges::find(kDroppedOptions, name) != kDroppedOptions.end()) continue;
      for (const auto& [from, to] : kRenamedOptions)
        if (name == from) name = to;
      for (const auto& [from, to] : kRenamedPrefixes)
        if (name.starts_with(from)) name = std::string(to) + name.substr(from.size());
    }
    // Without CUDA every GPU path of the tool goes through OpenGL, which needs a display and
    // gives results that depend on it: the CPU path always runs instead.
    if (!description_.hasCUDA && endsWith(name, "use_gpu")) value = "0";
    result.arguments.push_back("--" + name);
    if (hasValue) result.arguments.push_back(value);
  }
  if (standsInForGlobalSolve)
    for (const auto& [name, value] : kGlobalSolveStandInOptions) {
      const auto option = "--" + std::string(name);
      if (accepted.contains(std::string(name)) && std::ranges::find(result.arguments, option) == result.arguments.end())
        result.arguments.insert(result.arguments.end(), {option, std::string(value)});
    }
  return result;
}

}  // namespace ot
