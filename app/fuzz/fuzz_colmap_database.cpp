// The COLMAP database: the bytes as database.db, read as the health analysis, the observation
// snapshot and the work cache read it.
#include "app/fuzz/fuzz_input.h"
#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/work_cache.h"

using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::writeInput(fuzz::bytesOf(data, size), "database.db");
  std::error_code ignored;
  // SQLite looks for these side files next to the database and may replay them into it. Any left
  // from an earlier input would make this result depend on that input, so they go before the first
  // open.
  for (const char* side : {"database.db-wal", "database.db-shm", "database.db-journal"})
    std::filesystem::remove(fuzz::scratchFolder() / side, ignored);
  // A refusal at any step here skips the rest of this block only; the readers below have their own
  // wrappers and still run on the same file.
  fuzz::refusalsAllowed([&] {
    if (auto database = openReconstructionDatabase(file)) {
      databasePassesQuickCheck(*database);
      readDatabaseImages(*database);
      queryInt64(*database, "SELECT COUNT(*) FROM two_view_geometries");
    }
  });
  fuzz::refusalsAllowed([&] {
    ReconstructionPairGraphAnalyzer::analyze(std::nullopt, file, {"img1.jpg", "img2.jpg"}, {}, {}, {});
  });
  fuzz::refusalsAllowed([&] { ReconstructionObservationSnapshotStore::inspectObservationDatabase(file, true); });
  fuzz::refusalsAllowed([&] { ReconstructionWorkCache::validateDatabase(file, 2, true, true); });
  return 0;
}
