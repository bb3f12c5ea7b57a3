/*
 * Asks lstat for the item's device and inode; any failed call, whatever its errno, gives no
 * identity.
 */
#include "app/common/item_identity.h"

#include <sys/stat.h>

namespace ot {

std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return ItemIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace ot
