#pragma once
// Rules that mark parts of a sparse model as critically weak: registered images with too little
// geometric support, bad segments that look like wrong registrations, and severe pose jumps. The
// acceptance gate, the candidate score and the safety evaluation all judge with these same rules.

#include <cstdint>
#include <vector>

#include "app/reconstruction/health/health_records.h"

namespace ot {

bool hasReasonCode(const ReasonCodes& codes, ReconstructionHealthReasonCode code);
// value / threshold of a pose jump; a threshold at or below machine epsilon divides by epsilon.
double poseJumpQuotient(double value, double threshold);

// Rotation beyond its threshold, or translation at least twice its threshold.
bool isSeverePoseJump(const ReconstructionPoseJump& jump);
// No triangulated observation; or fewer than 10 with poor spatial coverage and weak connectivity,
// a pose jump or health below 0.45; or a possible bad registration with health below 0.45 or
// fewer than 25 observations.
bool isSeverelyWeakRegisteredImage(const ReconstructionImageHealth& image);
// Average health below 0.45 with a possible bad registration, a local pose inconsistency, or
// both a pose jump and weak connectivity.
bool isSeverelyWeakSegment(const ReconstructionBadSegment& segment);

// Registered images whose support is too weak to trust, in report order.
std::vector<ReconstructionImageHealth> severelyWeakRegisteredImages(const ReconstructionHealthReport& report);
// Bad segments that look like wrong registrations, in report order.
std::vector<ReconstructionBadSegment> severeWeakRegisteredSegments(const ReconstructionHealthReport& report);
// Images whose jump to the next image is severe (the jump from the previous one is not looked at).
std::int64_t severePoseJumpCount(const ReconstructionHealthReport& report);

}  // namespace ot
