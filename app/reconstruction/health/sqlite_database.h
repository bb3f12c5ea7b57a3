#pragma once
// Small RAII types over the SQLite C library for the structure-from-motion tool's database
// ("database.db"). The tool writes that file from its own process while the application reads
// it, so every connection is opened in serialized (full-mutex) mode with a busy time-out and
// never creates a missing file unless asked to.
//
// SqliteDatabase / SqliteStatement / SqliteTransaction throw SqliteError with SQLite's own
// message. The six reconstruction database operations at the end never throw: they report
// failure only as an absent value, false or an empty list, because their callers (the runner's
// before/after counts, the observability report) carry on without the number.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ot {

class CancellationToken;

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message);
  // The SQLite result code (SQLITE_BUSY, SQLITE_CORRUPT, ...), extended where known.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

enum class SqliteOpenMode {
  readOnly,         // SQLITE_OPEN_READONLY; a missing file fails
  readWrite,        // SQLITE_OPEN_READWRITE; a missing file fails
  readWriteCreate,  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
};

enum class SqliteCheckpointMode { passive, full, restart, truncate };

struct SqliteCheckpointResult {
  int logFrameCount = 0;           // -1 when the database is not in write-ahead-log mode
  int checkpointedFrameCount = 0;  // -1 likewise
  // True when nothing of the log is left untransferred (or there is no log at all).
  bool complete() const { return logFrameCount < 0 || checkpointedFrameCount == logFrameCount; }
};

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Binding indexes start at 1, as in SQLite. Text and blobs are copied.
  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bindBlob(int index, const void* data, std::size_t size);
  SqliteStatement& bindNull(int index);

  // True when a row is ready, false when the statement is done; throws on an error.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  void reset();
  void clearBindings();

  int columnCount() const;
  bool columnIsNull(int column) const;
  std::int64_t columnInt64(int column) const;  // NULL reads as 0
  double columnDouble(int column) const;
  std::optional<std::string> columnText(int column) const;  // NULL gives none
  std::string columnBlob(int column) const;

  sqlite3_stmt* handle() const noexcept { return statement_; }
  explicit operator bool() const noexcept { return statement_ != nullptr; }

 private:
  friend class SqliteDatabase;
  SqliteStatement(sqlite3* database, sqlite3_stmt* statement) : database_(database), statement_(statement) {}
  sqlite3* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
 public:
  static constexpr std::chrono::milliseconds kReadBusyTimeout{2000};

  SqliteDatabase() = default;
  SqliteDatabase(SqliteDatabase&& other) noexcept;
  SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  // Opens `path` (UTF-8) in serialized mode and sets the busy time-out. Throws SqliteError.
  static SqliteDatabase open(const std::filesystem::path& path, SqliteOpenMode mode,
                             std::chrono::milliseconds busyTimeout = kReadBusyTimeout);
  // The same without throwing: none when the open fails.
  static std::optional<SqliteDatabase> tryOpen(const std::filesystem::path& path, SqliteOpenMode mode,
                                               std::chrono::milliseconds busyTimeout = kReadBusyTimeout) noexcept;
  // Takes ownership of a connection opened elsewhere (closed by this object).
  static SqliteDatabase adopt(sqlite3* handle) noexcept;

  sqlite3* handle() const noexcept { return database_; }
  explicit operator bool() const noexcept { return database_ != nullptr; }
  // Gives up ownership; the caller closes the connection with sqlite3_close.
  sqlite3* release() noexcept;
  // Closes now; throws when SQLite refuses (unfinalized statements). Closing twice is harmless.
  void close();

  void setBusyTimeout(std::chrono::milliseconds timeout);
  // Runs one or more statements without results (sqlite3_exec).
  void execute(std::string_view sql);
  SqliteStatement prepare(std::string_view sql);
  // Runs a query and returns column 0 of its first row; none when there is no row. Throws on errors.
  std::optional<std::int64_t> queryInt64(std::string_view sql);

  // PRAGMA query_only: refuses every write through this connection while on.
  void setQueryOnly(bool on);
  // PRAGMA quick_check: the problem rows, empty when the database is sound.
  std::vector<std::string> quickCheckProblems(int maxRows = 100);

  // Write-ahead-log checkpoint of every attached database. Throws SqliteError, SQLITE_BUSY
  // included, when the checkpoint cannot run.
  SqliteCheckpointResult checkpoint(SqliteCheckpointMode mode = SqliteCheckpointMode::full);

  // Online backup of the main database into `destination`'s main database, a few pages at a
  // time so that the tool's writers are not locked out for long. Pages changed by other
  // connections meanwhile restart the copy as SQLite decides. `progress` gets (remaining, total)
  // pages after every step. Throws SqliteError, or CancellationError when the token is cancelled.
  void backupTo(SqliteDatabase& destination, const CancellationToken* cancellation = nullptr,
                const std::function<void(int remaining, int total)>& progress = {},
                int pagesPerStep = 256);
  // Writes a consistent copy to `target` atomically: a temporary file beside it receives the
  // backup and replaces `target` only when complete. Throws SqliteError or std::system_error.
  void backupToFile(const std::filesystem::path& target, const CancellationToken* cancellation = nullptr);

  std::int64_t lastInsertRowId() const;
  std::int64_t changes() const;

 private:
  explicit SqliteDatabase(sqlite3* handle) : database_(handle) {}
  sqlite3* database_ = nullptr;
};

// BEGIN IMMEDIATE on construction (takes the write lock at once, so a busy database fails here
// and not halfway through the changes); rolls back on destruction unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& database);
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();
  void commit();
  void rollback();

 private:
  SqliteDatabase* database_;
  bool open_ = true;
};

// ---- Reconstruction database operations -----------------------------------------------------

namespace ReconstructionPairGraphAnalyzer {
struct DatabaseImage {
  std::int64_t id = 0;  // the tool's image_id
  std::string name;     // the file name as the tool stored it
  bool operator==(const DatabaseImage&) const = default;
};
}  // namespace ReconstructionPairGraphAnalyzer

// Read-write (never create), serialized, 2000 ms busy time-out; callers only read through it.
std::optional<SqliteDatabase> openReconstructionDatabase(const std::filesystem::path& path) noexcept;
std::optional<std::int64_t> fileSizeBytes(const std::filesystem::path& path) noexcept;
// Column 0 of the first row (NULL reads as 0); none for no row or any error.
std::optional<std::int64_t> queryInt64(SqliteDatabase& database, std::string_view sql) noexcept;
// True only when the first row of "PRAGMA quick_check" is the text "ok".
bool databasePassesQuickCheck(SqliteDatabase& database) noexcept;
// Opens with a 5000 ms busy time-out, runs a FULL checkpoint, and is true only when the whole
// log reached the main file (or there is no log) and the quick check passes.
bool checkpointAndVerifyDatabase(const std::filesystem::path& path) noexcept;
// "SELECT image_id, name FROM images ORDER BY image_id"; rows with a NULL name are skipped.
std::vector<ReconstructionPairGraphAnalyzer::DatabaseImage> readDatabaseImages(SqliteDatabase& database) noexcept;

}  // namespace ot
