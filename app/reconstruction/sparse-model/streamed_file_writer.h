#pragma once
// Writes a long file through one buffer and asks the disk to start on each full buffer at once,
// so the flush that ends the write waits for the last stretch of the file rather than for all of
// it. Durability is still the final flush's: starting the disk early promises nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

namespace ot {

class StreamedFileWriter {
 public:
  // `fd` is a regular file open for writing; bytes go on from its current offset.
  explicit StreamedFileWriter(int fd, std::size_t bufferBytes = std::size_t{8} << 20);

  void append(const void* data, std::size_t size) {
    if (size > capacity_ - used_) {
      writeBuffer();
      if (size > capacity_) return writeDirectly(data, size);
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  template <typename T>
  void appendValue(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    append(&value, sizeof(T));
  }

  // Bytes appended so far.
  std::uint64_t size() const noexcept { return written_ + used_; }
  // Replaces bytes appended earlier, whether they are still buffered or written already
  // (std::out_of_range past the end).
  void overwrite(std::uint64_t offset, std::string_view bytes);
  // Writes what is buffered. Everything throws std::system_error when the file refuses bytes.
  void finish();

 private:
  void writeBuffer();
  void writeDirectly(const void* data, std::size_t size);
  void startWriteback(std::uint64_t offset, std::uint64_t size) const;

  int fd_;
  std::int64_t start_;  // the file offset of the first appended byte
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace ot
