#include "app/common/folders_being_settled.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ot {
namespace {

struct Marks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> folders;  // lexically normal, once for each settle
};

Marks& marks() {
  static Marks* shared = new Marks;  // never destroyed: a settle thread may outlive main()
  return *shared;
}

std::string key(const fs::path& folder) { return folder.lexically_normal().string(); }

}  // namespace

void markFolderBeingSettled(const fs::path& folder) {
  const std::lock_guard lock(marks().mutex);
  marks().folders.push_back(key(folder));
}

void unmarkFolderBeingSettled(const fs::path& folder) {
  {
    const std::lock_guard lock(marks().mutex);
    auto& folders = marks().folders;
    if (const auto found = std::ranges::find(folders, key(folder)); found != folders.end()) folders.erase(found);
  }
  marks().changed.notify_all();
}

bool isFolderBeingSettled(const fs::path& folder) {
  const std::lock_guard lock(marks().mutex);
  return std::ranges::find(marks().folders, key(folder)) != marks().folders.end();
}

void waitUntilFolderIsSettled(const fs::path& folder) {
  std::unique_lock lock(marks().mutex);
  marks().changed.wait(lock, [&] { return std::ranges::find(marks().folders, key(folder)) == marks().folders.end(); });
}

}  // namespace ot
