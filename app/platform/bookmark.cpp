/*
 * Turns a path into a text blob that can be stored, and later tells whether the same item is still
 * at that path. Creating writes a fixed prefix and a compact JSON record of the path and the
 * item's identity numbers; resolving checks the prefix, reads the record and asks for the identity
 * again. Both take the identity reader as a parameter, so they must be given readers that number
 * items alike. Failures come back as message text in the expected's error.
 */
#include "app/platform/bookmark.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>

#include "app/common/stored_json.h"
#include "app/common/utf8_text.h"

namespace ot {
namespace {

constexpr std::string_view magic = "OTBOOKMARK";
constexpr int currentVersion = 1;

// The bytes are taken as unsigned, since a negative char would index before the digit table. Byte
// 0xE9 gives 14 and 9, so "e9".
std::string hexBytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The inverse of hexBytes, and as strict: an odd length, a capital digit or any other character
// gives nothing. "e9" becomes 14 * 16 + 9 = 233.
std::optional<std::string> bytesFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]), low = value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace

std::optional<FileIdentity> readFileIdentity(const std::filesystem::path& path) {
  struct stat info {};
  struct statfs fileSystem {};
  // stat follows symbolic links, so a link is identified by its target, and a dangling one has no
  // identity.
  if (::stat(path.c_str(), &info) != 0 || ::statfs(path.c_str(), &fileSystem) != 0) return std::nullopt;
  std::uint64_t fsid = 0;
  static_assert(sizeof fileSystem.f_fsid == sizeof fsid);
  // The id is a structure, so its bytes are copied as they lie; the number is good only for
  // comparing with another one read this way.
  std::memcpy(&fsid, &fileSystem.f_fsid, sizeof fsid);
  return FileIdentity{.fileSystem = fsid,
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .device = static_cast<std::uint64_t>(info.st_dev)};
}

std::expected<std::string, std::string> Bookmark::create(const std::filesystem::path& path,
                                                         const FileIdentityReader& identify) {
  // A relative path would name another item once the working directory changed.
  if (!path.is_absolute()) return std::unexpected("A bookmark needs an absolute path: " + decodeUtf8Lossy(path.string()));
  const auto identity = identify(path);
  if (!identity) return std::unexpected("No such file or folder: " + decodeUtf8Lossy(path.string()));
  const std::string normal = path.lexically_normal().string();
  Json record = {{"version", currentVersion},
                 {"device", identity->device},
                 {"fileSystem", identity->fileSystem},
                 {"inode", identity->inode}};
  // JSON holds only UTF-8; other names are kept exactly as hexadecimal bytes.
  if (isValidUtf8(normal))
    record["path"] = normal;
  else
    record["pathBytes"] = hexBytes(normal);
  return std::string(magic) + encodeJson(record, JsonStyle::compact);
}

std::expected<ResolvedBookmark, std::string> Bookmark::resolve(const std::string& blob, const FileIdentityReader& identify) {
  if (!blob.starts_with(magic)) return std::unexpected(std::string("The data is not a bookmark."));
  std::string path;
  std::optional<std::uint64_t> fileSystem;
  std::uint64_t inode = 0;
  try {
    const Json record = parseJson(std::string_view(blob).substr(magic.size()), "bookmark");
    if (requireMember<int>(record, "version") != currentVersion)
      return std::unexpected(std::string("The bookmark was made by a newer version."));
    // The hexadecimal form wins when a record holds both.
    if (const auto hex = optionalMember<std::string>(record, "pathBytes")) {
      const auto bytes = bytesFromHex(*hex);
      if (!bytes) throw JsonError("\"pathBytes\" is not hexadecimal");
      path = *bytes;
    } else {
      path = requireMember<std::string>(record, "path");
    }
    // Read only to insist that it is there: a record without it counts as damaged, but its value
    // plays no part in the comparison.
    requireMember<std::uint64_t>(record, "device");
    fileSystem = optionalMember<std::uint64_t>(record, "fileSystem");
    inode = requireMember<std::uint64_t>(record, "inode");
  } catch (const JsonError& error) {
    return std::unexpected(std::string("The bookmark is damaged: ") + error.what());
  }
  // Only the stored path is looked up; an item moved elsewhere is not searched for and counts as
  // gone.
  const auto identity = identify(path);
  if (!identity) return std::unexpected("The bookmarked item is gone: " + decodeUtf8Lossy(path));
  // Bookmarks made before the file system id was kept are judged by the inode alone: their
  // device number may be one from before a remount.
  const bool sameItem = identity->inode == inode && (!fileSystem || *fileSystem == identity->fileSystem);
  // A different item at the path is still a success, with the flag true: a stored inode of 40
  // against 41 now gives the path and true.
  return ResolvedBookmark{path, !sameItem};
}

}  // namespace ot
