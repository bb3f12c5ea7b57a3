#pragma once
// Restoring, storing and pruning work-cache entries. Entries are published only by moving a
// complete hidden folder into place and are never modified afterwards.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace ot::ReconstructionWorkCache {

// Whether the database has `expectedImageCount` images and descriptors (and, when asked, at
// least one verified two-view geometry). `frozen` opens it immutable, for entries that never
// change. Never throws.
bool validateDatabase(const std::filesystem::path& database, std::int64_t expectedImageCount,
                      bool requireGeometries, bool frozen = false);

// Copies the entry's database to `destination` when the entry matches; false on every problem.
bool restore(ReconstructionWorkCacheKind kind, const std::string& keyValue, const std::filesystem::path& root,
             const std::filesystem::path& destination, std::int64_t expectedImageCount);

// Stores the source database as a new entry; an existing entry of the key wins and nothing is
// written. Throws CacheError or the file system's error.
void store(const std::filesystem::path& sourceDatabase, ReconstructionWorkCacheKind kind, const std::string& keyValue,
           const std::filesystem::path& root, std::int64_t imageCount, const std::string& toolDigest);

// Removes the oldest entries until the recorded sizes fit `maximumBytes`; entries whose
// metadata cannot be read go first. Hidden items (stores in progress) are left alone.
void prune(const std::filesystem::path& root, std::int64_t maximumBytes);

}  // namespace ot::ReconstructionWorkCache
