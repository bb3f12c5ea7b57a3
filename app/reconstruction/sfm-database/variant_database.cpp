/*
 * Makes a private copy of a reconstruction database and deletes chosen verified image pairs from
 * such a copy. copyBaseDatabase checkpoints the source before copying its main file, and
 * cloneCandidateDatabase adds the case where source and destination are the same path.
 * removeVerifiedEdges reduces its edges to name pairs, and removeEdgesByName maps those names to
 * image ids, then to pair ids, and deletes the matching rows in one transaction. Errors raised
 * here are VariantError values, while file system calls may throw their own.
 */
#include "app/reconstruction/sfm-database/variant_database.h"

#include <map>
#include <optional>
#include <sqlite3.h>

#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/run_files.h"

namespace fs = std::filesystem;

namespace ot {
namespace ReconstructionPairGraphVariantDatabase {
namespace {

// SQLite owns the error text and may replace it on the next call, so it is copied into a string at
// once.
std::string connectionMessage(sqlite3* handle) {
  const char* message = handle ? sqlite3_errmsg(handle) : nullptr;
  return message ? message : "unknown SQLite error";
}

}  // namespace

VariantError VariantError::mutationFailed(const std::string& message) {
  return VariantError(Case::mutationFailed, "The isolated pair-graph change failed: " + message);
}
VariantError VariantError::missingBaseDatabase() {
  return VariantError(Case::missingBaseDatabase, "The base reconstruction database is missing.");
}
VariantError VariantError::databaseCheckpointFailed() {
  return VariantError(Case::databaseCheckpointFailed,
                      "The base reconstruction database could not be checkpointed before isolation.");
}
VariantError VariantError::cannotOpenVariant() {
  return VariantError(Case::cannotOpenVariant, "The isolated pair-graph database could not be opened.");
}
VariantError VariantError::cannotReadImages() {
  return VariantError(Case::cannotReadImages, "The isolated pair-graph database has no readable image table.");
}

void copyBaseDatabase(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (!fs::is_regular_file(source, error)) throw VariantError::missingBaseDatabase();
  // Only the main file is copied below, so changes still in the source's write-ahead log would be
  // missing from the copy. This runs before the target is touched, so a failure here leaves the
  // old target in place.
  if (!checkpointAndVerifyDatabase(source)) throw VariantError::databaseCheckpointFailed();
  // The empty suffix removes the target itself, because copy_file without options fails on an
  // existing file. A leftover log beside the new file could be taken by SQLite as belonging to it.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(target.string() + suffix, ignored);
  }
  // A bare file name has no parent, and there is then no folder to create.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::copy_file(source, target);
}

static std::int64_t removeEdgesByName(const std::vector<std::pair<std::string, std::string>>& edges, const fs::path& path) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
      !handle) {
    if (handle) sqlite3_close(handle);
    throw VariantError::cannotOpenVariant();
  }
  auto database = SqliteDatabase::adopt(handle);
  // Waits up to five seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(handle, 5000);

  std::map<std::string, std::int64_t> ids;
  {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT image_id, name FROM images", -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw VariantError::mutationFailed(connectionMessage(handle));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(statement, 1);
      if (!name) continue;
      ids[reinterpret_cast<const char*>(name)] = sqlite3_column_int64(statement, 0);  // a later row wins
    }
    sqlite3_finalize(statement);
  }
  if (ids.empty()) throw VariantError::cannotReadImages();

  // IMMEDIATE takes the write lock here, so a competing writer shows up before the first deletion
  // and not halfway through.
  char* message = nullptr;
  if (sqlite3_exec(handle, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : connectionMessage(handle);
    sqlite3_free(message);
    throw VariantError::mutationFailed(text);
  }
  // Errors inside the loop are kept here and thrown after it, so that one place does the rollback.
  std::optional<VariantError> failure;
  std::int64_t total = 0;
  for (const auto& [sourceName, targetName] : edges) {
    const auto a = ids.find(sourceName);
    const auto b = ids.find(targetName);
    if (a == ids.end() || b == ids.end()) continue;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "DELETE FROM two_view_geometries WHERE pair_id = ?", -1, &statement, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      failure = VariantError::mutationFailed(connectionMessage(handle));
      break;
    }
    // The smaller id goes first, so the direction of an edge does not matter: ids 3 and 7 give 3 *
    // 2147483647 + 7 = 6442450948 either way.
    sqlite3_bind_int64(statement, 1, pairIdentifier(a->second, b->second));
    if (sqlite3_step(statement) != SQLITE_DONE) {
      failure = VariantError::mutationFailed(connectionMessage(handle));
      sqlite3_finalize(statement);
      break;
    }
    // An edge listed twice counts once, since its second DELETE changes 0 rows.
    total += sqlite3_changes(handle);
    sqlite3_finalize(statement);
  }
  if (!failure) {
    message = nullptr;
    if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
      failure = VariantError::mutationFailed(message ? message : connectionMessage(handle));
      sqlite3_free(message);
    }
  }
  // This also covers a failed COMMIT, which can leave the transaction open. The error text was
  // captured earlier, so the rollback cannot overwrite it, and its own result is ignored.
  if (failure) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    throw *failure;
  }
  return total;
}

std::int64_t removeVerifiedEdges(const std::vector<ReconstructionGraphEdgeEvidence>& edges, const fs::path& database) {
  std::vector<std::pair<std::string, std::string>> names;
  names.reserve(edges.size());
  for (const auto& edge : edges) names.emplace_back(edge.sourceName, edge.targetName);
  return removeEdgesByName(names, database);
}

}  // namespace ReconstructionPairGraphVariantDatabase

void cloneCandidateDatabase(const fs::path& source, const fs::path& destination) {
  const auto standardized = [](const fs::path& path) { return fs::absolute(path).lexically_normal(); };
  // copyBaseDatabase deletes its target first, so calling it with equal paths would destroy the
  // source before the copy.
  if (standardized(source) != standardized(destination)) {
    ReconstructionPairGraphVariantDatabase::copyBaseDatabase(source, destination);
    return;
  }
  if (!checkpointAndVerifyDatabase(source))
    throw ReconstructionPairGraphVariantDatabase::VariantError::databaseCheckpointFailed();
}

}  // namespace ot
