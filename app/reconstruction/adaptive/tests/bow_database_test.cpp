/*
 * Checks reading of descriptor rows, and the retrieval provider built on them, against a real
 * database made by the colmap command. The fixture gives each test a new folder and database;
 * tests add rows through addImage, which opens its own connection per call, and then hand the path
 * to the code under test. The reader throws BOWDatabaseError when its query fails, while the
 * provider factory turns that failure into an empty result and a warning in the summary file.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/adaptive/bow_retrieval.h"
#include "app/reconstruction/health/sqlite_database.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// A tool database made by the tool itself, with descriptor rows written by the test.
class BOWToolDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test runs that go on at the same time out of each
    // other's folders.
    folder_ = fs::temp_directory_path() / ("ot-bow-db-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    database_ = folder_ / "database.db";
    const auto command = "colmap database_creator --database_path '" + database_.string() + "' > /dev/null 2>&1";
    // The colmap command must be on the PATH. A fatal failure in SetUp makes the framework skip
    // the test body, so no test runs on a database without tables.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void addImage(std::int64_t id, const std::string& name, std::optional<std::int64_t> rows, std::int64_t cols,
                std::optional<std::size_t> blobBytes, std::uint8_t fill = 7) {
    auto db = SqliteDatabase::open(database_, SqliteOpenMode::readWrite);
    db.prepare("INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)").bind(1, id).bind(2, name).run();
    // With no row count the image stays without a descriptors row, which is a different case from
    // a row whose blob is null.
    if (!rows) return;
    auto insert = db.prepare("INSERT INTO descriptors (image_id, rows, cols, data) VALUES (?, ?, ?, ?)");
    insert.bind(1, id).bind(2, *rows).bind(3, cols);
    // The blob length is given apart from rows and cols, so a test can write a row whose data does
    // not match its stated size.
    if (blobBytes) {
      std::vector<std::uint8_t> blob(*blobBytes, fill);
      insert.bindBlob(4, blob.data(), blob.size());
    } else {
      insert.bindNull(4);
    }
    insert.run();
  }

  fs::path folder_;
  fs::path database_;
};

TEST_F(BOWToolDatabase, ReadsOnlyQualifyingRowsOfStagedImages) {
  addImage(1, "a.jpg", 2, 128, 256);
  addImage(2, "b.jpg", 1, 64, 64);        // wrong descriptor length
  addImage(3, "c.jpg", 0, 128, 0);        // no rows
  addImage(4, "d.jpg", 1, 128, std::nullopt);  // null blob
  addImage(5, "e.jpg", 2, 128, 200);      // shorter than rows x 128
  addImage(6, "f.jpg", 1, 128, 300, 9);   // longer: the first 128 bytes count
  addImage(7, "other.jpg", 1, 128, 128);  // not staged
  addImage(8, "g.jpg", std::nullopt, 128, std::nullopt);  // no descriptor row at all
  const auto images = readBOWDescriptorImages(database_, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"});
  // Just a.jpg and f.jpg qualify: a.jpg has the full 2 x 128 = 256 bytes, and f.jpg has 300 where
  // 128 are needed, so its last 172 are dropped.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].imageID, 1);
  EXPECT_EQ(images[0].name, "a.jpg");
  EXPECT_EQ(images[0].descriptors.size(), 256u);
  EXPECT_EQ(images[1].name, "f.jpg");
  EXPECT_EQ(images[1].descriptors, std::vector<std::uint8_t>(128, 9));
}

TEST_F(BOWToolDatabase, ProviderFromTheDatabase) {
  // Two look-alike images far apart, the rest distinct.
  for (int i = 0; i < 30; ++i) {
    // The other fills are below 30, so none of them equals the shared 200. Images 3 and 25 are 22
    // frames apart.
    const std::uint8_t fill = (i == 3 || i == 25) ? 200 : static_cast<std::uint8_t>(i);
    addImage(i + 1, "frame_" + std::to_string(i) + ".jpg", 4, 128, 4 * 128, fill);
  }
  std::vector<fs::path> staged;
  for (int i = 0; i < 30; ++i) staged.push_back(folder_ / "images" / ("frame_" + std::to_string(i) + ".jpg"));
  const auto provider = makeBOWRetrievalProvider(database_, staged, folder_);
  ASSERT_TRUE(provider);
  ASSERT_FALSE(provider->candidates().empty());
  std::set<std::string> keys;
  for (const auto& pair : provider->candidates()) keys.insert(unorderedPairKey(pair.sourceName, pair.targetName));
  // The key is in plain string order, so frame_25 comes before frame_3 because '2' sorts before
  // '3'.
  EXPECT_TRUE(keys.contains("frame_25.jpg|frame_3.jpg"));
  const auto summary = parseJson(readFile(folder_ / "retrieval-bow-summary.json"));
  EXPECT_EQ(summary["imagesWithDescriptors"], 30);
  // 30 images with 4 descriptors each make 120, so the sampling cap cuts nothing here.
  EXPECT_EQ(summary["sampledDescriptorCount"], 120);
  EXPECT_TRUE(fs::exists(folder_ / "pair-candidates.jsonl"));

  // The database is never written through the reader's connection.
  const auto before = fs::last_write_time(database_);
  (void)readBOWDescriptorImages(database_, {"frame_0.jpg"});
  EXPECT_EQ(fs::last_write_time(database_), before);
}

TEST_F(BOWToolDatabase, AMissingTableIsAQueryFailure) {
  {
    // The inner block closes this writing connection before the reader opens the file.
    auto db = SqliteDatabase::open(database_, SqliteOpenMode::readWrite);
    db.execute("DROP TABLE descriptors");
  }
  try {
    (void)readBOWDescriptorImages(database_, {"a.jpg"});
    // Reaching this line means nothing was thrown. FAIL also returns from the test, and an
    // exception of another type would pass the catch below and be reported by the framework.
    FAIL() << "no error";
  } catch (const BOWDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Could not read COLMAP descriptors table for BoW retrieval.");
  }
  // The factory meets the same failure but does not throw: it returns no provider and leaves the
  // message as the first warning in the summary.
  EXPECT_FALSE(makeBOWRetrievalProvider(database_, {folder_ / "a.jpg"}, folder_));
  const auto summary = parseJson(readFile(folder_ / "retrieval-bow-summary.json"));
  EXPECT_EQ(summary["warnings"][0], "Could not read COLMAP descriptors table for BoW retrieval.");
}

}  // namespace
}  // namespace ot
