#pragma once
// A test fixture made once per build folder and shared by the test programs that need it. Its
// "ready" mark names the digest of everything it was made from (its recipe's sources, its
// settings, the tools and libraries that made it), so a fixture is made again as soon as one of
// them changes instead of being reused stale. A fixture checks its own contract, what its tests
// rely on, before it is marked: one that falls short throws at once, naming itself and what it
// got, and stays unmarked, so the next program makes it again rather than reusing it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace ot::testing {

// The program of that name in a folder of PATH, as a child process would start it; throws when
// there is none, since no fixture made with it could be trusted.
inline std::filesystem::path executableOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) throw std::runtime_error(std::string(name) + " is not installed (not on PATH)");
    folders.remove_prefix(end + 1);
  }
}

// What a fixture is made from, gathered line by line and reduced to one digest.
class FixtureInputs {
 public:
  // A setting or another fixture's digest.
  FixtureInputs& add(std::string_view name, std::string_view value) {
    lines_.push_back(std::string(name) + "=" + std::string(value));
    return *this;
  }
  // A file's bytes: a recipe's source, a tool, a library.
  FixtureInputs& addFile(const std::filesystem::path& file) {
    return add(file.filename().string(), sha256HexOfFile(file));
  }
  // A file of the source tree, named by its path there.
  FixtureInputs& addSource(std::string_view relative) {
    const char* source = std::getenv("OT_SOURCE_DIR");
    const std::filesystem::path file = std::filesystem::path(source ? source : ".") / relative;
    return add(relative, sha256HexOfFile(file));
  }
  std::string digest() const { return sha256HexOfStrings(lines_); }

 private:
  std::vector<std::string> lines_;
};

// The ready mark of a fixture: its inputs' digest on the first line, what it holds after.
inline bool isMadeFrom(const std::filesystem::path& mark, const std::string& digest) {
  std::ifstream file(mark);
  std::string first;
  return std::getline(file, first) && first == "made from " + digest;
}

inline void markMade(const std::filesystem::path& mark, const std::string& digest, const std::string& holds) {
  std::ofstream(mark) << "made from " << digest << "\n" << holds << "\n";
}

// A fixture that cannot give its tests what they rely on.
class FixtureShortfall : public std::runtime_error {
 public:
  FixtureShortfall(const std::string& fixture, const std::string& got)
      : std::runtime_error("the fixture " + fixture + " falls short of what its tests need: " + got) {}
};

}  // namespace ot::testing
