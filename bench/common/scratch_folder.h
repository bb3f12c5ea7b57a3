#pragma once
// A benchmark's own folder for the files it makes, under the system's temporary folder and named
// by the process, removed with everything in it when the program ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ot::bench {

inline const std::filesystem::path& scratchFolder(const std::string& name) {
  static const std::filesystem::path folder = [&name] {
    const auto made = std::filesystem::temp_directory_path() / ("ot-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    static std::filesystem::path removed;
    removed = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed, ignored);
    });
    return made;
  }();
  return folder;
}

}  // namespace ot::bench
