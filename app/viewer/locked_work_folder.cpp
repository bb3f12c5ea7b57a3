#include "app/viewer/locked_work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/common/locked_folder.h"
#include "app/common/logger.h"
#include "app/projects/uuid.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// The lock file of a work folder, held while its work runs: the one isStaleLockedFolder looks at.
constexpr char kWorkLockName[] = ".running";
// A work folder without a lock is a run's before the lock existed, or one being made this moment.
constexpr std::chrono::seconds kUnlockedFolderAge = std::chrono::minutes(1);

Logger logger(std::string_view purpose) { return Logger("viewer", std::string(purpose)); }

// Whether `name` is one LockedWorkFolder gives a folder (a UUID's upper-case text).
bool isWorkFolderName(const std::string& name) {
  const auto parsed = Uuid::parse(name);
  return parsed && parsed->toString() == name;
}

}  // namespace

LockedWorkFolder::LockedWorkFolder(const fs::path& groupFolder, std::string_view purpose)
    : path_(groupFolder / Uuid::random().toString()), purpose_(purpose) {
  fs::create_directories(groupFolder);
  if (::mkdir(path_.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "Could not create the " + purpose_ + "'s work folder " + path_.string());
  lock_ = ::open((path_ / kWorkLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    remove();
    throw std::system_error(error, std::generic_category(),
                            "Could not lock the " + purpose_ + "'s work folder " + path_.string());
  }
}

void LockedWorkFolder::remove() {
  if (removed_) return;
  removed_ = true;
  // The folder goes before its lock, so that no sweep takes it for a stale one meanwhile.
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) logger(purpose_).error("Could not remove the " + purpose_ + "'s work folder " + path_.string() + ": " + error.message());
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

void removeStaleWorkFolders(const fs::path& groupFolder, std::string_view purpose) {
  try {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(groupFolder, error))) return;
    for (const auto& entry : fs::directory_iterator(groupFolder)) {
      // Links and files are not work folders, and a link is never followed.
      if (!isWorkFolderName(entry.path().filename().string()) || !entry.is_directory(error) || entry.is_symlink(error))
        continue;
      if (!isStaleLockedFolder(entry.path(), kUnlockedFolderAge)) continue;
      // remove_all removes the links inside, never what they point to.
      fs::remove_all(entry.path(), error);
      if (error)
        logger(purpose).error("Could not remove the stale " + std::string(purpose) + " folder " + entry.path().string() +
                              ": " + error.message());
      else
        logger(purpose).info("Removed the work folder of an " + std::string(purpose) +
                             " that did not end: " + entry.path().string());
    }
  } catch (const std::exception& error) {
    logger(purpose).error("Could not look for stale " + std::string(purpose) + " folders: " + error.what());
  }
}

}  // namespace ot
