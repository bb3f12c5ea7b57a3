#include "app/platform/bookmark.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ot {
namespace {

namespace fs = std::filesystem;

class BookmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ot-bookmark-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(BookmarkTest, ResolvesFilesAndFolders) {
  std::ofstream(folder_ / "clip.mov") << "x";
  for (const auto& item : {folder_ / "clip.mov", folder_}) {
    const auto blob = Bookmark::create(item);
    ASSERT_TRUE(blob) << blob.error();
    const auto resolved = Bookmark::resolve(*blob);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->path, item);
    EXPECT_FALSE(resolved->isStale);
  }
}

TEST_F(BookmarkTest, GoneItemFailsAndReplacedItemIsStale) {
  const auto file = folder_ / "a.jpg";
  std::ofstream(file) << "1";
  const auto blob = Bookmark::create(file);
  ASSERT_TRUE(blob);
  std::ofstream(folder_ / "b.jpg") << "2";
  fs::remove(file);
  EXPECT_FALSE(Bookmark::resolve(*blob));
  fs::rename(folder_ / "b.jpg", file);  // another file under the old name
  const auto resolved = Bookmark::resolve(*blob);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isStale);
}

TEST_F(BookmarkTest, RefusesBadInput) {
  EXPECT_FALSE(Bookmark::create("relative/path"));
  EXPECT_FALSE(Bookmark::create(folder_ / "missing"));
  for (const std::string bad : {"", "garbage", "OTBOOKMARK{", "OTBOOKMARK{\"version\":2,\"path\":\"/\",\"device\":1,\"inode\":1}",
                                "OTBOOKMARK{\"version\":1,\"path\":\"/\"}"})
    EXPECT_FALSE(Bookmark::resolve(bad)) << bad;
}

}  // namespace
}  // namespace ot
