// The whole road on a real scene: POV-Ray renders a dozen views, the project links their
// folder, and full auto runs the real COLMAP reconstruction, decision and authorization, then
// trains with the built engine through its C interface. Nothing here is faked but telemetry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/common/stored_json.h"
#include "app/common/atomic_file.h"
#include "app/platform/app_folders.h"
#include "app/platform/host_info.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/project_workspace_processing.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/processing/tests/real_services.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "engine/ffi/testing/povray_scene.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace ot::testing;

// The services a real run wires: a build that leaves one of them out cannot drive the road, and
// that is a wiring fault of the build, not a reason to skip.
bool runServicesComplete() {
  const ReconstructionStrategyServices services = makeReconstructionStrategyServices();
  return services.executeCandidate && services.describeReconstructionInput;
}

// Removes a test's folder however the test ends.
struct RemovedAtExit {
  fs::path folder;
  ~RemovedAtExit() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

fs::path renderScene(const fs::path& folder, std::uint32_t views) {
  vrenna::ffi::testing::PovraySceneSettings settings;
  settings.views = views;
  settings.width = 320;
  settings.height = 240;
  const auto written = vrenna::ffi::testing::write_povray_dataset(folder, settings);
  EXPECT_TRUE(written) << (written ? "" : written.error());
  return folder;
}

// A chosen folder that holds a COLMAP model (here a text model, converted by the real tool)
// becomes the project's reconstruction; its photos are linked through the reviewed-images mirror.
TEST(ProcessingEndToEnd, AChosenCOLMAPFolderIsImported) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  application();
  const fs::path root = fs::temp_directory_path() / ("ot-import-" + Uuid::random().toString());
  const RemovedAtExit cleanup{root};
  const fs::path scene = renderScene(root / "scene", 8);
  auto workspace = std::make_unique<RealServicesWorkspace>(root);
  OrvaleProject project = workspace->store.createProject("Imported", root);
  auto processing = std::make_unique<ProjectWorkspaceProcessing>(workspace->store, workspace->services);
  processing->showProject(project);
  workspace->panel.answer = {scene};
  processing->addMediaFolder();
  EXPECT_TRUE(workspace->telemetry.tracked.empty());
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }, 5 * 60 * 1000));
  EXPECT_FALSE(processing->isShowingError()) << processing->errorMessage();
  EXPECT_EQ(processing->reconstructionState().processState, ProjectProcessState::complete());
  EXPECT_TRUE(processing->reconstructionState().processDetail.starts_with("Imported dataset"));
  const OrvaleProject saved = *workspace->store.project(project.id);
  ASSERT_EQ(saved.sources.size(), 1u);
  EXPECT_EQ(saved.sources[0].path, (project.url / "Media/ReviewedImages").string());
  EXPECT_FALSE(workspace->store.processingActivity());
  processing.reset();
  workspace.reset();
  fs::remove_all(root);
}

// Full auto on the rendered orbit of the strategy's real-tool tests (textured solids before a
// textured wall, numbered views on an arc, so the automatic strategy takes its protected sequence
// baseline): a normal selection, trained with the smallest advanced limits. The engine is asked
// for those limits' 5,000 steps and then runs 400 of them, exporting every 100: the pause at step
// 100 and four exports, of which the newest three are kept, are all that later steps would
// repeat, and the 5,000 took most of the test's ten minutes on a CPU device (1,000 steps
// exporting every 250 still took two thirds of its five).
constexpr std::int64_t kTrainedSteps = 400;
constexpr std::int64_t kTrainedExportEvery = 100;
TEST(ProcessingEndToEnd, FullAutoFromLinkedPhotosToASavedExport) {
  if (!vrenna::ffi::testing::povray_available()) GTEST_SKIP() << "POV-Ray is not installed";
  ASSERT_TRUE(runServicesComplete()) << "the reconstruction run's services are not all wired in this build";
  application();
  const fs::path root = fs::temp_directory_path() / ("ot-e2e-" + Uuid::random().toString());
  const RemovedAtExit cleanup{root};
  const auto setting = [](const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
  };
  const auto views = static_cast<std::size_t>(setting("OT_E2E_VIEWS", 24));
  // Only the pictures are linked: the project must find its cameras itself.
  const fs::path photos = root / "photos";
  ASSERT_NO_THROW(testing_support::renderOrbit(photos, static_cast<int>(views), setting("OT_E2E_WIDTH", 400),
                                               setting("OT_E2E_HEIGHT", 300)));
  auto workspace = std::make_unique<RealServicesWorkspace>(root);
  RecordingEngine engine(workspace->engine, [](VrennaTrainingOptions& options) {
    options.totalTrainSteps = kTrainedSteps;
    options.exportEvery = kTrainedExportEvery;
  });
  workspace->services.engine = &engine;
  auto& store = workspace->store;
  auto& telemetry = workspace->telemetry;
  const auto& services = workspace->services;
  workspace->panel.answer = {photos};
  OrvaleProject project = store.createProject("Scene", root);
  auto processing = std::make_unique<ProjectWorkspaceProcessing>(store, services);
  processing->showProject(project);
  processing->addMediaFolder();
  ASSERT_EQ(store.project(project.id)->sources.size(), 1u);
  auto& choice = processing->trainingSettings();
  choice.usesAdvancedSettings = true;
  choice.advancedMaxSplatCount = 250'000;
  choice.advancedTrainingIterations = 5'000;
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().items.size() == views; }));
  ASSERT_TRUE(processing->canRunFullAuto());
  processing->performPrimaryAction();

  bool paused = false, resumed = false;
  ASSERT_TRUE(pump(
      [&] {
        const auto& t = processing->trainingState();
        if (!paused && t.trainingState.isRunning() && t.trainingStep >= 100 && processing->hasTrainingControl()) {
          processing->toggleTrainingPause();
          EXPECT_EQ(processing->trainingState().trainingDetail, "Paused");
          EXPECT_TRUE(store.processingActivity()->isPaused);
          paused = true;
        } else if (paused && !resumed) {
          processing->toggleTrainingPause();
          EXPECT_EQ(processing->trainingState().trainingDetail, "Training");
          EXPECT_FALSE(store.processingActivity()->isPaused);
          resumed = true;
        }
        // A prompt means the decision did not allow automatic training: the checks below say so.
        return processing->hasPendingTrainingPrompt() ||
               (!processing->isFullAutoRunning() && !processing->hasProcessTask() && !processing->hasTrainingTask());
      },
      24 * 60 * 1000));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Reconstruction complete");
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  EXPECT_DOUBLE_EQ(processing->trainingState().trainingProgress, 1.0);
  EXPECT_TRUE(paused && resumed);
  // The processing asked for the limits chosen, whatever the engine then ran.
  ASSERT_TRUE(engine.options());
  EXPECT_EQ(engine.options()->totalTrainSteps, 5'000);
  EXPECT_EQ(engine.options()->maxSplats, 250'000);

  const auto report = ReconstructionDecisionReport::fromJson(
      parseJson(readFile(ReconstructionDecisionArtifactStore::decisionReportURL(project.url))));
  EXPECT_EQ(report.schemaVersion, 4);
  ASSERT_TRUE(report.trainingAuthorizations);
  ASSERT_EQ(report.trainingAuthorizations->size(), 1u);
  const auto& granted = report.trainingAuthorizations->front();
  EXPECT_EQ(granted.kind, ReconstructionTrainingAuthorizationKind::automaticNormal);
  EXPECT_EQ(granted.requestMode, ReconstructionTrainingRequestMode::automatic);
  const auto status = engine.readTrainingStatus(project.url);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, VrennaTrainingStatus::State::complete);
  ASSERT_TRUE(status->reconstructionTrainingAuthorization);
  EXPECT_EQ(status->reconstructionTrainingAuthorization->id, granted.id);

  const auto exports = engine.listTrainingExports(trainingExportsURL(project.url));
  EXPECT_GE(exports.size(), 1u);
  EXPECT_LE(exports.size(), 3u);
  ASSERT_FALSE(exports.empty());
  std::ifstream ply(exports.front().url);
  std::string magic;
  std::getline(ply, magic);
  EXPECT_EQ(magic, "ply");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::preview);
  EXPECT_FALSE(store.processingActivity());
  EXPECT_FALSE(processing->fullAutoProjectID());

  std::vector<std::pair<std::string, std::string>> ended;
  for (const auto& record : telemetry.ended) {
    ended.emplace_back(record.event, record.properties.empty() ? "" : record.properties[0].second);
  }
  EXPECT_EQ(ended, (std::vector<std::pair<std::string, std::string>>{{"reconstruction_completed", "normal"},
                                                                     {"training_completed", ""}}));

  // A fresh workspace that opens the project restores the same states, authorization and step.
  processing = std::make_unique<ProjectWorkspaceProcessing>(store, services);
  processing->showProject(*store.project(project.id));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Reconstruction complete");
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  ASSERT_TRUE(processing->trainingAuthorization(project.id));
  EXPECT_EQ(processing->trainingAuthorization(project.id)->id, granted.id);
  EXPECT_EQ(processing->selectedStep(), PipelineStep::preview);
  processing.reset();
  workspace.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace ot
