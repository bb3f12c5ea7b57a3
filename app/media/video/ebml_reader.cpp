/*
 * Reads EBML elements through a small window of the file, so that parsing a header byte by byte
 * costs few system calls. elementAt() reads an id and a size with numberAt(), which takes its
 * bytes from byteAt(), which refills the window through read() when a byte lies outside it.
 */
#include "app/media/video/ebml_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ot {

namespace {

// What one read of the window takes: a cluster's header, its timestamp and its first blocks'
// headers, which a cluster of a small video's second (a few kilobytes) leaves far behind.
constexpr std::int64_t kWindowBytes = 512;

}  // namespace

EbmlFile::EbmlFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat status {};
  if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    size_ = status.st_size;
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

EbmlFile::~EbmlFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives fewer bytes than asked at the file's end or on an error, and 0 without an open file.
std::int64_t EbmlFile::read(std::int64_t at, std::span<unsigned char> into) const {
  if (fd_ < 0 || at < 0) return 0;
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(into.size())) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - static_cast<std::size_t>(done), at + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

std::optional<unsigned char> EbmlFile::byteAt(std::int64_t at) {
  if (at < 0 || at >= size_) return std::nullopt;
  if (at < windowAt_ || at >= windowAt_ + static_cast<std::int64_t>(window_.size())) {
    window_.resize(static_cast<std::size_t>(kWindowBytes));
    // Cut to what was read, so the range test above never counts bytes the file did not give.
    window_.resize(static_cast<std::size_t>(read(at, window_)));
    windowAt_ = at;
    if (window_.empty()) return std::nullopt;
  }
  return window_[static_cast<std::size_t>(at - windowAt_)];
}

std::optional<std::int64_t> EbmlFile::numberAt(std::int64_t& at, bool isSize) {
  const auto first = byteAt(at);
  if (!first || *first == 0) return std::nullopt;
  // The leading zero bits give the length, at most 8 as a zero byte was refused. 0x40 0x02 takes
  // two bytes: as a size the marker bit is masked off, giving 2; as an id it stays, giving 0x4002.
  int length = 1;
  while ((*first & (0x80 >> (length - 1))) == 0) ++length;
  std::int64_t value = isSize ? *first & (0xFF >> length) : *first;
  bool allOnes = value == (0xFF >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = byteAt(at + i);
    if (!next) return std::nullopt;
    allOnes = allOnes && *next == 0xFF;
    value = value << 8 | *next;
  }
  at += length;
  // A size whose value bits are all ones, such as 0xFF, means unknown and becomes -1.
  return isSize && allOnes ? -1 : value;
}

std::optional<EbmlElement> EbmlFile::elementAt(std::int64_t at) {
  const auto id = numberAt(at, false);
  // numberAt() moved `at` past the id, so the size is read next and `at` then stands at the
  // contents.
  if (!id || *id > 0xFFFFFFFF) return std::nullopt;
  const auto size = numberAt(at, true);
  if (!size) return std::nullopt;
  return EbmlElement{*id, at, *size};
}

std::optional<std::uint64_t> EbmlFile::unsignedAt(std::int64_t at, std::int64_t bytes) {
  // No bytes give 0; more than eight would not fit the result.
  if (bytes < 0 || bytes > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::int64_t i = 0; i < bytes; ++i) {
    const auto next = byteAt(at + i);
    if (!next) return std::nullopt;
    value = value << 8 | *next;
  }
  return value;
}

}  // namespace ot
