/*
 * Unpacks a zip archive in two passes over its entries. The first walks the central directory
 * through libzip, normalizes each name, and leaves the entry out, passes over it or plans it;
 * EntryNames keeps the places claimed so far and throws on a clash. The declared sizes of the
 * planned entries are then summed and held against the free disk. The second pass gives those
 * entries one by one to a single EntryWriter, which uses the same declared sizes as its limits and
 * counts bytes across entries for the progress callback. A refusal before the second pass
 * therefore leaves the destination untouched.
 */
#include "app/reconstruction/sfm-database/dataset_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/common/utf8_text.h"
#include "app/media/capture/media_stats.h"

namespace ot {

namespace fs = std::filesystem;

// `cause` is a clause that finishes the sentence after the colon, so callers start it in lower
// case and end it with a full stop. Only the archive's file name is shown, not its folder.
COLMAPDatasetTransferError COLMAPDatasetTransferError::archiveExtractionFailed(const fs::path& archive,
                                                                               const std::string& cause) {
  return {COLMAPDatasetTransferErrorCase::archiveExtractionFailed,
          "Could not expand the COLMAP zip file \"" + decodeUtf8Lossy(archive.filename().string()) + "\": " + cause};
}

namespace COLMAPDatasetTransfer {

namespace {

using Error = COLMAPDatasetTransferError;

// The files of a COLMAP dataset that the import reads besides its pictures: a model in binary or
// text form, and the tool's database.
bool isModelOrDatabaseFile(const std::string& name) {
  // Matched exactly and with case against the last part of a path, so "sparse/0/cameras.bin"
  // counts and "Cameras.bin" does not.
  static const std::set<std::string> names = {"cameras.bin", "images.bin", "points3D.bin", "rigs.bin",   "frames.bin",
                                              "cameras.txt", "images.txt", "points3D.txt", "database.db"};
  return names.contains(name);
}

std::string quoted(const std::string& name) { return "\"" + decodeUtf8Lossy(name) + "\""; }

// A size as the person reads it, "0 bytes" too: a hostile entry may declare nothing.
std::string sizeText(std::uint64_t bytes) { return bytes == 0 ? "0 bytes" : byteCountText(bytes); }

// An entry to write: its index, its name in the archive, where it goes below the destination,
// and the size it declares.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;
  // Normalized and free of "..", so joining it to the destination stays below it.
  fs::path relative;
  // Used twice: in the sum for the disk check and as the limit while writing.
  std::uint64_t size = 0;
};

// What each name written below the destination is, so that two entries that would write one
// place are found before anything is written: the later one would silently replace the earlier,
// or fail half way when a file's name is a folder's.
class EntryNames {
 public:
  explicit EntryNames(const fs::path& archive) : archive_(archive) {}

  // The parents go first, so with a file "a" already known, "a/b" is refused at "a".
  void addFile(const fs::path& relative) {
    addParents(relative);
    const auto key = relative.string();
    const auto [it, added] = kinds_.try_emplace(key, Kind::file);
    if (added) return;
    if (it->second == Kind::file) throw refusal("it holds two entries named " + quoted(key));
    throw refusal("it holds a file and a folder both named " + quoted(key));
  }

  // A folder met twice is fine: "a/b.jpg" already implies "a", and an entry "a/" may follow it.
  void addFolder(const fs::path& relative) {
    addParents(relative);
    const auto key = relative.string();
    const auto [it, added] = kinds_.try_emplace(key, Kind::folder);
    if (!added && it->second == Kind::file) throw refusal("it holds a file and a folder both named " + quoted(key));
  }

 private:
  enum class Kind { file, folder };

  void addParents(const fs::path& relative) {
    // For "a/b/c.jpg" this records "a/b" and then "a"; the parent of "a" is empty, which ends the
    // loop.
    for (auto parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      const auto [it, added] = kinds_.try_emplace(parent.string(), Kind::folder);
      if (!added && it->second == Kind::file)
        throw refusal("it holds a file and a folder both named " + quoted(parent.string()));
      if (!added) break;  // its parents are known already
    }
  }

  Error refusal(const std::string& what) const {
    return Error::archiveExtractionFailed(archive_, what +
                                                        ", so which of them the dataset means cannot be told. Make "
                                                        "the archive again with one entry of each name.");
  }

  fs::path archive_;
  // Keyed by normalized relative path, and holds folders that are only implied by the files in
  // them.
  std::map<std::string, Kind> kinds_;
};

// Writes one entry's bytes, never more than it declares; a mismatch refuses the archive.
class EntryWriter {
 public:
  // The archive path and the expansion are kept by reference and must outlive the writer.
  EntryWriter(zip_t* zip, const fs::path& archive, const DatasetArchiveExpansion& expansion, std::uint64_t total)
      : zip_(zip), archive_(archive), expansion_(expansion), total_(total) {}

  // Streams the entry through the shared buffer. When it throws, both handles are closed by their
  // owners, but the partly written file stays on the disk.
  void write(const PlannedEntry& entry, const fs::path& target) {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip_, entry.index, 0), zip_fclose);
    if (!file) throw unreadable(entry, zip_strerror(zip_));
    std::error_code folderError;
    fs::create_directories(target.parent_path(), folderError);
    if (folderError) throw unwritable(entry, folderError.value());
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(target.c_str(), "wb"), std::fclose);
    if (!out) throw unwritable(entry, errno);
    std::uint64_t written = 0;
    while (true) {
      // Asked before each chunk of at most 64 KiB, so a large entry stops soon after a
      // cancellation.
      expansion_.cancellation.throwIfCancelled();
      // One byte past the declared size is asked for, to tell an entry that holds more.
      const auto wanted = std::min<std::uint64_t>(buffer_.size(), entry.size - written + 1);
      const auto got = zip_fread(file.get(), buffer_.data(), wanted);
      if (got < 0) throw unreadable(entry, zip_file_strerror(file.get()));
      if (got == 0) break;
      const auto bytes = static_cast<std::uint64_t>(got);
      // Tested before the chunk is written. An entry that declares 100 bytes is asked for 101: if
      // 101 arrive it is refused with nothing written, and if 100 arrive the next request is for 1
      // byte and gets 0, the end.
      if (bytes > entry.size - written)
        throw Error::archiveExtractionFailed(
            archive_, "its entry " + quoted(entry.name) + " holds more than the " + sizeText(entry.size) +
                          " it declares, so the archive is damaged or made to fill the disk.");
      if (std::fwrite(buffer_.data(), 1, bytes, out.get()) != bytes) throw unwritable(entry, errno);
      written += bytes;
      advance(bytes);
    }
    if (written < entry.size)
      throw Error::archiveExtractionFailed(archive_, "its entry " + quoted(entry.name) + " holds " + sizeText(written) +
                                                         ", less than the " + byteCountText(entry.size) +
                                                         " it declares, so it is damaged.");
    // Closing flushes what stdio still buffers, so a full disk may show only here. The pointer is
    // released first because fclose ends the stream even when it fails, and a second close would
    // be invalid.
    if (std::fclose(out.release()) != 0) throw unwritable(entry, errno);
  }

 private:
  void advance(std::uint64_t bytes) {
    done_ += bytes;
    // A zero total means that there are no planned entries or only empty ones; the divisions below
    // need it excluded.
    if (!expansion_.progress || total_ == 0) return;
    // Whole hundredths limit the calls: with a total of 1000, 9 bytes give 0 and no call, 10 give
    // 1 and a call with 0.01, and a jump to 35 gives 3 and one call with 0.035.
    const auto hundredths = done_ * 100 / total_;
    if (hundredths <= reported_) return;
    reported_ = hundredths;
    expansion_.progress(static_cast<double>(done_) / static_cast<double>(total_));
  }

  Error unreadable(const PlannedEntry& entry, const char* cause) const {
    return Error::archiveExtractionFailed(
        archive_, "its entry " + quoted(entry.name) + " could not be read (" + std::string(cause) + ").");
  }

  Error unwritable(const PlannedEntry& entry, int error) const {
    return Error::archiveExtractionFailed(archive_, "its entry " + quoted(entry.name) +
                                                        " could not be written to the temporary folder (" +
                                                        std::strerror(error) + ").");
  }

  zip_t* zip_;
  const fs::path& archive_;
  const DatasetArchiveExpansion& expansion_;
  std::uint64_t total_;
  // Runs on over all entries, as does the last reported hundredth.
  std::uint64_t done_ = 0;
  std::uint64_t reported_ = 0;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

}  // namespace

// Throws a filesystem error when the folder's disk cannot be queried.
std::uint64_t freeDiskBytes(const fs::path& folder) { return fs::space(folder).available; }

std::vector<LeftOutItem> expandDatasetArchive(const fs::path& archive, const fs::path& destination,
                                              const DatasetArchiveExpansion& expansion) {
  expansion.cancellation.throwIfCancelled();
  int code = 0;
  // Discarding closes the archive without writing anything back to it.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!zip) {
    // There is no archive handle to ask after a failed open, so the text is made from the code. It
    // is copied into a string before the error that owns it is released.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error::archiveExtractionFailed(archive, "it cannot be read as a zip archive (" + cause + ").");
  }

  // The whole directory is checked before anything is written.
  std::vector<LeftOutItem> leftOut;
  std::vector<PlannedEntry> planned;
  EntryNames names(archive);
  const auto count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
      throw Error::archiveExtractionFailed(
          archive, "its entry number " + std::to_string(i + 1) + " cannot be read (" + zip_strerror(zip.get()) + ").");
    // The spelling in the archive is kept for messages and the left-out list; only the normalized
    // copy decides where the entry goes.
    const std::string name = stat.name;
    std::string normalized = name;
    // Names such as "photos\a.jpg" split into folders this way, and a "..\" is seen by the test
    // below.
    std::ranges::replace(normalized, '\\', '/');
    if (normalized.empty())
      throw Error::archiveExtractionFailed(archive, "its entry number " + std::to_string(i + 1) + " has no name.");
    // Read before normalizing, since the trailing slash that marks a folder is removed further
    // down.
    const bool folder = normalized.back() == '/';
    const fs::path spelled(normalized);
    const auto parts = std::vector<fs::path>(spelled.begin(), spelled.end());
    // Tested on the parts as spelled: "a/../b" is left out although it would normalize to "b".
    // Such entries never reach EntryNames, so they cannot clash with others.
    if (normalized.front() == '/' || spelled.has_root_name() || std::ranges::find(parts, "..") != parts.end()) {
      leftOut.push_back({name, "it leads out of the archive's folder"});
      continue;
    }
    // "a/./b", "a//b" and "a/b/" are written where "a/b" is.
    fs::path relative = spelled.lexically_normal();
    if (!relative.has_filename()) relative = relative.parent_path();
    // An entry such as "./" is the destination itself.
    if (relative.empty() || relative == ".") continue;
    if (folder) {
      // The folder is only recorded. On the disk, folders appear as parents of written files, so
      // an empty one is not created.
      names.addFolder(relative);
      continue;
    }
    // Comes before the filters below, so two entries named "readme.txt" refuse the archive
    // although neither would be written.
    names.addFile(relative);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifted down is
    // 0xA1FF, octal 0120777, a link. For other systems those bits do not have this meaning.
    if (zip_file_get_external_attributes(zip.get(), index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
        S_ISLNK(attributes >> 16)) {
      leftOut.push_back({name, "it is a link"});
      continue;
    }
    // One dotted part is enough: ".thumbs/a.jpg" and "photos/._a.jpg" are both passed over,
    // without a line in the left-out list.
    const bool hidden =
        std::ranges::any_of(relative, [](const fs::path& part) { return part.string().starts_with('.'); });
    const auto file = relative.filename();
    if (hidden || !(isModelOrDatabaseFile(file.string()) || (expansion.isPicture && expansion.isPicture(file))))
      continue;
    if (!(stat.valid & ZIP_STAT_SIZE))
      throw Error::archiveExtractionFailed(archive, "its entry " + quoted(name) + " does not declare its size.");
    planned.push_back({index, name, relative, stat.size});
  }

  std::uint64_t total = 0;
  // The sum stops at the largest value instead of wrapping round to a small one that would pass
  // the disk check.
  for (const auto& entry : planned) total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
  const auto available = expansion.freeBytes(destination);
  // The first test keeps the unsigned subtraction from wrapping. With 1,000,000,000 bytes free, up
  // to 750,000,000 may be written; with 200,000,000 free even a total of 0 is refused.
  if (available < kArchiveKeptFreeBytes || total > available - kArchiveKeptFreeBytes)
    throw Error::archiveExtractionFailed(archive, "its photos, model and database take " + byteCountText(total) +
                                                      ", but the disk of the temporary folder has " +
                                                      byteCountText(available) + " free, of which " +
                                                      byteCountText(kArchiveKeptFreeBytes) +
                                                      " must stay free. Free some disk space, and import it again.");

  EntryWriter writer(zip.get(), archive, expansion, total);
  for (const auto& entry : planned) {
    expansion.cancellation.throwIfCancelled();
    writer.write(entry, destination / entry.relative);
  }
  return leftOut;
}

}  // namespace COLMAPDatasetTransfer

}  // namespace ot
