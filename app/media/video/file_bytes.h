#pragma once
// A file read by its own structure's readers (a transport stream's sync, an ASF file's packets, a
// program stream's packs): stretches of its bytes by position, as many as it holds, never more.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ot {

class FileBytes {
 public:
  explicit FileBytes(const std::filesystem::path& path);
  // 0 when the file cannot be read.
  std::int64_t size() const { return size_; }

  // The bytes from `from` (as many of `count` as the file holds; none before its start).
  std::vector<unsigned char> read(std::int64_t from, std::int64_t count);

 private:
  std::ifstream file_;
  std::int64_t size_ = 0;
};

}  // namespace ot
