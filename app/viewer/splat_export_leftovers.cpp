#include "app/viewer/splat_export_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/item_identity.h"
#include "app/common/logger.h"
#include "app/common/path_swap.h"
#include "app/projects/uuid.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

constexpr std::string_view kPrepared = ".export-";
constexpr std::string_view kSetAsideFolder = ".replacing-";
constexpr std::string_view kSetAsideItem = ".replaced-";  // an earlier version's, one item each
constexpr std::size_t kUuidLength = 36;

enum class LeftoverKind { prepared, setAsideFolder, setAsideItem };

struct Leftover {
  LeftoverKind kind;
  std::string name;  // the item's own name beside it: the target, the new index, the item set aside
};

std::optional<Leftover> parseLeftover(const std::string& name) {
  if (!name.starts_with('.') || name.size() <= kUuidLength) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(0, name.size() - kUuidLength);
  if (!Uuid::parse(std::string_view(name).substr(rest.size()))) return std::nullopt;
  constexpr std::array purposes{std::pair{kPrepared, LeftoverKind::prepared},
                                std::pair{kSetAsideFolder, LeftoverKind::setAsideFolder},
                                std::pair{kSetAsideItem, LeftoverKind::setAsideItem}};
  for (const auto& [purpose, kind] : purposes)
    if (rest.ends_with(purpose) && rest.size() > purpose.size() + 1)
      return Leftover{kind, std::string(rest.substr(1, rest.size() - 1 - purpose.size()))};
  return std::nullopt;
}

fs::path hiddenBeside(const fs::path& item, std::string_view purpose) {
  return item.parent_path() / ("." + item.filename().string() + std::string(purpose) + Uuid::random().toString());
}

const Logger& leftoverLogger() {
  static const Logger logger("viewer", "export");
  return logger;
}

// remove_all takes a link itself, never what it points to.
bool removeItem(const fs::path& item, std::string_view what) {
  std::error_code error;
  fs::remove_all(item, error);
  if (error) {
    leftoverLogger().error("Could not remove " + item.string() + ", " + std::string(what) + ": " + error.message());
    return false;
  }
  leftoverLogger().info("Removed " + item.string() + ", " + std::string(what));
  return true;
}

bool putBack(const fs::path& item, const fs::path& original) {
  try {
    renameNoReplace(item, original);
    leftoverLogger().info("Put back " + original.string() + ", set aside by an export that was stopped");
    return true;
  } catch (const fs::filesystem_error& error) {
    leftoverLogger().error("Could not put back " + original.string() + " (set aside as " + item.string() +
                           "): " + error.what());
    return false;
  }
}

// An earlier version set each replaced item aside on its own: what holds its name now came after
// it, so it stays and the set-aside item goes; a free name gets its item back.
bool settleSetAsideItem(const fs::path& item, const fs::path& original) {
  if (itemThere(original)) {
    removeItem(item, "replaced by an export that was stopped");
    return false;
  }
  return putBack(item, original);
}

// The export that set `aside` aside moved its index in last: with the index there it finished,
// and the earlier export goes. Without it the export is unfinished: what it moved in under the
// earlier export's names is taken out and the earlier export put back whole.
// True when the earlier export was put back whole.
bool settleSetAsideFolder(const fs::path& aside, const fs::path& index) {
  if (itemThere(index)) {
    removeItem(aside, "replaced by an export that was stopped");
    return false;
  }
  std::error_code error;
  std::vector<fs::path> items;
  for (fs::directory_iterator it(aside, error), end; !error && it != end; it.increment(error)) items.push_back(it->path());
  if (error) {
    leftoverLogger().error("Could not look into " + aside.string() + ", set aside by an export that was stopped: " +
                           error.message());
    return false;
  }
  // The index is put back last: it decides, so a second kill on the way leaves the rest set
  // aside for the next settle, never taken for a finished export's.
  std::stable_partition(items.begin(), items.end(), [&](const fs::path& item) { return item.filename() != index.filename(); });
  bool settled = true;
  for (const auto& item : items) {
    const fs::path original = index.parent_path() / item.filename();
    if (itemThere(original) && !removeItem(original, "moved in by an export that was stopped before it finished")) {
      settled = false;
      continue;
    }
    settled = putBack(item, original) && settled;
  }
  if (settled && !fs::remove(aside, error))
    leftoverLogger().error("Could not remove " + aside.string() + ": " + error.message());
  return settled && !items.empty();
}

// The names of the earlier exports put back.
std::vector<std::string> settleLeftovers(const fs::path& folder) {
  std::vector<std::string> putBackNames;
  std::vector<std::pair<fs::path, Leftover>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (auto leftover = parseLeftover(it->path().filename().string())) found.emplace_back(it->path(), std::move(*leftover));
  if (error) {
    leftoverLogger().error("Could not look for what stopped exports left in " + folder.string() + ": " + error.message());
    return putBackNames;
  }
  // Copies on their way in go first: an unfinished copy never holds a name that decides anything.
  std::stable_partition(found.begin(), found.end(), [](const auto& entry) { return entry.second.kind == LeftoverKind::prepared; });
  for (const auto& [path, leftover] : found) {
    switch (leftover.kind) {
      case LeftoverKind::prepared:
        removeItem(path, "left by an export that was stopped");
        break;
      case LeftoverKind::setAsideFolder:
        if (fs::is_directory(fs::symlink_status(path, error)) && settleSetAsideFolder(path, folder / leftover.name))
          putBackNames.push_back(leftover.name);
        break;
      case LeftoverKind::setAsideItem:
        if (settleSetAsideItem(path, folder / leftover.name)) putBackNames.push_back(leftover.name);
        break;
    }
  }
  return putBackNames;
}

// A name of the note is taken only as a name in the folder, never as a path leading elsewhere.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void takeOutAdditions(const fs::path& folder, const StoppedExportAdditions& stopped, SettledExports& settled) {
  const auto index = std::ranges::find(stopped.added, stopped.index, &NamedItem::name);
  if (index != stopped.added.end() && itemIdentity(folder / stopped.index) == index->identity) {
    settled.finished = true;
    return;
  }
  for (const NamedItem& item : stopped.added) {
    const fs::path path = folder / item.name;
    // Gone already, or another item holds the name now: that is not the export's to take.
    if (!isPlainName(item.name) || itemIdentity(path) != item.identity) continue;
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
      leftoverLogger().error("Could not remove " + path.string() + ", moved in by an export that was stopped: " +
                             error.message());
      settled.notTakenOut.emplace_back(item.name, error.message());
    } else {
      leftoverLogger().info("Removed " + path.string() + ", moved in by an export that was stopped before it finished");
    }
  }
}

}  // namespace

fs::path preparedExportPath(const fs::path& target) { return hiddenBeside(target, kPrepared); }
fs::path setAsideExportFolder(const fs::path& index) { return hiddenBeside(index, kSetAsideFolder); }

bool isExportLeftoverName(const std::string& name) { return parseLeftover(name).has_value(); }

SettledExports settleStoppedExports(const fs::path& folder, const std::optional<StoppedExportAdditions>& stopped) {
  SettledExports settled;
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    settled.notSettled = std::strerror(errno);
    return settled;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    settled.putBack = settleLeftovers(folder);
    if (stopped) takeOutAdditions(folder, *stopped, settled);
  } else {
    settled.notSettled = errno == EWOULDBLOCK ? "another export is writing into it now" : std::strerror(errno);
  }
  ::close(descriptor);
  return settled;
}

ExportFolderInstall::ExportFolderInstall(const fs::path& folder) {
  descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor_ < 0) return;
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
    settleLeftovers(folder);
    ::flock(descriptor_, LOCK_SH);
    return;
  }
  if (errno == EWOULDBLOCK) {
    // Another export installs there (or is settling leftovers, which takes a moment).
    while (::flock(descriptor_, LOCK_SH) != 0 && errno == EINTR) {
    }
    return;
  }
  // A folder that cannot be locked cannot tell a killed export's items from a running one's.
  ::close(std::exchange(descriptor_, -1));
}

ExportFolderInstall::~ExportFolderInstall() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace ot
