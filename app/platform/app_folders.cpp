/*
 * Works out where the application's data and its installed files lie, from the environment, the
 * user database and the running executable's link. It only builds paths and creates no folder.
 */
#include "app/platform/app_folders.h"

#include <pwd.h>
#include <unistd.h>

#include "app/common/environment.h"

namespace ot {

std::filesystem::path userDataHome() {
  // A relative value is passed over like an unset one, so the data folder never depends on the
  // working directory through this variable.
  if (const auto xdg = environment::get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return *xdg;
  std::filesystem::path home;
  if (const auto value = environment::get("HOME"); value && !value->empty()) {
    home = *value;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  } else {
    home = "/tmp";
  }
  return home / ".local" / "share";
}

AppFolders AppFolders::forRunningExecutable() {
  std::error_code error;
  // The error overload keeps an unreadable link from throwing; the working directory then stands
  // in for the root.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // <root>/bin/orvale-tamrik -> <root>
  const auto root = error ? std::filesystem::current_path() : executable.parent_path().parent_path();
  return AppFolders(root, userDataHome() / "Orvale Tamrik");
}

std::filesystem::path unfinishedWorkFolder(const AppFolders& folders) {
  return folders.applicationSupport() / "Unfinished Work";
}

}  // namespace ot
