/*
 * Moves finished files and folders into place by renaming them. Each public move first tries
 * renameat2 with a flag; only an error that flagUnsupported accepts leads to a fallback of plain
 * link, unlink and rename calls, and other errors are thrown. installPreparedItem flushes the
 * prepared tree, tries a no-replace move when the destination is free, then an exchange, and last
 * moves the old item aside. The parent folder is flushed after the move and before the old item is
 * deleted. The flag refuseRenameFlags is shared by all these paths and steers them to the
 * fallbacks.
 */
#include "app/common/path_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/common/item_identity.h"
#include "app/common/logger.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

std::atomic<bool> refuseRenameFlags{false};

const Logger& log() {
  static const Logger logger("app", "files");
  return logger;
}

[[noreturn]] void throwFileError(const char* what, const fs::path& a, const fs::path& b, int error) {
  throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

// renameat2 with flags, or the refusal an old or network file system gives.
int renameWithFlags(const fs::path& from, const fs::path& to, unsigned flags) {
  if (refuseRenameFlags.load(std::memory_order_relaxed)) {
    // flagUnsupported accepts this errno, so callers take the same fallback as after a refusal by
    // the kernel.
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// The errors that mean "this file system (or kernel) cannot do that flag", not "that failed".
bool flagUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// Shared by hiddenSibling and setAsideNamePrefix, so the names created and the prefix searched for
// cannot drift apart.
std::string hiddenPrefix(const fs::path& item, std::string_view purpose, long process) {
  return fmt::format(".{}.{}-{}-", item.filename().string(), purpose, process);
}

// The name stays in the item's own folder because rename() cannot cross file systems. Process id,
// counter and random number keep names distinct: for "a.txt", purpose "replaced", process 42 and
// counter 0 it is ".a.txt.replaced-42-0-" and eight hex digits.
fs::path hiddenSibling(const fs::path& item, std::string_view purpose) {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  return item.parent_path() /
         fmt::format("{}{}-{:08x}", hiddenPrefix(item, purpose, ::getpid()), counter.fetch_add(1), device());
}

void syncPath(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) throwFileError("cannot open to flush", path, {}, errno);
  const int result = ::fsync(fd);
  // Saved at once, since close() may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the files' own flushes are what matters there.
  if (result != 0 && !(folder && (error == EINVAL || error == EROFS))) throwFileError("cannot flush", path, {}, error);
}

// Runs when the item has already moved, so a failed flush is logged: throwing would tell the
// caller that the move had failed. A bare file name has no parent path and stands for the current
// folder.
void syncParent(const fs::path& item) {
  try {
    syncPath(item.has_parent_path() ? item.parent_path() : fs::path("."), true);
  } catch (const fs::filesystem_error& error) {
    log().error(fmt::format("Could not flush the folder of {}: {}", item.string(), error.what()));
  }
}

void removeOld(const fs::path& old) noexcept {
  std::error_code error;
  fs::remove_all(old, error);
  if (error) log().error(fmt::format("Could not remove the replaced item {}: {}", old.string(), error.message()));
}

// Moves the old destination aside, the prepared item in, and removes the old one.
void replaceWithoutExchange(const fs::path& prepared, const fs::path& destination) {
  const auto aside = hiddenSibling(destination, "replaced");
  if (::rename(destination.c_str(), aside.c_str()) != 0) throwFileError("cannot move aside", destination, aside, errno);
  if (::rename(prepared.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    // If the old item cannot go back either, the log entry is what tells where it lies. The first
    // error was saved above because this rename may change errno.
    if (::rename(aside.c_str(), destination.c_str()) != 0)
      log().fault(fmt::format("Could not move {} back after a failed replacement; it is at {}", destination.string(),
                              aside.string()));
    throwFileError("cannot replace", prepared, destination, error);
  }
  // Flush first, delete second: in the other order a power loss could keep the deletion but lose
  // the move.
  syncParent(destination);
  removeOld(aside);
}

}  // namespace

void syncTree(const fs::path& root) {
  const auto status = fs::symlink_status(root);
  // syncPath opens with O_NOFOLLOW, which fails on a symbolic link, so links are left out here and
  // in the loop below.
  if (fs::is_symlink(status)) return;
  if (!fs::is_directory(status)) {
    if (fs::is_regular_file(status)) syncPath(root, false);
    return;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::regular) syncPath(it->path(), false);
    else if (type == fs::file_type::directory) syncPath(it->path(), true);
  }
  // The iterator does not yield the root itself.
  syncPath(root, true);
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (renameWithFlags(from, to, RENAME_NOREPLACE) == 0) return;
  if (!flagUnsupported(errno)) throwFileError("cannot move", from, to, errno);
  struct stat info {};
  // lstat() describes a symbolic link itself, so a link to a folder counts as a non-folder and
  // takes the link() branch.
  if (::lstat(from.c_str(), &info) != 0) throwFileError("cannot move", from, to, errno);
  if (!S_ISDIR(info.st_mode)) {
    // link() never replaces: it is the no-replace rename of file systems without the flag.
    if (::link(from.c_str(), to.c_str()) != 0) throwFileError("cannot move", from, to, errno);
    // Both names now refer to the same file. If the old one cannot be removed, the new one is
    // withdrawn, so that the failed move does not leave two names.
    if (::unlink(from.c_str()) != 0) {
      const int error = errno;
      ::unlink(to.c_str());
      throwFileError("cannot move", from, to, error);
    }
    return;
  }
  // This check and the ENOTEMPTY case below both report EEXIST, the code on which
  // installPreparedItem goes on to replace the item.
  if (itemThere(to)) throwFileError("cannot move", from, to, EEXIST);
  // rename() replaces only an empty folder; a filled one that appeared meanwhile makes it fail.
  if (::rename(from.c_str(), to.c_str()) != 0)
    throwFileError("cannot move", from, to, errno == ENOTEMPTY ? EEXIST : errno);
}

void exchangeItems(const fs::path& a, const fs::path& b) {
  if (renameWithFlags(a, b, RENAME_EXCHANGE) == 0) return;
  if (!flagUnsupported(errno)) throwFileError("cannot swap", a, b, errno);
  // Checked before anything moves; otherwise `b` would be parked before a missing `a` was noticed.
  if (!itemThere(a) || !itemThere(b)) throwFileError("cannot swap", a, b, ENOENT);
  // With item 1 at `a` and item 2 at `b`: 2 is parked, 1 moves to `b`, then 2 moves from the
  // parked name to `a`.
  const auto parked = hiddenSibling(b, "swapping");
  if (::rename(b.c_str(), parked.c_str()) != 0) throwFileError("cannot swap", a, b, errno);
  if (::rename(a.c_str(), b.c_str()) != 0) {
    const int error = errno;
    ::rename(parked.c_str(), b.c_str());
    throwFileError("cannot swap", a, b, error);
  }
  if (::rename(parked.c_str(), a.c_str()) != 0) {
    const int error = errno;
    // Item 1 must leave `b` before item 2 can return there. If it cannot, item 2 stays parked,
    // because moving it to `b` could overwrite item 1.
    if (::rename(b.c_str(), a.c_str()) == 0) ::rename(parked.c_str(), b.c_str());
    throwFileError("cannot swap", a, b, error);
  }
}

void installPreparedItem(const fs::path& prepared, const fs::path& destination) {
  // Contents go to disk before the name changes, or a power loss could leave the new name on
  // incomplete data.
  syncTree(prepared);
  if (!itemThere(destination)) {
    try {
      renameNoReplace(prepared, destination);
      syncParent(destination);
      return;
    } catch (const fs::filesystem_error& error) {
      // Another writer put an item there meanwhile: replace it like any existing one.
      if (error.code() != std::errc::file_exists) throw;
    }
  }
  if (renameWithFlags(prepared, destination, RENAME_EXCHANGE) == 0) {
    syncParent(destination);
    removeOld(prepared);  // the old item now has the prepared name
    return;
  }
  if (!flagUnsupported(errno)) throwFileError("cannot replace", prepared, destination, errno);
  replaceWithoutExchange(prepared, destination);
}

std::string setAsideNamePrefix(const fs::path& destination, long process) {
  return hiddenPrefix(destination, "replaced", process);
}

// Keeps the former value for the destructor, so ending a nested refusal leaves the outer one in
// force.
ScopedRenameFlagsRefusal::ScopedRenameFlagsRefusal() : previous_(refuseRenameFlags.exchange(true)) {}
ScopedRenameFlagsRefusal::~ScopedRenameFlagsRefusal() { refuseRenameFlags.store(previous_); }

}  // namespace ot
