/*
 * Reads the health report three ways: as a yes or no on the rescue, as lists of images to leave
 * out, and as new pairs around weak places. Both exclusion functions filter report images by their
 * own thresholds, then share mostSuspicious, which ranks with isMoreSuspiciousImage and cuts at a
 * budget. The pair builders map weak image names to partners, one by position in the sequence, the
 * other through a retrieval provider. Nothing is kept between calls; results depend on the
 * arguments and on what the provider or the image files yield.
 */
#include "app/reconstruction/adaptive/repair_targeting.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "app/common/natural_compare.h"
#include "app/reconstruction/health/weak_support.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// Counts over every image record of the report, not only those listed in suspiciousImages.
std::int64_t countWithCode(const ReconstructionHealthReport& report, Code code) {
  return std::count_if(report.images.begin(), report.images.end(),
                       [&](const auto& image) { return hasReasonCode(image.reasonCodes, code); });
}

// The first `budget` candidates by suspicion, distinct and in plain string order.
std::vector<std::string> mostSuspicious(std::vector<ReconstructionImageHealth> candidates, std::int64_t budget) {
  // The sort is stable, so candidates that tie on reason codes and health keep report order, which
  // decides who falls inside the budget at the cut.
  std::stable_sort(candidates.begin(), candidates.end(), isMoreSuspiciousImage);
  // The set puts the chosen names in string order, so the result no longer shows which image was
  // the most suspicious.
  std::set<std::string> names;
  // A zero or negative budget selects nothing, and a budget above the candidate count takes them
  // all.
  for (std::int64_t i = 0; i < std::min<std::int64_t>(budget, static_cast<std::int64_t>(candidates.size())); ++i)
    names.insert(candidates[static_cast<std::size_t>(i)].imageName);
  return {names.begin(), names.end()};
}

}  // namespace

bool needsBoundedRescue(const ReconstructionHealthReport& report, std::int64_t stagedImageCount) {
  const auto& global = report.global;
  // Both counts are raised to at least 1 so the ratios below never divide by zero. With nothing
  // registered the first ratio is 0 and the answer is true.
  const double staged = static_cast<double>(std::max<std::int64_t>(stagedImageCount, 1));
  const double registered = static_cast<double>(std::max<std::int64_t>(global.registeredImageCount, 1));
  // Of 100 staged images, 87 registered ask for a rescue and 88 do not, since the comparison is
  // strict.
  if (static_cast<double>(global.registeredImageCount) / staged < 0.88) return true;
  if (global.overallHealthScore < 0.52) return true;
  if (global.largestStrongComponentRatio < 0.78) return true;
  if (static_cast<double>(report.suspiciousImages.size()) / registered > 0.18) return true;
  const auto inconsistent = countWithCode(report, Code::localPoseInconsistency);
  if (static_cast<double>(inconsistent) / registered > 0.02) return true;
  // Integer division makes this limit step with the set size: below 120 staged images it is 0, so
  // a single inconsistent image is enough; at 240 it is 2, so the third one triggers.
  if (inconsistent > stagedImageCount / 120) return true;
  // The floor of 1 tolerates one pose jump in small sets. With 210 staged images the limit is 3,
  // and the fourth jump triggers.
  return global.poseJumpCount > std::max<std::int64_t>(1, stagedImageCount / 70);
}

// Without a report the set is empty. A bad segment adds just its two end names here;
// makeTargetedRepairPairs fills in the positions between them itself.
std::set<std::string> weakImageNames(const std::optional<ReconstructionHealthReport>& report) {
  std::set<std::string> names;
  if (!report) return names;
  for (const auto& image : report->suspiciousImages) names.insert(image.imageName);
  for (const auto& segment : report->badSegments) {
    names.insert(segment.startImageName);
    names.insert(segment.endImageName);
  }
  for (const auto& connection : report->fragileConnections) {
    names.insert(connection.sourceImageName);
    names.insert(connection.targetImageName);
  }
  return names;
}

bool isMoreSuspiciousImage(const ReconstructionImageHealth& a, const ReconstructionImageHealth& b) {
  // The codes are tested in order of weight, and the first one that only one image carries
  // decides. An image with a pose inconsistency and health 0.9 therefore ranks before one with a
  // bad registration and health 0.1.
  for (const auto code : {Code::localPoseInconsistency, Code::possibleBadRegistration}) {
    const bool aHas = hasReasonCode(a.reasonCodes, code);
    const bool bHas = hasReasonCode(b.reasonCodes, code);
    if (aHas != bHas) return aHas;
  }
  return a.healthScore < b.healthScore;
}

bool precedesInRepairPriority(const std::string& a, const std::string& b, const std::map<std::string, double>& priority,
                              const std::map<std::string, ReconstructionImageHealth>& health) {
  // An empty map skips this step. Otherwise an unlisted name counts as 0, so it ranks below names
  // with a positive priority and ties with those listed at 0.
  if (!priority.empty()) {
    auto value = [&](const std::string& name) {
      const auto it = priority.find(name);
      return it == priority.end() ? 0.0 : it->second;
    };
    const double pa = value(a);
    const double pb = value(b);
    if (pa != pb) return pa > pb;
  }
  // An image without a health record is treated as perfectly healthy and so comes after any image
  // scored below 1.
  auto score = [&](const std::string& name) {
    const auto it = health.find(name);
    return it == health.end() ? 1.0 : it->second.healthScore;
  };
  const double ha = score(a);
  const double hb = score(b);
  if (ha != hb) return ha < hb;
  return naturalLess(a, b);
}

std::vector<ReconstructionImagePair> makeTargetedRepairPairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                             const ReconstructionHealthReport& report,
                                                             std::int64_t window) {
  std::unordered_map<std::string, std::int64_t> position;
  // If a name occurs twice, the first descriptor's index wins. The indexes are later used to
  // subscript the descriptor list, so each must equal the descriptor's place in it.
  for (const auto& descriptor : descriptors) position.try_emplace(descriptor.name, descriptor.index);
  std::set<std::int64_t> weak;
  for (const auto& name : weakImageNames(report))
    if (const auto it = position.find(name); it != position.end()) weak.insert(it->second);
  for (const auto& segment : report.badSegments) {
    const auto start = position.find(segment.startImageName);
    const auto end = position.find(segment.endImageName);
    // A segment with an end missing from the descriptors is skipped as a range; an end that is
    // present is already in the weak set through weakImageNames.
    if (start == position.end() || end == position.end()) continue;
    // The ends may come in either order, hence the min and max. The whole stretch between them
    // becomes weak, not just the ends.
    for (auto p = std::min(start->second, end->second); p <= std::max(start->second, end->second); ++p) weak.insert(p);
  }
  std::vector<ReconstructionImagePair> pairs;
  const auto n = static_cast<std::int64_t>(descriptors.size());
  const std::int64_t half = window / 2;
  for (const auto u : weak) {
    // The window is clipped to the list, so a weak image near either end gets fewer partners.
    const auto lo = std::max<std::int64_t>(0, u - window);
    const auto hi = std::min(u + window, n - 1);
    for (auto i = lo; i < hi; ++i)
      for (auto k = i + 1; k <= hi; ++k) {
        // Drops pairs with both ends in the outer half. With window 10 and u = 20, the pair 10 and
        // 15 stays because 15 is 5 away, while 10 and 14 is dropped at distances 10 and 6. Pairs
        // need not contain u itself.
        if (std::abs(i - u) > half && std::abs(k - u) > half) continue;
        // A score of 1.2 / gap puts a repair pair a fifth above a temporal window pair of the same
        // gap, for example 0.6 against 0.5 at gap 2.
        pairs.push_back({.sourceName = descriptors[static_cast<std::size_t>(i)].name,
                         .targetName = descriptors[static_cast<std::size_t>(k)].name,
                         .kind = ReconstructionPairKind::weakRegionBridge,
                         .score = 1.2 / static_cast<double>(std::max<std::int64_t>(1, k - i))});
      }
  }
  return pairs;
}

TargetedRepairPlan planTargetedRepairPairs(const ReconstructionHealthReport& report,
                                           const std::vector<ReconstructionImageDescriptor>& descriptors,
                                           const ReconstructionPairPlan& currentPlan,
                                           const ReconstructionRetrievalProvider* provider) {
  const auto n = static_cast<std::int64_t>(descriptors.size());
  // At least 24 images or 72 percent are kept, whichever is more. For 100 images 72 stay and up to
  // 28 may go; for 30 the floor of 24 leaves 6; with 24 or fewer none can be excluded.
  const auto keep = std::min(n, std::max<std::int64_t>(24, static_cast<std::int64_t>(std::floor(0.72 * n))));
  std::vector<ReconstructionImageHealth> candidates;
  std::copy_if(report.images.begin(), report.images.end(), std::back_inserter(candidates), [](const auto& image) {
    return image.triangulatedObservationCount < 5 || image.healthScore < 0.34 ||
           hasReasonCode(image.reasonCodes, Code::localPoseInconsistency) ||
           hasReasonCode(image.reasonCodes, Code::possibleBadRegistration);
  });
  TargetedRepairPlan plan{.excludedImageNames = mostSuspicious(std::move(candidates), n - keep)};

  // Narrower than weakImageNames: the ends of fragile connections are not included, so they
  // attract no bridges here unless they are weak for another reason.
  std::set<std::string> weak;
  for (const auto& image : report.suspiciousImages) weak.insert(image.imageName);
  for (const auto& segment : report.badSegments) {
    weak.insert(segment.startImageName);
    weak.insert(segment.endImageName);
  }
  const LightweightReconstructionRetrievalProvider lightweight;
  const auto& retrieval = provider ? *provider : static_cast<const ReconstructionRetrievalProvider&>(lightweight);
  std::vector<ReconstructionImagePair> bridges;
  // One weak end is enough for a candidate to stay. Its kind is then overwritten, so later steps
  // see a health bridge whichever provider proposed it.
  for (auto candidate : retrieval.candidatePairs(descriptors, 5, 12)) {
    if (!weak.contains(candidate.sourceName) && !weak.contains(candidate.targetName)) continue;
    candidate.kind = ReconstructionPairKind::healthBridge;
    bridges.push_back(std::move(candidate));
  }
  auto merged = deduplicatePairs(bridges, false);
  std::stable_sort(merged.begin(), merged.end(), precedesInNameOrder);
  std::unordered_set<std::string> matched;
  // The key ignores direction, so a pair the current plan holds as B to A also rules out A to B.
  for (const auto& pair : currentPlan.pairs) matched.insert(unorderedPairKey(pair.sourceName, pair.targetName));
  for (auto& pair : merged)
    if (!matched.contains(unorderedPairKey(pair.sourceName, pair.targetName))) plan.pairs.push_back(std::move(pair));
  return plan;
}

TargetedRepairPlan planTargetedRepairPairs(const ReconstructionHealthReport& report,
                                           const std::vector<std::filesystem::path>& imageURLs,
                                           const ReconstructionPairPlan& currentPlan,
                                           const ReconstructionRetrievalProvider* provider) {
  // Measures the image files on each call; a caller that already has descriptors avoids that cost
  // with the other overload.
  return planTargetedRepairPairs(report, makeImageDescriptors(imageURLs), currentPlan, provider);
}

std::vector<std::string> poseCleanupExclusionCandidates(const ReconstructionHealthReport& report,
                                                        std::int64_t imageCount) {
  // Keeps more than the targeted repair does: for 100 images 78 stay, so at most 22 may go. With
  // 24 images or fewer the budget is 0 and the list is empty.
  const auto keep = std::min(imageCount, std::max<std::int64_t>(24, static_cast<std::int64_t>(std::floor(0.78 * imageCount))));
  const auto budget = imageCount - keep;
  if (budget <= 0) return {};
  std::vector<ReconstructionImageHealth> candidates;
  std::copy_if(report.images.begin(), report.images.end(), std::back_inserter(candidates), [](const auto& image) {
    // A possible bad registration counts only together with health below 0.28, whereas
    // planTargetedRepairPairs accepts that code alone.
    return image.triangulatedObservationCount <= 1 || hasReasonCode(image.reasonCodes, Code::localPoseInconsistency) ||
           (image.healthScore < 0.28 && hasReasonCode(image.reasonCodes, Code::possibleBadRegistration));
  });
  return mostSuspicious(std::move(candidates), budget);
}

}  // namespace ot
