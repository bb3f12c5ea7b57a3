#pragma once
// Byte readers and the input/output error shared by the splat-file and dataset readers.
// Every reader of outside data reports failures as an IoError with a kind and an English message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vrenna::splat_files {

enum class IoErrorKind { InvalidData, UnexpectedEof, NotFound, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  static IoError invalid_data(std::string m) { return {IoErrorKind::InvalidData, std::move(m)}; }
  static IoError unexpected_eof(std::string m = "unexpected end of file") {
    return {IoErrorKind::UnexpectedEof, std::move(m)};
  }
  static IoError not_found(std::string m) { return {IoErrorKind::NotFound, std::move(m)}; }
  static IoError other(std::string m) { return {IoErrorKind::Other, std::move(m)}; }
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError e) { return std::unexpected(std::move(e)); }

// A source of bytes read front to back. read() returns 0 only at the end of the data.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};
using ByteReaderPtr = std::unique_ptr<ByteReader>;

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Reads a shared immutable buffer without copying it; any number may share one buffer.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(SharedBytes data) : data_(std::move(data)) {}
  explicit MemoryReader(std::vector<std::uint8_t> data)
      : data_(std::make_shared<const std::vector<std::uint8_t>>(std::move(data))) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  SharedBytes data_;
  std::size_t pos_ = 0;
};

// A file opened read-only through a read buffer of the given capacity.
class FileReader final : public ByteReader {
 public:
  static IoResult<std::unique_ptr<FileReader>> open(const std::filesystem::path& path,
                                                    std::size_t buffer_capacity);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  FileReader(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {}
  IoResult<std::size_t> raw_read(std::uint8_t* dst, std::size_t n);
  int fd_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Replays bytes already taken from a reader in front of the rest of it.
class PrefixReader final : public ByteReader {
 public:
  PrefixReader(std::vector<std::uint8_t> prefix, ByteReaderPtr rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  std::vector<std::uint8_t> prefix_;
  std::size_t pos_ = 0;
  ByteReaderPtr rest_;
};

// Reads to the end. More than `limit` bytes is an invalid-data error, so outside input can never
// make us hold more than the caller allows.
IoResult<std::vector<std::uint8_t>> read_to_end(ByteReader& reader,
                                                std::size_t limit = SIZE_MAX);

// Fills `out` completely or fails with "unexpected end of file".
IoResult<void> read_exact(ByteReader& reader, std::span<std::uint8_t> out);

// Buffered line access over a reader (for the text formats).
class LineReader {
 public:
  explicit LineReader(ByteReader& reader, std::size_t capacity = 64 * 1024)
      : reader_(reader), buffer_(capacity) {}
  // Appends the next line including its line feed (when there is one) to `line`.
  // Returns the number of bytes taken; 0 means end of input.
  IoResult<std::size_t> read_line(std::string& line);

 private:
  ByteReader& reader_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Describes why bytes are not valid UTF-8, in the words callers show ("invalid utf-8 sequence of
// 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5"); empty when valid.
std::string utf8_error(std::string_view bytes);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Debug form of a text: double quotes, with backslashes, quotes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace vrenna::splat_files
