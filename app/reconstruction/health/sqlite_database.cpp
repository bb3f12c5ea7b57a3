/*
 * Wraps SQLite connections, prepared statements and transactions in owning objects, and builds
 * backup, checkpoint and checking operations on them. A connection comes from open, tryOpen or
 * adopt; prepare then yields statements that are bound, stepped, read by column, and reset before
 * they are bound again. Each statement keeps the raw connection pointer, because errors become
 * SqliteError through a helper that reads the connection's last error. The free functions at the
 * end are noexcept, so those that run queries call the C library directly and turn failures into
 * return values.
 */
#include "app/reconstruction/health/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/common/cancellation.h"

namespace ot {
namespace {

// Call this before any other SQLite call on the connection, which could overwrite the stored
// error. Without a connection the text comes from the code alone, and if the connection holds no
// error (extended code 0) the passed code is thrown instead.
[[noreturn]] void fail(sqlite3* database, int code, std::string_view what) {
  const char* message = database ? sqlite3_errmsg(database) : sqlite3_errstr(code);
  const int extended = database ? sqlite3_extended_errcode(database) : code;
  throw SqliteError(extended ? extended : code, fmt::format("{}: {}", what, message ? message : "unknown error"));
}

int openFlags(SqliteOpenMode mode) {
  switch (mode) {
    case SqliteOpenMode::readOnly: return SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    case SqliteOpenMode::readWrite: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    case SqliteOpenMode::readWriteCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  }
  // Reached only for a value outside the enum; it then gets the mode that can neither write nor
  // create.
  return SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
}

int checkpointMode(SqliteCheckpointMode mode) {
  switch (mode) {
    case SqliteCheckpointMode::passive: return SQLITE_CHECKPOINT_PASSIVE;
    case SqliteCheckpointMode::full: return SQLITE_CHECKPOINT_FULL;
    case SqliteCheckpointMode::restart: return SQLITE_CHECKPOINT_RESTART;
    case SqliteCheckpointMode::truncate: return SQLITE_CHECKPOINT_TRUNCATE;
  }
  return SQLITE_CHECKPOINT_FULL;
}

// Opens with the given flags; on failure closes whatever SQLite handed back.
sqlite3* openRaw(const std::filesystem::path& path, int flags, int* code) noexcept {
  sqlite3* handle = nullptr;
  *code = sqlite3_open_v2(path.string().c_str(), &handle, flags, nullptr);
  if (*code != SQLITE_OK) {
    if (handle) sqlite3_close(handle);
    return nullptr;
  }
  return handle;
}

// Together with the process id this keeps the temporary names of simultaneous backups apart:
// target "database.db" in process 41 gives ".database.db.backup-41-0", then
// ".database.db.backup-41-1".
std::atomic<unsigned> temporaryCounter{0};

// A connection that has not read the database yet has not opened its write-ahead log, and
// SQLite then reports "not in WAL mode" (-1 frames) and checkpoints nothing. Reading the schema
// version first makes the checkpoint see the log the tool left behind.
void openWriteAheadLog(sqlite3* database) noexcept {
  // The result is dropped because both callers go on to judge the return code of the checkpoint
  // itself.
  sqlite3_exec(database, "PRAGMA schema_version", nullptr, nullptr, nullptr);
}

// A rename is durable only once the folder entry reaches the disk. This is best effort: the new
// file is already in place, so a folder that cannot be opened or synced is not reported.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

// ---- SqliteStatement --------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : database_(other.database_), statement_(other.statement_) {
  // The source must let go of the statement, or both destructors would finalize it.
  other.statement_ = nullptr;
  other.database_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this test a self-move would finalize the very statement it is about to keep.
  if (this != &other) {
    if (statement_) sqlite3_finalize(statement_);
    database_ = other.database_;
    statement_ = other.statement_;
    other.statement_ = nullptr;
    other.database_ = nullptr;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (statement_) sqlite3_finalize(statement_);
}

// SQLite refuses to bind a statement that has been stepped and not reset, and that refusal is
// thrown here. Returning the statement lets bindings be chained.
SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK)
    fail(database_, rc, "Could not bind a statement value");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  if (const int rc = sqlite3_bind_double(statement_, index, value); rc != SQLITE_OK)
    fail(database_, rc, "Could not bind a statement value");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the view may end right after the call. The
  // length is passed explicitly, so no terminating zero is needed; a view with a null data pointer
  // binds NULL, not empty text.
  if (const int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
      rc != SQLITE_OK)
    fail(database_, rc, "Could not bind a statement value");
  return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const void* data, std::size_t size) {
  if (const int rc = sqlite3_bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT); rc != SQLITE_OK)
    fail(database_, rc, "Could not bind a statement value");
  return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
  if (const int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK)
    fail(database_, rc, "Could not bind a statement value");
  return *this;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // SQLITE_BUSY also lands here once the busy time-out has run out, so a lock held by another
  // process surfaces as an exception.
  fail(database_, rc, "Database statement failed");
}

void SqliteStatement::run() {
  while (step()) {
  }
}

// The return value repeats the error of the last step, which step() has already thrown. Bindings
// survive a reset; clearBindings sets them to NULL.
void SqliteStatement::reset() { sqlite3_reset(statement_); }
void SqliteStatement::clearBindings() { sqlite3_clear_bindings(statement_); }
int SqliteStatement::columnCount() const { return sqlite3_column_count(statement_); }

bool SqliteStatement::columnIsNull(int column) const {
  // Ask this before reading the column as another type, since SQLite leaves the reported type
  // undefined after a conversion.
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(statement_, column); }
double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(statement_, column); }

std::optional<std::string> SqliteStatement::columnText(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  if (!text) return std::nullopt;
  // The size has to be read after the text: fetching the text may convert the value, and the byte
  // count then describes the converted form. Using it keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// NULL and a zero-length blob both give an empty string; columnIsNull tells them apart.
std::string SqliteStatement::columnBlob(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// ---- SqliteDatabase ---------------------------------------------------------------------------

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept : database_(other.database_) {
  other.database_ = nullptr;
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
  if (this != &other) {
    if (database_) sqlite3_close_v2(database_);
    database_ = other.database_;
    other.database_ = nullptr;
  }
  return *this;
}

SqliteDatabase::~SqliteDatabase() {
  // close_v2 defers the close until leftover statements are finalized instead of leaking.
  if (database_) sqlite3_close_v2(database_);
}

// The handle is wrapped before the time-out is set, so it has an owner from then on. A failed open
// has already closed its handle, which is why the message is built from the result code.
SqliteDatabase SqliteDatabase::open(const std::filesystem::path& path, SqliteOpenMode mode,
                                    std::chrono::milliseconds busyTimeout) {
  int rc = SQLITE_OK;
  sqlite3* handle = openRaw(path, openFlags(mode), &rc);
  if (!handle)
    throw SqliteError(rc, fmt::format("Could not open the database \"{}\": {}", path.string(), sqlite3_errstr(rc)));
  SqliteDatabase database(handle);
  database.setBusyTimeout(busyTimeout);
  return database;
}

// Success does not prove that the file is a database: SQLite reads it lazily, so a foreign file
// may fail only at the first statement.
std::optional<SqliteDatabase> SqliteDatabase::tryOpen(const std::filesystem::path& path, SqliteOpenMode mode,
                                                      std::chrono::milliseconds busyTimeout) noexcept {
  int rc = SQLITE_OK;
  sqlite3* handle = openRaw(path, openFlags(mode), &rc);
  if (!handle) return std::nullopt;
  sqlite3_busy_timeout(handle, static_cast<int>(busyTimeout.count()));
  return SqliteDatabase(handle);
}

// No busy time-out is set here; the connection keeps whatever its opener configured.
SqliteDatabase SqliteDatabase::adopt(sqlite3* handle) noexcept { return SqliteDatabase(handle); }

sqlite3* SqliteDatabase::release() noexcept {
  auto* handle = database_;
  database_ = nullptr;
  return handle;
}

void SqliteDatabase::close() {
  if (!database_) return;
  // Plain sqlite3_close refuses while statements are unfinalized, unlike the close_v2 used in the
  // destructor. The pointer is cleared only on success, so the caller can finalize the statements
  // and call again.
  if (const int rc = sqlite3_close(database_); rc != SQLITE_OK) fail(database_, rc, "Could not close the database");
  database_ = nullptr;
}

void SqliteDatabase::setBusyTimeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(database_, static_cast<int>(timeout.count()));
}

void SqliteDatabase::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // Copy the message before sqlite3_free releases it.
    const std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(sqlite3_extended_errcode(database_), "Database statement failed: " + message);
  }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of the text is compiled; with no tail pointer passed, anything after
  // it is ignored without notice.
  const int rc = sqlite3_prepare_v2(database_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    if (statement) sqlite3_finalize(statement);
    fail(database_, rc, "Could not prepare a database statement");
  }
  // Blank or comment-only text compiles without an error but yields no statement.
  if (!statement) throw SqliteError(SQLITE_MISUSE, "Could not prepare a database statement: the text holds no statement");
  return SqliteStatement(database_, statement);
}

std::optional<std::int64_t> SqliteDatabase::queryInt64(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  // A row holding NULL gives 0, not none: MAX over an empty table returns such a row.
  return statement.columnInt64(0);
}

void SqliteDatabase::setQueryOnly(bool on) { execute(on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF"); }

std::vector<std::string> SqliteDatabase::quickCheckProblems(int maxRows) {
  // Limits below 1 are raised to 1, so 0 still asks for one row.
  auto statement = prepare(fmt::format("PRAGMA quick_check({})", std::max(maxRows, 1)));
  std::vector<std::string> problems;
  while (statement.step()) {
    auto text = statement.columnText(0);
    // A sound database answers with the single row "ok", which is dropped so that an empty list
    // means no problems.
    if (text && *text == "ok") continue;
    problems.push_back(text.value_or("quick_check returned no text"));
  }
  return problems;
}

SqliteCheckpointResult SqliteDatabase::checkpoint(SqliteCheckpointMode mode) {
  SqliteCheckpointResult result;
  openWriteAheadLog(database_);
  // The null name selects all attached databases. A passive checkpoint can succeed with work left
  // over: 120 log frames with 80 transferred returns normally, and complete() is then false.
  const int rc = sqlite3_wal_checkpoint_v2(database_, nullptr, checkpointMode(mode), &result.logFrameCount,
                                           &result.checkpointedFrameCount);
  if (rc != SQLITE_OK) fail(database_, rc, "Could not checkpoint the database");
  return result;
}

void SqliteDatabase::backupTo(SqliteDatabase& destination, const CancellationToken* cancellation,
                              const std::function<void(int, int)>& progress, int pagesPerStep) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", database_, "main");
  // SQLite stores a failed start in the destination connection, not in the source.
  if (!backup) fail(destination.handle(), sqlite3_errcode(destination.handle()), "Could not start the database backup");
  int rc = SQLITE_OK;
  // Never reset after a successful step, so 250 waits of 20 ms cap the sleeping at 5 s for the
  // whole copy; the 251st busy result ends the loop.
  int busyRetries = 0;
  try {
    while (true) {
      if (cancellation) cancellation->throwIfCancelled();
      // Zero or a negative page count becomes -1, which copies everything left in one step and so
      // leaves no point for cancelling in between.
      rc = sqlite3_backup_step(backup, pagesPerStep > 0 ? pagesPerStep : -1);
      if (progress) progress(sqlite3_backup_remaining(backup), sqlite3_backup_pagecount(backup));
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK) continue;
      if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busyRetries <= 250) {
        // Another connection holds a lock; give it up to about five seconds, like the busy
        // time-out of the tool's database, rather than failing the copy at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      break;
    }
  } catch (...) {
    // Cancellation and an exception from the progress callback both arrive here; finishing
    // releases the backup and rolls back the partial write to the destination.
    sqlite3_backup_finish(backup);
    throw;
  }
  // Finish first so the backup is released on every outcome. The step result needs its own test
  // because finish does not report a last step that was merely busy or locked.
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(destination.handle(), rc, "The database backup failed");
  if (finish != SQLITE_OK) fail(destination.handle(), finish, "The database backup failed");
}

void SqliteDatabase::backupToFile(const std::filesystem::path& target, const CancellationToken* cancellation) {
  const auto folder = target.parent_path();
  // Placed in the target's own folder because a rename is atomic only within one file system.
  const auto temporary =
      (folder.empty() ? std::filesystem::path(".") : folder) /
      fmt::format(".{}.backup-{}-{}", target.filename().string(), ::getpid(), temporaryCounter.fetch_add(1));
  const auto removeTemporary = [&] {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
      std::filesystem::remove(temporary.string() + suffix, ignored);
  };
  // Until this block ends only the temporary file is written, so a failure or cancellation leaves
  // the target as it was. The copy's connection lives inside the block and is closed before the
  // handler deletes its files.
  try {
    auto copy = open(temporary, SqliteOpenMode::readWriteCreate, std::chrono::milliseconds(5000));
    backupTo(copy, cancellation);
    // A copy of a write-ahead-log database is itself in that mode; fold it into one file.
    copy.execute("PRAGMA journal_mode = DELETE");
    // Closing explicitly makes a refusal throw before the rename; the destructor would ignore it.
    copy.close();
  } catch (...) {
    removeTemporary();
    throw;
  }
  // A stale log or journal beside the target would be replayed into the new file.
  std::error_code ignored;
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    std::filesystem::remove(target.string() + suffix, ignored);
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    removeTemporary();
    throw std::system_error(error, fmt::format("Could not replace \"{}\"", target.string()));
  }
  syncFolder(folder);
}

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(database_); }
std::int64_t SqliteDatabase::changes() const { return sqlite3_changes64(database_); }

// ---- SqliteTransaction ------------------------------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(&database) {
  // If this throws, the object was never constructed, so no rollback runs. The database object
  // must outlive the transaction and stay unmoved, since only its address is kept.
  database_->execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  // Bypasses execute(), which throws, because an exception leaving a destructor would end the
  // program.
  if (open_) sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  if (!open_) throw SqliteError(SQLITE_MISUSE, "The transaction has already ended");
  database_->execute("COMMIT");
  // Cleared only after COMMIT succeeds: if a busy database refuses it, the transaction can be
  // committed again or is rolled back on destruction.
  open_ = false;
}

void SqliteTransaction::rollback() {
  if (!open_) return;
  // Cleared first, the reverse of commit, so that a ROLLBACK that throws is not repeated by the
  // destructor.
  open_ = false;
  database_->execute("ROLLBACK");
}

// ---- Reconstruction database operations -------------------------------------------------------

std::optional<SqliteDatabase> openReconstructionDatabase(const std::filesystem::path& path) noexcept {
  return SqliteDatabase::tryOpen(path, SqliteOpenMode::readWrite, std::chrono::milliseconds(2000));
}

// Measures the named file alone; content still waiting in a write-ahead log beside it is not
// counted.
std::optional<std::int64_t> fileSizeBytes(const std::filesystem::path& path) noexcept {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

std::optional<std::int64_t> queryInt64(SqliteDatabase& database, std::string_view sql) noexcept {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
          SQLITE_OK ||
      !statement) {
    // The statement may be null here, which sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  std::optional<std::int64_t> value;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

bool databasePassesQuickCheck(SqliteDatabase& database) noexcept {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database.handle(), "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK ||
      !statement) {
    sqlite3_finalize(statement);
    return false;
  }
  bool ok = false;
  // One row is enough, since a damaged database puts a problem description where a sound one puts
  // "ok".
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    ok = text && std::string_view(reinterpret_cast<const char*>(text)) == "ok";
  }
  sqlite3_finalize(statement);
  return ok;
}

bool checkpointAndVerifyDatabase(const std::filesystem::path& path) noexcept {
  auto database = SqliteDatabase::tryOpen(path, SqliteOpenMode::readWrite, std::chrono::milliseconds(5000));
  if (!database) return false;
  int logFrames = 0;
  int checkpointed = 0;
  openWriteAheadLog(database->handle());
  if (sqlite3_wal_checkpoint_v2(database->handle(), nullptr, SQLITE_CHECKPOINT_FULL, &logFrames, &checkpointed) !=
      SQLITE_OK)
    return false;
  // A negative count means there is no write-ahead log. With 120 frames logged and 120 transferred
  // the quick check decides; with 100 transferred the result is false without running it.
  if (logFrames < 0 || checkpointed == logFrames) return databasePassesQuickCheck(*database);
  return false;
}

std::vector<ReconstructionPairGraphAnalyzer::DatabaseImage> readDatabaseImages(SqliteDatabase& database) noexcept {
  std::vector<ReconstructionPairGraphAnalyzer::DatabaseImage> images;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database.handle(), "SELECT image_id, name FROM images ORDER BY image_id", -1, &statement,
                         nullptr) != SQLITE_OK ||
      !statement) {
    sqlite3_finalize(statement);
    return images;
  }
  // An exception escaping this noexcept function would end the program, and catching it also lets
  // the statement be finalized below.
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(statement, 1);
      if (!name) continue;
      images.push_back({sqlite3_column_int64(statement, 0),
                        std::string(reinterpret_cast<const char*>(name),
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)))});
    }
  } catch (...) {
    // Out of memory while collecting: report what the contract allows, an empty list.
    images.clear();
  }
  sqlite3_finalize(statement);
  return images;
}

}  // namespace ot
