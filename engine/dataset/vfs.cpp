/*
 * Mounts a folder, a zip archive or a single ply stream as one set of files that can be found
 * without regard to case or slash direction. from_path walks a folder itself and passes a regular
 * file to from_reader, which picks the kind from the first bytes. Both end in build_lookup, which
 * filters the paths and fills a sorted entry list and an index from normalised key to list
 * position. open_reader sends a request through lookup to get the stored spelling, then reads from
 * disk, from the unpacked archive or from the one stream. A mount's index is filled before it is
 * returned, and just the single stream changes afterwards, under a mutex.
 */
#include "engine/dataset/vfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "engine/include/orvale_vrenna_names.h"
#include "engine/splat-files/ply_export.h"

namespace vrenna::dataset {

namespace fs = std::filesystem;
using splat_files::io_fail;

// The text for an I/O error is fixed; the cause stays in the io member for callers that want it.
std::string VfsError::message() const {
  switch (kind) {
    case Kind::IoError: return "I/O error while constructing VrennaVfs.";
    case Kind::ReceivedHTML: return fmt::format("Got a status page instead of content: \n\n {}", page);
    case Kind::UnknownDataType: return "Unknown data type. Only zip and ply files are supported";
  }
  return {};
}

// Works on the text alone and never touches the disk, so symbolic links are not followed. Repeated
// and trailing slashes vanish, and a relative path that cancels out, such as "a/..", becomes an
// empty string.
std::string lexically_normalized(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    // A ".." removes the component before it unless that is itself a kept "..". With nothing to
    // remove it is dropped from an absolute path and kept in a relative one: "/../x" gives "/x",
    // "../../x" stays as it is.
    if (c == "..") {
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(c);
      continue;
    }
    kept.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out;
}

namespace {

bool is_plain_name(std::string_view s) { return !s.empty() && s != "." && s != ".."; }

// The file name has an extension: a '.' that is not its first character.
bool has_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// Empty parts are kept: "scene/images/" gives "scene", "images" and "", so a folder entry shows up
// as an empty file name. Even an empty string gives one part, which is why callers may use back()
// without a check.
std::vector<std::string> components(const std::string& p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string normalized_key_str(std::string_view text) {
  std::string out = orvale_vrenna::lowerCasedKeepingBytes(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  // The leading slash gives relative and absolute spellings the same form of key.
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

// The path's bytes are kept as they are, so that two files whose names differ only in bytes that
// are not UTF-8 keep two keys, and a name read from a model finds the very file it names (the
// lower-casing leaves such bytes alone).
std::string normalized_key(const fs::path& path) { return normalized_key_str(lexically_normalized(path.string())); }

// Ranking the slash lowest keeps a folder's files together: "a/x" sorts before "a-b/x", although
// '-' is a smaller byte than '/'.
bool path_less(const fs::path& a, const fs::path& b) {
  // Component-wise byte comparison is byte comparison with the separator ranked lowest.
  const std::string& x = a.native();
  const std::string& y = b.native();
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could compare as negative and sort before
    // ASCII.
    const unsigned char cx = x[i] == '/' ? 0 : static_cast<unsigned char>(x[i]);
    const unsigned char cy = y[i] == '/' ? 0 : static_cast<unsigned char>(y[i]);
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

// Replaces the list and the index from raw paths. Paths whose file name is empty, is a dot name or
// has no extension are left out, and so cannot be opened later.
void VrennaVfs::build_lookup(const std::vector<fs::path>& paths) {
  std::unordered_map<std::string, fs::path> table;
  for (const auto& p : paths) {
    const std::string s = p.string();
    const auto parts = components(s);
    const std::string& file = parts.back();
    if (!is_plain_name(file) || !has_extension(file)) continue;
    // The match is on a whole component in this exact case, at any depth.
    if (std::find(parts.begin(), parts.end(), "__MACOSX") != parts.end()) continue;
    // When two paths share a key, the later one in the input wins. The path keeps its original
    // spelling, which is needed to open it.
    table[normalized_key(p)] = p;
  }
  entries_.clear();
  for (auto& [k, p] : table) entries_.push_back({k, p});
  // The hash table gives no useful order, so sorting makes listings repeatable. The index stores
  // positions and must be built after this step.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return path_less(a.path, b.path); });
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].key] = i;
}

std::vector<fs::path> VrennaVfs::file_paths() const {
  std::vector<fs::path> out;
  for (const auto& e : entries_) out.push_back(e.path);
  return out;
}

// Expects the extension without a dot and compares what follows the last dot: "a.tar.gz" is found
// by "gz", not by "tar.gz". Results keep the sorted order of the entries.
std::vector<fs::path> VrennaVfs::files_with_extension(std::string_view extension) const {
  const std::string want = orvale_vrenna::lowerCasedKeepingBytes(extension);
  std::vector<fs::path> out;
  for (const auto& e : entries_) {
    const std::string s = e.path.string();
    const auto parts = components(s);
    const std::string& file = parts.back();
    if (!is_plain_name(file)) continue;
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = file.substr(dot + 1);
    // An extension that is not valid UTF-8 matches no query, even one with the same bytes.
    if (!splat_files::utf8_error(ext).empty()) continue;
    if (orvale_vrenna::lowerCasedKeepingBytes(ext) == want) out.push_back(e.path);
  }
  return out;
}

std::optional<fs::path> VrennaVfs::base_path() const {
  if (kind_ == Kind::Directory) return root_;
  return std::nullopt;
}

// Tries the path as relative to the mount first. For folders it then tries it as a path that
// includes the root: with root /data/Set, "/DATA/set/a.png" becomes the key "/data/set/a.png" and
// is looked up as "/a.png". The result is the stored spelling.
std::optional<fs::path> VrennaVfs::lookup(const fs::path& path) const {
  const std::string key = normalized_key(path);
  if (auto it = index_.find(key); it != index_.end()) return entries_[it->second].path;
  if (kind_ == Kind::Directory) {
    const std::string root_key = normalized_key(root_);
    // The slash check keeps a sibling out: "/data/set2/a.png" starts with "/data/set" but is not
    // inside it.
    if (key.size() > root_key.size() && key.starts_with(root_key) && key[root_key.size()] == '/') {
      if (auto it = index_.find(key.substr(root_key.size())); it != index_.end()) return entries_[it->second].path;
    } else if (root_key == "/" && key.starts_with("/")) {
      // A root of "/" or "." leaves nothing to strip; the key itself was already tried.
    }
  }
  return std::nullopt;
}

// Errors name the path as the caller wrote it, not its key.
IoResult<ByteReaderPtr> VrennaVfs::open_reader(const fs::path& path) const {
  auto stored = lookup(path);
  if (!stored) return io_fail(IoError::not_found(fmt::format("File not found: {}", path.string())));
  switch (kind_) {
    case Kind::Directory: {
      auto r = splat_files::FileReader::open(root_ / *stored, 5 * 1024 * 1024);
      if (!r) return io_fail(r.error());
      return ByteReaderPtr(std::move(*r));
    }
    case Kind::Archive: {
      // Contents are stored under the archive's own spelling, so the path from lookup has to be
      // used here, not the caller's.
      auto it = contents_.find(stored->string());
      if (it == contents_.end()) return io_fail(IoError::not_found(fmt::format("File not found: {}", path.string())));
      return ByteReaderPtr(std::make_unique<splat_files::MemoryReader>(it->second));
    }
    case Kind::SingleStream: {
      // Opening is const and may be called from several threads; the lock makes sure one of them
      // gets the stream. Moving it out leaves the member empty, which is how later calls know it
      // has been read.
      std::lock_guard lock(stream_mutex_);
      if (!stream_) return io_fail(IoError::other("Streaming file has already been read"));
      return std::move(stream_);
    }
  }
  return io_fail(IoError::other("unreachable"));
}

// Takes over the reader. The name is used for ply data alone; an archive's entries bring their own
// names.
std::expected<std::shared_ptr<VrennaVfs>, VfsError> VrennaVfs::from_reader(ByteReaderPtr reader,
                                                                           std::optional<std::string> name,
                                                                           const ZipLimits& limits) {
  std::vector<std::uint8_t> prefix(64);
  auto n = reader->read(prefix);
  if (!n) return std::unexpected(VfsError{VfsError::Kind::IoError, n.error(), {}});
  prefix.resize(*n);
  // The size check comes first because short input may hold fewer bytes than the signature.
  auto starts = [&](std::string_view sig) {
    return prefix.size() >= sig.size() && std::equal(sig.begin(), sig.end(), prefix.begin());
  };
  // The bytes already read are put back in front, so parsers see the stream from its start. The
  // prefix is not moved from, as the signature checks below still read it.
  auto stream = std::make_unique<splat_files::PrefixReader>(prefix, std::move(reader));
  auto vfs = std::make_shared<VrennaVfs>();
  if (starts("ply")) {
    vfs->kind_ = Kind::SingleStream;
    vfs->stream_ = std::move(stream);
    // A name without an extension is filtered out here, which leaves a mount with no files rather
    // than an error.
    vfs->build_lookup({fs::path(name.value_or("input.ply"))});
    return vfs;
  }
  if (starts("PK")) {
    auto entries = read_zip_entries(*stream, limits);
    if (!entries) return std::unexpected(VfsError{VfsError::Kind::IoError, entries.error(), {}});
    vfs->kind_ = Kind::Archive;
    std::vector<fs::path> names;
    // Each name is copied to the list before the data is moved out. If two entries have the same
    // name, the later contents replace the earlier.
    for (auto& e : *entries) {
      names.emplace_back(e.name);
      vfs->contents_[e.name] = std::move(e.data);
    }
    vfs->build_lookup(names);
    return vfs;
  }
  if (starts("<!DOCTYPE html>")) {
    // A status page is shown to the user whole; it is still bounded so a huge file cannot
    // exhaust memory.
    auto all = splat_files::read_to_end(*stream, 64 * 1024 * 1024);
    if (!all) return std::unexpected(VfsError{VfsError::Kind::IoError, all.error(), {}});
    std::string text(all->begin(), all->end());
    // A page that is not valid UTF-8 is reported as an I/O error, so the page text in a
    // ReceivedHTML error is valid UTF-8.
    if (!splat_files::utf8_error(text).empty())
      return std::unexpected(VfsError{VfsError::Kind::IoError, IoError::invalid_data("stream did not contain valid UTF-8"), {}});
    return std::unexpected(VfsError{VfsError::Kind::ReceivedHTML, {}, std::move(text)});
  }
  return std::unexpected(VfsError{VfsError::Kind::UnknownDataType, {}, {}});
}

std::expected<std::shared_ptr<VrennaVfs>, VfsError> VrennaVfs::from_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    auto file = splat_files::FileReader::open(path, 8192);
    if (!file) return std::unexpected(VfsError{VfsError::Kind::IoError, file.error(), {}});
    std::optional<std::string> name;
    const std::string last = path.filename().string();
    // A file name that is not valid UTF-8 is withheld, and a ply file then appears as input.ply.
    if (is_plain_name(last) && splat_files::utf8_error(last).empty()) name = last;
    return from_reader(std::move(*file), name);
  }
  auto io_error = [](const std::error_code& e) {
    return std::unexpected(VfsError{VfsError::Kind::IoError, IoError::other(e.message()), {}});
  };
  std::vector<fs::path> files;
  // (folder on disk, its path relative to the root)
  std::vector<std::pair<fs::path, fs::path>> stack{{path, fs::path()}};
  // Folders already walked, by device and inode: a link back up the tree is walked once only.
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!stack.empty()) {
    const auto [folder, rel_folder] = stack.back();
    stack.pop_back();
    // stat follows links, so a link and its target give the same device and inode. If it fails,
    // the folder is not skipped and the iterator below reports the error.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
    fs::directory_iterator it(folder, ec);
    if (ec) return io_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return io_error(ec);
      const fs::path name = it->path().filename();
      const fs::path entry = folder / name;
      std::error_code dec;
      // If the type cannot be read, as with a link to nothing, the entry is listed as a file and
      // the walk goes on.
      if (fs::is_directory(entry, dec)) stack.emplace_back(entry, rel_folder / name);
      else files.push_back(rel_folder / name);
    }
    // A failed increment can end the loop without entering the body again, so its error is checked
    // here too.
    if (ec) return io_error(ec);
  }
  auto vfs = std::make_shared<VrennaVfs>();
  vfs->kind_ = Kind::Directory;
  // The root is kept as given; a relative one is resolved against the working directory at each
  // open.
  vfs->root_ = path;
  vfs->build_lookup(files);
  return vfs;
}

std::string DataSource::to_string() const { return "Path(" + splat_files::debug_quote(path) + ")"; }

// Callers get a const view, so they can look up and open files but not rebuild the index.
std::expected<std::shared_ptr<const VrennaVfs>, VfsError> DataSource::mount() const {
  auto v = VrennaVfs::from_path(fs::path(path));
  if (!v) return std::unexpected(v.error());
  return std::shared_ptr<const VrennaVfs>(std::move(*v));
}

}  // namespace vrenna::dataset
