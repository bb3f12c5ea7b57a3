/*
 * Gathers appended bytes in a buffer, writes them through the descriptor when the next ones do not
 * fit, and can patch earlier bytes. Offsets count from the first appended byte, and written_ marks
 * where the file part ends and the buffered part begins. The descriptor is not closed here, and
 * finish must run last, or the buffered tail never reaches the file.
 */
#include "app/reconstruction/sparse-model/streamed_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "app/common/atomic_file.h"

namespace ot {

StreamedFileWriter::StreamedFileWriter(int fd, std::size_t bufferBytes)
    : fd_(fd),
      start_(std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0)),
      capacity_(std::max<std::size_t>(bufferBytes, 1)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

void StreamedFileWriter::startWriteback(std::uint64_t offset, std::uint64_t size) const {
  // Only a request to begin: a file system without it just writes everything at the final flush.
  (void)::sync_file_range(fd_, start_ + static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void StreamedFileWriter::writeBuffer() {
  if (used_ == 0) return;
  writeAll(fd_, {buffer_.get(), used_});
  startWriteback(written_, used_);
  written_ += used_;
  used_ = 0;
}

// append empties the buffer first, which keeps the bytes in order.
void StreamedFileWriter::writeDirectly(const void* data, std::size_t size) {
  writeAll(fd_, {static_cast<const char*>(data), size});
  startWriteback(written_, size);
  written_ += size;
}

void StreamedFileWriter::finish() { writeBuffer(); }

void StreamedFileWriter::overwrite(std::uint64_t offset, std::string_view bytes) {
  // Subtracting avoids the overflow that offset + bytes.size() could have.
  if (offset > size() || bytes.size() > size() - offset) throw std::out_of_range("overwrite past the end of the file");
  // pwrite leaves the file offset alone, so later appends go on at the end. With written_ at 100,
  // ten bytes at 95 put five in the file and five at the buffer's start.
  while (!bytes.empty() && offset < written_) {
    const auto inFile = std::min<std::uint64_t>(bytes.size(), written_ - offset);
    const auto put = ::pwrite(fd_, bytes.data(), inFile, start_ + static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::system_error(put < 0 ? errno : EIO, std::generic_category(), "write failed");
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  if (!bytes.empty()) std::memcpy(buffer_.get() + (offset - written_), bytes.data(), bytes.size());
}

}  // namespace ot
