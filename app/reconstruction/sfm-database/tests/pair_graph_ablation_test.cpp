/*
 * Checks how a report on a graph of image pairs becomes an ablation plan in each mode, and that
 * plans survive being stored as JSON. Every test builds its report in memory, in some cases edits
 * it, and passes it with a mode to the plan's make; the assertions then read the pairs, edges,
 * image names and reason codes that come back. Only the last test touches the disk.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sfm-database/pair_graph_ablation.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using Mode = ReconstructionPairGraphAblationMode;

// Images img0..img(n-1) in order, all well supported except the listed weak orders.
ReconstructionObservabilityReport graph(int count, std::vector<int> weak = {}, int weakDegree = 0) {
  // An image outside the weak list gets degree 8 and 900 inliers. A listed one gets weakDegree and
  // 10 inliers, so a test that needs a low degree with more inliers has to overwrite the count
  // afterwards.
  ReconstructionObservabilityReport report{.candidateID = "manual-sequence"};
  for (int i = 0; i < count; ++i) {
    const bool isWeak = std::find(weak.begin(), weak.end(), i) != weak.end();
    report.graph.images.push_back({.imageName = fmt::format("img{}.jpg", i), .order = i,
                                   .verifiedDegree = isWeak ? weakDegree : 8,
                                   .verifiedInlierCount = isWeak ? 10 : 900});
  }
  return report;
}

// Keeps the plan's own order, so comparing the result with a list checks the sorting as well as
// the pairs.
std::vector<std::pair<std::string, std::string>> pairNames(const ReconstructionPairGraphAblationPlan& plan) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& pair : plan.addedPairs) names.emplace_back(pair.sourceName, pair.targetName);
  return names;
}

// Image 4 is weak here, so the empty plan comes from the mode and not from a healthy graph.
TEST(AblationPlan, NoneFillsNothing) {
  const auto plan = ReconstructionPairGraphAblationPlan::make(Mode::none, graph(10, {4}));
  EXPECT_TRUE(plan.addedPairs.empty() && plan.removedVerifiedEdges.empty() && plan.excludedImageNames.empty());
  EXPECT_TRUE(plan.reasonCodes.empty());
  EXPECT_EQ(plan.sourceCandidateID, "manual-sequence");
}

TEST(AblationPlan, BoundedGapRepairWindows) {
  auto plan = ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(10, {4}));
  EXPECT_EQ(pairNames(plan), (std::vector<std::pair<std::string, std::string>>{
                                 {"img3.jpg", "img4.jpg"}, {"img3.jpg", "img5.jpg"}, {"img4.jpg", "img5.jpg"}}));
  // The score falls with the distance in order: img3 to img5 skips one image and gets 0.5, while
  // the neighbours img3 and img4 get 2.0.
  EXPECT_EQ(plan.addedPairs[1].score, 0.5);
  EXPECT_EQ(plan.addedPairs[0].score, 2.0);
  EXPECT_EQ(plan.addedPairs[0].kind, ReconstructionPairKind::weakRegionBridge);
  EXPECT_EQ(plan.reasonCodes, (std::vector<std::string>{"ISOLATED_LOW_SUPPORT_IMAGES", "BOUNDED_LOCAL_PAIR_EXPANSION"}));

  // Weak images two apart give 8 pairs, more than two lone repairs of 3 each; three apart they
  // give exactly 3 + 3 = 6.
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(10, {4, 6})).addedPairs.size(), 8u);
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(10, {4, 7})).addedPairs.size(), 6u);
  // The first image has no neighbour before it, so just the pair with img1 is left.
  const auto first = ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(10, {0}));
  EXPECT_EQ(pairNames(first), (std::vector<std::pair<std::string, std::string>>{{"img0.jpg", "img1.jpg"}}));
  // An image with one verified pair but many inliers is not weak.
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(10, {4}, 1)).addedPairs.size(), 3u);
  const auto two = ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(2, {1}));
  EXPECT_TRUE(two.addedPairs.empty());
  EXPECT_EQ(two.reasonCodes, std::vector<std::string>{"NO_LOCAL_SUPPORT_HOLE"});
}

TEST(AblationPlan, BoundedGapRepairKeepsTheBest48) {
  std::vector<int> weak;
  // The odd orders 1 to 59 are weak, so each of the 60 neighbouring pairs among 61 images touches
  // one. Those alone exceed the limit of 48, which leaves no room for a lower score.
  for (int i = 1; i < 60; i += 2) weak.push_back(i);  // one long run: every pair touches a weak image
  const auto plan = ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, graph(61, weak));
  ASSERT_EQ(plan.addedPairs.size(), 48u);
  for (const auto& pair : plan.addedPairs) EXPECT_EQ(pair.score, 2.0);  // only gap-1 pairs survive
  EXPECT_EQ(plan.addedPairs.front().sourceName, "img0.jpg");  // re-sorted by names, naturally
  EXPECT_EQ(plan.addedPairs[1].sourceName, "img1.jpg");
}

TEST(AblationPlan, SupportedLongRangeOnly) {
  auto report = graph(100);
  // The third value is the distance in order, such as 41 - 1 = 40, and the fourth is the inlier
  // count.
  report.graph.unsupportedNonlocalEdges = {{"img0.jpg", "img31.jpg", 31, 50, 0},
                                           {"img0.jpg", "img40.jpg", 40, 90, 0},
                                           {"img2.jpg", "img50.jpg", 48, 80, 1},
                                           {"img1.jpg", "img41.jpg", 40, 60, 0}};
  const auto plan = ReconstructionPairGraphAblationPlan::make(Mode::supportedLongRangeOnly, report);
  // Two of the four edges are removed. At distance 40, 60 inliers sort ahead of 90; which edge
  // comes second is not checked.
  ASSERT_EQ(plan.removedVerifiedEdges.size(), 2u);
  EXPECT_EQ(plan.removedVerifiedEdges[0].sourceName, "img1.jpg");  // equal gaps: fewer inliers first
  EXPECT_EQ(plan.reasonCodes, std::vector<std::string>{"TRIANGLE_UNSUPPORTED_LONG_RANGE_EDGES"});
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::make(Mode::supportedLongRangeOnly, graph(3)).reasonCodes,
            std::vector<std::string>{"NO_UNSUPPORTED_LONG_RANGE_EDGES"});
}

TEST(AblationPlan, WeakTailSizes) {
  // The sizes fit a whole-number count / 12: 83 gives 6 and 84 gives 7. For 200 that would be 16,
  // but the tail stops at 12, and with 5 images all five are excluded.
  const std::vector<std::pair<int, std::size_t>> tails{{83, 6}, {84, 7}, {200, 12}, {5, 5}};
  for (const auto& [count, tail] : tails) {
    std::vector<int> all;
    for (int i = 0; i < count; ++i) all.push_back(i);
    auto report = graph(count, all, 4);
    // Replaces the 10 inliers set by the helper, so these images count as weak at degree 4 even
    // with 200 inliers.
    for (auto& image : report.graph.images) image.verifiedInlierCount = 200;
    EXPECT_EQ(ReconstructionPairGraphAblationPlan::make(Mode::weakTailExclusion, report).excludedImageNames.size(), tail)
        << count;
  }
  // One weak image at the end is not a cluster, so nothing is excluded.
  auto single = graph(20, {19}, 4);
  const auto plan = ReconstructionPairGraphAblationPlan::make(Mode::weakTailExclusion, single);
  EXPECT_TRUE(plan.excludedImageNames.empty());
  EXPECT_EQ(plan.reasonCodes, std::vector<std::string>{"NO_WEAK_TAIL_CLUSTER"});
  auto strong = graph(20, {18, 19}, 5);  // degree 5 is not weak
  EXPECT_TRUE(ReconstructionPairGraphAblationPlan::make(Mode::weakTailExclusion, strong).excludedImageNames.empty());
}

TEST(AblationPlan, FileRoundTrip) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const auto folder = fs::path(::testing::TempDir()) / ("ablation-plan-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  auto report = graph(10, {4});
  // Without a candidate id the key must be absent from the JSON, not null.
  report.candidateID.reset();
  const auto first = ReconstructionPairGraphAblationPlan::make(Mode::boundedGapRepair, report, *parseIsoDate("2026-01-01T00:00:00Z"));
  writeAblationPlan(first, folder);
  // Reuses the first plan's time, so the clock plays no part. Both plans go to the same file, and
  // the mode read back shows that the second replaced the first.
  const auto second = ReconstructionPairGraphAblationPlan::make(Mode::weakTailExclusion, report, first.generatedAt);
  writeAblationPlan(second, folder);
  const auto json = parseJson(readFile(folder / "pair-graph-ablation.json"));
  EXPECT_FALSE(json.contains("sourceCandidateID"));
  EXPECT_EQ(json["mode"], "weak-tail-exclusion");
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::fromJson(json), second);
  EXPECT_EQ(ReconstructionPairGraphAblationPlan::fromJson(first.toJson()), first);
}

}  // namespace
}  // namespace ot
