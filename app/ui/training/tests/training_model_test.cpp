// The training stage's model and the camera list without a window: the preview choice and its
// change handlers, the checkpoint cycle, playback once per project, the toolbar and the scene
// transform saves, the footer's drop-ups and drawer, the Cloud address and the camera loads.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

#include "app/common/logger.h"
#include "app/platform/url_opener.h"
#include "app/ui/training/training_views.h"
#include "app/ui/training/training_workspace_model.h"
#include "app/viewer/scene_transform.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "ot_ui_training_model_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  return *application;
}

class StageModel : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    root = fs::temp_directory_path() / ("ot-stage-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    project = root / "Project";
    exports = project / "Training" / "Vrenna" / "exports";
    fs::create_directories(exports);
    model.setDiscoveryForTesting([](const fs::path&) { return std::nullopt; });
    model.setProjectPath(QString::fromStdString(project.string()));
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path writePLY(const std::string& name) {
    const fs::path file = exports / name;
    std::ofstream(file) << "ply\nformat binary_little_endian 1.0\nend_header\n";
    return file;
  }
  // The names handed to the engine, none as "<none>".
  std::vector<std::string> cameraChanges(const QSignalSpy& spy) {
    std::vector<std::string> names;
    for (const auto& call : spy) {
      const QVariant value = call.at(0);
      names.push_back(value.isValid() ? value.toString().toStdString() : "<none>");
    }
    return names;
  }
  fs::path root, project, exports;
  TrainingWorkspaceModel model;
};

// The engine renders a newly picked photo's view from its next preview on: the preview on show,
// of the view asked for before, never stands beside the picked photo.
TEST_F(StageModel, APickedPhotoWaitsForItsOwnPreview) {
  model.appear();
  model.setTrainingState(ProjectProcessState::running(PipelineStep::train));
  const auto frame = [] {
    auto preview = std::make_shared<VrennaTrainingPreview>();
    preview->image = VrennaTrainingPreview::ImageFrame{.width = 2, .height = 1, .rgba = std::vector<std::uint8_t>(8, 9)};
    return preview;
  };
  model.setPreview(frame());
  ASSERT_FALSE(model.previewImage().isNull());
  model.setInspectedTrainingImageID("b.jpg");
  EXPECT_TRUE(model.previewImage().isNull());
  model.setPreview(frame());  // the engine's first preview after the pick
  EXPECT_FALSE(model.previewImage().isNull());
}

TEST_F(StageModel, PreviewChoiceAndChangeHandlers) {
  QSignalSpy cameraSpy(&model, &TrainingWorkspaceModel::previewCameraChange);
  model.appear();
  EXPECT_EQ(model.previewChoice(), "idle");
  EXPECT_FALSE(model.showsToolbar());

  // A choice made before a run goes nowhere; a run hands the current choice on.
  model.setInspectedTrainingImageID("a.jpg");
  model.setTrainingState(ProjectProcessState::running(PipelineStep::train));
  EXPECT_EQ(model.previewChoice(), "review");
  model.setInspectedTrainingImageID("b.jpg");
  model.setInspectedTrainingImageID({});
  // The run stops: none, and the choice is cleared.
  model.setTrainingState(ProjectProcessState::failed(PipelineStep::train));
  EXPECT_EQ(model.inspectedTrainingImageID(), "");
  EXPECT_EQ(cameraChanges(cameraSpy),
            (std::vector<std::string>{"<none>", "a.jpg", "b.jpg", "<none>", "<none>"}));
  // A failed run whose preview is still held keeps the running review.
  EXPECT_EQ(model.previewChoice(), "idle");
  auto preview = std::make_shared<VrennaTrainingPreview>();
  preview->image = VrennaTrainingPreview::ImageFrame{.width = 2, .height = 1, .rgba = std::vector<std::uint8_t>(8, 9)};
  model.setPreview(preview);
  EXPECT_EQ(model.previewChoice(), "review");
  EXPECT_EQ(model.previewImage().size(), QSize(2, 1));
  // A preview of the wrong size is held but gives no picture (the spinner shows).
  auto broken = std::make_shared<VrennaTrainingPreview>();
  broken->image = VrennaTrainingPreview::ImageFrame{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(8)};
  model.setPreview(broken);
  EXPECT_TRUE(model.hasPreview());
  EXPECT_TRUE(model.previewImage().isNull());
}

TEST_F(StageModel, CheckpointValidatesMidRunAndTrailingStatesDoNotReopenTheRun) {
  model.appear();
  model.setTrainingState(ProjectProcessState::running(PipelineStep::train));
  const fs::path empty = exports / "step_2000.ply";
  std::ofstream(empty) << "";
  const fs::path good = writePLY("step_1000.ply");
  QSignalSpy cycles(&model, &TrainingWorkspaceModel::checkpointCycleFinished);
  model.setCheckpoints({QString::fromStdString(empty.string()), QString::fromStdString(good.string())});
  OT_WAIT_FOR(model.previewChoice() == "inspector");
  EXPECT_EQ(model.activeCheckpoint(), good);
  EXPECT_TRUE(model.showsToolbar());
  EXPECT_TRUE(model.isRunning());  // the run goes on

  // The run completes; a trailing preview and export list after it do not reopen it.
  model.setTrainingState(ProjectProcessState::complete());
  auto trailing = std::make_shared<VrennaTrainingPreview>();
  model.setPreview(trailing);
  model.setCheckpoints({QString::fromStdString(good.string())});
  EXPECT_FALSE(model.isRunning());
  EXPECT_EQ(model.controlRow(), "idle");
  OT_WAIT_FOR(model.previewChoice() == "inspector");
  model.setTrainingState(ProjectProcessState::running(PipelineStep::train));

  // The reported list loses it and it fails a new cycle: nothing to show while running.
  fs::remove(good);
  model.setCheckpoints({QString::fromStdString(empty.string())});
  OT_WAIT_FOR(!model.hasCheckpointToShow());
  EXPECT_EQ(model.previewChoice(), "review");
}

TEST_F(StageModel, ASupersededCycleStoresNothing) {
  const fs::path first = writePLY("first.ply");
  const fs::path second = writePLY("second.ply");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls{0};
  model.setDiscoveryForTesting([&, gate](const fs::path&) -> std::optional<fs::path> {
    if (calls++ == 0) {
      gate.wait();
      return first;
    }
    return second;
  });
  model.appear();  // cycle 1 waits in discovery
  QTest::qWait(30);
  model.setOutputPath("/elsewhere/out.ply");  // cycle 2 answers at once
  OT_WAIT_FOR(model.discoveredCheckpoint() == second);
  release.set_value();
  QTest::qWait(100);
  EXPECT_EQ(model.discoveredCheckpoint(), second);
  EXPECT_EQ(model.validatedCheckpoint(), second);
}

TEST_F(StageModel, CameraPathPlaysOncePerProjectAfterACompletedRun) {
  writePLY("done.ply");
  model.setDiscoveryForTesting([this](const fs::path&) { return std::optional<fs::path>(exports / "done.ply"); });
  model.setTrainingState(ProjectProcessState::complete());
  model.appear();
  OT_WAIT_FOR(model.isAutoPlaybackActive());
  model.selectControlMode("fly");
  EXPECT_FALSE(model.isAutoPlaybackActive());
  EXPECT_EQ(model.splatControlMode(), "fly");

  // The same project again in this launch: no automatic path.
  TrainingWorkspaceModel again;
  again.setDiscoveryForTesting([this](const fs::path&) { return std::optional<fs::path>(exports / "done.ply"); });
  again.setProjectPath(model.projectPath());
  again.setTrainingState(ProjectProcessState::complete());
  again.appear();
  OT_WAIT_FOR(again.hasCheckpointToShow());
  QTest::qWait(30);
  EXPECT_FALSE(again.isAutoPlaybackActive());

  // Reduce motion: never automatically.
  const fs::path other = root / "Other";
  fs::create_directories(other / "Training" / "Vrenna" / "exports");
  std::ofstream(other / "Training" / "Vrenna" / "exports" / "x.ply") << "ply";
  TrainingWorkspaceModel calm;
  calm.setReduceMotion(true);
  calm.setProjectPath(QString::fromStdString(other.string()));
  calm.setTrainingState(ProjectProcessState::complete());
  calm.appear();
  OT_WAIT_FOR(calm.hasCheckpointToShow());
  EXPECT_FALSE(calm.isAutoPlaybackActive());
}

TEST_F(StageModel, ToolbarEditorAndSaveOutcomes) {
  QSignalSpy cycles(&model, &TrainingWorkspaceModel::checkpointCycleFinished);
  model.appear();
  OT_WAIT_FOR(cycles.count() == 1);
  const fs::path file = sceneTransformURL(project);
  fs::create_directories(file.parent_path());
  model.toggleSceneTransformEditor();
  EXPECT_TRUE(model.showsSceneTransformEditor());
  model.previewSceneTransform(GaussianSplatSceneTransform{{10, 0, 0}, {}});
  EXPECT_EQ(model.previewController()->pendingTransform()->rotationDegrees.x, 10);
  EXPECT_EQ(model.sceneTransformValue(), GaussianSplatSceneTransform{});  // previews change only the viewer

  // 190 degrees is stored as 180.
  model.saveSceneTransform(GaussianSplatSceneTransform{{190, 0, -200}, {1, 2, 3}});
  EXPECT_EQ(model.transformMessage(), "Scene transform saved") << model.transformError().toStdString();
  EXPECT_FALSE(model.showsSceneTransformEditor());
  EXPECT_EQ(GaussianSplatSceneTransformStore::load(project).rotationDegrees, (Float3{180, 0, -180}));
  EXPECT_EQ(model.savedSceneTransformValue().rotationDegrees.x, 180);

  // The identity removes the file; a non-finite transform is stored as the identity.
  model.toggleSceneTransformEditor();
  EXPECT_EQ(model.transformMessage(), "");  // the toggle clears the message
  model.saveSceneTransform(GaussianSplatSceneTransform{});
  EXPECT_EQ(model.transformMessage(), "Scene transform reset");
  EXPECT_FALSE(fs::exists(file));
  model.saveSceneTransform(GaussianSplatSceneTransform{{5, 0, 0}, {}});
  EXPECT_TRUE(fs::exists(file));
  model.saveSceneTransform(GaussianSplatSceneTransform{{NAN, 0, 0}, {}});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(model.transformMessage(), "Scene transform reset");

  // A folder that cannot be written: the error text, the panel stays open.
  fs::remove_all(file.parent_path());
  std::ofstream(file.parent_path()) << "not a folder";
  model.toggleSceneTransformEditor();
  model.previewSceneTransform(GaussianSplatSceneTransform{{30, 0, 0}, {}});
  model.saveSceneTransform(GaussianSplatSceneTransform{{30, 0, 0}, {}});
  EXPECT_TRUE(model.transformError().startsWith(QStringLiteral("Couldn\u2019t save scene transform: "))) << model.transformError().toStdString();
  EXPECT_GT(model.transformError().size(), 35);
  EXPECT_EQ(model.transformMessage(), "");
  EXPECT_TRUE(model.showsSceneTransformEditor());
  EXPECT_EQ(model.previewController()->pendingTransform()->rotationDegrees.x, 30);
  // Cancel restores the saved transform and clears the error.
  model.cancelSceneTransformEditing();
  EXPECT_EQ(model.transformError(), "");
  EXPECT_EQ(model.previewController()->pendingTransform()->rotationDegrees.x, 0);

  // Auto closes the editor and selects only itself; Reset View stops it and takes a new token.
  model.toggleSceneTransformEditor();
  model.startAutoCameraPath();
  EXPECT_FALSE(model.showsSceneTransformEditor());
  EXPECT_TRUE(model.isAutoPlaybackActive());
  const QString token = model.splatResetToken();
  model.resetSplatView();
  EXPECT_FALSE(model.isAutoPlaybackActive());
  EXPECT_NE(model.splatResetToken(), token);
  model.toggleCameraOverlay();
  model.toggleGroundGrid();
  EXPECT_TRUE(model.showsCameraOverlay());
  EXPECT_TRUE(model.showsGroundGrid());
  // Free View: the inspected image goes, the path stops, a new token.
  model.setInspectedTrainingImageID("a.jpg");
  const QString before = model.splatResetToken();
  model.exitTrainingImageInspection();
  EXPECT_EQ(model.inspectedTrainingImageID(), "");
  EXPECT_NE(model.splatResetToken(), before);
}

TEST_F(StageModel, DropUpsDrawerAndFieldCommits) {
  model.appear();
  model.setCanStartTraining(true);
  model.toggleQualityDropUp();
  EXPECT_EQ(model.activeFooterDropUp(), "quality");
  EXPECT_EQ(model.dropUpTrailingPadding(), 520);
  model.setTrainingViewCount(250);
  EXPECT_EQ(model.dropUpTrailingPadding(), 656);
  model.togglePowerDropUp();
  EXPECT_EQ(model.activeFooterDropUp(), "power");
  model.selectPowerMode("cool");
  EXPECT_EQ(model.activeFooterDropUp(), "");
  EXPECT_EQ(model.selectedTrainingPowerMode(), "cool");

  model.toggleQualityDropUp();
  model.selectQualityPreset("high");
  EXPECT_EQ(model.advancedMaxSplatCount(), 1'500'000);
  EXPECT_EQ(model.advancedTrainingIterations(), 12'000);
  EXPECT_FALSE(model.usesAdvancedSettings());
  EXPECT_EQ(model.activeFooterDropUp(), "");
  EXPECT_EQ(model.qualitySummary(), QStringLiteral("High \u00b7 Boost"));

  model.toggleQualityDropUp();
  model.selectCustomQuality();
  EXPECT_TRUE(model.usesAdvancedSettings());
  EXPECT_TRUE(model.showsDrawer());
  model.commitSplatField("123456");
  EXPECT_EQ(model.advancedMaxSplatCount(), 250'000);
  model.commitSplatField("1,234,567");
  EXPECT_EQ(model.advancedMaxSplatCount(), 1'250'000);
  model.commitSplatField("nan");
  model.commitSplatField("inf");
  model.commitSplatField("lots");
  EXPECT_EQ(model.advancedMaxSplatCount(), 1'250'000);
  model.commitSplatField("99999999999999999999999");
  EXPECT_EQ(model.advancedMaxSplatCount(), 4'000'000);
  model.commitStepField("70600");
  EXPECT_EQ(model.advancedTrainingIterations(), 70'000);
  model.setStepSliderValue(12345);
  EXPECT_EQ(model.advancedTrainingIterations(), 12'000);
  EXPECT_EQ(model.splatCountText(), "4M");

  // A run hides the drawer and closes a drop-up; pausing keeps one; resuming closes it.
  model.toggleQualityDropUp();
  model.setTrainingState(ProjectProcessState::running(PipelineStep::train));
  EXPECT_FALSE(model.showsDrawer());
  EXPECT_TRUE(model.showsAdvancedOptions());
  EXPECT_EQ(model.activeFooterDropUp(), "");
  model.toggleQualityDropUp();  // locked while running
  EXPECT_EQ(model.activeFooterDropUp(), "");
  model.setTrainingPaused(true);
  model.setActiveFooterDropUp("power");
  model.setTrainingPaused(false);
  EXPECT_EQ(model.activeFooterDropUp(), "");
  model.setTrainingState(ProjectProcessState::complete());
  EXPECT_TRUE(model.showsDrawer());  // it comes back when a run can be started again
}

TEST_F(StageModel, CloudOpensTheSplatGenerationPage) {
  RecordingUrlOpener opener;
  model.setUrlOpener(&opener);
  model.openCloudTrainingPage();
  ASSERT_EQ(opener.opened.size(), 1u);
  const QUrl url = opener.opened.front();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.path(), "/splat-gen");
  EXPECT_EQ(url.query(), "mode=create");
  EXPECT_EQ(url, TrainingWorkspaceModel::cloudTrainingPageURL());
}

// ---- Camera list ------------------------------------------------------------------------------

GaussianSplatRegisteredCamera camera(const std::string& name, bool hasPhoto = true) {
  GaussianSplatRegisteredCamera c;
  c.imageName = name;
  if (hasPhoto) c.imageURL = "/photos/" + name;
  return c;
}

TEST(TrainingCameraList, SelectionRevealAndLateLoads) {
  app();
  std::promise<void> releaseOld;
  std::shared_future<void> gate = releaseOld.get_future().share();
  TrainingCameraListModel::setLoaderForTesting(
      [gate](const fs::path& folder, const CancellationToken&) -> std::optional<GaussianSplatSceneContext> {
        GaussianSplatSceneContext context;
        if (folder == "/old") {
          gate.wait();
          context.cameras = {camera("old.jpg")};
        } else if (folder == "/broken") {
          throw std::runtime_error("the model cannot be read");
        } else if (folder == "/new") {
          context.cameras = {camera("a.jpg"), camera("b.jpg", false), camera("c.jpg")};
        } else {
          return std::nullopt;
        }
        return context;
      });
  LogCapture log;
  TrainingWorkspaceModel stage;
  TrainingCameraListModel cameras;
  cameras.setProperty("logsLoads", true);
  cameras.setStage(&stage);
  stage.setInspectedTrainingImageID("c.jpg");  // carried over before the load
  cameras.setProjectPath("/old");
  cameras.setProjectPath("/new");
  QSignalSpy loads(&cameras, &TrainingCameraListModel::loadFinished);
  OT_WAIT_FOR(loads.count() == 1);
  ASSERT_EQ(cameras.count(), 2);  // the one without a photo is never offered
  EXPECT_EQ(cameras.data(cameras.index(1), TrainingCameraListModel::ImageNameRole).toString(), "c.jpg");
  EXPECT_TRUE(cameras.hasSelectedCamera());  // it came with the load
  EXPECT_TRUE(log.contains("Loaded 2 registered training images for new"));

  // The overtaken load of the old project answers late and is dropped.
  releaseOld.set_value();
  QTest::qWait(100);
  EXPECT_EQ(cameras.count(), 2);
  EXPECT_EQ(loads.count(), 1);

  // A drag, then picking the same camera keeps it; another pick resets it to 0.52.
  cameras.dragTo(0, 1000, 300);
  EXPECT_EQ(cameras.revealFraction(), 0);
  cameras.select(1);
  EXPECT_EQ(cameras.revealFraction(), 0);
  cameras.select(0);
  EXPECT_EQ(stage.inspectedTrainingImageID(), "a.jpg");
  EXPECT_EQ(cameras.revealFraction(), 0.52);
  EXPECT_EQ(cameras.revealLabel(), "52% source");

  // A failed load empties the list, clears the selection and logs the failure.
  cameras.setProjectPath("/broken");
  OT_WAIT_FOR(loads.count() == 2);
  EXPECT_EQ(cameras.count(), 0);
  EXPECT_EQ(stage.inspectedTrainingImageID(), "");
  EXPECT_TRUE(log.contains("Failed to load registered training images for broken: the model cannot be read"));
  // No context: an empty list, a selection cleared.
  stage.setInspectedTrainingImageID("a.jpg");
  cameras.setProjectPath("/empty");
  OT_WAIT_FOR(loads.count() == 3);
  EXPECT_EQ(stage.inspectedTrainingImageID(), "");
  TrainingCameraListModel::setLoaderForTesting({});
}

TEST(ReconstructionPanelModel, InputsAndTimeline) {
  app();
  ReconstructionProgressPanelModel panel;
  Timestamp now = Timestamp(std::chrono::seconds(1'800'000'000));
  panel.setClock([&] { return now; });
  EXPECT_EQ(panel.stageTitle(), "Ready");
  EXPECT_FALSE(panel.showsProgress());
  panel.setRunning(true);
  panel.setSubprocessStage("solving");
  EXPECT_EQ(panel.stageTitle(), "Building scene");
  EXPECT_EQ(panel.percentText(), "2%");
  panel.setSubprocessStage("nonsense");  // unknown stages are ignored
  EXPECT_EQ(panel.subprocessStage(), "solving");
  panel.setStartedAt(QDateTime::fromSecsSinceEpoch(1'800'000'000 - 30));
  EXPECT_EQ(panel.timeText(), "Elapsed 30s");
  QSignalSpy ticks(&panel, &ReconstructionProgressPanelModel::timeChanged);
  panel.setActive(true);
  now += std::chrono::seconds(1);
  OT_WAIT_FOR(ticks.count() > 0);
  EXPECT_EQ(panel.timeText(), "Elapsed 31s");
}

}  // namespace
}  // namespace ot
