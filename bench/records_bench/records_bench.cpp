// records_bench: SHA-256 of staged images (the features key reads every image in full on every
// run) and the capture of an observation snapshot of a large tool database.
//
//   build/bench/ot_records_bench [--benchmark_filter=...]
//
// Fixtures are generated once per run in $TMPDIR (1.5 GB of images, a 500 MB database).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <vector>

#include "app/common/child_process.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"

namespace fs = std::filesystem;

namespace {

// An unset or empty TMPDIR falls back to /tmp. The folder outlives the process, so a later run
// with the same TMPDIR finds the fixtures again.
fs::path fixtureRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / "records-bench";
}

// 300 files of 5 MB each: the size of a few hundred full-resolution photos.
const std::vector<fs::path>& stagedImages() {
  // Built on the first call and kept for the life of the process, so the list and its files are
  // ready before a caller's timed loop starts.
  static const std::vector<fs::path> files = [] {
    const auto folder = fixtureRoot() / "images";
    fs::create_directories(folder);
    std::vector<fs::path> list;
    std::mt19937_64 random(1);
    // 5 MiB as 64-bit words: 5,242,880 / 8 = 655,360 of them.
    std::vector<std::uint64_t> block((5 << 20) / sizeof(std::uint64_t));
    for (int i = 0; i < 300; ++i) {
      const auto path = folder / ("image-" + std::to_string(i) + ".jpg");
      // The size check also catches a file cut short by an interrupted run. A file that passes is
      // kept and draws nothing from the generator, so the bytes of a rewritten one depend on which
      // others were rewritten before it.
      if (!fs::exists(path) || fs::file_size(path) != 5u << 20) {
        for (auto& word : block) word = random();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 5 << 20);
      }
      list.push_back(path);
    }
    return list;
  }();
  return files;
}

void BM_Sha256OfStagedImages(benchmark::State& state) {
  const auto& files = stagedImages();
  for (auto _ : state)
    for (const auto& file : files) benchmark::DoNotOptimize(ot::sha256HexOfFile(file));
  // One iteration reads 300 x 5,242,880 = 1,572,864,000 bytes. The cast comes first so that the
  // whole product is 64-bit: two iterations would already overflow 32 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 300 * (5 << 20));
  state.counters["files"] = 300;
}
BENCHMARK(BM_Sha256OfStagedImages)->Unit(benchmark::kMillisecond)->UseRealTime();

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before SQLite's buffer is freed, since the exception outlives it.
    const std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// A tool database of about 500 MB: 3200 images with 1024 SIFT descriptors each (128 bytes),
// their keypoints, and matches with verified geometry between neighbouring images.
const fs::path& largeDatabase() {
  // If the build throws, the static stays uninitialised and the next call tries again.
  static const fs::path path = [] {
    const auto database = fixtureRoot() / "large.db";
    // The blobs alone come to about 490 MiB (400 of descriptors, 75 of keypoints, 15 of matches
    // and geometries), so a half-filled database falls below the lower bound and is built afresh.
    if (fs::exists(database) && fs::file_size(database) > (450u << 20) && fs::file_size(database) < (560u << 20)) return database;
    fs::remove(database);
    // The tool creates the tables, and the inserts below that name no columns rely on its column
    // order.
    auto creator = ot::ChildProcess::start({.executable = "colmap", .arguments = {"database_creator", "--database_path", database.string()}});
    if (!creator.wait().succeeded()) throw std::runtime_error("colmap database_creator failed");
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    // One transaction for the roughly 16,000 rows, instead of a commit for each.
    exec(db, "BEGIN");
    exec(db, "INSERT INTO cameras VALUES (1, 2, 1920, 1080, zeroblob(32), 0)");
    std::vector<unsigned char> descriptors(1024 * 128), keypoints(1024 * 6 * 4), matches(300 * 2 * 4);
    std::mt19937 random(3);
    for (auto& byte : descriptors) byte = static_cast<unsigned char>(random());
    sqlite3_stmt* image = nullptr;
    sqlite3_stmt* keys = nullptr;
    sqlite3_stmt* desc = nullptr;
    sqlite3_stmt* match = nullptr;
    sqlite3_stmt* geometry = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)", -1, &image, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO keypoints VALUES (?, 1024, 6, ?)", -1, &keys, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO descriptors VALUES (?, 1024, 128, ?)", -1, &desc, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO matches VALUES (?, 300, 2, ?)", -1, &match, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO two_view_geometries (pair_id, rows, cols, data, config) VALUES (?, 300, 2, ?, 2)",
                       -1, &geometry, nullptr);
    constexpr int imageCount = 3200;
    for (int id = 1; id <= imageCount; ++id) {
      const auto name = "frame-" + std::to_string(id) + ".jpg";
      sqlite3_bind_int64(image, 1, id);
      // The name dies with this pass of the loop, so SQLite takes its own copy. The blobs below
      // are bound without one, because their buffers stay unchanged until the statements are
      // finalized.
      sqlite3_bind_text(image, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(image);
      sqlite3_reset(image);
      for (auto* statement : {keys, desc}) {
        const auto& blob = statement == keys ? keypoints : descriptors;
        sqlite3_bind_int64(statement, 1, id);
        sqlite3_bind_blob(statement, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
      }
      // The first image has no predecessor, so 3200 images give 3199 pairs.
      if (id == 1) continue;
      // The smaller id is the multiplied one: images 1 and 2 give 1 * 2147483647 + 2 = 2147483649.
      // This needs 64 bits from the first pair on.
      const std::int64_t pair = std::int64_t{id - 1} * 2147483647 + id;
      for (auto* statement : {match, geometry}) {
        sqlite3_bind_int64(statement, 1, pair);
        sqlite3_bind_blob(statement, 2, matches.data(), static_cast<int>(matches.size()), SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
      }
    }
    // Finalized before the close, which SQLite refuses while statements are open.
    for (auto* statement : {image, keys, desc, match, geometry}) sqlite3_finalize(statement);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return database;
  }();
  return path;
}

void BM_ObservationSnapshotCapture(benchmark::State& state) {
  const auto& database = largeDatabase();
  const ot::ReconstructionObservationSnapshotConfiguration configuration{
      .matchingMode = "sequence", .featureMaxImageSize = 3200, .featureMaxCount = 8192, .featureComputeMode = "cpu",
      .sequenceOverlap = 20, .cameraGroupingStrategy = "shared-single-camera", .plannedPairCount = 3999,
      .colmapToolSHA256 = std::string(64, '0')};
  const auto workspace = fixtureRoot() / "workspace";
  for (auto _ : state) {
    // Emptying the workspace is not timed, and every capture starts from an empty folder.
    state.PauseTiming();
    fs::remove_all(workspace);
    fs::create_directories(workspace);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ot::ReconstructionObservationSnapshotStore::captureSnapshot(
        database, workspace, configuration, std::chrono::system_clock::now()));
  }
  // Throughput is counted against the database's file size, once per capture.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(database)));
  state.counters["databaseMB"] = static_cast<double>(fs::file_size(database)) / (1 << 20);
  fs::remove_all(workspace);
}
BENCHMARK(BM_ObservationSnapshotCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
