#pragma once
// Reads the elements Matroska (and WebM) files are made of, at positions in the file: an element's
// ID and size, and the numbers inside it. Reading goes through a small window of the file's bytes,
// moved only when a read falls outside it, so that a walk over element headers that passes over
// their bodies reads the headers, not the bodies.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ot {

// An element's header as it is written: where its contents begin and the size it declares.
struct EbmlElement {
  std::int64_t id = 0;        // with its marker bits kept (see matroska_element_ids.h)
  std::int64_t contents = 0;  // where its contents begin, in the file
  std::int64_t size = -1;     // as declared; -1: of unknown size (a live recording's)
};

class EbmlFile {
 public:
  explicit EbmlFile(const std::filesystem::path& path);
  ~EbmlFile();
  EbmlFile(const EbmlFile&) = delete;
  EbmlFile& operator=(const EbmlFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  std::int64_t size() const { return size_; }

  // The element whose ID begins at `at`; nothing where the bytes there are none (an ID longer
  // than four bytes or a number that cannot be read, or the file's end).
  std::optional<EbmlElement> elementAt(std::int64_t at);
  // The unsigned number of `bytes` bytes (big-endian, at most eight) at `at`.
  std::optional<std::uint64_t> unsignedAt(std::int64_t at, std::int64_t bytes);
  // An EBML variable-length number at `at` (an element's ID with its marker bit kept, or a size
  // with it taken off: all ones is an unknown size, given as -1); `at` moves past it.
  std::optional<std::int64_t> numberAt(std::int64_t& at, bool isSize);
  // The bytes from `at` on, as many as `into` takes and the file holds: how many were read. A read
  // of its own, past the window.
  std::int64_t read(std::int64_t at, std::span<unsigned char> into) const;

 private:
  // The byte at `at`, through the window.
  std::optional<unsigned char> byteAt(std::int64_t at);

  int fd_ = -1;
  std::int64_t size_ = 0;
  std::vector<unsigned char> window_;
  std::int64_t windowAt_ = 0;
};

}  // namespace ot
