#include "app/common/locked_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/common/logger.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

constexpr char kLockName[] = ".running";

const Logger& log() {
  static const Logger logger("common", "locked-folders");
  return logger;
}

}  // namespace

bool isStaleLockedFolder(const fs::path& folder, std::chrono::seconds unlockedAge) {
  const int lock = ::open((folder / kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0) {
    const bool free = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    ::close(lock);
    return free;
  }
  if (errno != ENOENT) return false;
  std::error_code error;
  const auto modified = fs::last_write_time(folder, error);
  return !error && fs::file_time_type::clock::now() - modified > unlockedAge;
}

LockedFolder::LockedFolder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "Could not create a folder in " + parent.string());
  path_ = pattern;
  lock();
}

LockedFolder::LockedFolder(const fs::path& folder) : path_(folder) {
  fs::create_directories(folder.parent_path());
  if (::mkdir(path_.c_str(), 0700) != 0) {
    removed_ = true;  // someone else's, or nothing: not this object's to remove
    throw std::system_error(errno, std::generic_category(), "Could not create the folder " + path_.string());
  }
  lock();
}

void LockedFolder::lock() {
  // The lock is taken under another name and then given its own, so a run looking for stale
  // folders never finds the lock file before it is held: a lock file it could take would make
  // this new folder look like one whose run ended. Until then the folder is one without a lock,
  // which counts as stale only once it is old.
  std::string taking = (path_ / (std::string(kLockName) + "-XXXXXX")).string();
  lock_ = ::mkostemp(taking.data(), O_CLOEXEC);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::rename(taking.c_str(), (path_ / kLockName).c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
    removed_ = true;
    throw std::system_error(error, std::generic_category(), "Could not lock the folder " + path_.string());
  }
}

void LockedFolder::remove() {
  if (std::exchange(removed_, true)) return;
  // The folder goes before its lock, so that no sweep takes it for a stale one meanwhile.
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) log().error("Could not remove the folder " + path_.string() + ": " + error.message());
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

int removeStaleLockedFolders(const fs::path& parent, const std::function<bool(const std::string& name)>& isOurs,
                             std::chrono::seconds unlockedAge) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const auto& folder = it->path();
    if (!isOurs(folder.filename().string())) continue;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    if (!isStaleLockedFolder(folder, unlockedAge)) continue;
    std::error_code removeError;
    fs::remove_all(folder, removeError);  // removes the links inside, never what they point to
    if (removeError)
      log().error("Could not remove the stale folder " + folder.string() + ": " + removeError.message());
    else
      ++removed;
  }
  return removed;
}

}  // namespace ot
