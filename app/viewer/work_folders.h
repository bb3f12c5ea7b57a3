#pragma once
// The work folders of exports and uploads: <group folder>/<UUID>/, one LockedFolder each, locked
// while its work runs and removed with everything in it when it ends. The lock tells the
// start-up sweep (removeStaleWorkFolders) of this or another running instance that the folder is
// in use; a folder whose lock nobody holds was left by a run that was killed or quit before
// removing it.
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/common/locked_folder.h"

namespace ot {

// Makes and locks a new work folder in `groupFolder`, making that when missing. Throws
// std::system_error naming the folder, or std::filesystem::filesystem_error.
std::unique_ptr<LockedFolder> makeWorkFolder(const std::filesystem::path& groupFolder);

// Removes from `groupFolder` the work folders that no running instance holds: only folders named
// as makeWorkFolder names them, whose lock nobody holds (or, from a run before the lock, or one
// killed while it made the folder, older than a minute), without following a link out of them.
// Never throws; what cannot be removed is logged and left. `purpose` names the work in log lines
// ("export", "upload").
void removeStaleWorkFolders(const std::filesystem::path& groupFolder, std::string_view purpose);

}  // namespace ot
