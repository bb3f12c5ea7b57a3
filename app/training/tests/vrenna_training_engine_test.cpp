// The training job through this client with the real engine, on a small POV-Ray scene whose text
// model COLMAP converts to the binary files the job checks.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/common/logger.h"
#include "app/training/tests/training_test_support.h"
#include "app/training/vrenna_training_exports.h"
#include "app/training/vrenna_training_job.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using training_test::TempFolder;

TEST(TrainingJobWithTheEngine, TrainsAndResumesFromTheNewestExport) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  TempFolder folder;
  OrvaleProject project{.name = "Scene", .url = folder / "Scene.orvaletamrik"};
  const auto dataset = reconstructionOutputRootURL(project);
  const vrenna::ffi::testing::PovraySceneSettings settings{.views = 12, .width = 64, .height = 48, .surface_points = 2000};
  ASSERT_TRUE(vrenna::ffi::testing::write_povray_dataset(dataset, settings));
  const std::string convert = "colmap model_converter --input_path '" + (dataset / "sparse" / "0").string() +
                              "' --output_path '" + (dataset / "sparse" / "0").string() +
                              "' --output_type BIN > /dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);

  auto control = bindTrainingEngine();
  std::vector<VrennaTrainingEvent> events;
  const auto onEvent = [&](const VrennaTrainingEvent& e) { events.push_back(e); };
  const auto fresh = runTrainingJob(project, control, false,
                                    {.totalTrainSteps = 60, .maxResolution = 64, .exportEvery = 30}, onEvent);
  const auto exports = trainingExportsURL(project.url);
  ASSERT_TRUE(fresh.outputURL);
  EXPECT_EQ(trainingCheckpointStep(fresh.outputURL), 60);
  EXPECT_GE(latestTrainingExport(exports).size(), 2u);
  auto status = readTrainingStatus(trainingStatusURL(project));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, VrennaTrainingStatus::State::complete);
  EXPECT_EQ(status->checkpointStep, 60);
  EXPECT_EQ(events.back().kind, VrennaTrainingEventKind::completed);

  // Resume: the newest export becomes "init.ply" and the engine starts at its step.
  events.clear();
  LogCapture log;
  const auto resumed = runTrainingJob(project, control, true,
                                      {.totalTrainSteps = 90, .maxResolution = 64, .exportEvery = 30}, onEvent);
  EXPECT_EQ(trainingCheckpointStep(resumed.outputURL), 90);
  EXPECT_TRUE(log.contains("resume=true start_iter=60"));
  for (const auto& e : events) {
    if (e.kind == VrennaTrainingEventKind::trainingStep) {
      EXPECT_GT(e.step, 60);
    }
  }
  status = readTrainingStatus(trainingStatusURL(project));
  EXPECT_EQ(status->state, VrennaTrainingStatus::State::complete);
  EXPECT_EQ(status->checkpointStep, 90);
  EXPECT_FALSE(fs::exists(dataset / "init.ply"));
  EXPECT_LE(latestTrainingExport(exports).size(), 3u);
}

}  // namespace
}  // namespace ot
