// The training stage in a real window (xvfb, OpenGL on llvmpipe) over a realistic project:
// POV-Ray views reconstructed by COLMAP and trained by the engine. Screenshots of every state, in
// the dark and the light scheme, go to build/screenshots.
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/training/tests/realistic_training_project.h"
#include "app/ui/training/training_views.h"
#include "app/ui/training/training_workspace_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::findItem;
using testing::findItems;
using testing::screenshot;

// Qt keeps references to argc and argv for as long as the application lives, so both are static.
// The application is built on the first call and not deleted here, so all tests of the process
// share one.
QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "ot_ui_training_window_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  return *application;
}

// The engine's preview as it would arrive: a photo of the project as RGBA bytes.
TrainingPreviewPointer previewFrom(const fs::path& photo) {
  // RGBA8888 gives four bytes a pixel in the order the frame holds them. A photo that cannot be
  // read yields a null image, and so a frame of size 0 x 0 without bytes.
  const QImage image = QImage(QString::fromStdString(photo.string())).convertToFormat(QImage::Format_RGBA8888);
  auto preview = std::make_shared<VrennaTrainingPreview>();
  VrennaTrainingPreview::ImageFrame frame{.width = image.width(), .height = image.height()};
  // Takes exactly width * 4 bytes from each scan line, so the frame is packed without gaps
  // whatever the image's stride is. makePreviewImage accepts no other length than width * height *
  // 4.
  for (int y = 0; y < image.height(); ++y)
    frame.rgba.insert(frame.rgba.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
  preview->image = std::move(frame);
  return preview;
}

// The parameter is the colour scheme, true for dark, and it goes into the screenshot names so the
// two runs of a test do not overwrite each other's pictures. Windows are locals of the tests and
// the QML engine is a member, so a window is gone before the engine that made it.
class TrainingWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    app();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A project that cannot be built is a fatal failure of SetUp, and gtest then skips the test's
    // body.
    ASSERT_NO_THROW(project = testing::realisticTrainingProject());
    // The theme outlives a single test, so the scheme is set anew each time, before any scene is
    // loaded.
    TamrikTheme::instance()->setDark(GetParam());
    TamrikTheme::instance()->setReduceMotion(true);
    useTrainingViews();
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  }
  // The pointer leaves the controls first, so no help tag covers the picture.
  QImage shoot(QQuickWindow* window, const char* what) {
    QTest::mouseMove(window, QPoint(window->width() / 2, 4));
    return screenshot(window, shotName(what));
  }
  // With the dark scheme "idle" becomes "training-idle-dark.png".
  QString shotName(const char* what) const {
    return QString("training-%1-%2.png").arg(what, GetParam() ? "dark" : "light");
  }
  // Builds a window from inline QML. The checks are EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value; a scene that fails to compile comes back as null, so
  // callers must assert the window before they use it.
  std::unique_ptr<QQuickWindow> open(const char* qml) {
    QQmlComponent component(engine.get());
    component.setData(qml, QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window) << component.errorString().toStdString();
    if (window) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    return window;
  }
  void press(QQuickWindow* window, QQuickItem* item) {
    // Runs the event loop first, so layout changes still pending from the last model call are
    // applied before the click is aimed at the item.
    QTest::qWait(150);
    testing::clickItem(window, item);
  }
  fs::path project;
  std::unique_ptr<QQmlEngine> engine;
};

TEST_P(TrainingWindow, EveryStateOfTheStage) {
  auto window = open(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    import OrvaleTamrik.Theme
    import OrvaleTamrik.Training
    ApplicationWindow {
      width: 1280; height: 820; visible: true
      color: TamrikTheme.windowBackground
      property alias stage: stageView
      TrainingWorkspaceView { id: stageView; anchors.fill: parent; anchors.margins: 16 }
    }
  )");
  ASSERT_TRUE(window);
  // The scene's alias leads to the view, and the view to its model. From here on the test plays
  // the workspace's part and sets the model's inputs by hand.
  auto* model = window->property("stage").value<QQuickItem*>()->property("model").value<TrainingWorkspaceModel*>();
  ASSERT_TRUE(model);
  // Idle first: the finished exports are not discovered until the run has ended.
  model->setDiscoveryForTesting([](const fs::path&) { return std::nullopt; });
  model->setProjectPath(QString::fromStdString(project.string()));
  model->setCanStartTraining(false);
  shoot(window.get(), "idle");
  EXPECT_TRUE(findItem(window.get(), "idlePreview")->isVisible());

  // Running, with the engine's preview; the strip of the project's training photos.
  model->setTrainingState(ProjectProcessState::running(PipelineStep::train));
  // The three values agree, as those of a real run would: step 120 of 300 is a progress of 0.4.
  model->setTrainingTotalSteps(300);
  model->setTrainingStep(120);
  model->setTrainingProgress(0.4);
  model->setTrainingViewCount(testing::kRealisticProjectViews);
  const fs::path images = reconstructionOutputRootURL(OrvaleProject{.url = project}) / "images";
  model->setPreview(previewFrom(images / "view_010.png"));
  OT_WAIT_FOR(findItems(window.get(), "trainingThumbnail").size() >= 5);
  shoot(window.get(), "running");

  // A photo picked: the engine's preview wiped against it.
  press(window.get(), findItems(window.get(), "trainingThumbnail").value(3));
  OT_WAIT_FOR(!findItems(window.get(), "liveComparisonCanvas").isEmpty());
  // The canvas can exist before its photo is loaded, so the photo is awaited too; otherwise the
  // picture could show an empty side.
  OT_WAIT_FOR(findItem(window.get(), "comparisonPhoto")->property("hasImage").toBool());
  shoot(window.get(), "running-photo");

  // The run's checkpoints validate: the inspector with the real viewer and the strip.
  QStringList exports;
  for (const auto& checkpoint : latestTrainingExport(trainingExportsURL(project)))
    exports << QString::fromStdString(checkpoint.url.string());
  ASSERT_FALSE(exports.isEmpty());
  // The state is still running and discovery still answers nothing, so it is these files that
  // bring the inspector up.
  model->setCheckpoints(exports);
  OT_WAIT_FOR(model->previewChoice() == "inspector");
  OT_WAIT_FOR(!findItems(window.get(), "imageComparisonCanvas").isEmpty());
  QTest::qWait(1500);  // the checkpoint loads and renders from the picked camera
  shoot(window.get(), "inspector-comparison");
  press(window.get(), findItem(window.get(), "freeViewButton"));
  OT_WAIT_FOR(model->showsToolbar());
  QTest::qWait(1500);
  shoot(window.get(), "inspector");

  // Finished: toolbar with the editor, then the badge after a save.
  model->setTrainingState(ProjectProcessState::complete());
  // It was turned off for the idle picture. Without a run, trainingControlRow answers start only
  // when this is true.
  model->setCanStartTraining(true);
  model->selectControlMode("orbit");
  model->toggleCameraOverlay();
  press(window.get(), findItem(window.get(), "sceneTransformToggle"));
  OT_WAIT_FOR(model->showsSceneTransformEditor());
  shoot(window.get(), "toolbar-editor");
  model->saveSceneTransform(GaussianSplatSceneTransform{{0, 20, 0}, {0, 0, 0}});
  OT_WAIT_FOR(findItem(window.get(), "transformBadge")->isVisible());
  shoot(window.get(), "toolbar-badge");
  model->saveSceneTransform(GaussianSplatSceneTransform{});  // leave the project's scene as it was

  // The footer's drop-ups and the custom-values drawer.
  model->setTrainingState(ProjectProcessState::idle());
  press(window.get(), findItem(window.get(), "qualityFooterButton"));
  OT_WAIT_FOR(findItem(window.get(), "qualityDropUp")->isVisible());
  shoot(window.get(), "quality-dropup");
  // The quality drop-up is still open here. By the rule of toggledDropUp the other one replaces
  // it, so nothing has to be closed first.
  model->togglePowerDropUp();
  shoot(window.get(), "power-dropup");
  model->selectCustomQuality();
  OT_WAIT_FOR(model->showsDrawer());
  shoot(window.get(), "drawer");
  // Closed again, so the drawer does not lie over the next pictures.
  model->setShowsAdvancedOptions(false);

  // The authorization popover from the start row.
  ReconstructionTrainingContext context;
  // A verdict of usable but partial, together with a manual request, is enough to get a prompt
  // that asks for confirmation; the rest of the context keeps its defaults.
  context.decisionReport = ReconstructionDecisionReport{.runID = "run", .outcome = ReconstructionOutcome::usablePartial};
  model->setPendingPrompt(ReconstructionTrainingPrompt::make(context, ReconstructionTrainingRequestMode::manual));
  OT_WAIT_FOR(findItem(window.get(), "authorizationSheetContinue")->isVisible());
  shoot(window.get(), "popover");
  // Dismissed before the state changes, so the popover is not in the picture of the stop dialog.
  model->dismissPendingPrompt();

  // The stop confirmation of a run.
  model->setTrainingState(ProjectProcessState::running(PipelineStep::train));
  press(window.get(), findItem(window.get(), "stopButton"));
  OT_WAIT_FOR(model->isConfirmingStop());
  shoot(window.get(), "stop-dialog");
  // Cancelled, not confirmed: the running state was set by hand and no engine run stands behind
  // it.
  press(window.get(), findItem(window.get(), "confirmationCancel"));
}

TEST_P(TrainingWindow, ReconstructionPanelRunningAndFinished) {
  auto window = open(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    import OrvaleTamrik.Theme
    import OrvaleTamrik.Training
    ApplicationWindow {
      width: 900; height: 100; visible: true
      color: TamrikTheme.windowBackground
      property alias panel: panelView
      ReconstructionProgressPanel { id: panelView; anchors.fill: parent; anchors.margins: 16 }
    }
  )");
  ASSERT_TRUE(window);
  auto* panel = window->property("panel").value<QQuickItem*>()->property("model").value<ReconstructionProgressPanelModel*>();
  ASSERT_TRUE(panel);
  // One reading of the clock serves both ends. The start lies 95 s before it and the finish 97 s
  // after it, so the finished run lasted 192 s however long the pictures take.
  const QDateTime now = QDateTime::currentDateTime();
  panel->setRunning(true);
  panel->setSubprocessStage("solving");
  // Lies between the limits of reconstructionDisplayedFraction (0.02 and 0.98 while running), so
  // it is shown unchanged, as 46%.
  panel->setProgress(0.46);
  panel->setImageCount(testing::kRealisticProjectViews);
  panel->setStartedAt(now.addSecs(-95));
  shoot(window.get(), "reconstruction-running");
  panel->setRunning(false);
  panel->setProgress(1);
  panel->setFinishedAt(now.addSecs(97));
  panel->setProperty("canStartReconstruction", true);
  shoot(window.get(), "reconstruction-finished");
  // A progress of 1 is enough for this title in reconstructionStartTitle; no exported dataset is
  // needed.
  EXPECT_EQ(findItem(window.get(), "reconstructionStartButton")->property("text").toString(), "Reconstruct Again");
}

// The generator names the runs, as in Schemes/TrainingWindow.EveryStateOfTheStage/Dark, so one
// scheme can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Schemes, TrainingWindow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace ot
