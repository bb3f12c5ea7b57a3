/*
 * Opens SQLite databases read-only, either by a URI that declares the file immutable or by its
 * plain path. Both ways share one helper, which sets the wait on locks and hands the open handle
 * to a SqliteDatabase; a failed open and an exception both come back as an empty optional.
 */
#include "app/reconstruction/sfm-database/sqlite_files.h"

#include <sqlite3.h>

namespace ot {
namespace {

std::optional<SqliteDatabase> openWith(const std::string& name, int flags, std::chrono::milliseconds busyTimeout) noexcept {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK || !handle) {
    // SQLite usually hands out a handle even when the open fails, and it has to be closed or its
    // memory leaks.
    if (handle) sqlite3_close(handle);
    return std::nullopt;
  }
  if (busyTimeout.count() > 0) sqlite3_busy_timeout(handle, static_cast<int>(busyTimeout.count()));
  return SqliteDatabase::adopt(handle);
}

}  // namespace

std::string immutableDatabaseURI(const std::filesystem::path& path) {
  // Characters a URL path may hold as they are; everything else is percent-encoded.
  static constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      uri.push_back(static_cast<char>(c));
    } else {
      // A space, 0x20, becomes "%20". '?', '#' and '%' are not in the list either, so a file name
      // holding one cannot end the path early or start the query.
      uri.push_back('%');
      uri.push_back(digits[c >> 4]);
      uri.push_back(digits[c & 0x0F]);
    }
  }
  return uri + "?mode=ro&immutable=1";
}

std::optional<SqliteDatabase> openImmutableDatabase(const std::filesystem::path& path,
                                                    std::chrono::milliseconds busyTimeout) noexcept {
  try {
    return openWith(immutableDatabaseURI(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                    busyTimeout);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SqliteDatabase> openReadOnlyDatabase(const std::filesystem::path& path,
                                                   std::chrono::milliseconds busyTimeout) noexcept {
  try {
    return openWith(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, busyTimeout);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ot
