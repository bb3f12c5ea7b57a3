#include "app/common/folders_being_settled.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/item_identity.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

struct Mark {
  std::string key;  // lexically normal, without a trailing separator
  // The folder itself, where the settle could find it: the same folder by another name (through a
  // link) is the same folder.
  std::optional<ItemIdentity> identity;
};

struct Marks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Mark> folders;  // once for each settle
};

Marks& marks() {
  static Marks* shared = new Marks;  // never destroyed: a settle thread may outlive main()
  return *shared;
}

std::string key(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // "Scans/" is "Scans".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

// The folder a path leads to, through every link on its way.
std::optional<ItemIdentity> followedIdentity(const fs::path& folder) {
  struct stat found {};
  if (::stat(folder.c_str(), &found) != 0) return std::nullopt;
  return ItemIdentity{static_cast<std::uint64_t>(found.st_dev), static_cast<std::uint64_t>(found.st_ino)};
}

bool isMarked(const std::vector<Mark>& folders, const std::string& wanted,
              const std::optional<ItemIdentity>& identity) {
  return std::ranges::any_of(folders, [&](const Mark& mark) {
    return mark.key == wanted || (identity && mark.identity == identity);
  });
}

}  // namespace

void markFolderBeingSettled(const fs::path& folder) {
  const std::lock_guard lock(marks().mutex);
  marks().folders.push_back({key(folder), std::nullopt});
}

void identifyFolderBeingSettled(const fs::path& folder) {
  const auto identity = followedIdentity(folder);
  if (!identity) return;
  const std::lock_guard lock(marks().mutex);
  for (Mark& mark : marks().folders)
    if (mark.key == key(folder) && !mark.identity) {
      mark.identity = identity;
      return;
    }
}

void unmarkFolderBeingSettled(const fs::path& folder) {
  {
    const std::lock_guard lock(marks().mutex);
    auto& folders = marks().folders;
    if (const auto found = std::ranges::find(folders, key(folder), &Mark::key); found != folders.end())
      folders.erase(found);
  }
  marks().changed.notify_all();
}

bool isFolderBeingSettled(const fs::path& folder) {
  const std::string wanted = key(folder);
  {
    const std::lock_guard lock(marks().mutex);
    if (marks().folders.empty()) return false;
    if (isMarked(marks().folders, wanted, std::nullopt)) return true;
  }
  // Looked up only while some folder is being settled, outside the lock: a settle's thread may
  // hold it briefly, never while it waits on a drive.
  const auto identity = followedIdentity(folder);
  const std::lock_guard lock(marks().mutex);
  return isMarked(marks().folders, wanted, identity);
}

void waitUntilFolderIsSettled(const fs::path& folder) {
  const std::string wanted = key(folder);
  const auto identity = followedIdentity(folder);
  std::unique_lock lock(marks().mutex);
  marks().changed.wait(lock, [&] { return !isMarked(marks().folders, wanted, identity); });
}

}  // namespace ot
