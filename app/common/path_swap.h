#pragma once
// The one way the application puts a finished file or folder in place of another: a new item is
// prepared beside its destination, flushed to disk, and moved in by name, so a reader sees the
// old item or the new one and a failure or a power loss keeps the old one.
//
// The kernel's atomic forms (RENAME_EXCHANGE, RENAME_NOREPLACE) are used where the file system
// offers them. NFS refuses every rename flag and SMB, exFAT and sshfs refuse the exchange, so
// each has a fallback that works on any POSIX file system.

#include <filesystem>
#include <string>

namespace ot {

// Flushes every regular file and folder below `root` (and `root` itself) to disk. Symbolic links
// are not followed. Throws std::filesystem::filesystem_error when a file cannot be flushed.
void syncTree(const std::filesystem::path& root);

// Moves `from` to `to`, failing with EEXIST (std::filesystem::filesystem_error) when something
// is already at `to`: never replaces. Without RENAME_NOREPLACE a file is linked at `to` and then
// unlinked at `from` (the link fails atomically when `to` exists); a folder, which cannot be
// linked, is renamed after checking that nothing is at `to`, and a non-empty folder that
// appears at `to` meanwhile is still never replaced.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two existing items: each ends up at the other's path. One atomic step where the file
// system offers RENAME_EXCHANGE; elsewhere three renames through a hidden name (on a failure in
// between, what was moved is moved back). Throws std::filesystem::filesystem_error (ENOENT when
// either is missing). Prefer installPreparedItem to replace an item: this keeps the old one.
void exchangeItems(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts the prepared item (a sibling of `destination` on the same file system) at `destination`
// and then removes what was there before. The prepared tree is flushed to disk first and the
// parent folder after the move. With an existing destination both names are exchanged in one
// step; where the file system cannot exchange, the old item is moved aside under a hidden name,
// the new one moved in, and the old one removed (on a failure in between the old item is moved
// back). With no destination the prepared item is moved without replacing anything.
//
// Throws std::filesystem::filesystem_error when the new item could not be put in place; the
// destination then keeps its old item and `prepared` is left for the caller to remove. Once the
// new item is in place nothing throws: an old item that cannot be removed is logged and left
// under its hidden name.
void installPreparedItem(const std::filesystem::path& prepared, const std::filesystem::path& destination);
// How the names begin under which installPreparedItem in process `process`, where it cannot
// exchange, sets aside the old item of `destination`: what a start after a kill in between
// finds there of that run.
std::string setAsideNamePrefix(const std::filesystem::path& destination, long process);

// For tests: while alive, every rename with flags behaves as on a file system that refuses
// them (EINVAL), so the fallbacks run. Not for concurrent use by several threads.
class ScopedRenameFlagsRefusal {
 public:
  ScopedRenameFlagsRefusal();
  ~ScopedRenameFlagsRefusal();
  ScopedRenameFlagsRefusal(const ScopedRenameFlagsRefusal&) = delete;
  ScopedRenameFlagsRefusal& operator=(const ScopedRenameFlagsRefusal&) = delete;

 private:
  bool previous_;
};

}  // namespace ot
