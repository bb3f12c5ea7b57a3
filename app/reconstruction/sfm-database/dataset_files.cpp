/*
 * Tells where a dataset's items really lie, finds links on the way to them, and opens and copies
 * regular files. The questions about links are answered by path, and the tree may change
 * afterwards, so openDatasetFile walks down from the root by folder descriptors and follows no
 * link below it. copyDatasetItem joins the steps: placeInside resolves the item to a path without
 * links, openDatasetFile opens that path, and copyDatasetFile reads from the descriptor, not from
 * the name. Failures to resolve or open are returned, while failures during the copying are
 * thrown.
 */
#include "app/reconstruction/sfm-database/dataset_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/common/file_error.h"

#include "app/reconstruction/sfm-database/training_dataset.h"

namespace ot::COLMAPDatasetTransfer {

namespace fs = std::filesystem;

// Closes the descriptor held so far and leaves -1, meaning none, in the source, so each descriptor
// has one owner. Without the self test, an object moved onto itself would keep the number of a
// closed descriptor.
DatasetFile& DatasetFile::operator=(DatasetFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

DatasetFile::~DatasetFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Both sides are resolved through their links before they are compared. Both must exist: a
// dangling link gives no place, just as one that leads outside does.
std::optional<fs::path> placeInside(const fs::path& item, const fs::path& root) {
  std::error_code error;
  const auto resolved = fs::canonical(item, error);
  if (error) return std::nullopt;
  const auto base = fs::canonical(root, error);
  if (error) return std::nullopt;
  const auto below = relativePathUnderRoot(base, resolved);
  if (!below) return std::nullopt;
  return fs::path(*below);
}

namespace {

// The items from `root` to `item`, each a path: root/a, root/a/b, ...
std::vector<fs::path> itemsOnTheWay(const fs::path& root, const fs::path& item) {
  std::vector<fs::path> items;
  auto at = root;
  // Works on the spelling alone, without touching the disk; an item equal to the root gives "."
  // and so an empty list.
  for (const auto& part : item.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    items.push_back(at);
  }
  return items;
}

bool isLink(const fs::path& item) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(item, error));
}

std::string openFailure(int error, bool folder) {
  // O_NOFOLLOW reports a link as ELOOP, and O_DIRECTORY reports anything that is not a folder as
  // ENOTDIR.
  if (error == ELOOP || error == ENOTDIR)
    return folder ? "a folder on its way changed into a link, or into a file, after the import listed it"
                  : "it changed into a link after the import listed it";
  if (error == ENOENT) return "it was removed after the import listed it";
  return std::string("it cannot be opened: ") + std::strerror(error);
}

}  // namespace

std::optional<fs::path> linkOutsideOnTheWay(const fs::path& root, const fs::path& item) {
  for (const auto& at : itemsOnTheWay(root, item)) {
    std::error_code error;
    // Nothing can lie below a missing item, so the search ends there.
    if (!fs::exists(fs::symlink_status(at, error))) return std::nullopt;
    if (isLink(at) && !placeInside(at, root)) return at;
  }
  return std::nullopt;
}

std::optional<fs::path> folderLinkOnTheWay(const fs::path& root, const fs::path& item) {
  auto items = itemsOnTheWay(root, item);
  // The item itself is dropped: only the folders above it are asked about.
  if (!items.empty()) items.pop_back();
  for (const auto& at : items)
    if (isLink(at)) return at;
  return std::nullopt;
}

// For "images/cam1/a.jpg" the root, "images" and "cam1" are opened as folders, each relative to
// the one before, and then "a.jpg" in the last.
std::expected<DatasetFile, std::string> openDatasetFile(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    // Normalizing has already folded inner steps, so "a/../b" passes as "b" while "../b" is
    // refused.
    if (part == ".." || part.has_root_path()) return std::unexpected("it leads out of the dataset's folder");
    parts.push_back(part.string());
  }
  if (parts.empty()) return std::unexpected("it is not a file");
  std::error_code error;
  // The root itself may be reached through links; they are resolved here, before the steps that
  // refuse them.
  const auto base = fs::canonical(root, error);
  if (error) return std::unexpected("the dataset's folder cannot be opened: " + error.message());
  DatasetFile folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.descriptor() < 0) return std::unexpected(openFailure(errno, true));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    DatasetFile next(::openat(folder.descriptor(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.descriptor() < 0) return std::unexpected(openFailure(errno, true));
    // Closes the parent folder, so at most two folders are open at a time.
    folder = std::move(next);
  }
  // Non-blocking: a pipe put in the file's place must not hold the import.
  DatasetFile file(
      ::openat(folder.descriptor(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.descriptor() < 0) return std::unexpected(openFailure(errno, false));
  struct stat info {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read.
  if (::fstat(file.descriptor(), &info) != 0) return std::unexpected(openFailure(errno, false));
  if (!S_ISREG(info.st_mode)) return std::unexpected("it is not a regular file");
  return file;
}

void copyDatasetFile(const DatasetFile& file, const fs::path& target) {
  // O_EXCL makes an existing target an error, so nothing is overwritten.
  DatasetFile out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.descriptor() < 0) throw FileError(errno, FileAction::save, target, "Could not write " + target.string());
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t offset = 0;;) {
    // Reads at its own offset and leaves the descriptor's position alone, so the same file can be
    // copied again from its start.
    const auto got = ::pread(file.descriptor(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(errno, FileAction::open, target, "Could not read the copy of " + target.string());
    if (got == 0) break;
    offset += got;
    // A write may take only part: if 600,000 of 1,048,576 bytes go out, the next turn sends the
    // other 448,576.
    for (ssize_t written = 0; written < got;) {
      const auto put = ::write(out.descriptor(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw FileError(errno, FileAction::save, target, "Could not write " + target.string());
      written += put;
    }
  }
}

// An empty result means that the item was copied; a text is the reason why it was not.
std::optional<std::string> copyDatasetItem(const fs::path& root, const fs::path& item, const fs::path& target) {
  const auto place = placeInside(item, root);
  if (!place) return kLinkOutsideReason;
  // The resolved place is opened, not the item as given, because a link inside the dataset is
  // allowed but openDatasetFile would refuse it.
  auto file = openDatasetFile(root, *place);
  if (!file) return file.error();
  fs::create_directories(target.parent_path());
  copyDatasetFile(*file, target);
  return std::nullopt;
}

}  // namespace ot::COLMAPDatasetTransfer
