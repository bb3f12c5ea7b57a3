#pragma once
// The private folders (mode 0700, locked while they live) that picture readers hand their pixels
// over in: one on a memory file system where there is one, and one on disk for when a handover
// does not fit there, made when the first reader starts (a reader may write in no folder it was
// not given as it started). Both are held open, so a pixel file is opened and removed in the
// folder that was made whatever its path leads to by then; a pixel file is taken only when it is
// a regular file of one of them with one name and the size stated. The folders of a run that was
// killed are removed when the next ones are made.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/locked_folder.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

class ReaderPixelFolders {
 public:
  // In `parent` when one is given (a test's folder), else on the memory file system. Throws
  // PictureReaderUnavailable when no folder can be made or opened.
  explicit ReaderPixelFolders(const std::optional<std::filesystem::path>& parent);
  ~ReaderPixelFolders();
  ReaderPixelFolders(const ReaderPixelFolders&) = delete;
  ReaderPixelFolders& operator=(const ReaderPixelFolders&) = delete;

  const std::filesystem::path& memoryFolder() const { return memory_->path(); }
  // Made the first time it is asked for; none once they were removed as the process ends (a
  // thread still reading then has its request fail as any hand-over that finds no room does,
  // rather than meet an exception its caller never expected while the process exits).
  std::optional<std::filesystem::path> diskFolder();
  // Removes both folders with what is in them, as the process ends: nothing is handed over
  // through them after.
  void remove();
  // Removes what is in the place of the file `name`, in both folders.
  void clear(const std::string& name);
  // The pixels of a picture of width x height in `file`, which must be in one of the folders.
  std::expected<RasterImage, std::string> take(const std::filesystem::path& file, int width, int height) const;

 private:
  std::unique_ptr<LockedFolder> memory_;  // on a memory file system where there is one
  std::unique_ptr<LockedFolder> disk_;    // made when a handover does not fit there
  int memoryFd_ = -1;
  int diskFd_ = -1;
  bool removed_ = false;
  mutable std::mutex mutex_;  // over disk_, diskFd_ and removed_
};

}  // namespace ot
