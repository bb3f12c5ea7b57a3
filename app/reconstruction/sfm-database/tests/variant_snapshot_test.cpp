/*
 * Runs copying, pruning and freezing of COLMAP databases against real SQLite files built in fresh
 * folders. The VariantDatabase tests copy a base database, delete verified pairs from the copy and
 * check that failures leave the files as they were. The Snapshot tests share a fixture whose
 * capture helper freezes its source database into a workspace, then check reuse, refusal of
 * altered snapshots and clean-up after a failed move. Expected errors are compared by their case
 * through caseOf, and row counts are read back over separate read-only connections. A replaced
 * renameat2 lets one test step in just before a move.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "app/common/atomic_file.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/tests/colmap_fixture.h"
#include "app/reconstruction/sfm-database/variant_database.h"

namespace fs = std::filesystem;

// Every final move of a file or folder into place goes through renameat2. Defining it here
// replaces the C library's for this test program, so a test can act at exactly the moment before
// a move (as a concurrent process could) instead of racing a thread against the code under test.
namespace {
// Empty means moves go straight through. It is a plain global with no locking, so a test that sets
// it must clear it before the locals its callback refers to go away.
std::function<void(const char* destination)> beforeRename;
}

// Being noexcept, this ends the program if the callback throws, so callbacks should swallow their
// own errors.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
  if (beforeRename) beforeRename(to);
  // The raw system call avoids calling this replacement again, and still returns -1 with errno set
  // on failure, as callers of the library function expect.
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace ot {
namespace {

using testing_support::freshTestFolder;
using testing_support::makeColmapDatabase;
using VariantError = ReconstructionPairGraphVariantDatabase::VariantError;
using SnapshotError = ReconstructionObservationSnapshotStore::SnapshotError;
namespace Variant = ReconstructionPairGraphVariantDatabase;
namespace Snapshots = ReconstructionObservationSnapshotStore;

// The query must yield a row, because the result is dereferenced unchecked; SELECT COUNT(*) does
// so even on an empty table.
std::int64_t count(const fs::path& database, const char* sql) {
  auto connection = SqliteDatabase::open(database, SqliteOpenMode::readOnly);
  return *connection.queryInt64(sql);
}

// Error can't be deduced from the argument, so callers name it. An exception of another type
// passes through and fails the test in the framework.
template <typename Error>
typename Error::Case caseOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.kind();
  }
  // The value returned below is the zero case, which could equal the one a caller expects.
  // Recording the failure here makes the test fail even then.
  ADD_FAILURE() << "no error";
  return {};
}

TEST(VariantDatabase, CopyAndRemoveEdges) {
  const auto folder = freshTestFolder("variant");
  const auto database = makeColmapDatabase(folder, 3);
  const auto variant = folder / "run/.phase6-pair-graph-variant.db";
  fs::create_directories(variant.parent_path());
  // A leftover log under the variant's name belongs to no current database, so the copy must not
  // leave it beside the new file.
  std::ofstream(variant.string() + "-wal") << "stale";
  Variant::copyBaseDatabase(database, variant);
  EXPECT_FALSE(fs::exists(variant.string() + "-wal"));
  // Three images matched all against all give 3 * 2 / 2 = 3 pairs, and the removal below leaves 3
  // - 1 = 2.
  const auto before = count(variant, "SELECT COUNT(*) FROM two_view_geometries");
  ASSERT_EQ(before, 3);

  // Swapped names find the same pair; the same edge twice deletes once; unknown names are skipped.
  EXPECT_EQ(Variant::removeVerifiedEdges({{"img1.ppm", "img0.ppm"}, {"img0.ppm", "img1.ppm"}, {"img0.ppm", "nope.ppm"}},
                                         variant),
            1);
  EXPECT_EQ(count(variant, "SELECT COUNT(*) FROM two_view_geometries"), 2);
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM two_view_geometries"), 3);  // the source is unchanged
  EXPECT_EQ(Variant::removeVerifiedEdges({}, variant), 0);
}

TEST(VariantDatabase, Failures) {
  const auto folder = freshTestFolder("variant");
  // This stands for an earlier good file: both refused copies below must leave its content alone.
  std::ofstream(folder / "target.db") << "keep";
  EXPECT_EQ(caseOf<VariantError>([&] { Variant::copyBaseDatabase(folder / "missing.db", folder / "target.db"); }),
            VariantError::Case::missingBaseDatabase);
  // The file exists but has no SQLite header, so it gets past the missing-file case and fails at
  // the checkpoint.
  std::ofstream(folder / "garbage.db") << std::string(4096, 'x');
  EXPECT_EQ(caseOf<VariantError>([&] { Variant::copyBaseDatabase(folder / "garbage.db", folder / "target.db"); }),
            VariantError::Case::databaseCheckpointFailed);
  EXPECT_EQ(readFile(folder / "target.db"), "keep");
  // Even an empty edge list opens the variant, and opening must not create an absent file, as
  // SQLite does by default when it may write.
  EXPECT_EQ(caseOf<VariantError>([&] { Variant::removeVerifiedEdges({}, folder / "absent.db"); }),
            VariantError::Case::cannotOpenVariant);
  EXPECT_FALSE(fs::exists(folder / "absent.db"));
  // This database has its tables but no images. That is an error even with nothing to remove,
  // whereas an empty list on a filled database returns 0.
  testing_support::runColmap({"database_creator", "--database_path", (folder / "empty.db").string()});
  EXPECT_EQ(caseOf<VariantError>([&] { Variant::removeVerifiedEdges({}, folder / "empty.db"); }),
            VariantError::Case::cannotReadImages);
  // The smaller id is the one multiplied, whatever the argument order: (3, 1) gives 1 * 2147483647
  // + 3 = 2147483650.
  EXPECT_EQ(Variant::pairIdentifier(3, 1), 1 * 2147483647LL + 3);
}

TEST(VariantDatabase, LockedDatabaseFailsWithoutDeleting) {
  const auto folder = freshTestFolder("variant");
  const auto database = makeColmapDatabase(folder, 3);
  auto holder = SqliteDatabase::open(database, SqliteOpenMode::readWrite);
  // IMMEDIATE takes the write lock at once, without changing a row, so the removal below meets a
  // locked database.
  holder.execute("BEGIN IMMEDIATE");
  const auto started = std::chrono::steady_clock::now();
  try {
    Variant::removeVerifiedEdges({{"img0.ppm", "img1.ppm"}}, database);
    FAIL() << "expected mutationFailed";
  } catch (const VariantError& error) {
    EXPECT_EQ(error.kind(), VariantError::Case::mutationFailed);
    EXPECT_NE(error.description().find("locked"), std::string::npos) << error.description();
  }
  // The removal has to wait for the lock for about five seconds before giving up; the bound sits
  // slightly lower to allow for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  holder.execute("ROLLBACK");
  EXPECT_EQ(count(database, "SELECT COUNT(*) FROM two_view_geometries"), 3);
}

TEST(VariantDatabase, CloneSameFileCheckpointsInPlace) {
  const auto folder = freshTestFolder("variant");
  const auto database = makeColmapDatabase(folder, 3);
  // The extra "." spells the same file differently, so comparing the paths as text would miss that
  // source and target are one.
  cloneCandidateDatabase(database, folder / "." / "database.db");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);  // images + database.db
  cloneCandidateDatabase(database, folder / ".candidate-databases/a.db");
  EXPECT_EQ(count(folder / ".candidate-databases/a.db", "SELECT COUNT(*) FROM images"), 3);
}

// Each call returns a fresh but equal value, so repeated captures agree unless a test changes a
// field. The designated initializers must follow the order of the struct's fields.
ReconstructionObservationSnapshotConfiguration configuration() {
  return {.matchingMode = "allPairs", .featureMaxImageSize = 1200, .featureMaxCount = 1024, .featureComputeMode = "gpu",
          .sequenceOverlap = 10, .cameraGroupingStrategy = "shared-single-camera", .plannedPairCount = 3,
          .colmapToolSHA256 = std::string(64, 'a')};
}

class Snapshot : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = freshTestFolder("snapshot");
    database_ = makeColmapDatabase(folder_ / "tool", 3);
    workspace_ = folder_ / "run work space";  // a path that needs percent-encoding
  }
  // The source is read from database_ at call time, so a test can point it elsewhere first. The
  // capture time is fixed, which keeps repeated calls identical in their inputs.
  fs::path capture(const ReconstructionObservationSnapshotConfiguration& config = configuration()) {
    return Snapshots::captureSnapshot(database_, workspace_, config, *parseIsoDate("2026-03-01T09:30:00Z"));
  }
  // Hidden names are listed too, so a leftover staging folder would show up. Directory order is
  // unspecified, so compare the result directly only when one entry is expected.
  std::vector<std::string> observationEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workspace_ / "observations")) names.push_back(entry.path().filename());
    return names;
  }
  fs::path folder_, database_, workspace_;
};

TEST_F(Snapshot, CaptureFreezesAndReuses) {
  const auto snapshot = capture();
  EXPECT_EQ(snapshot, workspace_ / "observations/post-geometric-verification");
  const auto manifest = ReconstructionObservationSnapshotManifest::fromJson(parseJson(readFile(snapshot / "snapshot.json")));
  EXPECT_EQ(manifest.imageCount, 3);
  EXPECT_EQ(manifest.verifiedPairCount, 3);
  EXPECT_EQ((fs::status(snapshot / "database.db").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(Snapshots::isValidSnapshot(snapshot));
  // An unchanged write time shows that the second capture returned the existing snapshot without
  // writing its manifest again.
  const auto written = fs::last_write_time(snapshot / "snapshot.json");
  EXPECT_EQ(capture(), snapshot);
  EXPECT_EQ(fs::last_write_time(snapshot / "snapshot.json"), written);
  EXPECT_EQ(observationEntries(), std::vector<std::string>{"post-geometric-verification"});
  EXPECT_FALSE(fs::exists(snapshot / "database.db-wal"));
  EXPECT_FALSE(fs::exists(snapshot / "database.db-shm"));

  // One differing setting is enough: the existing snapshot is neither reused nor replaced.
  auto other = configuration();
  other.featureComputeMode = "cpu";
  EXPECT_EQ(caseOf<SnapshotError>([&] { capture(other); }), SnapshotError::Case::snapshotIdentityConflict);
}

TEST_F(Snapshot, TamperedSnapshotsAreRejected) {
  const auto snapshot = capture();
  const auto db = snapshot / "database.db";
  // Each apply must break one thing and its undo must restore it fully, since all cases run on the
  // same snapshot.
  struct Tamper {
    const char* name;
    std::function<void()> apply, undo;
  };
  const auto manifestText = readFile(snapshot / "snapshot.json");
  // Starts from the original text each time, so a case changes one field and carries nothing over
  // from earlier ones.
  const auto setManifest = [&](const char* key, Json value) {
    auto json = parseJson(manifestText);
    json[key] = std::move(value);
    writeFileAtomically(snapshot / "snapshot.json", encodeJson(json));
  };
  const auto restoreManifest = [&] { writeFileAtomically(snapshot / "snapshot.json", manifestText); };
  const std::vector<Tamper> cases = {
      {"writable", [&] { fs::permissions(db, fs::perms::owner_write, fs::perm_options::add); },
       [&] { fs::permissions(db, fs::perms::owner_write, fs::perm_options::remove); }},
      {"non-empty wal", [&] { std::ofstream(db.string() + "-wal") << "x"; }, [&] { fs::remove(db.string() + "-wal"); }},
      {"non-empty journal", [&] { std::ofstream(db.string() + "-journal") << "x"; },
       [&] { fs::remove(db.string() + "-journal"); }},
      {"schema 2", [&] { setManifest("schemaVersion", 2); }, restoreManifest},
      {"other stage", [&] { setManifest("stage", "post-matching"); }, restoreManifest},
      {"other file", [&] { setManifest("databaseFileName", "other.db"); }, restoreManifest},
      {"other digest", [&] { setManifest("databaseSHA256", std::string(64, '0')); }, restoreManifest},
      {"other count", [&] { setManifest("imageCount", 4); }, restoreManifest},
  };
  for (const auto& tamper : cases) {
    tamper.apply();
    EXPECT_FALSE(Snapshots::isValidSnapshot(snapshot)) << tamper.name;
    // Capturing over a damaged snapshot must report it, not quietly return or rebuild it.
    EXPECT_EQ(caseOf<SnapshotError>([&] { capture(); }), SnapshotError::Case::existingSnapshotInvalid) << tamper.name;
    tamper.undo();
    // Proves the undo worked, so the next case's rejection comes from its own change.
    EXPECT_TRUE(Snapshots::isValidSnapshot(snapshot)) << tamper.name;
  }
  // Changed bytes (same size) fail the digest.
  fs::permissions(db, fs::perms::owner_write, fs::perm_options::add);
  {
    // Opening for both reading and writing keeps the content, so only the last byte is overwritten
    // and the size stays. The block closes the stream, flushing the byte before the check.
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(db) - 1));
    file.put('\x5a');
  }
  // Without this the write permission alone would make the snapshot invalid, as in the first case
  // above, and the digest would go untested.
  fs::permissions(db, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(Snapshots::isValidSnapshot(snapshot));
  // An empty log beside the copy is harmless.
  std::ofstream(db.string() + "-wal").close();
  EXPECT_FALSE(Snapshots::isValidSnapshot(snapshot));  // still the changed bytes
}

TEST_F(Snapshot, IncompleteSourceCreatesNothing) {
  testing_support::runColmap({"database_creator", "--database_path", (folder_ / "empty.db").string()});
  database_ = folder_ / "empty.db";
  // A source without images is refused before even the observations folder is made.
  EXPECT_EQ(caseOf<SnapshotError>([&] { capture(); }), SnapshotError::Case::incompleteDatabase);
  EXPECT_FALSE(fs::exists(workspace_ / "observations"));
}

TEST_F(Snapshot, UnmatchedSourceIsFrozenWithZeroPairs) {
  // Two images with no matching done: zero pairs are a valid state to freeze, unlike zero images.
  database_ = makeColmapDatabase(folder_ / "unmatched", 2, /*match=*/false);
  const auto snapshot = capture();
  const auto manifest = ReconstructionObservationSnapshotManifest::fromJson(parseJson(readFile(snapshot / "snapshot.json")));
  EXPECT_EQ(manifest.matchedPairCount, 0);
  EXPECT_EQ(manifest.verifiedPairCount, 0);
}

TEST_F(Snapshot, FailureAfterStagingLeavesNoStagingFolder) {
  // The snapshot folder appears while the capture runs, just before its final move (another
  // capture won the race): the move fails, the staging goes, the winner's folder stays.
  const auto target = workspace_ / "observations/post-geometric-verification";
  int movesIntoTarget = 0;
  beforeRename = [&](const char* destination) {
    // The hook sees every move, including any made while staging, so the others must pass
    // untouched.
    if (fs::path(destination) != target) return;
    ++movesIntoTarget;
    std::error_code ignored;  // checked below through the folder's content
    fs::create_directory(target, ignored);
    // The file also keeps the folder from being empty; a plain rename may replace an empty folder.
    std::ofstream(target / "winner") << "first";
  };
  EXPECT_THROW(capture(), fs::filesystem_error);
  // The callback refers to this test's locals, so it must not outlive them.
  beforeRename = nullptr;
  EXPECT_EQ(movesIntoTarget, 1);
  EXPECT_EQ(observationEntries(), std::vector<std::string>{"post-geometric-verification"});
  EXPECT_EQ(readFile(target / "winner"), "first");
}

}  // namespace
}  // namespace ot
