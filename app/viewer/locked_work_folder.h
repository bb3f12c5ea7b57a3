#pragma once
// LockedWorkFolder: a private work folder <group folder>/<UUID>/ that is locked (an exclusive
// flock on its ".running" file) for as long as the object lives and removed with everything in it
// when it goes, or earlier through remove(). The lock tells the start-up sweep
// (removeStaleWorkFolders) of this or another running instance that the folder is in use; a
// folder whose lock nobody holds was left by a run that was killed or quit before removing it.

#include <filesystem>
#include <string>
#include <string_view>

namespace ot {

class LockedWorkFolder {
 public:
  // Makes and locks <groupFolder>/<UUID>/ (0700), making `groupFolder` when missing; `purpose`
  // names the work in log lines ("export", "upload"). Throws std::system_error naming the folder,
  // or std::filesystem::filesystem_error.
  LockedWorkFolder(const std::filesystem::path& groupFolder, std::string_view purpose);
  LockedWorkFolder(const LockedWorkFolder&) = delete;
  LockedWorkFolder& operator=(const LockedWorkFolder&) = delete;
  ~LockedWorkFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder with everything in it and lets its lock go; later calls do nothing. What
  // cannot be removed is logged.
  void remove();

 private:
  std::filesystem::path path_;
  std::string purpose_;
  int lock_ = -1;
  bool removed_ = false;
};

// Removes from `groupFolder` the work folders that no running instance holds: only folders named
// as LockedWorkFolder names them, whose lock nobody holds (or, from a run before the lock, older
// than a minute), without following a link out of them. Never throws; what cannot be removed is
// logged and left. `purpose` as above.
void removeStaleWorkFolders(const std::filesystem::path& groupFolder, std::string_view purpose);

}  // namespace ot
