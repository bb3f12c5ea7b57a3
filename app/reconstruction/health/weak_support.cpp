/*
 * Judges images, segments and pose jumps by fixed limits on observations, health scores and reason
 * codes. The single-record predicates hold the rules, and the report functions at the end filter
 * or count with them, so a changed limit reaches both. Nothing is stored between calls and the
 * report is not modified.
 */
#include "app/reconstruction/health/weak_support.h"

#include <algorithm>

namespace ot {
namespace {
using Code = ReconstructionHealthReasonCode;
}  // namespace

// A linear search; an empty list holds no code and gives false.
bool hasReasonCode(const ReasonCodes& codes, ReconstructionHealthReasonCode code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A threshold this small would divide by (almost) zero; the quotient is taken against machine
// epsilon instead.
double poseJumpQuotient(double value, double threshold) {
  constexpr double epsilon = 2.220446049250313e-16;
  // The factor is 2^52, the reciprocal of epsilon. Zero and negative thresholds take this branch
  // too: a rotation of 1e-12 against 0 gives about 4504, while a value of 0 stays 0.
  return threshold <= epsilon ? value * 4503599627370496.0 : value / threshold;
}

// The comparisons differ on purpose of the rule: a quotient of exactly 1 is not severe for
// rotation, but exactly 2 is severe for translation.
bool isSeverePoseJump(const ReconstructionPoseJump& jump) {
  return poseJumpQuotient(jump.rotationDegrees, jump.rotationThreshold) > 1 ||
         poseJumpQuotient(jump.translationDistance, jump.translationThreshold) >= 2;
}

bool isSeverelyWeakRegisteredImage(const ReconstructionImageHealth& image) {
  const auto observations = image.triangulatedObservationCount;
  const auto& codes = image.reasonCodes;
  // Comes first because an image without observations is severe whatever its codes or health say.
  if (observations <= 0) return true;
  // Poor coverage needs a second sign: 9 observations at health 0.9 pass unless weak connectivity
  // or a pose jump is also recorded.
  const bool poorlyCovered = observations < 10 && hasReasonCode(codes, Code::poorSpatialCoverage) &&
                             (hasReasonCode(codes, Code::weakGraphConnectivity) ||
                              hasReasonCode(codes, Code::poseJump) || image.healthScore < 0.45);
  const bool badRegistration =
      hasReasonCode(codes, Code::possibleBadRegistration) && (observations < 25 || image.healthScore < 0.45);
  return poorlyCovered || badRegistration;
}

bool isSeverelyWeakSegment(const ReconstructionBadSegment& segment) {
  const auto& codes = segment.reasonCodes;
  // The health limit applies to all three code combinations, so a segment at exactly 0.45 is never
  // severe.
  return segment.averageHealthScore < 0.45 &&
         (hasReasonCode(codes, Code::possibleBadRegistration) || hasReasonCode(codes, Code::localPoseInconsistency) ||
          (hasReasonCode(codes, Code::poseJump) && hasReasonCode(codes, Code::weakGraphConnectivity)));
}

std::vector<ReconstructionImageHealth> severelyWeakRegisteredImages(const ReconstructionHealthReport& report) {
  std::vector<ReconstructionImageHealth> weak;
  // Copies the records, so the result stays valid after the report is gone.
  std::copy_if(report.images.begin(), report.images.end(), std::back_inserter(weak), isSeverelyWeakRegisteredImage);
  return weak;
}

std::vector<ReconstructionBadSegment> severeWeakRegisteredSegments(const ReconstructionHealthReport& report) {
  std::vector<ReconstructionBadSegment> severe;
  std::copy_if(report.badSegments.begin(), report.badSegments.end(), std::back_inserter(severe),
               isSeverelyWeakSegment);
  return severe;
}

std::int64_t severePoseJumpCount(const ReconstructionHealthReport& report) {
  return std::count_if(report.images.begin(), report.images.end(), [](const ReconstructionImageHealth& image) {
    // An image without a recorded jump to the next is not counted; the test must precede the
    // dereference.
    return image.poseJumpToNext && isSeverePoseJump(*image.poseJumpToNext);
  });
}

}  // namespace ot
