#pragma once
// A file system of a few hundred kilobytes (tmpfs) mounted for one test, where writes really run
// out of space, and what a folder holds, to compare before and after. Mounting needs root (or a
// user namespace's); where it is not allowed, `mounted()` is false and the test says it was
// skipped.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/common/atomic_file.h"

namespace ot::testing {

class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path at, std::uintmax_t bytes) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// The bytes a folder's files take on a file system of 4 KiB pages.
inline std::uintmax_t pagedSize(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += (entry.file_size() + 4095) / 4096 * 4096;
  return total;
}

// Every item below `folder` by its path there, with its size and a hash of its bytes.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto name = std::filesystem::relative(entry.path(), folder).string();
    if (!entry.is_regular_file()) {
      files[name] = "folder";
      continue;
    }
    const std::string bytes = readFile(entry.path());
    files[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

}  // namespace ot::testing
