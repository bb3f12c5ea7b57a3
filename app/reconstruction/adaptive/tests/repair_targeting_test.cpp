/*
 * Pins the decisions taken from a health report: whether a rescue is needed, which images are weak
 * or excluded, and which pairs a repair or a rescue matches. Nearly all tests start from a sound
 * report and damage a few fields, so each result can be traced to that damage. Image names carry
 * their list position, which lets expectations speak of positions and distances. The local
 * retrieval providers return fixed candidates and also check the gap and limit the planners pass
 * to them.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/adaptive/repair_targeting.h"
#include "app/reconstruction/adaptive/rescue_pair_plan.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;
using Kind = ReconstructionPairKind;
using testing_support::soundReport;

std::vector<ReconstructionImageDescriptor> named(std::int64_t n) {
  std::vector<ReconstructionImageDescriptor> list;
  for (std::int64_t i = 0; i < n; ++i) list.push_back({.name = "img" + std::to_string(i) + ".jpg", .index = i});
  return list;
}
// Must build the same names as named(), because reports and pairs refer to images by name and not
// by index.
std::string img(std::int64_t i) { return "img" + std::to_string(i) + ".jpg"; }

TEST(RescueTrigger, Table) {
  // One way to change a sound report, with the number of staged images and the expected answer;
  // `what` is printed when a row fails.
  struct Case {
    const char* what;
    std::function<void(ReconstructionHealthReport&)> change;
    std::int64_t staged;
    bool rescue;
  };
  // Several rows sit on either side of a limit: 88 registered images of 100 pass and 87 do not, 18
  // suspicious images pass and 19 do not. Others show that the set size matters: two jumps are too
  // many for 100 images but not for 140, and one inconsistent image counts at 119 but not at 240.
  const std::vector<Case> cases{
      {"sound, one jump", [](auto& r) { r.global.poseJumpCount = 1; }, 100, false},
      {"two jumps", [](auto& r) { r.global.poseJumpCount = 2; }, 100, true},
      {"two jumps of 140", [](auto& r) { r.global.poseJumpCount = 2; }, 140, false},
      {"88 of 100 registered", [](auto& r) { r.global.registeredImageCount = 88; }, 100, false},
      {"87 of 100 registered", [](auto& r) { r.global.registeredImageCount = 87; }, 100, true},
      {"health", [](auto& r) { r.global.overallHealthScore = 0.51; }, 100, true},
      {"strong component", [](auto& r) { r.global.largestStrongComponentRatio = 0.77; }, 100, true},
      {"suspicious", [](auto& r) { r.suspiciousImages.resize(19); }, 100, true},
      {"18 suspicious", [](auto& r) { r.suspiciousImages.resize(18); }, 100, false},
      {"inconsistent of 119", [](auto& r) { r.images[0].reasonCodes = {Code::localPoseInconsistency}; }, 119, true},
      {"inconsistent of 240", [](auto& r) { r.images[0].reasonCodes = {Code::localPoseInconsistency}; }, 240, false},
  };
  for (const auto& c : cases) {
    auto report = soundReport(c.staged);
    // Both figures are set well above the values that trigger a rescue in the table, so only the
    // row's own change can cause one. They must be set before c.change, which overwrites them in
    // two rows.
    report.global.overallHealthScore = 0.9;
    report.global.largestStrongComponentRatio = 0.95;
    c.change(report);
    EXPECT_EQ(needsBoundedRescue(report, c.staged), c.rescue) << c.what;
  }
}

TEST(RepairTargeting, SuspicionAndPriorityOrders) {
  // Reason codes rank before the score: "a" has the best health of the three but a pose
  // inconsistency, so it comes first, while "c" has the worst health and no code and comes last.
  ReconstructionImageHealth inconsistent{.imageName = "a", .healthScore = 0.9, .reasonCodes = {Code::localPoseInconsistency}};
  ReconstructionImageHealth badRegistration{.imageName = "b", .healthScore = 0.1, .reasonCodes = {Code::possibleBadRegistration}};
  ReconstructionImageHealth low{.imageName = "c", .healthScore = 0.05};
  EXPECT_TRUE(isMoreSuspiciousImage(inconsistent, badRegistration));
  EXPECT_TRUE(isMoreSuspiciousImage(badRegistration, low));
  EXPECT_TRUE(isMoreSuspiciousImage(low, ReconstructionImageHealth{.healthScore = 0.5}));
  // An image must not precede itself, since std::sort needs a strict ordering.
  EXPECT_FALSE(isMoreSuspiciousImage(low, low));

  const std::map<std::string, ReconstructionImageHealth> health{{"a", inconsistent}, {"c", low}};
  // A weight in the first map decides before health does. Without weights the lower health score
  // goes first, 0.05 before 0.9, although "a" carries the graver reason code.
  EXPECT_TRUE(precedesInRepairPriority("x", "a", {{"x", 2.0}}, health));
  EXPECT_TRUE(precedesInRepairPriority("c", "a", {}, health));
  EXPECT_TRUE(precedesInRepairPriority("a", "zz", {}, health));  // a missing name counts 1
  // With no weight or health to tell them apart, names decide in natural order, so 2 comes before
  // 10.
  EXPECT_TRUE(precedesInRepairPriority("frame_2", "frame_10", {}, {}));
}

TEST(RepairTargeting, BridgePairsAroundWeakPositions) {
  auto report = soundReport(50);
  report.suspiciousImages = {{.imageName = img(20)}};
  const auto pairs = makeTargetedRepairPairs(named(50), report, 14);
  auto has = [&](std::int64_t i, std::int64_t k) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.sourceName == img(i) && p.targetName == img(k); });
  };
  // Around weak position 20 a span of 14 reaches back to source 6. Its target 13 is in and 12 is
  // out, so targets begin 7 before the weak position, half the span.
  EXPECT_TRUE(has(6, 13));
  EXPECT_FALSE(has(6, 12));
  for (const auto& p : pairs) {
    EXPECT_EQ(p.kind, Kind::weakRegionBridge);
    // Bridge scores are 1.2 / distance: 1.2 for neighbours and 0.6 at distance 2. That ranks them
    // above plain temporal pairs of the same distance, which score 1 / distance.
    if (p.sourceName == img(19) && p.targetName == img(20)) {
      EXPECT_DOUBLE_EQ(p.score, 1.2);
    }
    if (p.sourceName == img(18) && p.targetName == img(20)) {
      EXPECT_DOUBLE_EQ(p.score, 0.6);
    }
  }

  report.suspiciousImages = {{.imageName = img(0)}};
  // Pairs run from the lower to the higher position, so the first image can be a source but never
  // a target.
  for (const auto& p : makeTargetedRepairPairs(named(50), report, 14)) EXPECT_NE(p.targetName, img(0));
  // One image has no partner, and further down a report without weak positions asks for no pairs.
  EXPECT_TRUE(makeTargetedRepairPairs(named(1), report, 14).empty());
  report.suspiciousImages.clear();
  EXPECT_TRUE(makeTargetedRepairPairs(named(50), report, 14).empty());

  // A bad segment makes every position between its ends weak, whichever end comes first.
  report.badSegments = {{.startImageName = img(45), .endImageName = img(40)}};
  const auto segment = makeTargetedRepairPairs(named(50), report, 2);
  std::set<std::string> sources;
  // The key keeps the direction, so these checks also fix which image is the source.
  for (const auto& p : segment) sources.insert(p.sourceName + ">" + p.targetName);
  // Positions 40 to 45 are weak and the span is 2. The pair 42-43 lies inside, 38-39 starts
  // exactly 2 before the segment, and 36-37 is out of reach.
  EXPECT_TRUE(sources.contains(img(42) + ">" + img(43)));
  EXPECT_TRUE(sources.contains(img(38) + ">" + img(39)));
  EXPECT_FALSE(sources.contains(img(36) + ">" + img(37)));
}

TEST(RepairTargeting, ExclusionBudgets) {
  // One observation makes every image a candidate for exclusion, so the size of the result shows
  // the budget alone.
  auto allWeak = [](std::int64_t n) {
    auto report = soundReport(n);
    for (auto& image : report.images) image.triangulatedObservationCount = 1;
    return report;
  };
  const ReconstructionPairPlan none;
  // At least 24 images have to remain: a set of 24 loses none, and a set of 30 loses 6, although
  // the 28 in 100 of the next line would allow 8. The clean-up has a smaller budget, 22 of 100.
  EXPECT_TRUE(planTargetedRepairPairs(allWeak(24), named(24), none, nullptr).excludedImageNames.empty());
  EXPECT_EQ(planTargetedRepairPairs(allWeak(100), named(100), none, nullptr).excludedImageNames.size(), 28u);
  EXPECT_EQ(planTargetedRepairPairs(allWeak(30), named(30), none, nullptr).excludedImageNames.size(), 6u);
  EXPECT_EQ(poseCleanupExclusionCandidates(allWeak(100), 100).size(), 22u);
  EXPECT_TRUE(poseCleanupExclusionCandidates(allWeak(24), 24).empty());

  // A good health score does not save an image with one observation from the clean-up.
  auto report = soundReport(100);
  report.images[5].triangulatedObservationCount = 1;
  // Low health alone does not exclude image 6 in the clean-up; the same 0.27 together with a
  // bad-registration code does exclude image 7.
  report.images[6].healthScore = 0.27;
  report.images[7].healthScore = 0.27;
  report.images[7].reasonCodes = {Code::possibleBadRegistration};
  EXPECT_EQ(poseCleanupExclusionCandidates(report, 100), (std::vector<std::string>{img(5), img(7)}));
  // The targeted repair also takes low health and few observations; the most suspicious first.
  report.images[8].triangulatedObservationCount = 4;
  report.images[9].reasonCodes = {Code::localPoseInconsistency};
  const auto plan = planTargetedRepairPairs(report, named(100), none, nullptr);
  // All five fit the budget of 28. The list comes back in name order, so image 9 stands last
  // despite its pose inconsistency.
  EXPECT_EQ(plan.excludedImageNames, (std::vector<std::string>{img(5), img(6), img(7), img(8), img(9)}));
}

TEST(RepairTargeting, RepairPairsTouchWeakImagesAndAreNew) {
  class Provider final : public ReconstructionRetrievalProvider {
   public:
    const std::string& name() const override { return name_; }
    std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>&, std::int64_t gap,
                                                        std::int64_t limit) const override {
      EXPECT_EQ(gap, 5);
      EXPECT_EQ(limit, 12);
      // Only the pair of 1 and 30 can survive. It is offered in both directions and the higher
      // score, 0.95, wins. The pair 2-31 touches no image that is weak here, 3-40 is already in
      // the current plan, and 8-45 touches no weak image at all.
      return {{"img1.jpg", "img30.jpg", Kind::visualLoop, 0.9}, {"img30.jpg", "img1.jpg", Kind::visualLoop, 0.95},
              {"img2.jpg", "img31.jpg", Kind::visualLoop, 0.9}, {"img3.jpg", "img40.jpg", Kind::visualLoop, 0.8},
              {"img8.jpg", "img45.jpg", Kind::visualLoop, 0.8}};
    }
    std::string name_ = "dataset-local-sift-bow";
  } provider;
  auto report = soundReport(50);
  report.suspiciousImages = {{.imageName = "img30.jpg"}};
  report.badSegments = {{.startImageName = "img40.jpg", .endImageName = "img41.jpg"}};
  report.fragileConnections = {{.sourceImageName = "img2.jpg", .targetImageName = "img9.jpg"}};  // not weak here
  ReconstructionPairPlan current;
  // Listed as 40-3 while the provider offers 3-40, so the test for pairs already planned has to
  // ignore direction.
  current.pairs = {{"img40.jpg", "img3.jpg", Kind::temporal, 1}};
  const auto plan = planTargetedRepairPairs(report, named(50), current, &provider);
  ASSERT_EQ(plan.pairs.size(), 1u);
  // The kind changes from visual loop to health bridge, while direction and score stay those of
  // the winning candidate.
  EXPECT_EQ(plan.pairs[0], (ReconstructionImagePair{"img30.jpg", "img1.jpg", Kind::healthBridge, 0.95}));
  EXPECT_TRUE(plan.excludedImageNames.empty());
  // Unlike the choice of repair pairs above, this set does include both ends of a fragile
  // connection, 2 and 9. Without a report it is empty.
  EXPECT_EQ(weakImageNames(report), (std::set<std::string>{"img2.jpg", "img30.jpg", "img40.jpg", "img41.jpg", "img9.jpg"}));
  EXPECT_TRUE(weakImageNames(std::nullopt).empty());
}

TEST(RescuePlanning, BudgetsAndReasons) {
  // Up to 120 images the budget is every pair, 120 x 119 / 2 = 7140. From 121 on it is 36 per
  // image, 121 x 36 = 4356, so it drops at that step before it rises again to 18,000 at 500
  // images.
  EXPECT_EQ(rescuePairBudget(120), 7140);
  EXPECT_EQ(rescuePairBudget(121), 4356);
  EXPECT_EQ(rescuePairBudget(500), 18000);
  EXPECT_EQ(rescuePairBudget(60), 1770);
  EXPECT_EQ(rescuePairBudget(69), 2346);
  EXPECT_EQ(rescuePairBudget(0), 0);
  EXPECT_EQ(rescuePairBudget(71), 2485);

  auto report = soundReport(120);
  report.suspiciousImages = {{.imageName = img(10)}};
  ReconstructionPairPlan earlier;
  earlier.pairs = {{img(1), img(0), Kind::temporal, 1}};  // matched in the other direction
  auto plan = planBoundedRescuePairs(report, named(120), {earlier}, nullptr);
  EXPECT_EQ(plan.reason, "small-set-all-pairs");
  // All 7140 pairs less the one matched before. The bridges take the place of ordinary pairs and
  // do not add to the number.
  EXPECT_EQ(plan.pairs.size(), 7139u);
  std::int64_t bridges = 0;
  for (const auto& pair : plan.pairs) bridges += pair.kind == Kind::weakRegionBridge;
  EXPECT_GT(bridges, 0);
  EXPECT_TRUE(std::is_sorted(plan.pairs.begin(), plan.pairs.end(), precedesInNameOrder));

  // Without a report no position is known to be weak, so there are no bridges and no exclusions,
  // just the wider temporal window.
  plan = planBoundedRescuePairs(std::nullopt, named(121), {}, nullptr);
  EXPECT_EQ(plan.reason, "no-usable-first-model");
  EXPECT_TRUE(plan.excludedImageNames.empty());
  for (const auto& pair : plan.pairs) EXPECT_EQ(pair.kind, Kind::expandedTemporal);
  // A window of 32 over 121 images gives 121 x 32 - 32 x 33 / 2 = 3872 - 528 = 3344 pairs.
  EXPECT_EQ(plan.pairs.size(), 3344u);  // the whole window of 32: within the budget of 4356

  plan = planBoundedRescuePairs(soundReport(121), named(121), {}, nullptr);
  EXPECT_EQ(plan.reason, "bounded-local-exhaustive");
}

TEST(RescuePlanning, RetrievalBridgesAndTheCut) {
  class Provider final : public ReconstructionRetrievalProvider {
   public:
    const std::string& name() const override { return name_; }
    std::vector<ReconstructionImagePair> candidatePairs(const std::vector<ReconstructionImageDescriptor>&, std::int64_t gap,
                                                        std::int64_t limit) const override {
      EXPECT_EQ(gap, 3);
      EXPECT_EQ(limit, 8);
      // The pairs are 100 and 245 positions apart, far outside the temporal window, so they can
      // reach the plan only through retrieval. Just the second touches the weak image 250.
      return {{img(100), img(200), Kind::visualLoop, 0.7}, {img(5), img(250), Kind::visualLoop, 0.9}};
    }
    std::string name_ = "dataset-local-sift-bow";
  } provider;
  auto report = soundReport(800);
  report.suspiciousImages = {{.imageName = img(250)}};
  const auto plan = planBoundedRescuePairs(report, named(800), {}, &provider);
  bool healthyLoop = false, weakLoop = false;
  std::int64_t longest = 0;
  for (const auto& pair : plan.pairs) {
    healthyLoop |= pair.sourceName == img(100) && pair.targetName == img(200);
    if (pair.sourceName == img(5) && pair.targetName == img(250)) {
      weakLoop = true;
      // The loop is turned into a bridge but keeps its retrieval score instead of a score by
      // distance.
      EXPECT_EQ(pair.kind, Kind::weakRegionBridge);
      EXPECT_EQ(pair.score, 0.9);
    }
    if (pair.kind == Kind::expandedTemporal) longest = std::max<std::int64_t>(longest, std::lround(1 / pair.score));
  }
  EXPECT_FALSE(healthyLoop);
  EXPECT_TRUE(weakLoop);
  // 18,900 window pairs of 24 and the bridges, cut to 18,000: the bridges stay, then the closest
  // temporal pairs.
  EXPECT_EQ(plan.pairs.size(), 18000u);
  // Distance 24 has 800 - 24 = 776 pairs, but at least 900 must go. So all of distance 24 is cut
  // and part of distance 23, which leaves 23 as the longest.
  EXPECT_EQ(longest, 23);
}

}  // namespace
}  // namespace ot
