#pragma once
// Moving files and folders to the user's trash (the freedesktop trash), from where they can be
// put back.

#include <expected>
#include <filesystem>
#include <string>

namespace ot {

// Returns where the item now lies in the trash, or a message when it could not be moved.
std::expected<std::filesystem::path, std::string> moveToTrash(const std::filesystem::path& item);

}  // namespace ot
