/*
 * The size taken at construction bounds each read: in a file of 100 bytes, read(90, 20) gives 10.
 */
#include "app/media/video/file_bytes.h"

#include <algorithm>

namespace ot {

FileBytes::FileBytes(const std::filesystem::path& path) : file_(path, std::ios::binary) {
  std::error_code error;
  size_ = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
  if (error || !file_) size_ = 0;
}

std::vector<unsigned char> FileBytes::read(std::int64_t from, std::int64_t count) {
  if (from < 0 || count <= 0 || from >= size_) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(count, size_ - from)));
  // An earlier short read leaves failbit set, which would make seekg fail.
  file_.clear();
  file_.seekg(from);
  file_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Fewer bytes arrive if the file shrank since construction.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
  return bytes;
}

}  // namespace ot
