// The application's services leave no function of the strategy unwired.

#include <gtest/gtest.h>

#include <cmath>

#include "app/common/atomic_file.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "app/reconstruction/strategy/default_services.h"

namespace ot {
namespace {

// An empty std::function throws only when a run reaches it, which may be late and on one rare
// road, so the test asks each for its truth value without calling it. Nothing walks the members by
// itself: a function added to the services needs a line of its own here.
TEST(DefaultServices, EveryFunctionIsWired) {
  const auto s = makeReconstructionStrategyServices();
// EXPECT rather than ASSERT lets one pass name all unwired members, since the macro prints the
// member's own name with each failure.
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

// The adaptive mode reaches the adaptive pipeline: after the features the pipeline plans its
// pairs and imports them, where a build without it refuses right after the extractor.
class DefaultServicesTool : public testing::FakeToolTest {};

// A video the readers refuse gives the dense frames no length, so they pass it over (staging then
// names it as left out) instead of ending the run before its photos are staged.
TEST(DefaultServices, AVideoTheReadersRefuseHasNoLength) {
  const auto s = makeReconstructionStrategyServices();
  const auto folder = std::filesystem::path(::testing::TempDir()) / "ot-default-services-refused-video";
  std::filesystem::create_directories(folder);
  // The name passes for a video while the bytes are plain text, so it is the content that gets
  // refused, not a missing file.
  writeFileAtomically(folder / "notes.mp4", "a shopping list, not a video\n");
  double seconds = 0;
  EXPECT_NO_THROW(seconds = s.videoDurationSeconds(folder / "notes.mp4"));
  // NaN compares unequal to everything, itself included, so only isnan can check it. The starting
  // 0 is no NaN, so a call that never answered fails here too.
  EXPECT_TRUE(std::isnan(seconds));
  std::filesystem::remove_all(folder);
}

TEST_F(DefaultServicesTool, AdaptiveModeRunsTheAdaptivePipeline) {
  namespace fs = std::filesystem;
  const auto photos = folder_ / "photos";
  fs::create_directories(photos);
  for (int i = 0; i < 3; ++i) testing::writeTinyPhoto(photos / ("p" + std::to_string(i) + ".jpg"));
  OrvaleProject project;
  project.url = folder_ / "Scene.orvaletamrik";
  project.sources.push_back({CaptureSourceKind::imageFolder, "photos", photos.string(), std::nullopt, {}, {}});
  const ReconstructionWorkspace workspace{project.url / "Reconstruction" / ".GLOMAP-working-1",
                                          project.url / "Reconstruction" / "GLOMAP"};
  // The candidate is executed directly and not through a whole run, so the test makes the working
  // folder itself.
  fs::create_directories(workspace.workingURL);
  script("feature_extractor", "@database\n");

  testing::FakeHost host;
  const ReconstructionRunScope scope{{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &host}, {}};
  testing::EventLog log;
  // The run may end with or without an error, as the checks only ask how far it got. An empty text
  // means it ended well and also passes the search below, because nothing is found in it.
  std::string failure;
  try {
    makeReconstructionStrategyServices().executeCandidate(scope, tool(), workspace, project,
                                                          ReconstructionMatchingMode::adaptiveSparse, {},
                                                          log.handler());
  } catch (const std::exception& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure.find("not available in this build"), std::string::npos) << failure;
  // The pair list is the file the adaptive pipeline plans before it imports, so its presence shows
  // that planning took place.
  EXPECT_TRUE(fs::exists(workspace.workingURL / "matches-adaptive.txt")) << failure;
  const auto ran = runs();
  // ASSERT, because the next line reads the second command and would run past the end of a shorter
  // list.
  ASSERT_GE(ran.size(), 2u) << failure;
  EXPECT_EQ(ran[1].front(), "matches_importer");
}

}  // namespace
}  // namespace ot
