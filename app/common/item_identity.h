#pragma once
// Which file or folder stands at a path, the item itself: a link is never followed, so a link
// that leads nowhere is an item there, and one that leads elsewhere is not taken for its target.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ot {

// Which file or folder an item is, whatever its name: its device and inode.
struct ItemIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ItemIdentity&) const = default;
};

// The identity of the item at `path` itself (a link is not followed); none when nothing is there.
std::optional<ItemIdentity> itemIdentity(const std::filesystem::path& path);

// Whether an item of any kind is at `path` itself, a link not followed.
inline bool itemThere(const std::filesystem::path& path) { return itemIdentity(path).has_value(); }

}  // namespace ot
