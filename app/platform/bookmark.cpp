#include "app/platform/bookmark.h"

#include <sys/stat.h>

#include "app/common/stored_json.h"

namespace ot {
namespace {

constexpr std::string_view magic = "OTBOOKMARK";
constexpr int currentVersion = 1;

}  // namespace

std::expected<std::string, std::string> Bookmark::create(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected("A bookmark needs an absolute path: " + path.string());
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("No such file or folder: " + path.string());
  const Json record = {{"version", currentVersion},
                       {"path", path.lexically_normal().string()},
                       {"device", static_cast<std::uint64_t>(info.st_dev)},
                       {"inode", static_cast<std::uint64_t>(info.st_ino)}};
  return std::string(magic) + encodeJson(record, JsonStyle::compact);
}

std::expected<ResolvedBookmark, std::string> Bookmark::resolve(const std::string& blob) {
  if (!blob.starts_with(magic)) return std::unexpected(std::string("The data is not a bookmark."));
  std::string path;
  std::uint64_t device = 0, inode = 0;
  try {
    const Json record = parseJson(std::string_view(blob).substr(magic.size()), "bookmark");
    if (requireMember<int>(record, "version") != currentVersion)
      return std::unexpected(std::string("The bookmark was made by a newer version."));
    path = requireMember<std::string>(record, "path");
    device = requireMember<std::uint64_t>(record, "device");
    inode = requireMember<std::uint64_t>(record, "inode");
  } catch (const JsonError& error) {
    return std::unexpected(std::string("The bookmark is damaged: ") + error.what());
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("The bookmarked item is gone: " + path);
  return ResolvedBookmark{path, info.st_dev != device || info.st_ino != inode};
}

}  // namespace ot
