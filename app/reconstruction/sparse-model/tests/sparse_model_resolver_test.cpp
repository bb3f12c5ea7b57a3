/*
 * Lays out folders of small models and checks which one the resolver picks and how the winner ends
 * up in "0". bestSparseModelDirectory reports the choice for the folders as they stand, while
 * resolve also moves them and records the choice in model-component-selection.json. As long as
 * that record fits what "0" holds, it takes precedence over a new ranking. Most models differ in
 * their image counts, so reading a count back shows which model has moved where.
 */
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Resolver = ReconstructionSparseModelResolver;

class SparseModelResolverTest : public testing::TempFolderTest {
 protected:
  std::int64_t imagesIn(const fs::path& folder) { return readModelRecordCount(folder / "images.bin"); }
  // Needs an earlier resolve() that wrote the record. Parsing goes through the same fromJson that
  // rejects a missing key, so a use of this helper also checks that the written file is complete.
  ReconstructionSparseModelSelection selection() {
    return ReconstructionSparseModelSelection::fromJson(
        parseJson(readFile(folder_ / "model-component-selection.json")));
  }
};

// "0" has 9 images against 3 in the root, yet the root is returned: a root that is itself a model
// is not ranked against its subfolders.
TEST_F(SparseModelResolverTest, RootThatIsAModelIsReturnedAndNothingIsWritten) {
  testing::writeCountedModel(folder_, 3, 4);
  testing::writeCountedModel(folder_ / "0", 9, 9);
  EXPECT_EQ(Resolver::bestSparseModelDirectory(folder_), folder_);
  EXPECT_EQ(Resolver::resolve(folder_), folder_);
  EXPECT_FALSE(fs::exists(folder_ / "model-component-selection.json"));
}

// Each subfolder has one of images.bin and points3D.bin without the other. Eight zero bytes are a
// readable count of 0, so nothing here is corrupt and the result must be empty, not an exception.
TEST_F(SparseModelResolverTest, NoModelGivesNothingAndWritesNothing) {
  EXPECT_FALSE(Resolver::resolve(folder_ / "missing"));
  fs::create_directories(folder_ / "0");
  writeFileAtomically(folder_ / "0" / "images.bin", std::string(8, '\0'));
  fs::create_directories(folder_ / "1");
  writeFileAtomically(folder_ / "1" / "points3D.bin", std::string(8, '\0'));
  EXPECT_FALSE(Resolver::bestSparseModelDirectory(folder_));
  EXPECT_FALSE(Resolver::resolve(folder_));
  EXPECT_FALSE(fs::exists(folder_ / "model-component-selection.json"));
}

TEST_F(SparseModelResolverTest, LargerModelIsExchangedIntoZero) {
  testing::writeCountedModel(folder_ / "0", 10, 5);
  testing::writeCountedModel(folder_ / "1", 50, 5);
  // This has to be asked before resolve(): afterwards the 50-image model sits in "0" and the
  // 10-image one in "1".
  EXPECT_EQ(Resolver::bestSparseModelDirectory(folder_), folder_ / "1");
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(imagesIn(folder_ / "0"), 50);
  EXPECT_EQ(imagesIn(folder_ / "1"), 10);
  const auto s = selection();
  EXPECT_EQ(s.selectedOriginalDirectoryName, "1");
  EXPECT_EQ(s.canonicalDirectoryName, "0");
  EXPECT_EQ(s.policy, "registered-images-then-points-v1");
  ASSERT_EQ(s.components.size(), 2u);
  // Components keep the names and counts from before the exchange, so the entry "0" with 10 images
  // describes the model that is now in "1".
  EXPECT_EQ(s.components[0], (ReconstructionSparseModelComponent{"0", 10, 5}));
  EXPECT_EQ(s.components[1], (ReconstructionSparseModelComponent{"1", 50, 5}));
  // No hidden exchange folder is ever left behind.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(SparseModelResolverTest, WinnerMovesIntoAFreeZero) {
  testing::writeCountedModel(folder_ / "1", 3, 5);
  testing::writeCountedModel(folder_ / "2", 4, 5);
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(imagesIn(folder_ / "0"), 4);
  EXPECT_EQ(imagesIn(folder_ / "1"), 3);
  // With no "0" to exchange with, the winner is simply renamed and its old name disappears from
  // disk, though the record below still lists it as "2".
  EXPECT_FALSE(fs::exists(folder_ / "2"));
  const auto s = selection();
  ASSERT_EQ(s.components.size(), 2u);
  EXPECT_EQ(s.components[0].originalDirectoryName, "1");
  EXPECT_EQ(s.components[1].originalDirectoryName, "2");
}

TEST_F(SparseModelResolverTest, RankingTable) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, int, int>> models;
    std::string winner;
  };
  // Images are compared first, then points, then the name. Names compare as text, so "10" comes
  // before "2"; numeric order would pick "2".
  const std::vector<Case> cases = {
      {"more points break an image tie", {{"0", 5, 10}, {"1", 5, 20}}, "1"},
      {"plain string order breaks a full tie", {{"2", 5, 10}, {"10", 5, 10}}, "10"},
      {"more images beat more points", {{"a", 6, 1}, {"b", 5, 900}}, "a"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's models, which would otherwise compete in this one.
    fs::remove_all(folder_);
    for (const auto& [name, images, points] : c.models) testing::writeCountedModel(folder_ / name, images, points);
    EXPECT_EQ(Resolver::bestSparseModelDirectory(folder_), folder_ / c.winner) << c.what;
  }
}

TEST_F(SparseModelResolverTest, ResolvedRootIsLeftAloneWhileItsSelectionIsValid) {
  testing::writeCountedModel(folder_ / "0", 10, 5);
  testing::writeCountedModel(folder_ / "1", 2, 5);
  ASSERT_TRUE(Resolver::resolve(folder_));
  // The whole text is compared after the second call, so a rewrite that changed nothing but
  // generatedAt would show up too.
  const auto written = readFile(folder_ / "model-component-selection.json");
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(readFile(folder_ / "model-component-selection.json"), written);

  // A lost selection file is written again without moving anything.
  fs::remove(folder_ / "model-component-selection.json");
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(imagesIn(folder_ / "0"), 10);
  EXPECT_EQ(selection().selectedOriginalDirectoryName, "0");
}

// In ASCII '!' is 0x21, '-' is 0x2D and '0' is 0x30. Once "!a" has become "0", the name alone
// would make "-b" the winner, and a second resolve() would swap the folders again. The recorded
// choice is what prevents this.
TEST_F(SparseModelResolverTest, ReadersTakeTheRecordedChoiceAfterAFullTie) {
  // "!a" wins the tie on its name and becomes "0"; "-b" now sorts before "0".
  testing::writeCountedModel(folder_ / "!a", 5, 7);
  testing::writeCountedModel(folder_ / "-b", 5, 7);
  // Both models have the same counts, so this extra file is the only way to tell which one is in
  // "0".
  writeFileAtomically(folder_ / "!a" / "marker", "winner");
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(selection().selectedOriginalDirectoryName, "!a");
  EXPECT_EQ(Resolver::bestSparseModelDirectory(folder_), folder_ / "0");
  EXPECT_EQ(readSparseModelCounts(folder_)->imageCount, 5);
  // Resolving again keeps it where it is.
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_TRUE(fs::exists(folder_ / "0" / "marker"));

  // Once "0" no longer holds the recorded model, the ranking decides again.
  testing::writeCountedModel(folder_ / "0", 2, 7);
  // "0" now counts 2 images where the record says 5, so the record no longer applies and "-b" wins
  // with 5.
  EXPECT_EQ(Resolver::bestSparseModelDirectory(folder_), folder_ / "-b");
}

// "0" lacks points3D.bin and is no candidate, but it occupies the name the winner needs. Its
// content is kept under "3": images.bin without points3D.bin there identifies the old "0".
TEST_F(SparseModelResolverTest, NonModelZeroIsMovedUnderTheWinnersName) {
  fs::create_directories(folder_ / "0");
  writeFileAtomically(folder_ / "0" / "images.bin", std::string(8, '\0'));
  testing::writeCountedModel(folder_ / "3", 4, 4);
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  EXPECT_EQ(imagesIn(folder_ / "0"), 4);
  EXPECT_TRUE(fs::exists(folder_ / "3" / "images.bin"));
  EXPECT_FALSE(fs::exists(folder_ / "3" / "points3D.bin"));
}

TEST_F(SparseModelResolverTest, ShortHeaderFailsTheWholeOperation) {
  testing::writeCountedModel(folder_ / "0", 4, 4);
  testing::writeCountedModel(folder_ / "1", 4, 4);
  // Five bytes cannot hold the 8-byte count. Folder "0" is intact, yet both calls must throw;
  // skipping the damaged folder would settle the ranking without knowing its size.
  writeFileAtomically(folder_ / "1" / "images.bin", std::string(5, '\x01'));
  EXPECT_THROW(Resolver::bestSparseModelDirectory(folder_), ColmapCorruptFileError);
  EXPECT_THROW(Resolver::resolve(folder_), ColmapCorruptFileError);
}

TEST_F(SparseModelResolverTest, HiddenFoldersAreNeverCandidatesAndComponentsSortAsStrings) {
  // With 99 images this folder would win if hidden names were considered. The other four tie at 3
  // images and 3 points, so "0" wins on its name.
  testing::writeCountedModel(folder_ / ".component-swap-1234", 99, 99);
  for (const char* name : {"2", "10", "1", "0"}) testing::writeCountedModel(folder_ / name, 3, 3);
  EXPECT_EQ(Resolver::resolve(folder_), folder_ / "0");
  std::vector<std::string> names;
  for (const auto& c : selection().components) names.push_back(c.originalDirectoryName);
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "10", "2"}));
}

TEST_F(SparseModelResolverTest, SelectionMissingAKeyCountsAsAbsent) {
  // A default selection serialises with its keys present, so erasing one isolates that failure.
  // The JSON is built afresh before the second check, where the key exists but its text is not a
  // time.
  auto json = ReconstructionSparseModelSelection{}.toJson();
  json.erase("policy");
  EXPECT_THROW(ReconstructionSparseModelSelection::fromJson(json), JsonError);
  json = ReconstructionSparseModelSelection{}.toJson();
  json["generatedAt"] = "yesterday";
  EXPECT_THROW(ReconstructionSparseModelSelection::fromJson(json), JsonError);
}

}  // namespace
}  // namespace ot
