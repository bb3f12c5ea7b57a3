/*
 * Exercises the cache on disk: storing a database under a kind and key, restoring it elsewhere,
 * validating it, and pruning by total size. Store and restore run on real COLMAP databases, while
 * the pruning tests use entries that consist of metadata alone. Each test starts from its own
 * folder and checks the files left behind as well as the results, since a failed call must leave
 * nothing half made.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sfm-database/tests/colmap_fixture.h"
#include "app/reconstruction/sfm-database/work_cache.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using namespace ReconstructionWorkCache;
using testing_support::freshTestFolder;
using testing_support::makeColmapDatabase;

constexpr auto kFeatures = ReconstructionWorkCacheKind::features;
constexpr auto kMatches = ReconstructionWorkCacheKind::matches;

// Repeats one character to the 64 characters of a SHA-256 in hex, so entries differ visibly by a
// letter.
std::string key(char c) { return std::string(64, c); }

// Sorted because directory iteration has no fixed order. Names with a leading dot are included,
// which is how a leftover temporary folder would show; a missing folder throws.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkCache, StoreThenRestoreOnARealDatabase) {
  const auto folder = freshTestFolder("cache");
  const auto database = makeColmapDatabase(folder, 3);
  const auto root = folder / "Cache/v1";
  store(database, kMatches, key('a'), root, 3, "digest");
  const auto entry = root / "matches" / key('a');
  EXPECT_EQ(listing(entry), (std::vector<std::string>{"cache-entry.json", "database.db"}));
  EXPECT_EQ(listing(root / "matches").size(), 1u);  // the temporary folder is gone
  const auto metadata = ReconstructionWorkCacheEntryMetadata::fromJson(parseJson(readFile(entry / "cache-entry.json")));
  // The recorded size is that of the stored copy, the figure pruning later adds up.
  EXPECT_EQ(metadata.databaseSizeBytes, static_cast<std::int64_t>(fs::file_size(entry / "database.db")));
  EXPECT_EQ(metadata.imageCount, 3);

  const auto destination = folder / "run/database.db";
  fs::create_directories(destination.parent_path());
  // The destination already holds a file that is no database, so a successful restore has to
  // replace it.
  std::ofstream(destination) << "stale";
  EXPECT_TRUE(restore(kMatches, key('a'), root, destination, 3));
  EXPECT_TRUE(validateDatabase(destination, 3, true));
  // Validation of the frozen entry leaves no companion files beside it.
  EXPECT_EQ(listing(entry), (std::vector<std::string>{"cache-entry.json", "database.db"}));

  // The three refusals share one destination, so the single check after them shows that none of
  // them created it.
  EXPECT_FALSE(restore(kMatches, key('a'), root, folder / "run/other.db", 2));  // another image count
  EXPECT_FALSE(restore(kFeatures, key('a'), root, folder / "run/other.db", 3));  // another kind
  EXPECT_FALSE(restore(kMatches, key('b'), root, folder / "run/other.db", 3));   // no entry
  EXPECT_FALSE(fs::exists(folder / "run/other.db"));
  // Looking up an absent key must not create its folder, because store takes an existing folder
  // for a finished entry.
  EXPECT_FALSE(fs::exists(root / "matches" / key('b')));
}

TEST(WorkCache, MatchesNeedVerifiedGeometry) {
  const auto folder = freshTestFolder("cache");
  const auto database = makeColmapDatabase(folder, 3, /*match=*/false);
  EXPECT_TRUE(validateDatabase(database, 3, false));
  EXPECT_FALSE(validateDatabase(database, 3, true));
  // The image count has to match exactly: three images do not pass for two.
  EXPECT_FALSE(validateDatabase(database, 2, false));
  EXPECT_FALSE(validateDatabase(folder / "missing.db", 3, false));
  const auto root = folder / "Cache/v1";
  try {
    store(database, kMatches, key('c'), root, 3, "digest");
    FAIL() << "expected invalidDatabase";
  } catch (const CacheError& error) {
    EXPECT_EQ(error.kind(), CacheError::Case::invalidDatabase);
  }
  // Features need no matches, so it is the count of 4 against 3 images that is refused here.
  EXPECT_THROW(store(database, kFeatures, key('c'), root, 4, "digest"), CacheError);
  EXPECT_FALSE(fs::exists(root));  // nothing written before validation
  // The database refused as matches is accepted as features under the same key, so the kind
  // decides whether verified geometry is required.
  store(database, kFeatures, key('c'), root, 3, "digest");
  EXPECT_TRUE(restore(kFeatures, key('c'), root, folder / "restored.db", 3));
}

TEST(WorkCache, ExistingEntryWins) {
  const auto folder = freshTestFolder("cache");
  const auto root = folder / "Cache/v1";
  fs::create_directories(root / "features" / key('d'));
  std::ofstream(root / "features" / key('d') / "marker") << "first";
  // The source file does not exist, so store can only succeed by returning on the existing folder
  // before it opens the database. The folder's content is not examined: a lone marker is enough.
  EXPECT_NO_THROW(store(folder / "not-a-database.db", kFeatures, key('d'), root, 3, "digest"));
  EXPECT_EQ(listing(root / "features" / key('d')), std::vector<std::string>{"marker"});
}

// Writes no database.db. Pruning goes by the size the metadata declares, so an entry can count as
// a GiB while taking a few bytes.
void fakeEntry(const fs::path& root, ReconstructionWorkCacheKind kind, char c, const char* created, std::int64_t size) {
  const auto entry = root / std::string(rawValue(kind)) / key(c);
  fs::create_directories(entry);
  const ReconstructionWorkCacheEntryMetadata metadata{
      .key = {kind, key(c)}, .createdAt = *parseIsoDate(created), .imageCount = 3, .databaseSizeBytes = size};
  writeFileAtomically(entry / "cache-entry.json", encodeJson(metadata.toJson()));
}

TEST(WorkCache, PruneOldestFirst) {
  constexpr std::int64_t GiB = std::int64_t{1} << 30;
  // The three entries total 3 GiB. A limit of 2 GiB drops 'a' and stops at exactly 2; 1.5 GiB
  // drops 'a' and then 'b', leaving 1; 3 GiB drops nothing, since a total equal to the limit is
  // allowed.
  for (const auto& [limit, kept] : std::vector<std::pair<std::int64_t, std::size_t>>{{2 * GiB, 2}, {GiB + GiB / 2, 1}, {3 * GiB, 3}}) {
    const auto root = freshTestFolder("prune") / "v1";
    fakeEntry(root, kMatches, 'a', "2026-01-01T00:00:01Z", GiB);
    // The middle age belongs to the other kind, so age is compared across both folders and not
    // within each.
    fakeEntry(root, kFeatures, 'b', "2026-01-01T00:00:02Z", GiB);
    fakeEntry(root, kMatches, 'c', "2026-01-01T00:00:03Z", GiB);
    prune(root, limit);
    // At 1.5 GiB the features folder ends up empty, and listing it would throw if pruning had
    // removed it as well.
    EXPECT_EQ(listing(root / "features").size() + listing(root / "matches").size(), kept) << limit;
    EXPECT_TRUE(fs::exists(root / "matches" / key('c')));
  }
}

TEST(WorkCache, PruneRemovesUnreadableEntriesAndSparesHiddenFolders) {
  const auto root = freshTestFolder("prune") / "v1";
  fakeEntry(root, kFeatures, 'a', "2026-01-01T00:00:01Z", -50);  // a negative size counts as 0
  fs::create_directories(root / "features" / key('b'));            // no metadata
  fs::create_directories(root / "features" / ".x-1.tmp");
  // The total is 0 and within the limit, so 'b' goes for its lack of metadata and not for space.
  prune(root, 1);
  EXPECT_EQ(listing(root / "features"), (std::vector<std::string>{".x-1.tmp", key('a')}));
  // A limit of 0 clears the whole root, including the hidden folder and the entry that counts as 0
  // bytes, both of which the limit of 1 had spared.
  prune(root, 0);
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace ot
