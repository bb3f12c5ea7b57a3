/*
 * Gives a run its file operations: writing JSON reports, naming staged images, replacing and
 * removing items, and finding tools. Both ways of replacing go through installPreparedItem:
 * replaceByCopying first builds a hidden copy beside the destination, while replaceByMoving hands
 * over the source itself and falls back to copying when the two lie on different file systems.
 * Cleanup after an error uses error_code overloads, so the caller sees the original error.
 */
#include "app/reconstruction/records/run_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "app/common/ascii_text.h"
#include "app/common/atomic_file.h"
#include "app/common/item_identity.h"
#include "app/common/path_swap.h"
#include "app/platform/app_folders.h"
#include "app/reconstruction/evaluation/decision_report.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Marks count too, so a combining accent stays in one piece with its letter and does not split the
// name.
bool isUnicodeAlphanumeric(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// A hidden sibling of `destination` that does not exist yet.
fs::path siblingTemporary(const fs::path& destination, std::string_view purpose) {
  // The shared parent folder lets the later swap work by renaming, and the random part keeps
  // simultaneous copies apart.
  return destination.parent_path() / fmt::format(".{}-{}-{}", destination.filename().string(), purpose, Uuid::random().toString());
}

// Places `prepared` (a sibling of destination) at destination, swapping out whatever was there;
// the old item is removed afterwards. On failure `prepared` is removed and the old item stays.
void installPrepared(const fs::path& prepared, const fs::path& destination) {
  try {
    installPreparedItem(prepared, destination);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(prepared, ignored);
    throw;
  }
}

void copyItem(const fs::path& source, const fs::path& destination) {
  // symlink_status does not follow links, so a link to a folder takes the second branch and is
  // copied as a link, without the folder's contents.
  if (fs::is_directory(fs::symlink_status(source)))
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  else
    fs::copy(source, destination, fs::copy_options::copy_symlinks);
}

}  // namespace

void writeJSONArtifact(const Json& value, const fs::path& file) {
  const auto bytes = encodeJson(value);  // throws before anything is written
  writeFileAtomically(file, bytes);
}

std::string stagedImageFileName(const fs::path& itemFile, std::int64_t index) {
  const auto stemText = itemFile.stem().string();
  const icu::UnicodeString stem = icu::UnicodeString::fromUTF8(stemText);
  std::string joined;
  std::string piece;
  const auto flush = [&] {
    // An empty piece adds nothing, so a row of separators gives one dash and leading or trailing
    // ones give none: "a__b_" becomes "a-b".
    if (piece.empty()) return;
    if (!joined.empty()) joined += '-';
    joined += piece;
    piece.clear();
  };
  for (int32_t i = 0; i < stem.length();) {
    const UChar32 c = stem.char32At(i);
    if (isUnicodeAlphanumeric(c)) {
      icu::UnicodeString(c).toUTF8String(piece);
    } else {
      flush();
    }
    i += U16_LENGTH(c);
  }
  flush();
  if (joined.empty()) joined = "image";
  std::string extension = itemFile.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // ASCII folding: ICU's default-locale lowering turns "TIF" into "tıf" in a Turkish locale.
  std::string lowered = asciiLowercased(extension);
  if (lowered.empty()) lowered = "jpg";
  // Five digits is the minimum width: index 0 gives "00001", but index 99999 gives "100000", which
  // sorts as text before "99999".
  return fmt::format("{:05}-{}.{}", index + 1, joined, lowered);
}

std::string stagedImageFileName(const CapturePreviewItem& item, std::int64_t index) {
  return stagedImageFileName(item.url, index);
}

void replaceByCopying(const fs::path& source, const fs::path& destination) {
  const auto prepared = siblingTemporary(destination, "copy");
  try {
    copyItem(source, prepared);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(prepared, ignored);
    throw;
  }
  installPrepared(prepared, destination);
}

void replaceByMoving(const fs::path& source, const fs::path& destination) {
  try {
    // Called directly and not through installPrepared, whose cleanup would delete the caller's
    // source after a failed move.
    installPreparedItem(source, destination);
    return;
  } catch (const fs::filesystem_error& error) {
    if (error.code() != std::errc::cross_device_link) throw;
  }
  // Another file system: copy beside the destination, swap it in, then drop the source.
  replaceByCopying(source, destination);
  // Comes last, so the source is still whole if the copy or the swap throws.
  fs::remove_all(source);
}

void removeItemQuietly(const fs::path& item) noexcept {
  std::error_code ignored;
  fs::remove_all(item, ignored);
}

void removeItemIfExists(const fs::path& item) {
  if (!itemThere(item)) return;
  fs::remove_all(item);
}

void removeIntermediateDatabases(const fs::path& folder) {
  for (const char* name : {".candidate-databases", ".matched-base.db", ".phase6-pair-graph-variant.db"}) {
    const auto path = (folder / name).string();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ignored;
      fs::remove_all(path + suffix, ignored);
    }
  }
}

bool hasExecutableTool(const std::string& name, const fs::path& toolsFolder) {
  const auto path = toolsFolder / name;
  std::error_code error;
  // Tested before access, because a folder with search permission also passes X_OK.
  if (!fs::is_regular_file(path, error)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

bool hasExecutableTool(const std::string& name) {
  return hasExecutableTool(name, AppFolders::forRunningExecutable().toolsFolder());
}

}  // namespace ot
