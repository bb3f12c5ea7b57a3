/*
 * Exercises the file operations a run relies on: staging names, replacing results, cleaning up and
 * writing reports. Tests that touch the disk work in a folder of their own created by
 * RunFilesTest. The replace tests run twice, once with the kernel's rename flags available and
 * once with them refused, and must end in the same state both times. Counting the entries left in
 * the folder catches temporary items that a replacement failed to remove.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/common/item_identity.h"
#include "app/common/path_swap.h"
#include "app/common/tests/turkish_locale.h"
#include "app/reconstruction/records/run_files.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// Gives each test an empty folder and small helpers for writing and reading files in it.
class RunFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. A parameterized test's name contains
    // a slash, so its folder is nested, which is why create_directories is needed below.
    root_ = fs::path(testing::TempDir()) / ("run-files-" + std::to_string(::getpid()) + "-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next call reads it.
    std::ofstream(path) << text;
  }
  std::string read(const fs::path& path) { return readFile(path); }
  fs::path root_;
};

TEST(StagedImageFileName, Cases) {
  // The index counts from 0 and the name from 1, padded to five digits; 99999 simply grows to
  // 100000. Runs of other characters become one hyphen and are trimmed at the ends, so ___ leaves
  // nothing and falls back to image. Letters outside ASCII are kept, extensions are lowercased,
  // and a missing extension becomes jpg.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"/m/IMG 0042.JPG", 6, "00007-IMG-0042.jpg"},
      {"/m/___.png", 0, "00001-image.png"},
      {"/m/Scan_12 (copy).PNG", 9, "00010-Scan-12-copy.png"},
      {"/m/frame", 2, "00003-frame.jpg"},
      {"/m/Café Ü.HEIC", 99999, "100000-Café-Ü.heic"},
      {"/m/日本 語.jpeg", 0, "00001-日本-語.jpeg"},
  };
  for (const auto& [file, index, name] : cases) EXPECT_EQ(stagedImageFileName(file, index), name) << file;
}

TEST(StagedImageFileName, ExtensionsFoldTheSameInATurkishLocale) {
  const TurkishLocale turkish;
  EXPECT_EQ(stagedImageFileName("/m/IMG 0042.TIF", 0), "00001-IMG-0042.tif");
  EXPECT_EQ(stagedImageFileName("/m/photo.HEIC", 1), "00002-photo.heic");
}

// Network and FAT-like file systems refuse the kernel's rename flags; replacing must work there too.
class RunFilesReplaceTest : public RunFilesTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RunFilesTest::SetUp();
    // Emplaced only for the Refused variant and after the base folder exists; TearDown releases it
    // so that the refusal does not reach later tests.
    if (GetParam()) refusal_.emplace();
  }
  void TearDown() override { refusal_.reset(); }
  std::optional<ScopedRenameFlagsRefusal> refusal_;
};

TEST_P(RunFilesReplaceTest, ReplaceByMovingAndCopying) {
  write(root_ / "a/0/cameras.bin", "new");
  replaceByMoving(root_ / "a", root_ / "b");  // missing destination: a plain move
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_EQ(read(root_ / "b/0/cameras.bin"), "new");

  write(root_ / "c/0/cameras.bin", "newer");
  // The destination now exists and is not empty, a case where a plain rename would fail.
  replaceByMoving(root_ / "c", root_ / "b");
  EXPECT_EQ(read(root_ / "b/0/cameras.bin"), "newer");
  EXPECT_FALSE(fs::exists(root_ / "c"));

  write(root_ / "d.txt", "copy me");
  replaceByCopying(root_ / "d.txt", root_ / "b");  // a file replaces a folder
  EXPECT_EQ(read(root_ / "b"), "copy me");
  EXPECT_EQ(read(root_ / "d.txt"), "copy me");
  // Only b and d.txt may remain. A leftover staging copy or a set-aside old folder would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);  // no leftovers
}

TEST_P(RunFilesReplaceTest, FailedReplaceKeepsTheOldDestination) {
  write(root_ / "dest/keep.txt", "old");
  // The source does not exist, so both calls must fail without having given up the old destination
  // or left anything beside it.
  EXPECT_ANY_THROW(replaceByCopying(root_ / "missing", root_ / "dest"));
  EXPECT_ANY_THROW(replaceByMoving(root_ / "missing", root_ / "dest"));
  EXPECT_EQ(read(root_ / "dest/keep.txt"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(RenameFlags, RunFilesReplaceTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Refused" : "Offered"; });

TEST_F(RunFilesTest, RemoveItemIfExists) {
  EXPECT_NO_THROW(removeItemIfExists(root_ / "nothing"));
  write(root_ / "x/y.txt", "1");
  removeItemIfExists(root_ / "x");
  EXPECT_FALSE(fs::exists(root_ / "x"));
  // The link's target was never created. The link itself must go, and the check uses itemThere
  // because fs::exists follows the link and would report false even if it were still there.
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  removeItemIfExists(root_ / "dangling");
  EXPECT_FALSE(itemThere(root_ / "dangling"));
}

TEST_F(RunFilesTest, RemoveIntermediateDatabases) {
  EXPECT_NO_THROW(removeIntermediateDatabases(root_));  // nothing there: quiet
  // The list covers a folder, a database and its SQLite side files ending in -wal and -shm. The
  // final database.db must survive.
  for (const char* name : {".candidate-databases/a.db", ".matched-base.db", ".matched-base.db-wal",
                           ".phase6-pair-graph-variant.db-shm", "database.db"})
    write(root_ / name, "x");
  removeIntermediateDatabases(root_);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(root_ / "database.db"));
}

TEST_F(RunFilesTest, WriteJsonArtifactKeepsOldFileOnEncodingFailure) {
  const auto file = root_ / "report.json";
  writeJSONArtifact(Json{{"b", 1}, {"a", 2}}, file);
  // Keys come out sorted with two-space indentation and no final newline.
  EXPECT_EQ(read(file), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  // JSON has no form for NaN, so encoding fails. The old report must still be complete afterwards,
  // which means the file may not be touched before encoding succeeds.
  EXPECT_THROW(writeJSONArtifact(Json{{"a", std::numeric_limits<double>::quiet_NaN()}}, file), JsonError);
  EXPECT_EQ(read(file), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

TEST_F(RunFilesTest, HasExecutableTool) {
  write(root_ / "colmap", "#!/bin/sh\n");
  // The file exists but has no execute permission yet, so existence alone is not enough.
  EXPECT_FALSE(hasExecutableTool("colmap", root_));
  fs::permissions(root_ / "colmap", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(hasExecutableTool("colmap", root_));
  EXPECT_FALSE(hasExecutableTool("node", root_));
  // Folders normally carry execute permission as well, so the check must also require a regular
  // file.
  fs::create_directories(root_ / "dir");
  EXPECT_FALSE(hasExecutableTool("dir", root_));
}

TEST_P(RunFilesReplaceTest, RenameNoReplaceRefusesExistingTarget) {
  write(root_ / "a/x", "a");
  fs::create_directories(root_ / "b");  // an empty folder: plain rename(2) would replace it
  // The refusal must hold in both variants, and the source has to stay where it was.
  EXPECT_THROW(renameNoReplace(root_ / "a", root_ / "b"), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(root_ / "a/x"));
}

}  // namespace
}  // namespace ot
