#pragma once
// Bookmarks remember a file or folder the user chose, so a project can find its media again.
// A bookmark is a versioned blob holding the absolute path and the item's identity: its file
// system's id (statfs f_fsid) and its inode. The device number is kept for older readers but not
// compared: a removable disk, an NFS export or a btrfs subvolume gets a new device number after a
// remount, while its file system id and the inode stay. Linux needs no sandbox access grants, so
// starting and stopping access are no-ops.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ot {

struct ResolvedBookmark {
  std::filesystem::path path;
  // The path now names another file than the one bookmarked (replaced or recreated): the
  // caller should store a fresh bookmark.
  bool isStale = false;
};

// What identifies a file across remounts, and the device number it has now.
struct FileIdentity {
  std::uint64_t fileSystem = 0;  // statfs f_fsid
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

// Reads the identity of the item at a path (following links); nullopt when it is gone.
using FileIdentityReader = std::function<std::optional<FileIdentity>(const std::filesystem::path&)>;
std::optional<FileIdentity> readFileIdentity(const std::filesystem::path& path);

class Bookmark {
 public:
  // Fails with a message when the path does not exist or is not absolute. A path that is not
  // UTF-8 is kept byte for byte.
  static std::expected<std::string, std::string> create(const std::filesystem::path& path,
                                                        const FileIdentityReader& identify = readFileIdentity);
  // Fails when the blob is not a bookmark or its path is gone.
  static std::expected<ResolvedBookmark, std::string> resolve(const std::string& blob,
                                                              const FileIdentityReader& identify = readFileIdentity);

  static void startAccessing(const std::filesystem::path&) {}
  static void stopAccessing(const std::filesystem::path&) {}
};

}  // namespace ot
