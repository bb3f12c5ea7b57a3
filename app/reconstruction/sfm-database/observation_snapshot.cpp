/*
 * Freezes a copy of an observation database into a read-only snapshot folder with a manifest, and
 * checks such a folder later. A capture builds the copy, its digest, its counts and the manifest
 * in a staging folder beside the final one, validates it there, and publishes it by a rename, so a
 * half-made snapshot does not appear under the final name. The same validation runs on staging, on
 * the published folder and on a snapshot found from before. The manifest is the shared record:
 * what capture writes into it is what validation compares with the database file.
 */
#include "app/reconstruction/sfm-database/observation_snapshot.h"

#include <sqlite3.h>

#include <cerrno>

#include "app/common/atomic_file.h"
#include "app/common/file_error.h"
#include "app/common/item_identity.h"
#include "app/common/json_record_codec.h"
#include "app/common/path_swap.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/sqlite_files.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace fs = std::filesystem;

namespace ot {

template <>
struct JsonFields<ReconstructionObservationSnapshotConfiguration> {
  using R = ReconstructionObservationSnapshotConfiguration;
  static constexpr std::string_view what = "snapshot configuration";
  // These keys are the spelling stored in snapshot.configuration on disk, so they are part of the
  // file format. The stored values matter beyond display: captureSnapshot compares them with the
  // caller's configuration to decide whether an existing snapshot may be reused.
  static constexpr std::tuple list{
      JsonField{"matchingMode", &R::matchingMode},
      JsonField{"featureMaxImageSize", &R::featureMaxImageSize},
      JsonField{"featureMaxCount", &R::featureMaxCount},
      JsonField{"featureComputeMode", &R::featureComputeMode},
      JsonField{"guidedMatchingEnabled", &R::guidedMatchingEnabled},
      JsonField{"sequenceOverlap", &R::sequenceOverlap},
      JsonField{"cameraGroupingStrategy", &R::cameraGroupingStrategy},
      JsonField{"plannedPairCount", &R::plannedPairCount},
      JsonField{"colmapToolSHA256", &R::colmapToolSHA256}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionObservationSnapshotConfiguration)

template <>
struct JsonFields<ReconstructionObservationSnapshotManifest> {
  using R = ReconstructionObservationSnapshotManifest;
  static constexpr std::string_view what = "snapshot manifest";
  static constexpr std::tuple list{
      JsonField{"schemaVersion", &R::schemaVersion},
      JsonField{"generatedAt", &R::generatedAt},
      JsonField{"stage", &R::stage},
      JsonField{"databaseFileName", &R::databaseFileName},
      JsonField{"databaseSHA256", &R::databaseSHA256},
      JsonField{"databaseSizeBytes", &R::databaseSizeBytes},
      JsonField{"imageCount", &R::imageCount},
      JsonField{"matchedPairCount", &R::matchedPairCount},
      JsonField{"verifiedPairCount", &R::verifiedPairCount},
      JsonField{"configuration", &R::configuration}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionObservationSnapshotManifest)

namespace ReconstructionObservationSnapshotStore {
namespace {

// A failure to read, parse or decode ends as nothing, so callers see one outcome for a missing and
// for a malformed manifest.
std::optional<ReconstructionObservationSnapshotManifest> readManifest(const fs::path& folder) noexcept {
  try {
    return ReconstructionObservationSnapshotManifest::fromJson(
        parseJson(readFile(folder / kSnapshotManifestFileName, 1 << 20), kSnapshotManifestFileName));
  } catch (...) {
    return std::nullopt;
  }
}

// Absent or empty; a file of one byte or more beside a frozen copy means it was written to.
bool absentOrEmpty(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error || size == 0;
}

}  // namespace

SnapshotError SnapshotError::cannotReadDatabase(const fs::path& file) {
  return SnapshotError(Case::cannotReadDatabase,
                       "The verified observation database could not be read at " + file.string() + ".");
}
SnapshotError SnapshotError::incompleteDatabase() {
  return SnapshotError(Case::incompleteDatabase, "The verified observation database is incomplete and cannot be frozen.");
}
SnapshotError SnapshotError::existingSnapshotInvalid() {
  return SnapshotError(Case::existingSnapshotInvalid,
                       "The existing verified observation snapshot failed integrity validation.");
}
SnapshotError SnapshotError::snapshotIdentityConflict() {
  return SnapshotError(Case::snapshotIdentityConflict,
                       "The existing verified observation snapshot was created from a different reconstruction configuration.");
}

// Returns nothing when the database does not open or fails the quick check. Each count is optional
// in itself, so a result can still lack one, and callers must test for that. `immutable` is for a
// frozen copy that nobody writes; a live source has to be opened with false, as SQLite skips
// locking and change detection on an immutable file.
std::optional<ObservationDatabaseInspection> inspectObservationDatabase(const fs::path& database, bool immutable) noexcept {
  auto connection = immutable ? openImmutableDatabase(database, std::chrono::milliseconds{2000})
                              : openReadOnlyDatabase(database, std::chrono::milliseconds{2000});
  if (!connection || !databasePassesQuickCheck(*connection)) return std::nullopt;
  return ObservationDatabaseInspection{
      .fileSizeBytes = fileSizeBytes(database),
      .imageCount = queryInt64(*connection, "SELECT COUNT(*) FROM images"),
      .matchedPairCount = queryInt64(*connection, "SELECT COUNT(*) FROM matches WHERE rows > 0"),
      .verifiedPairCount = queryInt64(*connection, "SELECT COUNT(*) FROM two_view_geometries WHERE rows > 0 AND config > 0")};
}

// Runs from cheap to costly: manifest fields, file type, permissions, size and side files come
// first, and only a folder that passes them has its whole database hashed and queried. Errors
// thrown on the way make the snapshot invalid instead of reaching the caller.
bool isValidSnapshot(const fs::path& folder) noexcept {
  try {
    const auto manifest = readManifest(folder);
    if (!manifest || manifest->schemaVersion != 1 || manifest->stage != kSnapshotStage ||
        manifest->databaseFileName != "database.db")
      return false;
    const auto database = folder / manifest->databaseFileName;
    std::error_code error;
    const auto status = fs::status(database, error);
    if (error || status.type() != fs::file_type::regular) return false;
    // One write bit for anyone is enough to fail: mode 0444 passes, 0644 does not.
    if ((status.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
        fs::perms::none)
      return false;
    const auto size = fs::file_size(database, error);
    if (error || static_cast<std::int64_t>(size) != manifest->databaseSizeBytes) return false;
    // The digest covers database.db alone, while SQLite may keep committed changes in a "-wal"
    // file and undo data in a "-journal" file beside it, so content there would escape the
    // comparison below.
    if (!absentOrEmpty(database.string() + "-wal") || !absentOrEmpty(database.string() + "-journal")) return false;
    if (observationDatabaseDigest(database) != manifest->databaseSHA256) return false;
    const auto inspection = inspectObservationDatabase(database, /*immutable=*/true);
    // A count the query could not give is an empty optional, which equals no number in the
    // manifest, so it fails here as well.
    return inspection && inspection->imageCount == manifest->imageCount &&
           inspection->matchedPairCount == manifest->matchedPairCount &&
           inspection->verifiedPairCount == manifest->verifiedPairCount;
  } catch (...) {
    return false;
  }
}

// Copies through SQLite's backup interface, which reads the source as a database and so includes
// changes still in its write-ahead log, which copying the main file alone would miss. Whatever was
// at `target` is deleted first, side files too, since a leftover log or journal could be applied
// to the new database.
void backupObservationDatabase(const fs::path& source, const fs::path& target) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    fs::remove(target.string() + suffix, ignored);
  }
  auto from = openReadOnlyDatabase(source, std::chrono::milliseconds{5000});
  if (!from) throw SnapshotError::cannotReadDatabase(source);
  auto to = SqliteDatabase::tryOpen(target, SqliteOpenMode::readWriteCreate, std::chrono::milliseconds{5000});
  if (!to) throw SnapshotError::incompleteDatabase();
  sqlite3_backup* backup = sqlite3_backup_init(to->handle(), "main", from->handle(), "main");
  if (!backup) throw SnapshotError::incompleteDatabase();
  // -1 asks for all pages in a single step, so success is SQLITE_DONE, not SQLITE_OK.
  const int stepped = sqlite3_backup_step(backup, -1);
  // Finishing comes before either result is judged: it releases the backup object, which a throw
  // between the two calls would leak.
  const int finished = sqlite3_backup_finish(backup);
  // A copy that ran out of space is told as the full disk it is, not as a damaged source.
  if (stepped == SQLITE_FULL || finished == SQLITE_FULL)
    throw FileError(ENOSPC, FileAction::save, target, "Copying the verified observation database");
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) throw SnapshotError::incompleteDatabase();
  to.reset();  // the target closes first
}

// Only the hashing code's CacheError is translated; other exceptions pass through as they are.
std::string observationDatabaseDigest(const fs::path& file) {
  try {
    return sha256HexOfFile(file);
  } catch (const ReconstructionWorkCache::CacheError&) {
    throw SnapshotError::cannotReadDatabase(file);
  }
}

void writeSnapshotManifest(const ReconstructionObservationSnapshotManifest& manifest, const fs::path& folder) {
  writeFileAtomically(folder / kSnapshotManifestFileName, encodeJson(manifest.toJson()));
}

// Repeating a capture with the same configuration returns the existing folder without opening the
// source, and `generatedAt` is then ignored. An existing snapshot that is invalid or has another
// configuration is refused, never overwritten.
fs::path captureSnapshot(const fs::path& sourceDatabase, const fs::path& workspace,
                         const ReconstructionObservationSnapshotConfiguration& configuration, Timestamp generatedAt) {
  const auto observations = workspace / "observations";
  const auto folder = observations / kSnapshotStage;
  if (itemThere(folder)) {
    if (!isValidSnapshot(folder)) throw SnapshotError::existingSnapshotInvalid();
    const auto manifest = readManifest(folder);
    if (!manifest) throw SnapshotError::existingSnapshotInvalid();
    if (manifest->configuration != configuration) throw SnapshotError::snapshotIdentityConflict();
    return folder;
  }
  if (!checkpointAndVerifyDatabase(sourceDatabase)) throw SnapshotError::incompleteDatabase();
  const auto source = inspectObservationDatabase(sourceDatabase, /*immutable=*/false);
  // All three counts must be known and at least one image present, but zero pairs are accepted: 12
  // images with 0 matched and 0 verified pairs can be frozen.
  if (!source || !source->imageCount || *source->imageCount < 1 || !source->matchedPairCount ||
      !source->verifiedPairCount)
    throw SnapshotError::incompleteDatabase();
  fs::create_directories(observations);
  // Staging sits in the same parent as the final folder, so publishing is a rename and not a copy,
  // and the random part keeps concurrent captures out of each other's files.
  const auto staging = observations / (".post-geometric-verification-" + Uuid::random().toString() + ".tmp");
  fs::create_directory(staging);
  try {
    const auto copy = staging / "database.db";
    backupObservationDatabase(sourceDatabase, copy);
    const auto frozen = inspectObservationDatabase(copy, /*immutable=*/true);
    // The copy has to give the counts taken from the source before the backup, so a source whose
    // counts changed in between is refused too.
    if (!frozen || frozen->imageCount != source->imageCount || frozen->matchedPairCount != source->matchedPairCount ||
        frozen->verifiedPairCount != source->verifiedPairCount)
      throw SnapshotError::incompleteDatabase();
    const auto digest = observationDatabaseDigest(copy);
    const auto size = fs::file_size(copy);
    // The schema version, stage and database file name are not set here and keep the struct's
    // defaults, which have to match what isValidSnapshot demands.
    writeSnapshotManifest({.generatedAt = generatedAt,
                           .databaseSHA256 = digest,
                           .databaseSizeBytes = static_cast<std::int64_t>(size),
                           .imageCount = *source->imageCount,
                           .matchedPairCount = *source->matchedPairCount,
                           .verifiedPairCount = *source->verifiedPairCount,
                           .configuration = configuration},
                          staging);
    // Write permission goes before the validation, which rejects a writable database, and after
    // the backup, which needs it.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (!isValidSnapshot(staging)) throw SnapshotError::existingSnapshotInvalid();
    syncTree(staging);  // a snapshot is published only with its bytes on disk
    renameNoReplace(staging, folder);  // the commit point; a capture that lost the race fails here
  } catch (...) {
    // If the rename failed because another capture published first, this removes only this
    // capture's staging folder and leaves the other's snapshot alone.
    removeItemQuietly(staging);
    throw;
  }
  // Staging no longer exists under its old name here, so a failure has to remove the published
  // folder itself; left in place, it would make later captures fail as existingSnapshotInvalid.
  if (!isValidSnapshot(folder)) {
    removeItemQuietly(folder);
    throw SnapshotError::existingSnapshotInvalid();
  }
  return folder;
}

}  // namespace ReconstructionObservationSnapshotStore
}  // namespace ot
