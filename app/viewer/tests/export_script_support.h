#pragma once
// The conversion script and its converter run from the export tests: the script as the
// application runs it, the converter's own command line to read exported files back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"

namespace ot::testing {

inline std::filesystem::path converterCLI() {
  return std::filesystem::path(OT_SOURCE_DIR) /
         "share/orvale-tamrik/SplatPipeline/node_modules/@playcanvas/splat-transform/bin/cli.mjs";
}

// `file` converted by the converter's own command line into `converted`.
inline void convertWithConverter(const std::filesystem::path& file, const std::filesystem::path& converted,
                                 const std::vector<std::string>& extraOptions = {}) {
  ChildProcessOptions options;
  options.executable = "node";
  options.arguments = {converterCLI().string(), "-q", "-w"};
  options.arguments.insert(options.arguments.end(), extraOptions.begin(), extraOptions.end());
  options.arguments.insert(options.arguments.end(), {file.string(), converted.string()});
  auto child = ChildProcess::start(options);
  const auto status = child.wait();
  EXPECT_TRUE(status.succeeded()) << child.standardError();
}

// The script in the build tree's resources, where its palette program lies beside it.
inline std::filesystem::path convertSplatScript() {
  return std::filesystem::path(OT_BUILD_DIR) / "share/orvale-tamrik/SplatPipeline/bin/convert-splat.mjs";
}

inline ChildProcessOptions scriptOptions(const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment = {}) {
  ChildProcessOptions options;
  options.executable = "node";
  options.arguments = {convertSplatScript().string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = environment;
  return options;
}

struct ScriptRun {
  int exitCode;
  std::string out, err;
};

inline ScriptRun runScript(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
  auto child = ChildProcess::start(scriptOptions(arguments, environment));
  const auto status = child.wait();
  return {status.signal ? 128 + *status.signal : status.exitCode, child.standardOutput(), child.standardError()};
}

// The rows of a float PLY by property name, for comparing decoded files value by value.
struct FloatPly {
  std::vector<std::string> names;
  std::vector<float> values;
  std::size_t count = 0;
  float at(std::size_t row, std::size_t column) const { return values[row * names.size() + column]; }
};

inline FloatPly readFloatPly(const std::filesystem::path& file) {
  const std::string bytes = readFile(file);
  const auto end = bytes.find("end_header\n");
  FloatPly ply;
  std::istringstream header(bytes.substr(0, end));
  for (std::string line; std::getline(header, line);) {
    if (line.starts_with("property float ")) ply.names.push_back(line.substr(15));
    if (line.starts_with("element vertex ")) ply.count = std::stoull(line.substr(15));
  }
  ply.values.resize(ply.count * ply.names.size());
  std::memcpy(ply.values.data(), bytes.data() + end + 11, ply.values.size() * 4);
  return ply;
}

// `file` (a float PLY of the engine's layout) written again with x as a double, a layout only the
// converter reads: the script's converter path.
inline void writeWithDoubleX(const std::filesystem::path& file, const std::filesystem::path& converted) {
  const FloatPly ply = readFloatPly(file);
  std::string bytes = "ply\nformat binary_little_endian 1.0\ncomment Vertical axis: y\nelement vertex " +
                      std::to_string(ply.count) + "\n";
  for (const auto& name : ply.names) bytes += (name == "x" ? "property double " : "property float ") + name + "\n";
  bytes += "end_header\n";
  for (std::size_t row = 0; row < ply.count; ++row) {
    for (std::size_t column = 0; column < ply.names.size(); ++column) {
      const float value = ply.at(row, column);
      if (ply.names[column] == "x") {
        const double wide = value;
        bytes.append(reinterpret_cast<const char*>(&wide), 8);
      } else {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
      }
    }
  }
  writeFileAtomically(converted, bytes);
}

// Polls `condition` until it holds, for at most `limit`; whether it came to hold.
template <class Condition>
inline bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace ot::testing
