#include "cmake/test_main/test_folders.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace ot::test {
namespace {

// Written by CMake into the top of every build tree (see ot_test_folders).
constexpr const char* kSourceNote = "ot-source-folder.txt";

struct Folders {
  std::filesystem::path source;
  std::filesystem::path build;
};

// Without these a test would look for its data and programs in the wrong place and fail far
// from the cause, so a program that cannot find them stops at once and says why.
[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "The test program cannot find its build tree: %s\n", why.c_str());
  std::exit(2);
}

Folders findFolders() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) stop("/proc/self/exe: " + error.message());
  for (std::filesystem::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const std::filesystem::path note = folder / kSourceNote;
    if (std::filesystem::is_regular_file(note, error)) {
      std::ifstream in(note);
      std::string source;
      std::getline(in, source);
      if (source.empty()) stop(note.string() + " names no folder");
      return {source, folder};
    }
    if (folder == folder.root_path()) break;
  }
  stop("no folder above " + program.string() + " holds " + kSourceNote);
}

const Folders& folders() {
  static const Folders found = findFolders();
  return found;
}

}  // namespace

const std::filesystem::path& sourceFolder() { return folders().source; }
const std::filesystem::path& buildFolder() { return folders().build; }

}  // namespace ot::test
