/*
 * Checks the rules for pairs of images to be matched: the key that names a pair whatever its
 * direction, the choice between duplicates, two sort orders, and the text files written from a
 * plan. Duplicates are found by the key, and the pair that is kept retains its own direction, kind
 * and score. The list files end in a newline even when there is nothing to list.
 */
#include "app/reconstruction/adaptive/pair_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

using Kind = ReconstructionPairKind;

ReconstructionImagePair pair(std::string a, std::string b, Kind kind, double score) {
  return {std::move(a), std::move(b), kind, score};
}

TEST(PairPlan, KeysIgnoreDirectionInPlainStringOrder) {
  EXPECT_EQ(unorderedPairKey("b.jpg", "a.jpg"), "a.jpg|b.jpg");
  EXPECT_EQ(unorderedPairKey("a.jpg", "b.jpg"), "a.jpg|b.jpg");
  // Capitals sort before small letters in plain string order, so "B.jpg" comes first.
  EXPECT_EQ(unorderedPairKey("a.jpg", "B.jpg"), "B.jpg|a.jpg");
}

TEST(PairPlan, MergingTable) {
  struct Case {
    const char* what;
    std::vector<ReconstructionImagePair> pairs;
    // When true, the rank of the kind decides and the score settles equal ranks. When false, the
    // score alone decides.
    bool preferKind;
    ReconstructionImagePair kept;
  };
  // The rows show that weakRegionBridge ranks above visualLoop, so 0.2 beats 0.9, and that
  // temporal and boundedExhaustive share a rank. On a full tie the pair that came first stays.
  const std::vector<Case> cases = {
      {"equal scores keep the first, with its direction and kind",
       {pair("a", "b", Kind::stride, 0.5), pair("b", "a", Kind::visualLoop, 0.5)}, false,
       pair("a", "b", Kind::stride, 0.5)},
      {"a higher score replaces", {pair("a", "b", Kind::stride, 0.5), pair("b", "a", Kind::temporal, 0.6)}, false,
       pair("b", "a", Kind::temporal, 0.6)},
      {"a higher rank wins over any score",
       {pair("a", "b", Kind::visualLoop, 0.9), pair("a", "b", Kind::weakRegionBridge, 0.2)}, true,
       pair("a", "b", Kind::weakRegionBridge, 0.2)},
      {"same rank, higher score", {pair("a", "b", Kind::boundedExhaustive, 0.5), pair("a", "b", Kind::temporal, 1.0)},
       true, pair("a", "b", Kind::temporal, 1.0)},
      {"same rank, same score keeps the first",
       {pair("a", "b", Kind::temporal, 0.5), pair("a", "b", Kind::boundedExhaustive, 0.5)}, true,
       pair("a", "b", Kind::temporal, 0.5)},
  };
  for (const auto& c : cases) {
    const auto merged = deduplicatePairs(c.pairs, c.preferKind);
    ASSERT_EQ(merged.size(), 1u) << c.what;
    EXPECT_EQ(merged[0], c.kept) << c.what;
  }
  // Sharing one image does not make two pairs duplicates; both names must agree.
  EXPECT_EQ(deduplicatePairs({pair("a", "b", Kind::stride, 1), pair("a", "c", Kind::stride, 1)}, false).size(), 2u);
}

TEST(PairPlan, Orders) {
  const auto bridge = pair("x", "y", Kind::healthBridge, 0.1);
  const auto loop = pair("a", "b", Kind::visualLoop, 0.9);
  // The kind counts before the score: the bridge with 0.1 goes ahead of the loop with 0.9.
  EXPECT_TRUE(precedesInPairPriority(bridge, loop));
  EXPECT_FALSE(precedesInPairPriority(loop, bridge));
  // Kind and score are equal here, so the unordered keys decide: "a|c" comes before "b|d".
  // Comparing source names would give the opposite, as "c" follows "b".
  EXPECT_TRUE(precedesInPairPriority(pair("c", "a", Kind::stride, 1), pair("b", "d", Kind::stride, 1)));
  // A pair must not precede itself, since std::sort requires a strict order.
  EXPECT_FALSE(precedesInPairPriority(loop, loop));

  // Numbers in names compare by value, so 2 comes before 10, and the source name decides before
  // the target is looked at.
  EXPECT_TRUE(precedesInNameOrder(pair("frame_2.jpg", "x.jpg", Kind::temporal, 0),
                                  pair("frame_10.jpg", "a.jpg", Kind::temporal, 0)));
  EXPECT_TRUE(precedesInNameOrder(pair("f.jpg", "a.jpg", Kind::temporal, 0), pair("f.jpg", "b.jpg", Kind::temporal, 0)));
  EXPECT_FALSE(precedesInNameOrder(loop, loop));
}

class PairListTest : public testing::TempFolderTest {};

TEST_F(PairListTest, ListFiles) {
  ReconstructionPairPlan plan;
  writeMatchList(plan, folder_ / "m.txt");
  // An empty plan gives a file with a lone newline, not a file of zero bytes.
  EXPECT_EQ(readFile(folder_ / "m.txt"), "\n");
  plan.pairs = {pair("a.jpg", "b.jpg", Kind::temporal, 1), pair("a.jpg", "c.jpg", Kind::temporal, 1)};
  writeMatchList(plan, folder_ / "m.txt");
  EXPECT_EQ(readFile(folder_ / "m.txt"), "a.jpg b.jpg\na.jpg c.jpg\n");

  // Entries are reduced to their file names and left out if excluded. Repeated paths are kept, so
  // 1.jpg is listed twice.
  writeImageList({"/w/images/1.jpg", "/w/images/2.jpg", "/w/images/1.jpg"}, {"2.jpg"}, folder_ / "i.txt");
  EXPECT_EQ(readFile(folder_ / "i.txt"), "1.jpg\n1.jpg\n");
  writeImageList({"/w/images/2.jpg"}, {"2.jpg"}, folder_ / "i.txt");
  EXPECT_EQ(readFile(folder_ / "i.txt"), "\n");
  EXPECT_THROW(writeMatchList(plan, folder_ / "missing" / "m.txt"), std::system_error);
}

TEST(PairPlan, KindsDecodeOnlyFromTheirRawTexts) {
  const auto json = pair("a", "b", Kind::temporal, 1).toJson();
  EXPECT_EQ(json["kind"], "TEMPORAL");
  EXPECT_EQ(ReconstructionImagePair::fromJson(json).kind, Kind::temporal);
  // The kind is matched with its case, so the same word in small letters is refused with an error
  // and not mapped to a default.
  auto lower = json;
  lower["kind"] = "temporal";
  EXPECT_THROW(ReconstructionImagePair::fromJson(lower), JsonError);
}

}  // namespace
}  // namespace ot
