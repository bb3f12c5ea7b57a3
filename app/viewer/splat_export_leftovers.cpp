#include "app/viewer/splat_export_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/common/logger.h"
#include "app/projects/uuid.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

constexpr std::string_view kPrepared = ".export-";
constexpr std::string_view kSetAside = ".replaced-";
constexpr std::size_t kUuidLength = 36;

fs::path hiddenBeside(const fs::path& item, std::string_view purpose) {
  return item.parent_path() / ("." + item.filename().string() + std::string(purpose) + Uuid::random().toString());
}

const Logger& leftoverLogger() {
  static const Logger logger("viewer", "export");
  return logger;
}

void removeLeftovers(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!isExportLeftoverName(it->path().filename().string())) continue;
    std::error_code removing;
    // remove_all takes a link itself, never what it points to.
    fs::remove_all(it->path(), removing);
    if (removing)
      leftoverLogger().error("Could not remove " + it->path().string() + ", left by an export that was stopped: " +
                             removing.message());
    else
      leftoverLogger().info("Removed " + it->path().string() + ", left by an export that was stopped");
  }
  if (error) leftoverLogger().error("Could not look for what stopped exports left in " + folder.string() + ": " + error.message());
}

}  // namespace

fs::path preparedExportPath(const fs::path& target) { return hiddenBeside(target, kPrepared); }
fs::path setAsideExportPath(const fs::path& item) { return hiddenBeside(item, kSetAside); }

bool isExportLeftoverName(const std::string& name) {
  if (!name.starts_with('.') || name.size() <= kUuidLength) return false;
  const std::string_view rest = std::string_view(name).substr(0, name.size() - kUuidLength);
  if (!Uuid::parse(std::string_view(name).substr(rest.size()))) return false;
  for (const auto purpose : std::array{kPrepared, kSetAside})
    if (rest.ends_with(purpose) && rest.size() > purpose.size() + 1) return true;
  return false;
}

ExportFolderInstall::ExportFolderInstall(const fs::path& folder) {
  descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor_ < 0) return;
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
    removeLeftovers(folder);
    ::flock(descriptor_, LOCK_SH);
    return;
  }
  if (errno == EWOULDBLOCK) {
    // Another export installs there (or is removing leftovers, which takes a moment).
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
