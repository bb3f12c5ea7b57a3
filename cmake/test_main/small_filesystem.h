#pragma once
// A small filesystem for tests of what a full disk does, where writes really run out of space: a
// tmpfs mounted inside a mount namespace of the test program's own, so no other process on the
// machine sees it, a crashed test leaves no mount behind, and the program's children (the tools)
// write to it as the program does. Beside it, what a folder holds, to compare before and after a
// write that failed for space.
//
// A test program that uses it names one static `SmallFilesystemNamespace`: a process enters a
// new user namespace only while it has a single thread, which holds only before main().

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/common/atomic_file.h"

namespace ot::testing {

class SmallFilesystemNamespace {
 public:
  SmallFilesystemNamespace() { whyNot() = enter(); }
  // Empty once the program has a mount namespace of its own; else why it has none.
  static std::string& whyNot() {
    static std::string reason = "the test program entered no mount namespace of its own";
    return reason;
  }

 private:
  static bool writeLine(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }
  static std::string enter() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // The superuser (as in CI) mounts in a plain mount namespace; anyone else maps themselves to
    // root of a new user namespace, where mounting a tmpfs is allowed.
    const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0) return std::string("unshare failed: ") + std::strerror(errno);
    if (uid != 0 && !(writeLine("/proc/self/setgroups", "deny") &&
                      writeLine("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      writeLine("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
      return "the user namespace's identity maps could not be written";
    // Without this a mount below a shared mount would show in the machine's namespace too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private failed: ") + std::strerror(errno);
    return {};
  }
};

// A tmpfs of `bytes` on `folder` (created when missing) while the object lives.
class SmallFilesystem {
 public:
  // None, with the reason in `whyNot`, when the program cannot mount one.
  static std::optional<SmallFilesystem> mount(const std::filesystem::path& folder, std::uintmax_t bytes,
                                              std::string& whyNot) {
    whyNot = SmallFilesystemNamespace::whyNot();
    if (!whyNot.empty()) return std::nullopt;
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      whyNot = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return std::nullopt;
    }
    return SmallFilesystem(folder);
  }
  // An empty filesystem on `folder` that takes no write, as a drive mounted read-only.
  static std::optional<SmallFilesystem> mountReadOnly(const std::filesystem::path& folder, std::string& whyNot) {
    auto disk = mount(folder, 1u << 20, whyNot);
    if (disk && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
      whyNot = std::string("remounting a tmpfs read-only failed: ") + std::strerror(errno);
      return std::nullopt;
    }
    return disk;
  }
  SmallFilesystem(SmallFilesystem&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  SmallFilesystem& operator=(SmallFilesystem&& other) noexcept {
    if (this != &other) {
      unmount();
      folder_ = std::exchange(other.folder_, {});
    }
    return *this;
  }
  ~SmallFilesystem() { unmount(); }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit SmallFilesystem(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void unmount() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    folder_.clear();
  }
  std::filesystem::path folder_;
};

// Fills the disk of `folder` with a file of its own there, until no byte more fits.
inline void fillUp(const std::filesystem::path& folder) {
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::string block(4096, 'x');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

// The bytes a folder's files take on a tmpfs of 4 KiB pages: what sizes a filesystem that holds
// one set of files but not two.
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
