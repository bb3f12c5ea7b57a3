/*
 * Pins the limits of the weak-support rules by testing values on both sides of them. Records are
 * built with just the fields a rule reads, so a changed comparison or limit shows up as a single
 * failing row or line.
 */
#include <gtest/gtest.h>

#include "app/reconstruction/health/weak_support.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

TEST(WeakSupport, SeverelyWeakRegisteredImageRules) {
  struct Case {
    std::int64_t observations;
    double health;
    ReasonCodes codes;
    bool severe;
  };
  // Rows come in pairs around a limit. With poor coverage, 9 observations and health 0.44 are
  // severe but 0.45 is not, and 10 observations escape even at health 0.1. For a possible bad
  // registration, 24 observations suffice alone, while 25 also need health below 0.45.
  const std::vector<Case> cases{
      {0, 0.9, {}, true},
      {9, 0.9, {Code::poorSpatialCoverage, Code::weakGraphConnectivity}, true},
      {9, 0.9, {Code::poorSpatialCoverage, Code::poseJump}, true},
      {9, 0.44, {Code::poorSpatialCoverage}, true},
      {9, 0.45, {Code::poorSpatialCoverage}, false},
      {10, 0.1, {Code::poorSpatialCoverage, Code::weakGraphConnectivity}, false},
      {24, 0.9, {Code::possibleBadRegistration}, true},
      {25, 0.44, {Code::possibleBadRegistration}, true},
      {25, 0.45, {Code::possibleBadRegistration}, false},
      {1, 0.1, {Code::weakGraphConnectivity}, false},
  };
  for (const auto& c : cases) {
    const ReconstructionImageHealth image{.triangulatedObservationCount = c.observations,
                                          .healthScore = c.health, .reasonCodes = c.codes};
    EXPECT_EQ(isSeverelyWeakRegisteredImage(image), c.severe) << c.observations << " " << c.health;
  }
}

TEST(WeakSupport, SevereSegmentsAndPoseJumps) {
  auto segment = [](double health, ReasonCodes codes) {
    return isSeverelyWeakSegment({.averageHealthScore = health, .reasonCodes = std::move(codes)});
  };
  EXPECT_TRUE(segment(0.44, {Code::possibleBadRegistration}));
  EXPECT_TRUE(segment(0.44, {Code::localPoseInconsistency}));
  EXPECT_TRUE(segment(0.44, {Code::poseJump, Code::weakGraphConnectivity}));
  // A pose jump alone is not enough for a segment; the line above adds weak connectivity and
  // becomes severe.
  EXPECT_FALSE(segment(0.44, {Code::poseJump}));
  EXPECT_FALSE(segment(0.45, {Code::possibleBadRegistration}));

  // Rotation must exceed its threshold: 5.01 / 5 is 1.002 and counts, while 5 / 5 is exactly 1 and
  // does not.
  EXPECT_TRUE(isSeverePoseJump({.rotationDegrees = 5.01, .rotationThreshold = 5}));
  EXPECT_FALSE(isSeverePoseJump({.rotationDegrees = 5, .rotationThreshold = 5}));
  // Translation counts from a quotient of 2 inclusive, so 2 / 1 is severe and 1.99 / 1 is not.
  EXPECT_TRUE(isSeverePoseJump({.translationDistance = 2, .translationThreshold = 1}));
  EXPECT_FALSE(isSeverePoseJump({.translationDistance = 1.99, .translationThreshold = 1}));
  // A zero threshold compares against machine epsilon: any movement is severe, none is not.
  EXPECT_TRUE(isSeverePoseJump({.rotationDegrees = 1e-12, .rotationThreshold = 0}));
  EXPECT_FALSE(isSeverePoseJump({.translationThreshold = 0, .rotationThreshold = 0}));
}

}  // namespace
}  // namespace ot
