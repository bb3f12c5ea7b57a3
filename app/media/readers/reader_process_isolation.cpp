#include "app/media/readers/reader_process_isolation.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace ot {

namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount point as mountinfo writes it: blanks, tabs, newlines and backslashes as \ooo.
std::string unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// Where file systems of processes (proc) are mounted, as `mountinfo` lists them.
std::vector<fs::path> processViews(const fs::path& mountinfo) {
  std::vector<fs::path> points;
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    // id parent device root mount-point options [optional fields] - type source options
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    if (type == "proc") points.emplace_back(unescaped(point));
  }
  return points;
}

bool isBeneath(const fs::path& path, const fs::path& folder) {
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// A folder put back under a cover: the folder (its tree is taken before the cover goes on) and
// the place it goes to beneath the cover.
struct Kept {
  fs::path folder;
  fs::path place;
};

// Covers `point` with an empty memory file system that cannot be written, with each of `kept` in
// its place beneath and `links` (names and where each leads) made there.
std::optional<std::string> cover(const fs::path& point, const std::vector<Kept>& kept,
                                 const std::vector<std::pair<fs::path, std::string>>& links = {}) {
  std::vector<int> trees;
  const auto closeTrees = [&] {
    for (const int tree : trees) ::close(tree);
  };
  for (const auto& one : kept) {
    trees.push_back(::open_tree(AT_FDCWD, one.folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    if (trees.back() < 0) {
      trees.pop_back();
      closeTrees();
      return failure(one.folder.string() + " could not be taken");
    }
  }
  std::optional<std::string> failed;
  if (::mount("none", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k,mode=0755") != 0)
    failed = failure(point.string() + " could not be covered");
  for (std::size_t i = 0; !failed && i < kept.size(); ++i) {
    std::error_code error;
    fs::create_directories(kept[i].place, error);
    if (error || ::move_mount(trees[i], "", AT_FDCWD, kept[i].place.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
      failed = failure(kept[i].folder.string() + " could not be put back in place");
  }
  for (const auto& [name, target] : links)
    if (!failed && ::symlink(target.c_str(), name.c_str()) != 0) failed = failure(name.string() + " could not be made");
  if (!failed && ::mount(nullptr, point.c_str(), nullptr,
                         MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    failed = failure(point.string() + " could not be made read-only");
  closeTrees();
  return failed;
}

// /proc, seen from here on, as a folder holding the process's own entry (the real one, under its
// id) and `self` leading there; nothing else. (/proc/self leads to the process's own entry as it
// is opened: that entry is taken apart from the rest before /proc is covered.)
std::optional<std::string> procOfItsOwn() {
  const std::string pid = std::to_string(::getpid());
  return cover("/proc", {{"/proc/self", fs::path("/proc") / pid}}, {{"/proc/self", pid}});
}

}  // namespace

std::optional<std::string> isolateFromOtherProcesses(const std::vector<fs::path>& mediaFolders) {
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  // Taken before /proc is replaced: every other view of processes the mounts hold.
  const auto views = processViews("/proc/self/mountinfo");
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failure("no namespace of its own could be made");
  // The person's own user and group alone, as they are outside: files are theirs as ever.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
      !writeFile("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1"))
    return failure("its user namespace could not map the person's user");
  // Nothing mounted here reaches the person's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failure("its mounts could not be made its own");
  if (auto failed = procOfItsOwn()) return failed;
  for (const auto& view : views)
    if (!isBeneath(view, "/proc"))
      if (auto failed = cover(view, {})) return failed;
  // Other processes' shared memory; the folders of the media the reader serves that lie there stay,
  // outer ones first.
  if (fs::is_directory("/dev/shm")) {
    std::vector<Kept> kept;
    for (const auto& folder : mediaFolders) {
      std::error_code error;
      const auto real = fs::weakly_canonical(folder, error);
      if (!error && isBeneath(real, "/dev/shm") && real != "/dev/shm" && fs::is_directory(real, error))
        kept.push_back({real, real});
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.place < b.place; });
    if (std::none_of(mediaFolders.begin(), mediaFolders.end(),
                     [](const fs::path& folder) {
                       std::error_code error;
                       return fs::weakly_canonical(folder, error) == "/dev/shm";
                     }))
      if (auto failed = cover("/dev/shm", kept)) return failed;
  }
  // The capabilities the namespace gave, gone for the program run next (even as its root, which
  // would be given them all again as it starts).
  for (int capability = 0; ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0; ++capability) {
  }
  if (errno != EINVAL) return failure("its capabilities could not be dropped");
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
    return failure("its capabilities could not be dropped");
  return std::nullopt;
}

namespace {

// The capabilities of `status` (a /proc/PID/status) that a process may use or take up: all none.
bool holdsNoCapability(const fs::path& status) {
  std::ifstream in(status);
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    for (const std::string_view name : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
      if (!line.starts_with(name)) continue;
      if (line.find_first_not_of("0\t ", name.size()) != std::string::npos) return false;
      ++seen;
    }
  }
  return seen == 4;
}

// Whether the folder `view` (seen through the reader's own root) lists a process but `reader`.
bool listsAnotherProcess(const fs::path& view, const std::string& reader) {
  std::error_code error;
  fs::directory_iterator entries(view, error);
  if (error) return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && name != reader) return true;
  }
  return false;
}

}  // namespace

bool readerReachesNoOtherProcess(pid_t reader) {
  const std::string pid = std::to_string(reader);
  const fs::path of = fs::path("/proc") / pid;
  std::error_code mineFailed, itsFailed;
  const auto mine = fs::read_symlink("/proc/self/ns/user", mineFailed);
  const auto its = fs::read_symlink(of / "ns/user", itsFailed);
  if (mineFailed || itsFailed || mine == its) return false;
  if (!holdsNoCapability(of / "status")) return false;
  auto views = processViews(of / "mountinfo");
  views.emplace_back("/proc");
  for (const auto& view : views)
    if (listsAnotherProcess(of / "root" / view.relative_path(), pid)) return false;
  return true;
}

}  // namespace ot
