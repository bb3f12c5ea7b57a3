#include "app/common/locked_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace ot {

namespace fs = std::filesystem;

namespace {

constexpr char kLockName[] = ".running";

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
  // The lock is taken under another name and then given its own, so a run looking for stale
  // folders never finds the lock file before it is held.
  std::string taking = (path_ / (std::string(kLockName) + "-XXXXXX")).string();
  lock_ = ::mkostemp(taking.data(), O_CLOEXEC);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::rename(taking.c_str(), (path_ / kLockName).c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (lock_ >= 0) ::close(lock_);
    throw std::system_error(error, std::generic_category(), "Could not lock the folder " + path_.string());
  }
}

LockedFolder::~LockedFolder() {
  std::error_code error;
  fs::remove_all(path_, error);
  if (lock_ >= 0) ::close(lock_);
}

int removeStaleLockedFolders(const fs::path& parent, const std::string& prefix, std::chrono::seconds unlockedAge) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const auto& folder = it->path();
    if (!folder.filename().string().starts_with(prefix)) continue;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    if (!isStaleLockedFolder(folder, unlockedAge)) continue;
    std::error_code removeError;
    fs::remove_all(folder, removeError);  // removes the links inside, never what they point to
    if (!removeError) ++removed;
  }
  return removed;
}

}  // namespace ot
