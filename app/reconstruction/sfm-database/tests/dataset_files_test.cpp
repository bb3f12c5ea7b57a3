// A dataset's files opened as the import opens them: no link followed below the dataset's folder,
// only regular files, never blocking.
#include "app/reconstruction/sfm-database/dataset_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Transfer = COLMAPDatasetTransfer;
using DatasetFiles = testing::TempFolderTest;

// Each row is opened relative to the root and must either yield the bytes "photo" or fail with
// exactly the reason given, so a refusal for the wrong cause also fails the test.
TEST_F(DatasetFiles, OnlyRegularFilesReachedWithoutALinkAreOpened) {
  const auto root = folder_ / "dataset";
  fs::create_directories(root / "images");
  fs::create_directories(folder_ / "outside");
  writeFileAtomically(root / "images" / "a.jpg", "photo");
  // This file exists, so "images/away/b.jpg" and "images/../../outside/b.jpg" are refused for
  // their route, not because nothing is there: the second climbs from images to dataset to
  // folder_, then down into outside.
  writeFileAtomically(folder_ / "outside" / "b.jpg", "outside");
  fs::create_symlink("a.jpg", root / "images" / "alias.jpg");
  // The link's target is inside the dataset, yet "pictures/a.jpg" is still refused: opening
  // follows no link, wherever it leads.
  fs::create_symlink("images", root / "pictures");
  fs::create_symlink(folder_ / "outside", root / "images" / "away");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((root / "images" / "pipe.jpg").c_str(), 0600), 0);
  struct Case {
    std::string relative;
    std::string reason;  // empty: opened
  };
  // One reason covers both cases: "pictures" and "away" are links, while in "images/a.jpg/x" a
  // regular file stands where a folder is needed.
  const std::string folderReason = "a folder on its way changed into a link, or into a file, after the import listed it";
  for (const auto& c : std::vector<Case>{
           {"images/a.jpg", ""},
           {"images/./a.jpg", ""},
           {"images/alias.jpg", "it changed into a link after the import listed it"},
           {"pictures/a.jpg", folderReason},
           {"images/away/b.jpg", folderReason},
           {"images/a.jpg/x", folderReason},
           {"images/pipe.jpg", "it is not a regular file"},
           {"images", "it is not a regular file"},
           {"images/missing.jpg", "it was removed after the import listed it"},
           {"images/../../outside/b.jpg", "it leads out of the dataset's folder"},
       }) {
    const auto started = std::chrono::steady_clock::now();
    auto file = Transfer::openDatasetFile(root, c.relative);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.relative;
    if (c.reason.empty()) {
      ASSERT_TRUE(file) << c.relative << ": " << file.error();
      Transfer::copyDatasetFile(*file, folder_ / "copy.jpg");
      EXPECT_EQ(readFile(folder_ / "copy.jpg"), "photo");
      // Removed so that the next opened row cannot pass on the bytes this one left.
      fs::remove(folder_ / "copy.jpg");
    } else {
      ASSERT_FALSE(file) << c.relative;
      EXPECT_EQ(file.error(), c.reason) << c.relative;
    }
  }
}

// A link within the dataset is resolved once, at listing, and the place it leads to opened so.
TEST_F(DatasetFiles, ALinkWithinTheDatasetIsCopiedFromWhereItLeads) {
  const auto root = folder_ / "dataset";
  fs::create_directories(root / "images");
  writeFileAtomically(root / "images" / "a.jpg", "photo");
  writeFileAtomically(folder_ / "secret.jpg", "secret");
  fs::create_symlink("a.jpg", root / "images" / "alias.jpg");
  // Unlike the alias, this link leads to a real file beside the dataset folder, so only its
  // location can cause the refusal.
  fs::create_symlink(folder_ / "secret.jpg", root / "images" / "secret.jpg");
  // No value means the copy succeeded; the test never makes the "copy" folder itself.
  EXPECT_EQ(Transfer::copyDatasetItem(root, root / "images" / "alias.jpg", folder_ / "copy" / "alias.jpg"), std::nullopt);
  EXPECT_EQ(readFile(folder_ / "copy" / "alias.jpg"), "photo");
  EXPECT_EQ(Transfer::copyDatasetItem(root, root / "images" / "secret.jpg", folder_ / "copy" / "secret.jpg"),
            std::optional<std::string>(Transfer::kLinkOutsideReason));
  EXPECT_FALSE(fs::exists(folder_ / "copy" / "secret.jpg"));
  // The answer is the path of the link inside the dataset, not of the file it leads to.
  EXPECT_EQ(Transfer::linkOutsideOnTheWay(root, root / "images" / "secret.jpg"), root / "images" / "secret.jpg");
  EXPECT_EQ(Transfer::linkOutsideOnTheWay(root, root / "images" / "alias.jpg"), std::nullopt);
}

}  // namespace
}  // namespace ot
