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

// The files the handovers of this process made (a reader's one in memory, and the one on disk
// where that was full), held while one is made or removed.
struct WrittenFiles {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

// Never destroyed: it is used as the process ends.
WrittenFiles& writtenFiles() {
  static auto* files = new WrittenFiles;
  return *files;
}

}  // namespace

void PixelHandover::removeWrittenFilesAndExit(int status) {
  auto& files = writtenFiles();
  // Held to the end: no handover makes its file again once it was removed.
  files.mutex.lock();
  for (const auto& path : files.paths) ::unlink(path.c_str());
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
    auto& files = writtenFiles();
    std::lock_guard lock(files.mutex);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    if (std::find(files.paths.begin(), files.paths.end(), file) == files.paths.end()) files.paths.push_back(file);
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
  ::unlink(file.c_str());
  close();
  return PictureReadFailure{std::string(protocol::kHandoverFailure) + ": " + std::strerror(error)};
}

}  // namespace ot
