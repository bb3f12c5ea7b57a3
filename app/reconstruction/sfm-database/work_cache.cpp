/*
 * Keeps finished reconstruction databases for reuse, each in a folder named by kind and key that
 * holds the database and a metadata file. store checks and checkpoints a database, fills a hidden
 * folder and renames it into place. restore believes an entry only if its metadata and table
 * counts both fit the request, then copies the database out. prune works from the recorded
 * creation times and sizes and does not open the databases.
 */
#include "app/reconstruction/sfm-database/work_cache.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/item_identity.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/sqlite_files.h"

namespace fs = std::filesystem;

namespace ot::ReconstructionWorkCache {
namespace {

// An exception while reading, parsing or decoding becomes an empty result, which restore treats as
// a miss and prune as a reason to delete the entry.
std::optional<ReconstructionWorkCacheEntryMetadata> readMetadata(const fs::path& entry) noexcept {
  try {
    const auto file = entry / kEntryMetadataFileName;
    return ReconstructionWorkCacheEntryMetadata::fromJson(parseJson(readFile(file, 1 << 20), kEntryMetadataFileName));
  } catch (...) {
    return std::nullopt;
  }
}


}  // namespace

bool validateDatabase(const fs::path& database, std::int64_t expectedImageCount, bool requireGeometries, bool frozen) {
  auto connection = frozen ? openImmutableDatabase(database) : openReadOnlyDatabase(database);
  if (!connection) return false;
  const auto images = queryInt64(*connection, "SELECT COUNT(*) FROM images");
  const auto descriptors = queryInt64(*connection, "SELECT COUNT(*) FROM descriptors");
  // A failed query gives an empty value and so an invalid database. Both counts must match: with
  // 40 images expected, 40 image rows and 39 descriptor rows are refused.
  bool valid = images && descriptors && *images == expectedImageCount && *descriptors == expectedImageCount;
  if (valid && requireGeometries) {
    // The mere presence of a row is not enough: pairs without inlier rows or with config 0 do not
    // count as verified.
    const auto verified = queryInt64(*connection, "SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0 AND config > 0");
    valid = verified && *verified > 0;
  }
  return valid;
}

bool restore(ReconstructionWorkCacheKind kind, const std::string& keyValue, const fs::path& root,
             const fs::path& destination, std::int64_t expectedImageCount) {
  try {
    const auto entry = root / std::string(rawValue(kind)) / keyValue;
    const auto metadata = readMetadata(entry);
    // The metadata must name the same kind and key as the folder it lies in, so an entry moved or
    // copied under another key is a miss.
    if (!metadata || metadata->schemaVersion != 1 || metadata->key.kind != kind || metadata->key.value != keyValue ||
        metadata->imageCount != expectedImageCount)
      return false;
    const auto cached = entry / kDatabaseFileName;
    if (!validateDatabase(cached, expectedImageCount, kind == ReconstructionWorkCacheKind::matches, /*frozen=*/true))
      return false;
    // Up to here a miss leaves the destination as it was. From here on a failure means the old
    // file is gone.
    removeItemQuietly(destination);
    std::error_code error;
    fs::copy_file(cached, destination, fs::copy_options::overwrite_existing, error);
    if (error) {
      // A partly written copy must not be mistaken for a restored database.
      removeItemQuietly(destination);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void store(const fs::path& sourceDatabase, ReconstructionWorkCacheKind kind, const std::string& keyValue,
           const fs::path& root, std::int64_t imageCount, const std::string& toolDigest) {
  const auto kindFolder = root / std::string(rawValue(kind));
  const auto entry = kindFolder / keyValue;
  if (itemThere(entry)) return;
  // Opened the normal way and not as immutable, because the source may still have a write-ahead
  // log whose content has to be seen.
  if (!validateDatabase(sourceDatabase, imageCount, kind == ReconstructionWorkCacheKind::matches))
    throw CacheError::invalidDatabase();
  if (!checkpointAndVerifyDatabase(sourceDatabase)) throw CacheError::databaseCheckpointFailed();
  fs::create_directories(kindFolder);
  // The leading dot hides the folder from prune's listing, and the random part keeps two stores of
  // one key apart. It lies beside the final entry so that publishing is a rename within one
  // folder.
  const auto temporary = kindFolder / ("." + keyValue + "-" + Uuid::random().toString() + ".tmp");
  fs::create_directory(temporary);
  try {
    const auto copy = temporary / kDatabaseFileName;
    fs::copy_file(sourceDatabase, copy);
    std::error_code sizeError;
    const auto size = fs::file_size(copy, sizeError);
    const ReconstructionWorkCacheEntryMetadata metadata{.schemaVersion = 1,
                                                        .key = {kind, keyValue},
                                                        .createdAt = std::chrono::system_clock::now(),
                                                        .imageCount = imageCount,
                                                        .databaseSizeBytes = sizeError ? 0 : static_cast<std::int64_t>(size),
                                                        .toolDigest = toolDigest};
    writeFileAtomically(temporary / kEntryMetadataFileName, encodeJson(metadata.toJson()));
    // This check only saves work. The rename that refuses to replace decides between stores that
    // arrive together.
    if (!itemThere(entry)) {
      try {
        syncTree(temporary);  // an entry is published only with its bytes on disk
        renameNoReplace(temporary, entry);
      } catch (const fs::filesystem_error& error) {
        // A concurrent store of the same key published first: its entry wins.
        if (error.code() != std::errc::file_exists && error.code() != std::errc::directory_not_empty) throw;
      }
    }
  } catch (...) {
    removeItemQuietly(temporary);
    throw;
  }
  // After a successful rename nothing is left under this name; the call matters when another store
  // published first.
  removeItemQuietly(temporary);
}

void prune(const fs::path& root, std::int64_t maximumBytes) {
  if (maximumBytes < 1) {
    removeItemQuietly(root);
    return;
  }
  struct Entry {
    fs::path folder;
    Timestamp createdAt;
    std::int64_t size;
  };
  std::vector<Entry> entries;
  for (const auto kind : allCases<ReconstructionWorkCacheKind>()) {
    std::vector<fs::path> items;
    std::error_code error;
    // A kind folder that does not exist sets the error, and the loop is skipped.
    for (fs::directory_iterator it(root / std::string(rawValue(kind)), error), end; !error && it != end; it.increment(error))
      if (!it->path().filename().string().starts_with(".")) items.push_back(it->path());
    std::sort(items.begin(), items.end());  // a stable listing order for equal times
    for (const auto& item : items) {
      // A negative recorded size counts as 0, so it cannot lower the total and keep other entries
      // alive.
      if (const auto metadata = readMetadata(item))
        entries.push_back({item, metadata->createdAt, std::max<std::int64_t>(metadata->databaseSizeBytes, 0)});
      else
        removeItemQuietly(item);
    }
  }
  std::int64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
  // With a limit of 100 and sizes 50, 40 and 30 from oldest to newest, the total of 120 drops to
  // 70 after the first removal and the other two stay.
  for (const auto& entry : entries) {
    if (total <= maximumBytes) break;
    removeItemQuietly(entry.folder);
    total -= entry.size;
  }
}

}  // namespace ot::ReconstructionWorkCache
