#include "app/viewer/work_folders.h"

#include <chrono>
#include <string>
#include <system_error>

#include "app/common/logger.h"
#include "app/projects/uuid.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// A work folder without a lock is a run's before the lock existed, or one being made this moment.
constexpr std::chrono::seconds kUnlockedFolderAge = std::chrono::minutes(1);

// Whether `name` is one makeWorkFolder gives a folder (a UUID's upper-case text).
bool isWorkFolderName(const std::string& name) {
  const auto parsed = Uuid::parse(name);
  return parsed && parsed->toString() == name;
}

}  // namespace

std::unique_ptr<LockedFolder> makeWorkFolder(const fs::path& groupFolder) {
  return std::make_unique<LockedFolder>(groupFolder / Uuid::random().toString());
}

void removeStaleWorkFolders(const fs::path& groupFolder, std::string_view purpose) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(groupFolder, error))) return;
  if (const int removed = removeStaleLockedFolders(groupFolder, isWorkFolderName, kUnlockedFolderAge))
    Logger("viewer", std::string(purpose))
        .info("Removed " + std::to_string(removed) + " " + std::string(purpose) +
              " work folder(s) left by runs that did not end, in " + groupFolder.string());
}

}  // namespace ot
