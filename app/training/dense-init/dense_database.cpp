/*
 * Reads keypoints and verified image pairs from a COLMAP SQLite database in two passes. The first
 * collects the keypoints of the registered images and a summary of the usable pairs between them;
 * the caller picks from those summaries, and the second loads the match lists of the picked pairs.
 * Both passes open their own connection and hand a row callback to one query routine, which does
 * the retries, cancellation checks and clean-up. Rows that fail a shape check are skipped, while
 * SQLite failures are thrown.
 */
#include "app/training/dense-init/dense_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "app/common/number_format.h"

namespace ot {

DenseInitializationError DenseInitializationError::databaseOpenFailed(const std::string& message) {
  return {Case::databaseOpenFailed, "Could not open COLMAP database for dense initialization: " + message};
}

DenseInitializationError DenseInitializationError::databaseQueryFailed(const std::string& table,
                                                                       const std::string& message) {
  return {Case::databaseQueryFailed, "Could not read COLMAP " + table + " table for dense initialization: " + message};
}

namespace {

// Extended result codes keep the primary code in their low byte, so the mask makes the variants
// count too: 517 & 0xFF = 5, which is SQLITE_BUSY.
bool busyOrLocked(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// One connection per operation, closed whatever happens. The database is only ever read: the
// training input's copy is a hard link to the reconstruction's own file where the file system
// allows one, so a write here (a checkpoint of its log included) would change the
// reconstruction. A read-only connection still sees what a pending write-ahead log holds.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    const std::string name = path.string();
    const int result = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK || db_ == nullptr) {
      // SQLite can hand back a handle even when opening fails. Its message is copied before the
      // handle is closed, and the closing happens here because the destructor does not run when a
      // constructor throws.
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "unknown SQLite error";
      if (db_ != nullptr) sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DenseInitializationError::databaseOpenFailed(message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_exec(db_, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  }
  ~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the query; `row` gets each row. Throws DenseInitializationError or CancellationError.
  void query(const char* sql, const std::string& table, const CancellationToken& cancellation,
             const std::function<void(sqlite3_stmt*)>& row) {
    const auto failure = [&](int code) {
      return DenseInitializationError::databaseQueryFailed(
          table, "SQLite " + formatInteger(code) + ": " + sqlite3_errmsg(db_));
    };
    sqlite3_stmt* statement = nullptr;
    int result = SQLITE_OK;
    // At most four attempts, with pauses of 50, 100 and 150 ms between them; a code that is
    // neither busy nor locked ends the loop at once.
    for (int attempt = 0;; ++attempt) {
      result = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
      if (!busyOrLocked(result) || attempt == 3) break;
      if (statement != nullptr) sqlite3_finalize(statement);
      statement = nullptr;
      pause(50 * (attempt + 1));
    }
    if (result != SQLITE_OK) {
      if (statement != nullptr) sqlite3_finalize(statement);
      throw failure(result);
    }
    if (statement == nullptr) throw failure(0);
    // From here on an exception from the row callback or the cancellation check still finalizes
    // the statement, before the connection closes.
    struct Finalizer {
      sqlite3_stmt* s;
      ~Finalizer() { sqlite3_finalize(s); }
    } finalizer{statement};
    while (true) {
      int step = SQLITE_OK;
      for (int attempt = 0;; ++attempt) {
        step = sqlite3_step(statement);
        if (!busyOrLocked(step) || attempt == 3) break;
        pause(50 * (attempt + 1));
      }
      if (step == SQLITE_DONE) return;
      if (step != SQLITE_ROW) throw failure(step);
      // Looked at once per row, so a cancel does not cut short a wait for a lock.
      cancellation.throwIfCancelled();
      row(statement);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

struct Blob {
  const unsigned char* data = nullptr;
  std::int64_t size = 0;
};
// The pointer belongs to SQLite and holds only until the next step or the finalize, so callbacks
// copy out what they keep. A NULL or empty blob gives a null pointer.
Blob blobOf(sqlite3_stmt* statement, int column) {
  return {static_cast<const unsigned char*>(sqlite3_column_blob(statement, column)), sqlite3_column_bytes(statement, column)};
}

// Decodes a pair identifier; none for an identifier that names no pair of real images.
std::optional<std::pair<std::int64_t, std::int64_t>> decodePair(std::int64_t pairID) {
  if (pairID < 1) return std::nullopt;
  // With the factor 2147483647, the pair of images 3 and 7 is 3 * 2147483647 + 7 = 6442450948; the
  // division gives back 3 and the remainder 7.
  const std::int64_t second = pairID % kDensePairIDFactor, first = pairID / kDensePairIDFactor;
  if (first == 0 || second == 0) return std::nullopt;
  return std::make_pair(first, second);
}

}  // namespace

DenseKeypointsAndPairs readDenseKeypointsAndPairs(const std::filesystem::path& database,
                                                  const std::set<std::int64_t>& registeredImageIDs,
                                                  const CancellationToken& cancellation) {
  Connection connection(database);
  DenseKeypointsAndPairs result;
  connection.query("SELECT image_id, rows, cols, data FROM keypoints", "keypoints", cancellation, [&](sqlite3_stmt* s) {
    const std::int64_t imageID = sqlite3_column_int(s, 0);
    if (!registeredImageIDs.contains(imageID)) return;
    const std::int64_t rows = sqlite3_column_int(s, 1), cols = sqlite3_column_int(s, 2);
    const Blob blob = blobOf(s, 3);
    // A keypoint row is `cols` values of four bytes: 100 rows of 6 columns need 2,400 bytes. A
    // shorter blob would be read past its end below, and fewer than two columns hold no x and y.
    if (rows < 1 || cols < 2 || blob.data == nullptr || blob.size < rows * cols * 4) return;
    std::vector<std::pair<double, double>> points(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r) {
      float xy[2];
      // Just x and y are taken; with 6 columns, keypoint 2 starts at byte 48 and its other 16
      // bytes are stepped over. memcpy is used since the blob need not be aligned for floats.
      std::memcpy(xy, blob.data + r * cols * 4, sizeof xy);
      points[static_cast<std::size_t>(r)] = {xy[0], xy[1]};
    }
    result.keypoints[imageID] = std::move(points);
  });
  connection.query("SELECT pair_id, rows, cols FROM two_view_geometries WHERE rows > 0", "two_view_geometries",
                   cancellation, [&](sqlite3_stmt* s) {
                     const std::int64_t rows = sqlite3_column_int(s, 1), cols = sqlite3_column_int(s, 2);
                     if (rows < 1 || cols < 2) return;
                     const auto ids = decodePair(sqlite3_column_int64(s, 0));
                     if (!ids || !registeredImageIDs.contains(ids->first) || !registeredImageIDs.contains(ids->second))
                       return;
                     // The key is sorted so that a pair can be looked up whichever image comes
                     // first, while firstImageID and secondImageID keep the stored order, which
                     // the match columns follow.
                     result.pairs.push_back({.key = {std::min(ids->first, ids->second), std::max(ids->first, ids->second)},
                                             .firstImageID = ids->first,
                                             .secondImageID = ids->second,
                                             .matchCount = rows});
                   });
  return result;
}

// Scans the same table again, now with the match data, and keeps the rows whose sorted key was
// selected. The result is in row order, not in the order of the selection. A selected pair whose
// data fails the shape check is left out without an error.
std::vector<DenseCOLMAPPairMatches> loadSelectedPairMatches(const std::filesystem::path& database,
                                                            const std::vector<DenseCOLMAPPairSummary>& selectedPairs,
                                                            const CancellationToken& cancellation) {
  std::map<DensePairKey, DenseCOLMAPPairSummary> selected;
  for (const auto& pair : selectedPairs) selected.emplace(pair.key, pair);
  if (selected.empty()) return {};
  Connection connection(database);
  std::vector<DenseCOLMAPPairMatches> result;
  connection.query("SELECT pair_id, rows, cols, data FROM two_view_geometries WHERE rows > 0", "two_view_geometries",
                   cancellation, [&](sqlite3_stmt* s) {
                     const auto ids = decodePair(sqlite3_column_int64(s, 0));
                     if (!ids) return;
                     const auto found = selected.find({std::min(ids->first, ids->second), std::max(ids->first, ids->second)});
                     if (found == selected.end()) return;
                     const std::int64_t rows = sqlite3_column_int(s, 1), cols = sqlite3_column_int(s, 2);
                     const Blob blob = blobOf(s, 3);
                     if (blob.data == nullptr || rows < 1 || cols < 2 || blob.size < rows * cols * 4) return;
                     DenseCOLMAPPairMatches pair{.summary = found->second, .matches = {}};
                     pair.matches.reserve(static_cast<std::size_t>(rows));
                     for (std::int64_t r = 0; r < rows; ++r) {
                       // Two 32-bit keypoint indexes, first image then second. They are not
                       // checked against the keypoint counts here; triangulateDensePoints does
                       // that.
                       std::uint32_t ab[2];
                       std::memcpy(ab, blob.data + r * cols * 4, sizeof ab);
                       pair.matches.emplace_back(ab[0], ab[1]);
                     }
                     result.push_back(std::move(pair));
                   });
  return result;
}

}  // namespace ot
