#pragma once
// A private work folder (mode 0700) that its owner holds a lock on for as long as it lives, so a
// later run can tell the folders of a run that was killed from those of one still running: the
// lock goes with the process that held it. removeStaleLockedFolders removes the former.
#include <chrono>
#include <filesystem>
#include <string>

namespace ot {

class LockedFolder {
 public:
  // Creates parent/<prefix>XXXXXX and locks it. Throws std::system_error when it cannot.
  LockedFolder(const std::filesystem::path& parent, const std::string& prefix);
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();  // removes the folder and what it holds
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_ = -1;
};

// Whether `folder` (a LockedFolder's, or one made the same way: its lock file ".running" inside)
// belongs to no running process: its lock is free, or it has none and has not changed for
// `unlockedAge`.
bool isStaleLockedFolder(const std::filesystem::path& folder, std::chrono::seconds unlockedAge);

// Removes the folders of this user under `parent` whose names start with `prefix` and that no
// running process holds: their lock is free, or they have none (a run too old to take one, or one
// killed while it made the folder) and have not changed for `unlockedAge`. Links are never
// followed. Returns the folders removed.
int removeStaleLockedFolders(const std::filesystem::path& parent, const std::string& prefix,
                             std::chrono::seconds unlockedAge);

}  // namespace ot
