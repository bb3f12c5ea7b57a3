#include "app/media/readers/reader_pixel_folders.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/environment.h"
#include "app/common/locked_folder.h"
#include "app/common/logger.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

// Never destroyed, as the shared pool whose folders log to it.
const Logger& log() {
  static const auto* logger = new Logger("media", "picture-readers");
  return *logger;
}

constexpr char kPixelFolderPrefix[] = "orvale-tamrik-pictures-";
// A pixel folder without a lock (left by a run from before they had one) counts as stale after this.
constexpr auto kUnlockedPixelFolderAge = std::chrono::minutes(10);

// Where they were made: a memory file system, the runtime folder, the temporary folder.
std::vector<fs::path> pixelFolderParents() {
  std::vector<fs::path> parents{"/dev/shm"};
  if (const auto runtime = environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    parents.emplace_back(*runtime);
  std::error_code error;
  if (auto temporary = fs::temp_directory_path(error); !error) parents.push_back(std::move(temporary));
  return parents;
}

// The pixel folders of runs that were killed: their files would hold memory until the next boot.
// Any lock one holds (a run of an earlier version still going) keeps it.
void removeStalePixelFolders() {
  for (const auto& parent : pixelFolderParents()) {
    if (const int removed = removeStaleLockedFolders(
            parent, [](const std::string& name) { return name.starts_with(kPixelFolderPrefix); },
            kUnlockedPixelFolderAge))
      log().info("Removed " + std::to_string(removed) + " pixel folder(s) of picture readers that did not end in " +
                 parent.string());
  }
}

}  // namespace

void removeStaleReaderPixelFolders() { removeStalePixelFolders(); }

}  // namespace ot
