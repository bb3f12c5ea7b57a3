#pragma once
// Bookmarks remember a file or folder the user chose, so a project can find its media again.
// A bookmark is a versioned blob holding the absolute path and the file's device and inode.
// Linux needs no sandbox access grants, so starting and stopping access are no-ops.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ot {

struct ResolvedBookmark {
  std::filesystem::path path;
  // The path now names another file than the one bookmarked (replaced or recreated): the
  // caller should store a fresh bookmark.
  bool isStale = false;
};

class Bookmark {
 public:
  // Fails with a message when the path does not exist or is not absolute.
  static std::expected<std::string, std::string> create(const std::filesystem::path& path);
  // Fails when the blob is not a bookmark or its path is gone.
  static std::expected<ResolvedBookmark, std::string> resolve(const std::string& blob);

  static void startAccessing(const std::filesystem::path&) {}
  static void stopAccessing(const std::filesystem::path&) {}
};

}  // namespace ot
