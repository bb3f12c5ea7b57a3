#pragma once
// Reading a dataset's files once. A dataset may lie on a share or a mount that its author
// controls, who can swap a file, or a folder above it, for a link after the import listed it. So
// the import opens each file it takes once, following no link anywhere below the dataset's
// folder, checks on that descriptor that it is a regular file, and reads everything it takes of
// the file (the copy that readers, checks and training then read) through that descriptor. Links
// inside the dataset are resolved at listing, to the place they lead to, which is then opened so.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace ot::COLMAPDatasetTransfer {

inline constexpr const char* kLinkOutsideReason = "it is a link to a place outside the dataset's folder";

// An open file of a dataset; closed with its owner.
class DatasetFile {
 public:
  explicit DatasetFile(int descriptor) : descriptor_(descriptor) {}
  DatasetFile(DatasetFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  DatasetFile& operator=(DatasetFile&& other) noexcept;
  DatasetFile(const DatasetFile&) = delete;
  DatasetFile& operator=(const DatasetFile&) = delete;
  ~DatasetFile();
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// Where `item` (a path below `root`, as listed) leads, as a path below `root` resolved: the
// place to open; none when it leads outside `root` or nowhere.
std::optional<std::filesystem::path> placeInside(const std::filesystem::path& item, const std::filesystem::path& root);

// The first link on the way from `root` to `item` (`item` itself included) that leads outside
// `root` or nowhere; none when there is none.
std::optional<std::filesystem::path> linkOutsideOnTheWay(const std::filesystem::path& root,
                                                         const std::filesystem::path& item);

// The first link on the way from `root` to `item`, `item` itself left out: a folder link.
std::optional<std::filesystem::path> folderLinkOnTheWay(const std::filesystem::path& root,
                                                        const std::filesystem::path& item);

// Opens `relative` below `root` for reading, following no link on the way (`root` itself is
// resolved first), and checks on the descriptor that it is a regular file; without blocking on
// anything else. Else why not, in the words of a "Left out NAME: ..." line.
std::expected<DatasetFile, std::string> openDatasetFile(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative);

// Writes what `file` holds from its start into the new file `target` (its folder must exist).
// Throws FileError for `target`: FileAction::open when `file` cannot be read, save when `target`
// cannot be written.
void copyDatasetFile(const DatasetFile& file, const std::filesystem::path& target);

// Opens the item `item` lists below `root` (a link inside resolved) once and copies it to
// `target`, creating its folder. Why it could not be, in the words of a "Left out NAME: ..." line.
std::optional<std::string> copyDatasetItem(const std::filesystem::path& root, const std::filesystem::path& item,
                                           const std::filesystem::path& target);

}  // namespace ot::COLMAPDatasetTransfer
