#pragma once
// Reads little-endian fields of a container's own structure out of bytes already read, never past
// their end: a field that would run past it makes the cursor fail, and every later read with it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ot {

class LittleEndianCursor {
 public:
  explicit LittleEndianCursor(std::span<const unsigned char> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {
    if (at_ > bytes_.size()) failed_ = true;
  }

  // The next `size` bytes (0 to 8) as a number; 0 once the cursor failed.
  std::uint64_t take(int size) {
    if (failed_ || size < 0 || size > 8 || bytes_.size() - at_ < static_cast<std::size_t>(size)) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes_[at_ + static_cast<std::size_t>(i)];
    at_ += static_cast<std::size_t>(size);
    return value;
  }
  void skip(std::uint64_t count) {
    if (failed_ || count > bytes_.size() - at_) {
      failed_ = true;
      return;
    }
    at_ += static_cast<std::size_t>(count);
  }
  // The next 16 bytes are `guid`, as the file stores it.
  bool nextIs(std::span<const unsigned char, 16> guid) const {
    if (failed_ || bytes_.size() - at_ < guid.size()) return false;
    for (std::size_t i = 0; i < guid.size(); ++i)
      if (bytes_[at_ + i] != guid[i]) return false;
    return true;
  }

  bool failed() const { return failed_; }
  std::size_t at() const { return at_; }
  std::size_t left() const { return failed_ ? 0 : bytes_.size() - at_; }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace ot
