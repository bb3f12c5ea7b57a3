/*
 * Moves bytes from memory, files or a replayed prefix to callers through one read() contract, and
 * checks and prints text taken from outside. A read may return fewer bytes than asked for, so
 * read_exact, read_to_end and LineReader loop until they have enough or get 0, the end of the
 * data. Failures travel back as IoError values in the result, with system errors translated from
 * errno. The UTF-8 helpers share one validator, which reports where the first bad sequence starts
 * and how long it is.
 */
#include "engine/splat-files/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace vrenna::splat_files {

namespace {

// A missing file gets its own kind so callers can tell it from other failures; the rest keep the
// system's number in the message.
IoError errno_error(int err) {
  if (err == ENOENT) return IoError::not_found(std::strerror(err));
  return IoError::other(fmt::format("{} (os error {})", std::strerror(err), err));
}

// Bytes before valid_up_to are valid. On failure error_len is the number of bytes to skip, 1 to 3,
// before checking can resume.
struct Utf8Check {
  std::size_t valid_up_to;
  std::optional<int> error_len;  // absent: the input ends inside a sequence
  bool ok;
};

// Stops at the first bad sequence. E2 82 41 yields index 0 and length 2, so checking resumes at
// 41; E2 82 at the end of the input yields no length, as more bytes could complete it.
Utf8Check check_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms, F5 and up would exceed U+10FFFF, and 80 to BF
    // cannot start a character; these get width 0.
    int width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (width == 0) return {i, 1, false};
    if (i + 1 >= n) return {i, std::nullopt, false};
    unsigned char c1 = b[i + 1];
    bool second_ok;
    if (width == 2) {
      second_ok = cont(c1);
    } else if (width == 3) {
      // The tighter ranges reject overlong forms after E0 and the surrogates U+D800 to U+DFFF
      // after ED.
      second_ok = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : cont(c1);
    } else {
      second_ok = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : cont(c1);
    }
    if (!second_ok) return {i, 1, false};
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return {i, std::nullopt, false};
      if (!cont(b[i + k])) return {i, k, false};
    }
    i += width;
  }
  return {n, 0, true};
}

}  // namespace

IoResult<std::size_t> MemoryReader::read(std::span<std::uint8_t> out) {
  // pos_ grows by no more than what is left, so it cannot pass the size and the subtraction cannot
  // wrap.
  const std::size_t n = std::min(out.size(), data_->size() - pos_);
  if (n == 0) return 0;  // an empty buffer may have no storage at all
  std::memcpy(out.data(), data_->data() + pos_, n);
  pos_ += n;
  return n;
}

IoResult<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path,
                                                       std::size_t buffer_capacity) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_fail(errno_error(errno));
  return std::unique_ptr<FileReader>(new FileReader(fd, buffer_capacity));
}

FileReader::~FileReader() { ::close(fd_); }

IoResult<std::size_t> FileReader::raw_read(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, dst, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    // A signal can interrupt the call before any byte is read; that is no failure, so the read is
    // repeated.
    if (errno == EINTR) continue;
    return io_fail(errno_error(errno));
  }
}

IoResult<std::size_t> FileReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  // Only a drained buffer may be refilled or bypassed, otherwise the bytes still in it would be
  // lost or come out of order.
  if (begin_ == end_) {
    // Large requests bypass the buffer: copying through it would only cost time.
    if (out.size() >= capacity_) return raw_read(out.data(), out.size());
    if (buffer_.size() < capacity_) buffer_.resize(capacity_);
    auto r = raw_read(buffer_.data(), buffer_.size());
    if (!r) return r;
    begin_ = 0;
    end_ = *r;
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

IoResult<std::size_t> PrefixReader::read(std::span<std::uint8_t> out) {
  // One call never joins prefix and rest: the last prefix bytes come back as a short read, and the
  // next call goes to the other reader.
  if (pos_ < prefix_.size()) {
    const std::size_t n = std::min(out.size(), prefix_.size() - pos_);
    std::memcpy(out.data(), prefix_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  return rest_->read(out);
}

IoResult<std::vector<std::uint8_t>> read_to_end(ByteReader& reader, std::size_t limit) {
  std::vector<std::uint8_t> out;
  std::size_t len = 0;
  for (;;) {
    // Keeps at least 64 KiB free, so the span is never empty and 0 can only mean the end. The
    // buffer starts at 256 KiB and usually doubles: with 200,000 bytes read, 62,144 are free and
    // it grows to 512 KiB.
    if (out.size() - len < 64 * 1024) out.resize(std::max<std::size_t>(out.size() * 2, len + 256 * 1024));
    auto r = reader.read(std::span(out.data() + len, out.size() - len));
    if (!r) return io_fail(r.error());
    if (*r == 0) break;
    len += *r;
    if (len > limit) return io_fail(IoError::invalid_data(fmt::format("file is larger than {} bytes", limit)));
  }
  out.resize(len);
  return out;
}

IoResult<void> read_exact(ByteReader& reader, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto r = reader.read(out.subspan(got));
    if (!r) return io_fail(r.error());
    if (*r == 0) return io_fail(IoError::unexpected_eof());
    got += *r;
  }
  return {};
}

// Appends without clearing, so the caller empties `line` between calls. The input "ab\ncd" gives
// 3, then 2, then 0. Bytes past the line stay buffered here, so the underlying reader is already
// further ahead.
IoResult<std::size_t> LineReader::read_line(std::string& line) {
  std::size_t taken = 0;
  for (;;) {
    if (begin_ == end_) {
      auto r = reader_.read(buffer_);
      if (!r) return io_fail(r.error());
      begin_ = 0;
      end_ = *r;
      if (end_ == 0) return taken;
    }
    const auto* start = buffer_.data() + begin_;
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t n = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - begin_;
    line.append(reinterpret_cast<const char*>(start), n);
    begin_ += n;
    taken += n;
    if (nl) return taken;
  }
}

std::string utf8_error(std::string_view bytes) {
  auto c = check_utf8(bytes);
  if (c.ok) return {};
  if (!c.error_len) return fmt::format("incomplete utf-8 byte sequence from index {}", c.valid_up_to);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *c.error_len, c.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto c = check_utf8(bytes);
    out.append(bytes.substr(0, c.valid_up_to));
    if (c.ok) break;
    out.append("\xEF\xBF\xBD");
    // An unfinished tail is replaced as a whole by one mark. The skip is at least one byte, so the
    // loop always ends.
    const std::size_t skip = c.error_len ? static_cast<std::size_t>(*c.error_len) : bytes.size() - c.valid_up_to;
    bytes.remove_prefix(c.valid_up_to + skip);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes from 0x80 up out of the control range, so UTF-8 text
  // passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace vrenna::splat_files
