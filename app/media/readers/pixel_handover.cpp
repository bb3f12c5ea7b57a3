#include "app/media/readers/pixel_handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/pictures/picture_decoders.h"

namespace ot {

namespace protocol = picture_reader;

namespace {

// A file a handover made: its folder's descriptor and its name there.
struct WrittenFile {
  int folder = -1;
  std::string name;
  bool operator==(const WrittenFile&) const = default;
};

// The folders pixels may be handed over in, and the files the handovers of this process made (a
// reader's one in memory, and the one on disk where that was full), held while one is made or
// removed.
struct WrittenFiles {
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, int>> folders;
  std::vector<WrittenFile> files;
};

// Never destroyed: it is used as the process ends.
WrittenFiles& writtenFiles() {
  static auto* files = new WrittenFiles;
  return *files;
}

// Where the descriptors of the pixel folders go: above those a reader has as it starts, so they
// follow each other.
constexpr int kFirstFolderDescriptor = 64;

}  // namespace

std::expected<std::vector<int>, std::string> PixelHandover::useFolders(const std::vector<std::filesystem::path>& folders) {
  auto& written = writtenFiles();
  std::lock_guard lock(written.mutex);
  std::vector<int> descriptors;
  for (const auto& folder : folders) {
    const auto given = std::find_if(written.folders.begin(), written.folders.end(),
                                    [&](const auto& known) { return known.first == folder; });
    if (given != written.folders.end()) {
      descriptors.push_back(given->second);
      continue;
    }
    const int opened = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return std::unexpected("its pixel folder " + folder.string() + " cannot be opened: " + std::strerror(errno));
    const int wanted = kFirstFolderDescriptor + static_cast<int>(written.folders.size());
    const int fd = ::fcntl(opened, F_DUPFD_CLOEXEC, wanted);
    ::close(opened);
    if (fd != wanted) {
      if (fd >= 0) ::close(fd);
      return std::unexpected("its pixel folder " + folder.string() + " has no descriptor next to the one before");
    }
    written.folders.emplace_back(folder, fd);
    descriptors.push_back(fd);
  }
  return descriptors;
}

void PixelHandover::removeWrittenFilesAndExit(int status) {
  auto& written = writtenFiles();
  // Held to the end: no handover makes its file again once it was removed.
  written.mutex.lock();
  for (const auto& file : written.files) ::unlinkat(file.folder, file.name.c_str(), 0);
  ::_exit(status);
}

PixelHandover::~PixelHandover() { close(); }

void PixelHandover::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  size_ = 0;
}

bool PixelHandover::write(const RasterImage& image, const std::filesystem::path& file) {
  if (fd_ >= 0) {
    // Another file (the retry through disk), or this one removed by the application: its pages
    // would be written where nobody reads them.
    struct stat info {};
    if (file != path_ || ::fstat(fd_, &info) != 0 || info.st_nlink == 0) close();
  }
  if (fd_ < 0) {
    auto& written = writtenFiles();
    std::lock_guard lock(written.mutex);
    const auto folder = std::find_if(written.folders.begin(), written.folders.end(),
                                     [&](const auto& given) { return given.first == file.parent_path(); });
    if (folder == written.folders.end()) {
      errno = EACCES;  // no folder it was given
      return false;
    }
    const WrittenFile made{folder->second, file.filename().string()};
    fd_ = ::openat(made.folder, made.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    if (std::find(written.files.begin(), written.files.end(), made) == written.files.end()) written.files.push_back(made);
    path_ = file;
    size_ = static_cast<std::size_t>(-1);  // whatever it holds is cut to the picture's size
  }
  const std::size_t bytes = image.rgba.size();
  if (size_ != bytes) {
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return false;
    size_ = bytes;
  }
  std::size_t done = 0;
  while (done < bytes) {
    const auto got = ::pwrite(fd_, image.rgba.data() + done, bytes - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

protocol::Answer PixelHandover::handOver(const RasterImage& image, const std::filesystem::path& file) {
  if (!image.isConsistent()) return PictureReadFailure{kUnreadablePictureReason};
  if (write(image, file)) return protocol::PixelsWritten{image.width, image.height};
  // What did fit would hold the memory file system's room until the next request.
  const int error = errno;
  if (fd_ >= 0) (void)::ftruncate(fd_, 0);
  {
    auto& written = writtenFiles();
    std::lock_guard lock(written.mutex);
    for (const auto& [path, folder] : written.folders)
      if (path == file.parent_path()) ::unlinkat(folder, file.filename().c_str(), 0);
  }
  close();
  return PictureReadFailure{std::string(protocol::kHandoverFailure) + ": " + std::strerror(error)};
}

}  // namespace ot
