// The application's services leave no function of the strategy unwired.

#include <gtest/gtest.h>

#include "app/reconstruction/strategy/default_services.h"

namespace ot {
namespace {

TEST(DefaultServices, EveryFunctionIsWired) {
  const auto s = makeReconstructionStrategyServices();
#define OT_EXPECT_WIRED(member) EXPECT_TRUE(static_cast<bool>(s.member)) << #member
  OT_EXPECT_WIRED(bundledToolURL);
  OT_EXPECT_WIRED(executeCandidate);
  OT_EXPECT_WIRED(describeReconstructionInput);
  OT_EXPECT_WIRED(evaluateCandidateExecution);
  OT_EXPECT_WIRED(makeFailedCandidateEvaluation);
  OT_EXPECT_WIRED(decide);
  OT_EXPECT_WIRED(select);
  OT_EXPECT_WIRED(autoLevel);
  OT_EXPECT_WIRED(publish);
  OT_EXPECT_WIRED(stageInputImages);
  OT_EXPECT_WIRED(makeSharedCameraGroupPlan);
  OT_EXPECT_WIRED(makeAutomaticCameraGroupPlan);
  OT_EXPECT_WIRED(writeCameraGroupPlan);
  OT_EXPECT_WIRED(runToolCommand);
  OT_EXPECT_WIRED(runViewGraphCalibrator);
  OT_EXPECT_WIRED(featureExtractorArguments);
  OT_EXPECT_WIRED(matcherArguments);
  OT_EXPECT_WIRED(mapperArguments);
  OT_EXPECT_WIRED(captureVerifiedObservationSnapshot);
  OT_EXPECT_WIRED(runPairGraphAblation);
  OT_EXPECT_WIRED(candidateDatabaseURL);
  OT_EXPECT_WIRED(resolveSparseModel);
  OT_EXPECT_WIRED(readSparseModelCounts);
  OT_EXPECT_WIRED(computeReconstructionHealth);
  OT_EXPECT_WIRED(readDatabaseSnapshot);
  OT_EXPECT_WIRED(runMapperFallback);
  OT_EXPECT_WIRED(writeImageList);
  OT_EXPECT_WIRED(videoDurationSeconds);
  OT_EXPECT_WIRED(countExtractedFrames);
  OT_EXPECT_WIRED(extractVideoKeyframes);
  OT_EXPECT_WIRED(reportDenseFrameProgress);
#undef OT_EXPECT_WIRED
}

}  // namespace
}  // namespace ot
