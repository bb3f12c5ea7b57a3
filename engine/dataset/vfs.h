#pragma once
// One dataset source (a folder, a zip archive or a single PLY file) as a read-only name space of
// files, looked up by a case-insensitive key.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dataset/zip.h"
#include "engine/splat-files/io.h"

namespace vrenna::dataset {

using splat_files::ByteReader;
using splat_files::ByteReaderPtr;
using splat_files::IoError;
using splat_files::IoErrorKind;
using splat_files::IoResult;

struct VfsError {
  enum class Kind { IoError, ReceivedHTML, UnknownDataType };
  Kind kind = Kind::IoError;
  IoError io;        // IoError
  std::string page;  // ReceivedHTML
  std::string message() const;
};

// Lexical normalisation: repeated separators, "." and resolvable ".." removed.
std::string lexically_normalized(std::string_view path);
// Lower case (full Unicode mapping), '\' to '/', leading '/'.
std::string normalized_key_str(std::string_view text);
std::string normalized_key(const std::filesystem::path& path);

// Compares paths component by component, each component byte-wise.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

class VrennaVfs {
 public:
  struct Entry {
    std::string key;
    std::filesystem::path path;
  };

  static std::expected<std::shared_ptr<VrennaVfs>, VfsError> from_reader(ByteReaderPtr reader,
                                                                         std::optional<std::string> name,
                                                                         const ZipLimits& limits = default_zip_limits());
  static std::expected<std::shared_ptr<VrennaVfs>, VfsError> from_path(const std::filesystem::path& path);

  std::size_t file_count() const { return entries_.size(); }
  std::vector<std::filesystem::path> file_paths() const;
  // (key, stored path) pairs in lookup order: sorted by stored path, so every "first match" a
  // reader takes is the same on every machine.
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::filesystem::path> files_with_extension(std::string_view extension) const;
  std::optional<std::filesystem::path> base_path() const;

  // A new reader positioned at the start of the file; a single-stream mount opens once.
  IoResult<ByteReaderPtr> open_reader(const std::filesystem::path& path) const;

  VrennaVfs() = default;

 private:
  enum class Kind { Directory, Archive, SingleStream };
  void build_lookup(const std::vector<std::filesystem::path>& paths);
  std::optional<std::filesystem::path> lookup(const std::filesystem::path& path) const;

  Kind kind_ = Kind::Directory;
  std::filesystem::path root_;
  std::unordered_map<std::string, splat_files::SharedBytes> contents_;
  mutable std::mutex stream_mutex_;
  mutable ByteReaderPtr stream_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The dataset path of a training call.
struct DataSource {
  std::string path;
  std::string to_string() const;  // Path("...")
  std::expected<std::shared_ptr<const VrennaVfs>, VfsError> mount() const;
};

}  // namespace vrenna::dataset
