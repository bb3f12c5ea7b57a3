/*
 * Exercises the SQLite wrapper and its helpers against real files, because journals, locks and
 * page damage live on disk. The fixture gives a test a folder of its own, emptied before and
 * removed after, and can build a small images table there. Several tests then open further
 * connections to the same file to see what a reader, a second writer or a checkpoint finds, so it
 * matters which connections are still open at a given step.
 */
#include "app/reconstruction/health/sqlite_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart; the removal clears leftovers of a
  // crashed run whose process id has come round again.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("ot-sqlite-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path path(const char* name) const { return folder_ / name; }

  // Returns the open connection. The rows are out of id order and one name is NULL, which the
  // ordering and skipping checks rely on. Journal mode is set before the table is created, so with
  // `wal` the table and rows go through the log.
  SqliteDatabase makeImagesDatabase(const fs::path& file, bool wal) {
    auto db = SqliteDatabase::open(file, SqliteOpenMode::readWriteCreate);
    if (wal) db.execute("PRAGMA journal_mode = WAL");
    db.execute(
        "CREATE TABLE images (image_id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO images VALUES (3, 'c.jpg'), (1, 'a.jpg'), (2, NULL), (10, 'z.jpg');");
    return db;
  }

  fs::path folder_;
};

// Absence is an empty or false result for the helpers and tryOpen, but an exception for open. The
// existence check comes last so that it covers the calls before it.
TEST_F(SqliteDatabaseTest, MissingFileIsNeverCreated) {
  const auto missing = path("database.db");
  EXPECT_FALSE(openReconstructionDatabase(missing));
  EXPECT_FALSE(fileSizeBytes(missing));
  EXPECT_FALSE(checkpointAndVerifyDatabase(missing));
  EXPECT_FALSE(SqliteDatabase::tryOpen(missing, SqliteOpenMode::readOnly));
  EXPECT_THROW(SqliteDatabase::open(missing, SqliteOpenMode::readWrite), SqliteError);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SqliteDatabaseTest, ReadsImagesInIdOrderSkippingNullNames) {
  auto db = makeImagesDatabase(path("database.db"), false);
  db.close();
  auto opened = openReconstructionDatabase(path("database.db"));
  ASSERT_TRUE(opened);
  const auto images = readDatabaseImages(*opened);
  using Image = ReconstructionPairGraphAnalyzer::DatabaseImage;
  // Inserted as 3, 1, 2, 10; id 2 has no name and drops out, leaving 1, 3, 10.
  EXPECT_EQ(images, (std::vector<Image>{{1, "a.jpg"}, {3, "c.jpg"}, {10, "z.jpg"}}));
  EXPECT_GT(fileSizeBytes(path("database.db")).value_or(0), 0);

  // A database without an images table yields an empty list, not an error.
  auto empty = SqliteDatabase::open(path("empty.db"), SqliteOpenMode::readWriteCreate);
  EXPECT_TRUE(readDatabaseImages(empty).empty());
}

// The free function turns an SQL error into nullopt, while the member of the same name throws.
TEST_F(SqliteDatabaseTest, QueryInt64Cases) {
  auto db = makeImagesDatabase(path("database.db"), false);
  EXPECT_EQ(queryInt64(db, "SELECT COUNT(*) FROM images"), 4);
  EXPECT_EQ(queryInt64(db, "SELECT image_id FROM images WHERE image_id > 100"), std::nullopt);
  // A row holding NULL reads as 0, which differs from the nullopt of a query that finds no row.
  EXPECT_EQ(queryInt64(db, "SELECT NULL"), 0);
  EXPECT_EQ(queryInt64(db, "SELECT COUNT(*) FROM no_such_table"), std::nullopt);
  EXPECT_EQ(queryInt64(db, ""), std::nullopt);
  EXPECT_EQ(db.queryInt64("SELECT MAX(image_id) FROM images"), 10);
  EXPECT_THROW(db.queryInt64("SELECT * FROM no_such_table"), SqliteError);
}

TEST_F(SqliteDatabaseTest, CheckpointOfRollbackJournalDatabaseFallsToQuickCheck) {
  auto db = makeImagesDatabase(path("database.db"), false);
  const auto result = db.checkpoint();
  // SQLite reports -1 frames when the database is not in WAL mode, and complete() has to accept
  // that as nothing left to transfer.
  EXPECT_EQ(result.logFrameCount, -1);
  EXPECT_TRUE(result.complete());
  db.close();
  EXPECT_TRUE(checkpointAndVerifyDatabase(path("database.db")));
}

TEST_F(SqliteDatabaseTest, CheckpointTransfersTheWholeLog) {
  auto writer = makeImagesDatabase(path("database.db"), true);
  writer.execute("CREATE TABLE matches (pair_id INTEGER PRIMARY KEY, rows INTEGER)");
  for (int i = 0; i < 50; ++i) writer.execute("INSERT INTO matches (rows) VALUES (" + std::to_string(i) + ")");
  // Guards against an empty pass: without frames in the log, the checkpoint below would have
  // nothing to transfer.
  ASSERT_GT(fileSizeBytes(path("database.db-wal")).value_or(0), 0);
  // The writer stays open, as the tool's own connection would between commands.
  EXPECT_TRUE(checkpointAndVerifyDatabase(path("database.db")));
  auto reader = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readOnly);
  EXPECT_EQ(reader.queryInt64("SELECT COUNT(*) FROM matches"), 50);
}

TEST_F(SqliteDatabaseTest, CheckpointBlockedByAnOldReaderIsNotVerified) {
  auto writer = makeImagesDatabase(path("database.db"), true);
  auto reader = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readOnly);
  // A plain BEGIN is deferred and takes no snapshot by itself, so the query that follows is what
  // fixes the reader's view.
  reader.execute("BEGIN");
  ASSERT_EQ(reader.queryInt64("SELECT COUNT(*) FROM images"), 4);  // pins the current snapshot
  // This commit lands in the log behind the reader's snapshot, where a checkpoint cannot pass
  // while that reader is active.
  writer.execute("INSERT INTO images VALUES (11, 'later.jpg')");

  // A passive checkpoint shows the part that the reader keeps in the log.
  auto probe = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWrite);
  const auto partial = probe.checkpoint(SqliteCheckpointMode::passive);
  EXPECT_GT(partial.logFrameCount, partial.checkpointedFrameCount);
  EXPECT_FALSE(partial.complete());
  // The verification waits out its busy time-out and then refuses, although the file is sound.
  EXPECT_FALSE(checkpointAndVerifyDatabase(path("database.db")));
  // Shows that the refusal came from the unfinished checkpoint and not from damage.
  EXPECT_TRUE(databasePassesQuickCheck(probe));
  reader.execute("COMMIT");
  // COMMIT ended the reader's snapshot, so the same call now succeeds.
  EXPECT_TRUE(checkpointAndVerifyDatabase(path("database.db")));
}

TEST_F(SqliteDatabaseTest, DamagedDatabaseFailsTheQuickCheck) {
  {
    // The inner scope closes the connection before the file's bytes are changed below.
    auto db = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWriteCreate);
    // The page size must be set before the first table is written. Page 1 then holds the schema,
    // page 2 the root of the table and page 3 the root of the index.
    db.execute("PRAGMA page_size = 1024; CREATE TABLE t (x TEXT); CREATE INDEX ti ON t (x);");
    SqliteTransaction transaction(db);
    auto insert = db.prepare("INSERT INTO t VALUES (?)");
    // About 500 times 28 bytes is far more than one 1024-byte page, so both b-trees spread over
    // several pages.
    for (int i = 0; i < 500; ++i) {
      insert.bind(1, std::string(25, static_cast<char>('a' + i % 26)) + std::to_string(i)).run();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.reset();
    }
    transaction.commit();
  }
  {
    // The sound file passes first, so the later failure can be put down to the changed bytes.
    auto healthy = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readOnly);
    EXPECT_TRUE(databasePassesQuickCheck(healthy));
    EXPECT_TRUE(healthy.quickCheckProblems().empty());
  }
  // Page 3's cell count becomes absurd: the b-tree check reports problem rows, not an error.
  {
    std::fstream file(path("database.db"), std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1, so page 3 starts at byte 2048; the two-byte cell count sits 3 bytes into
    // the page header, at byte 2051.
    file.seekp(2 * 1024 + 3);
    // The count becomes 65535, far more cells than 1024 bytes can hold.
    file.put(static_cast<char>(0xff)).put(static_cast<char>(0xff));
  }
  auto damaged = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWrite);
  EXPECT_FALSE(databasePassesQuickCheck(damaged));
  EXPECT_FALSE(damaged.quickCheckProblems().empty());
  damaged.close();
  EXPECT_FALSE(checkpointAndVerifyDatabase(path("database.db")));
}

TEST_F(SqliteDatabaseTest, TransactionRollsBackUnlessCommitted) {
  auto db = makeImagesDatabase(path("database.db"), true);
  {
    // Leaving the scope without commit() must undo the delete, so the count below is 4 again.
    SqliteTransaction transaction(db);
    db.execute("DELETE FROM images");
  }
  EXPECT_EQ(db.queryInt64("SELECT COUNT(*) FROM images"), 4);
  {
    SqliteTransaction transaction(db);
    db.execute("DELETE FROM images WHERE image_id = 1");
    transaction.commit();
  }
  EXPECT_EQ(db.queryInt64("SELECT COUNT(*) FROM images"), 3);

  // IMMEDIATE takes the write lock up front: a second writer is refused at BEGIN.
  auto other = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWrite, std::chrono::milliseconds(50));
  // Holds the write lock to the end of the test; the 50 ms time-out of the other connection keeps
  // the refusal quick.
  SqliteTransaction held(db);
  try {
    SqliteTransaction blocked(other);
    FAIL() << "a second immediate transaction began";
  } catch (const SqliteError& error) {
    // The low byte is the primary result code, so an extended code also matches: 517 & 0xff is 5,
    // SQLITE_BUSY.
    EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY);
  }
}

// The setting can be undone on the same connection: the refused delete leaves 4 rows, and the same
// statement empties the table once writes are allowed again.
TEST_F(SqliteDatabaseTest, QueryOnlyRefusesWrites) {
  auto db = makeImagesDatabase(path("database.db"), false);
  db.setQueryOnly(true);
  EXPECT_THROW(db.execute("DELETE FROM images"), SqliteError);
  EXPECT_EQ(db.queryInt64("SELECT COUNT(*) FROM images"), 4);
  db.setQueryOnly(false);
  db.execute("DELETE FROM images");
  EXPECT_EQ(db.queryInt64("SELECT COUNT(*) FROM images"), 0);
}

TEST_F(SqliteDatabaseTest, StatementBindsAndReadsColumns) {
  auto db = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWriteCreate);
  db.execute("CREATE TABLE v (i INTEGER, d REAL, t TEXT, b BLOB)");
  // The length is explicit because the literal starts with a NUL byte, which would otherwise end
  // the string at once.
  const std::string blob("\0\1\2", 3);
  // Parameters count from 1, the columns read below from 0. The value 1 << 40 does not fit 32
  // bits, and the quoted text must be stored as data instead of running as SQL.
  db.prepare("INSERT INTO v VALUES (?, ?, ?, ?)")
      .bind(1, std::int64_t{1} << 40)
      .bind(2, 0.25)
      .bind(3, std::string_view("name'; DROP TABLE v; --"))
      .bindBlob(4, blob.data(), blob.size())
      .run();
  db.prepare("INSERT INTO v VALUES (NULL, NULL, NULL, NULL)").run();
  // Row order is fixed so that the filled row comes before the row of NULLs.
  auto select = db.prepare("SELECT i, d, t, b FROM v ORDER BY rowid");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.columnInt64(0), std::int64_t{1} << 40);
  EXPECT_EQ(select.columnDouble(1), 0.25);
  EXPECT_EQ(select.columnText(2), "name'; DROP TABLE v; --");
  EXPECT_EQ(select.columnBlob(3), blob);
  ASSERT_TRUE(select.step());
  EXPECT_TRUE(select.columnIsNull(0));
  EXPECT_EQ(select.columnText(2), std::nullopt);
  EXPECT_FALSE(select.step());
  // Preparing compiles the SQL, so a syntax error surfaces here, before any step.
  EXPECT_THROW(db.prepare("NOT SQL"), SqliteError);
}

TEST_F(SqliteDatabaseTest, BackupToFileIsAConsistentSingleFileCopy) {
  auto source = makeImagesDatabase(path("database.db"), true);
  source.execute("CREATE TABLE matches (pair_id INTEGER PRIMARY KEY, rows INTEGER)");
  for (int i = 0; i < 200; ++i) source.execute("INSERT INTO matches (rows) VALUES (" + std::to_string(i) + ")");
  // The target starts as plain text that SQLite could not open as a database, so the reads below
  // succeed only if the backup replaced it.
  writeFileAtomically(path("snapshot.db"), "an older snapshot that must be replaced");

  source.backupToFile(path("snapshot.db"));
  // The source is in WAL mode, yet the copy must stand alone without a log beside it.
  EXPECT_FALSE(fs::exists(path("snapshot.db-wal")));
  auto copy = SqliteDatabase::open(path("snapshot.db"), SqliteOpenMode::readOnly);
  EXPECT_EQ(copy.queryInt64("SELECT COUNT(*) FROM matches"), 200);
  // Four rows were copied, but the unnamed image is skipped, which leaves 3.
  EXPECT_EQ(readDatabaseImages(copy).size(), 3u);
  EXPECT_TRUE(databasePassesQuickCheck(copy));
  // No temporary file of the backup may stay behind in the folder.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find(".backup-"), std::string::npos) << entry.path();
}

TEST_F(SqliteDatabaseTest, CancelledBackupLeavesTheTargetAlone) {
  auto source = makeImagesDatabase(path("database.db"), false);
  writeFileAtomically(path("snapshot.db"), "previous");
  CancellationSource cancel;
  // Cancelled before the backup starts, so the token is already set when the call receives it.
  cancel.cancel();
  const auto token = cancel.token();
  EXPECT_THROW(source.backupToFile(path("snapshot.db"), &token), CancellationError);
  EXPECT_EQ(readFile(path("snapshot.db")), "previous");
  // The two entries are database.db and snapshot.db; a leftover partial copy would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

TEST_F(SqliteDatabaseTest, BackupReportsProgress) {
  auto source = SqliteDatabase::open(path("database.db"), SqliteOpenMode::readWriteCreate);
  source.execute("PRAGMA page_size = 1024; CREATE TABLE t (x BLOB);");
  // A 4000-byte value fills about four 1024-byte pages, so 20 rows make roughly 80 pages, enough
  // for several progress calls.
  for (int i = 0; i < 20; ++i) source.execute("INSERT INTO t VALUES (zeroblob(4000))");
  auto destination = SqliteDatabase::open(path("copy.db"), SqliteOpenMode::readWriteCreate);
  std::vector<int> remaining;
  source.backupTo(destination, nullptr, [&](int left, int total) {
    EXPECT_GT(total, 0);
    remaining.push_back(left);
  }, 16);
  // More than two calls show that progress arrives during the copy; the last one must report
  // nothing left.
  ASSERT_GT(remaining.size(), 2u);
  EXPECT_EQ(remaining.back(), 0);
  EXPECT_EQ(destination.queryInt64("SELECT COUNT(*) FROM t"), 20);
}

}  // namespace
}  // namespace ot
