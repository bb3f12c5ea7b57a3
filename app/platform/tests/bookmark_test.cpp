/*
 * Exercises bookmarks, text blobs that record a path together with the identity of the item found
 * there. The tests make a blob from a real item in a temporary folder, change the item or the
 * identity reported for it, and resolve the blob again. Two outcomes are kept apart: resolving
 * fails when nothing is at the path, while another item under the same path still resolves but is
 * marked stale.
 */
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
  // The process id in the name keeps test programs that run at the same time apart, and a folder
  // left behind under the same id is cleared first.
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
  // The second file is made while the first still exists, so their inodes must differ. A file
  // created after the removal could be given the freed inode and pass for the same item.
  std::ofstream(folder_ / "b.jpg") << "2";
  fs::remove(file);
  EXPECT_FALSE(Bookmark::resolve(*blob));
  fs::rename(folder_ / "b.jpg", file);  // another file under the old name
  const auto resolved = Bookmark::resolve(*blob);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isStale);
}

TEST_F(BookmarkTest, ARemountWithANewDeviceNumberIsTheSameItem) {
  // The same disk image on another loop device: same file system id and inode, new device.
  std::ofstream(folder_ / "Scan.orvaletamrik") << "x";
  const auto real = *readFileIdentity(folder_ / "Scan.orvaletamrik");
  FileIdentity now = real;
  // The reader captures `now` by reference, so each case below changes the reported identity
  // without making a new blob.
  const FileIdentityReader injected = [&](const fs::path& path) -> std::optional<FileIdentity> {
    if (!readFileIdentity(path)) return std::nullopt;  // the path check stays
    return now;
  };
  const auto blob = Bookmark::create(folder_ / "Scan.orvaletamrik", injected);
  ASSERT_TRUE(blob);
  struct Case {
    const char* what;
    FileIdentity identity;
    bool stale;
  };
  for (const Case& c : {Case{"remounted on another device", {real.fileSystem, real.inode, real.device + 7}, false},
                        Case{"another file system", {real.fileSystem + 1, real.inode, real.device}, true},
                        Case{"another inode", {real.fileSystem, real.inode + 1, real.device}, true}}) {
    now = c.identity;
    const auto resolved = Bookmark::resolve(*blob, injected);
    ASSERT_TRUE(resolved) << c.what;
    EXPECT_EQ(resolved->isStale, c.stale) << c.what;
  }
  fs::remove(folder_ / "Scan.orvaletamrik");
  EXPECT_FALSE(Bookmark::resolve(*blob, injected));
}

TEST_F(BookmarkTest, OlderBookmarksWithoutAFileSystemIdAreJudgedByTheirInode) {
  std::ofstream(folder_ / "clip.mov") << "x";
  const auto identity = *readFileIdentity(folder_ / "clip.mov");
  // The device is off by one on purpose and no file system id is given, so the matching inode
  // alone has to keep the bookmark from being stale.
  const auto blob = "OTBOOKMARK{\"device\":" + std::to_string(identity.device + 1) + ",\"inode\":" +
                    std::to_string(identity.inode) + ",\"path\":\"" + (folder_ / "clip.mov").string() +
                    "\",\"version\":1}";
  const auto resolved = Bookmark::resolve(blob);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_FALSE(resolved->isStale);
}

TEST_F(BookmarkTest, KeepsANameThatIsNotUtf8Exactly) {
  // An E9 byte followed by a dot is not valid UTF-8, so the name cannot pass through JSON text
  // unchanged.
  const auto latin1 = folder_ / "caf\xE9.jpg";
  std::ofstream(latin1) << "x";
  const auto blob = Bookmark::create(latin1);
  ASSERT_TRUE(blob) << blob.error();
  const auto resolved = Bookmark::resolve(*blob);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->path.string(), latin1.string());
  EXPECT_FALSE(resolved->isStale);
}

TEST_F(BookmarkTest, RefusesBadInput) {
  EXPECT_FALSE(Bookmark::create("relative/path"));
  EXPECT_FALSE(Bookmark::create(folder_ / "missing"));
  // Besides the empty and the unprefixed text, these are cut-off JSON, another version, a missing
  // device and inode, and path bytes with a digit that is not hexadecimal.
  for (const std::string bad : {"", "garbage", "OTBOOKMARK{", "OTBOOKMARK{\"version\":2,\"path\":\"/\",\"device\":1,\"inode\":1}",
                                "OTBOOKMARK{\"version\":1,\"path\":\"/\"}",
                                "OTBOOKMARK{\"version\":1,\"pathBytes\":\"2g\",\"device\":1,\"inode\":1}"})
    EXPECT_FALSE(Bookmark::resolve(bad)) << bad;
}

}  // namespace
}  // namespace ot
