#pragma once
// A private work folder (mode 0700) that its owner holds a lock on for as long as it lives, so a
// later run, or another running instance, can tell the folders of a run that was killed from
// those still in use: the lock goes with the process that held it. removeStaleLockedFolders
// removes the former. The one type for every such folder (the picture readers' pixels, an
// export's or an upload's work).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ot {

class LockedFolder {
 public:
  // Creates parent/<prefix>XXXXXX (six random letters and digits) and locks it.
  LockedFolder(const std::filesystem::path& parent, const std::string& prefix);
  // Creates `folder` itself, which must not exist yet, making its parent when missing, and locks it.
  explicit LockedFolder(const std::filesystem::path& folder);
  // Both throw std::system_error naming the folder when it cannot be made or locked (nothing is
  // left behind), or std::filesystem::filesystem_error when the parent cannot be made.
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder with everything in it, then lets its lock go; later calls do nothing.
  // What cannot be removed is logged.
  void remove();

 private:
  void lock();

  std::filesystem::path path_;
  int lock_ = -1;
  bool removed_ = false;
};

// Whether `folder` (a LockedFolder's, or one made the same way: its lock file ".running" inside)
// belongs to no running process: its lock is free, or it has none and has not changed for
// `unlockedAge`.
bool isStaleLockedFolder(const std::filesystem::path& folder, std::chrono::seconds unlockedAge);

// Removes the folders of this user directly under `parent` whose names `isOurs` takes and that no
// running process holds: their lock is free, or they have none (a run too old to take one, or one
// killed while it made the folder) and have not changed for `unlockedAge`. Links are never
// followed, out of `parent` or out of a folder. Returns the folders removed; what cannot be
// removed is logged and left. Never throws.
int removeStaleLockedFolders(const std::filesystem::path& parent,
                             const std::function<bool(const std::string& name)>& isOurs,
                             std::chrono::seconds unlockedAge);

}  // namespace ot
