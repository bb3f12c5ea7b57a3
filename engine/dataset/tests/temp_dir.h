/*
 * Gives a test its own folder under the system's temporary directory and deletes it, with all it
 * holds, when the object is destroyed.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vrenna::dataset::testing {

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The process id separates test programs running at once, and the counter separates folders
    // within one program.
    path_ = std::filesystem::temp_directory_path() /
            ("vrenna-dataset-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so leftovers of an earlier run are cleared first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::filesystem::path& rel, const std::string& data) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << data;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vrenna::dataset::testing
