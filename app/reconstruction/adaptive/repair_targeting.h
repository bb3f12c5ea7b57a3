#pragma once
// Turning a model's health report into repair decisions: whether the model is still weak enough
// for the bounded rescue, which images a repair or rescue attempt leaves out (the most suspicious
// ones, within a budget that always keeps most of the set), which bridge pairs around the weak
// places are matched, and in which order weak images are taken. Pure functions.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/adaptive/pair_planner.h"
#include "app/reconstruction/health/health_records.h"

namespace ot {

// Too few registered images, low health, a small strong component, many suspicious or locally
// inconsistent images, or too many pose jumps for the staged image count.
bool needsBoundedRescue(const ReconstructionHealthReport& report, std::int64_t stagedImageCount);

// Suspicious images, the ends of bad segments and both ends of fragile connections.
std::set<std::string> weakImageNames(const std::optional<ReconstructionHealthReport>& report);

// Local pose inconsistency first, then possible bad registration, then the lower health.
bool isMoreSuspiciousImage(const ReconstructionImageHealth& a, const ReconstructionImageHealth& b);

// Higher priority first (a missing name counts 0), then lower health (missing counts 1), then
// natural name order.
bool precedesInRepairPriority(const std::string& a, const std::string& b, const std::map<std::string, double>& priority,
                              const std::map<std::string, ReconstructionImageHealth>& health);

// weakRegionBridge pairs within `window` positions of every weak position, at least one end within
// half the window; repeats are left for the caller to merge.
std::vector<ReconstructionImagePair> makeTargetedRepairPairs(const std::vector<ReconstructionImageDescriptor>& descriptors,
                                                             const ReconstructionHealthReport& report,
                                                             std::int64_t window);

struct TargetedRepairPlan {
  std::vector<std::string> excludedImageNames;  // distinct, plain string order
  std::vector<ReconstructionImagePair> pairs;   // healthBridge pairs in name order
};

// The exclusions and bridge pairs of the targeted repair pass; pairs the current plan already
// matched are left out. `provider` is the run's bag-of-words provider when it has one.
TargetedRepairPlan planTargetedRepairPairs(const ReconstructionHealthReport& report,
                                           const std::vector<ReconstructionImageDescriptor>& descriptors,
                                           const ReconstructionPairPlan& currentPlan,
                                           const ReconstructionRetrievalProvider* provider);
TargetedRepairPlan planTargetedRepairPairs(const ReconstructionHealthReport& report,
                                           const std::vector<std::filesystem::path>& imageURLs,
                                           const ReconstructionPairPlan& currentPlan,
                                           const ReconstructionRetrievalProvider* provider);

// The images a rescue attempt may leave out: at most n - max(24, 0.78 n) of the weakest.
std::vector<std::string> poseCleanupExclusionCandidates(const ReconstructionHealthReport& report,
                                                        std::int64_t imageCount);

}  // namespace ot
