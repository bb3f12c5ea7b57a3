#pragma once
// Opening frozen copies of the tool's database. A frozen file (a work-cache entry, an
// observation snapshot) is opened read-only through SQLite's URI form with "immutable=1": no
// locks are taken and no "-wal", "-shm" or "-journal" files are ever created beside it.

#include <filesystem>
#include <optional>
#include <string>

#include "app/reconstruction/health/sqlite_database.h"

namespace ot {

// "file:" + the percent-encoded path + "?mode=ro&immutable=1".
std::string immutableDatabaseURI(const std::filesystem::path& path);
// Read-only, serialized; none when the open fails.
std::optional<SqliteDatabase> openImmutableDatabase(const std::filesystem::path& path,
                                                    std::chrono::milliseconds busyTimeout = std::chrono::milliseconds{0}) noexcept;
// Read-only, serialized, the plain path; none when the open fails.
std::optional<SqliteDatabase> openReadOnlyDatabase(const std::filesystem::path& path,
                                                   std::chrono::milliseconds busyTimeout = std::chrono::milliseconds{0}) noexcept;

}  // namespace ot
