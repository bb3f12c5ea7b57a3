/*
 * Carries one picture's pixels between two processes in an anonymous memory file. make() sizes and
 * seals the file, the other side writes through its descriptor, and take() copies the bytes into
 * an ordinary image and closes this end. The descriptor has one owning region at a time, and -1
 * marks a region that holds none.
 */
#include "app/media/readers/pixel_region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ot {

namespace protocol = picture_reader;

namespace {

std::uint64_t bytesOf(const protocol::PixelsWritten& size) {
  // Widened before multiplying, so the product is not held to the range of int: 4000 by 3000 gives
  // 48,000,000 bytes.
  return static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
}

}  // namespace

std::expected<PixelRegion, std::string> PixelRegion::make(const protocol::PixelsWritten& size) {
  if (size.width <= 0 || size.height <= 0) return std::unexpected(std::string("no pixels"));
  const int fd = ::memfd_create("orvale-tamrik-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The region owns the descriptor from here on, so the error return below closes it through the
  // destructor.
  PixelRegion region(fd, size);
  // Its pages are made as the reader writes them: the size costs nothing until then.
  if (::ftruncate(fd, static_cast<off_t>(bytesOf(size))) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return region;
}

PixelRegion::PixelRegion(PixelRegion&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

PixelRegion& PixelRegion::operator=(PixelRegion&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

PixelRegion::~PixelRegion() {
  if (fd_ >= 0) ::close(fd_);
}

// Succeeds once: fd_ is -1 afterwards, so a second call fails at its first read. After a failure
// the descriptor stays open until the region is destroyed or assigned to.
std::expected<RasterImage, std::string> PixelRegion::take() {
  const auto bytes = bytesOf(size_);
  RasterImage image{.width = size_.width, .height = size_.height};
  image.rgba.resize(bytes);
  std::size_t done = 0;
  while (done < bytes) {
    const auto got = ::pread(fd_, image.rgba.data() + done, bytes - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(std::string("its pixels were not handed over whole"));
    done += static_cast<std::size_t>(got);
  }
  // A reader that kept its end would otherwise keep these pages for as long as it runs.
  (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  ::close(std::exchange(fd_, -1));
  return image;
}

}  // namespace ot
