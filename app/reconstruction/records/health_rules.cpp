/*
 * Turns a finished health report into decisions and records about a run's images. Repair
 * candidates come from scoring images one by one, raising those inside bad segments, then sorting
 * and cutting the list to what is left of the budget. The coherent core is a set of names, and the
 * manifest annotation uses it to tell coherent registrations from weak ones. The functions keep no
 * state between calls and leave the report unchanged; the only side effect is the report file.
 */
#include "app/reconstruction/records/health_rules.h"

#include <algorithm>
#include <map>

#include "app/common/atomic_file.h"
#include "app/common/natural_compare.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/run_input.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// The rules don't add up: each one that applies proposes a value and the highest wins. A result of
// 0 means that no rule applied, and the caller then leaves the image alone unless a bad segment
// covers it.
double repairPriority(const ReconstructionImageHealth& image) {
  const auto& codes = image.reasonCodes;
  const auto observations = image.triangulatedObservationCount;
  double priority = 0;
  if (hasReasonCode(codes, Code::localPoseInconsistency)) priority = std::max(priority, 12.0);
  if (hasReasonCode(codes, Code::possibleBadRegistration)) priority = std::max(priority, 10.0);
  // Four or fewer observations are enough on their own, without a reason code. From 5 to 24 the
  // image also needs poor coverage, and then gets only 7.
  if (observations <= 4) priority = std::max(priority, 9.0);
  if (observations >= 5 && observations <= 24 && hasReasonCode(codes, Code::poorSpatialCoverage))
    priority = std::max(priority, 7.0);
  std::optional<double> largestJump;
  for (const auto& jump : {image.poseJumpFromPrevious, image.poseJumpToNext}) {
    if (!jump) continue;
    const double value = std::max(poseJumpQuotient(jump->translationDistance, jump->translationThreshold),
                                  poseJumpQuotient(jump->rotationDegrees, jump->rotationThreshold));
    // Each neighbour counts with the worse of its translation and rotation quotients, and the
    // larger neighbour wins. The value stays empty when the image has no jump record on either
    // side.
    largestJump = largestJump ? std::max(*largestJump, value) : value;
  }
  // A well observed, well connected image is excused from the jump rule below only. The other
  // rules still apply to it.
  const bool otherwiseSound = image.healthScore >= 0.62 && observations >= 50 &&
                              !hasReasonCode(codes, Code::poorSpatialCoverage) &&
                              !hasReasonCode(codes, Code::weakGraphConnectivity);
  // A quotient of 2 gives priority 8, and from 6 upwards the cap holds it at 12, level with a
  // local pose inconsistency. A quotient of exactly 1.5 doesn't count.
  if (largestJump && *largestJump > 1.5 && !otherwiseSound) priority = std::max(priority, std::min(*largestJump + 6, 12.0));
  if (image.healthScore < 0.55 && hasReasonCode(codes, Code::poseJump) &&
      (hasReasonCode(codes, Code::poorSpatialCoverage) || hasReasonCode(codes, Code::weakGraphConnectivity)))
    priority = std::max(priority, 6.0);
  return priority;
}

}  // namespace

std::vector<std::string> collectHealthRepairCandidates(const ReconstructionHealthReport& report, std::int64_t inputCount,
                                                       const std::set<std::string>& excluded) {
  // The subtraction stays signed because more images may already be excluded than the budget
  // allows. A negative or zero rest then ends the function here, before any cast to an unsigned
  // size.
  const auto limit = healthRepairBudget(inputCount) - static_cast<std::int64_t>(excluded.size());
  if (limit < 1) return {};
  std::map<std::string, double> scores;
  std::map<std::string, double> health;
  // An image can be raised by its own priority and again by several segments. The highest score is
  // kept, so the order of the calls doesn't matter.
  const auto raise = [&](const ReconstructionImageHealth& image, double score) {
    auto [it, inserted] = scores.emplace(image.imageName, score);
    if (!inserted) it->second = std::max(it->second, score);
    health.emplace(image.imageName, image.healthScore);
  };
  for (const auto& image : report.images) {
    const double priority = repairPriority(image);
    // The health term mainly orders images of equal priority: priority 9 with health 0.30 scores
    // 9.25, while health of 0.55 or more adds nothing.
    if (priority > 0 && !excluded.contains(image.imageName))
      raise(image, priority + std::max(0.55 - image.healthScore, 0.0));
  }
  for (const auto& segment : report.badSegments) {
    const auto& codes = segment.reasonCodes;
    // Either pose code qualifies a segment alone. A pose jump needs poor coverage and a low
    // average health as well.
    const bool qualifies = hasReasonCode(codes, Code::localPoseInconsistency) ||
                           hasReasonCode(codes, Code::possibleBadRegistration) ||
                           (hasReasonCode(codes, Code::poseJump) && hasReasonCode(codes, Code::poorSpatialCoverage) &&
                            segment.averageHealthScore < 0.62);
    if (!qualifies) continue;
    for (const auto& image : report.images)
      if (image.registeredIndex >= segment.startIndex && image.registeredIndex <= segment.endIndex &&
          !excluded.contains(image.imageName))
        raise(image, std::max(0.62 - image.healthScore, 0.0) + 8);
  }
  std::vector<std::string> names;
  for (const auto& [name, score] : scores) names.push_back(name);
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    // Higher scores come first, then lower health, then natural name order, so that equal images
    // keep a repeatable order when the list is cut.
    if (scores.at(a) != scores.at(b)) return scores.at(a) > scores.at(b);
    if (health.at(a) != health.at(b)) return health.at(a) < health.at(b);
    return naturalLess(a, b);
  });
  if (static_cast<std::int64_t>(names.size()) > limit) names.resize(static_cast<std::size_t>(limit));
  return names;
}

// Prefers the recorded member list. Without it, a component as large as the registered count means
// every image belongs, and otherwise the members are estimated from the strongest images.
std::set<std::string> coherentImageNames(const ReconstructionHealthReport& report) {
  const auto& global = report.global;
  // A list that is present but empty is taken at its word and gives an empty set, without falling
  // through to the estimate.
  if (global.largestStrongComponentImageNames)
    return {global.largestStrongComponentImageNames->begin(), global.largestStrongComponentImageNames->end()};
  std::set<std::string> names;
  if (global.largestStrongComponentImageCount == global.registeredImageCount) {
    for (const auto& image : report.images) names.insert(image.imageName);
    return names;
  }
  std::vector<const ReconstructionImageHealth*> images;
  for (const auto& image : report.images) images.push_back(&image);
  // Only the size of the component is known here, so the images with the most strong neighbours
  // stand in for its members. With a size of 3 and five images, the first three after sorting are
  // taken.
  std::stable_sort(images.begin(), images.end(), [](const auto* a, const auto* b) {
    if (a->strongNeighborCount != b->strongNeighborCount) return a->strongNeighborCount > b->strongNeighborCount;
    if (a->healthScore != b->healthScore) return a->healthScore > b->healthScore;
    return naturalLess(a->imageName, b->imageName);
  });
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge count. A
  // size above the number of images takes them all.
  const auto take = std::min<std::size_t>(images.size(),
                                          static_cast<std::size_t>(std::max<std::int64_t>(global.largestStrongComponentImageCount, 0)));
  for (std::size_t i = 0; i < take; ++i) names.insert(images[i]->imageName);
  return names;
}

ReconstructionInputManifest annotateInputManifest(ReconstructionInputManifest manifest,
                                                  const std::optional<ReconstructionHealthReport>& report) {
  std::set<std::string> registered, coherent;
  if (report) {
    for (const auto& image : report->images) registered.insert(image.imageName);
    coherent = coherentImageNames(*report);
  }
  for (auto& item : manifest.items) {
    // Items that aren't eligible keep the status they came with. The dereference below relies on
    // this check admitting only items that have a staged name.
    if (!item.isEligibleStagedInput()) continue;
    const auto& name = *item.stagedImageName;
    // The name sets are empty without a report, so the status would be omitted either way. An
    // image in the report but outside the core becomes weak.
    if (!report || !registered.contains(name))
      item.registrationStatus = ReconstructionInputRegistrationStatus::omitted;
    else
      item.registrationStatus = coherent.contains(name) ? ReconstructionInputRegistrationStatus::registeredCoherent
                                                        : ReconstructionInputRegistrationStatus::registeredWeak;
  }
  return manifest;
}

// Most values are copied from the report's global part. The suspicious image, bad segment and
// warning counts are the sizes of the report's lists, and reason codes are stored as text.
ReconstructionBenchmarkHealthSummary makeBenchmarkHealthSummary(const ReconstructionHealthReport& report) {
  const auto& g = report.global;
  ReconstructionBenchmarkHealthSummary summary{
      .overallHealthScore = g.overallHealthScore,
      .registeredImageCount = g.registeredImageCount,
      .sparsePointCount = g.sparsePointCount,
      .observationCount = g.observationCount,
      .averageObservationsPerImage = g.averageObservationsPerImage,
      .medianObservationsPerImage = g.medianObservationsPerImage,
      .meanTrackLength = g.meanTrackLength,
      .medianTrackLength = g.medianTrackLength,
      .meanReprojectionError = g.meanReprojectionError,
      .p90ReprojectionError = g.p90ReprojectionError,
      .p95ReprojectionError = g.p95ReprojectionError,
      .strongGraphComponentCount = g.strongGraphComponentCount,
      .largestStrongComponentImageCount = g.largestStrongComponentImageCount,
      .largestStrongComponentRatio = g.largestStrongComponentRatio,
      .fragileConnectionCount = g.fragileConnectionCount,
      .bridgeImageCount = g.bridgeImageCount,
      .poseJumpCount = g.poseJumpCount,
      .suspiciousImageCount = static_cast<std::int64_t>(report.suspiciousImages.size()),
      .badSegmentCount = static_cast<std::int64_t>(report.badSegments.size()),
      .warningCount = static_cast<std::int64_t>(report.warnings.size())};
  for (const auto code : g.reasonCodes) summary.reasonCodes.emplace_back(reasonCodeText(code));
  return summary;
}

void writeHealthReportJSON(const ReconstructionHealthReport& report, const std::filesystem::path& file) {
  writeFileAtomically(file, encodeHealthReportFile(report));
}

}  // namespace ot
