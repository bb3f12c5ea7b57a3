// The training stage as a person meets it, offscreen against fakes: idle, a run without and with
// a preview, a photo picked (the engine asked for its name), a checkpoint that validates mid-run,
// the completed run, the editor, the drop-ups and drawer with their invisible layers, the stop
// confirmation and the authorization popover; and the reconstruction panel.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

#include "app/platform/url_opener.h"
#include "app/ui/photos/photo_thumbnail_item.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/training/training_views.h"
#include "app/ui/training/training_workspace_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::clickItem;
using testing::findItem;

// Qt allows one application object per process, so it is built on the first call and shared by the
// fixture and the standalone tests. QGuiApplication keeps referring to argc and argv, so these are
// static too. The object is never deleted.
QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "ot_ui_training_stage_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  return *application;
}

// The 320 x 240 intrinsics match the size of the pictures SetUp writes. The image name doubles as
// the ID the model reports once the photo is picked.
GaussianSplatRegisteredCamera camera(const std::string& name, const fs::path& photo) {
  GaussianSplatRegisteredCamera c;
  c.imageName = name;
  c.imageURL = photo;
  c.intrinsics = GaussianSplatCameraIntrinsics{.width = 320, .height = 240};
  return c;
}

// Gives each test its own temporary project, engine, window and model, driven through real clicks
// and model setters. The theme and the camera loader are process-wide: SetUp sets both again for
// every test, and TearDown clears the loader.
class Stage : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // Code that formats numbers with the default locale would otherwise follow the machine, and
    // texts such as "1,250" would differ.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The theme singleton outlives a test, and one test switches reduce motion off, so it is set
    // again here each time.
    TamrikTheme::instance()->setReduceMotion(true);
    useTrainingViews();
    // Process ID and test name together keep parallel runs and neighbouring tests out of each
    // other's folders. The remove_all below clears what an aborted run with the same name left
    // behind.
    root = fs::temp_directory_path() / ("ot-stage-gui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    project = root / "Project";
    exports = project / "Training" / "Vrenna" / "exports";
    fs::create_directories(exports);
    fs::create_directories(project / "Reconstruction" / "GLOMAP");
    for (const char* name : {"view_01.png", "view_02.png"}) {
      QImage photo(320, 240, QImage::Format_RGB32);
      // Index 6 is the last digit of the number: '1' in "view_01.png" gives orange, '2' gives
      // blue, so the two photos can be told apart.
      photo.fill(name[6] == '1' ? QColor(200, 90, 40) : QColor(40, 120, 200));
      photo.save(QString::fromStdString((root / name).string()));
    }
    // A local copy, because the loader lambda is kept beyond this function and should hold the
    // path by value rather than reach into the fixture. It ignores the project path and the token,
    // and returns the same two cameras on every call.
    const fs::path photos = root;
    TrainingCameraListModel::setLoaderForTesting(
        [photos](const fs::path&, const CancellationToken&) -> std::optional<GaussianSplatSceneContext> {
          GaussianSplatSceneContext context;
          context.cameras = {camera("view_01.png", photos / "view_01.png"),
                             camera("view_02.png", photos / "view_02.png")};
          return context;
        });

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    // The alias is how C++ reaches the stage from the window. The 1400 width and the 12 margin
    // enter the drop-up position check further down.
    component.setData(R"(
      import QtQuick
      import QtQuick.Controls.Basic
      import OrvaleTamrik.Training
      ApplicationWindow {
        width: 1400; height: 860; visible: true
        property alias stage: stageView
        TrainingWorkspaceView { id: stageView; anchors.fill: parent; anchors.margins: 12 }
      }
    )", QUrl());
    // create() hands ownership to the caller. The cast gives null when the QML fails to load or
    // its root is not a window; the assertion then prints the QML errors and googletest skips the
    // test body but still runs TearDown.
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // Borrowed from the stage's property: the fixture does not delete it, and it must not be used
    // after the window is reset.
    model = window->property("stage").value<QQuickItem*>()->property("model").value<TrainingWorkspaceModel*>();
    ASSERT_TRUE(model);
    // Goes in before the project path is set, so the path change already meets a discovery that
    // finds nothing.
    model->setDiscoveryForTesting([](const fs::path&) { return std::nullopt; });
    model->setProjectPath(QString::fromStdString(project.string()));
    model->setUrlOpener(&opener);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50);
  }
  // The window goes before the engine, since QML objects must not outlive the engine that made
  // them. The folder is removed last, once nothing on screen can still want its photos.
  void TearDown() override {
    window.reset();
    engine.reset();
    TrainingCameraListModel::setLoaderForTesting({});
    fs::remove_all(root);
  }
  fs::path writePLY(const std::string& name) {
    const fs::path file = exports / name;
    // A header with zero vertices is all that is written. The temporary stream closes at the end
    // of the statement, so the file is complete before its path is returned.
    std::ofstream(file) << "ply\nformat binary_little_endian 1.0\nelement vertex 0\nend_header\n";
    return file;
  }
  QQuickItem* item(const char* name) { return findItem(window.get(), name); }
  // Rows lay out on the next frame: let it come before pressing.
  void press(const char* name) {
    QTest::qWait(120);
    clickItem(window.get(), item(name));
  }
  // Several items may share a name, as the thumbnails do, and one visible match is enough.
  // isVisible() takes hidden parents into account, while opacity() is the item's own value. A name
  // with no match counts as not shown.
  bool shown(const char* name) {
    for (QQuickItem* i : testing::findItems(window.get(), name))
      if (i->isVisible() && i->opacity() > 0) return true;
    return false;
  }

  fs::path root, project, exports;
  RecordingUrlOpener opener;
  // Members are destroyed in reverse order, so even without TearDown the window would go before
  // the engine, and both before the opener the model points to.
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  TrainingWorkspaceModel* model = nullptr;
};

TEST_F(Stage, FromIdleThroughARunToTheInspector) {
  QSignalSpy cameraSpy(model, &TrainingWorkspaceModel::previewCameraChange);
  EXPECT_TRUE(shown("idlePreview"));
  EXPECT_FALSE(shown("splatViewerToolbar"));
  EXPECT_EQ(item("stepText")->property("text").toString(), "Step -");

  // Running without a preview: the review with its spinner, the strip once the cameras load.
  model->setTrainingState(ProjectProcessState::running(PipelineStep::train));
  model->setTrainingTotalSteps(30000);
  model->setTrainingStep(1250);
  model->setTrainingProgress(0.125);
  OT_WAIT_FOR(shown("runningReview"));
  OT_WAIT_FOR(shown("trainingThumbnail"));
  EXPECT_TRUE(shown("livePreviewSpinner"));
  // The percentage follows the progress value, not the steps: 0.125 is 12.5, rounded up to 13,
  // whereas 1,250 of 30,000 steps would be about 4%.
  EXPECT_EQ(item("percentText")->property("text").toString(), "13%");
  EXPECT_EQ(item("stepText")->property("text").toString(), "Step 1,250 / 30,000");
  EXPECT_TRUE(shown("stopButton"));
  EXPECT_FALSE(item("qualityFooterButton")->isEnabled());

  // A preview picture arrives.
  auto preview = std::make_shared<VrennaTrainingPreview>();
  // Four bytes per pixel, so the buffer must hold 64 x 48 x 4 = 12,288 bytes to match the stated
  // size.
  preview->image = VrennaTrainingPreview::ImageFrame{.width = 64, .height = 48,
                                                     .rgba = std::vector<std::uint8_t>(64 * 48 * 4, 180)};
  model->setPreview(preview);
  OT_WAIT_FOR(!shown("livePreviewSpinner"));

  // A photo picked in the strip: the engine is asked for it, the live comparison shows.
  clickItem(window.get(), testing::findItems(window.get(), "trainingThumbnail").value(1));
  OT_WAIT_FOR(model->inspectedTrainingImageID() == "view_02.png");
  OT_WAIT_FOR(shown("liveComparisonCanvas"));
  // Must be fatal, because last() on an empty spy is not allowed.
  ASSERT_FALSE(cameraSpy.isEmpty());
  EXPECT_EQ(cameraSpy.last().at(0).toString(), "view_02.png");
  EXPECT_TRUE(shown("freeViewButton"));

  // A checkpoint validates mid-run: the inspector replaces the review, the run goes on.
  const fs::path checkpoint = writePLY("step_1000.ply");
  model->setCheckpoints({QString::fromStdString(checkpoint.string())});
  OT_WAIT_FOR(shown("qualityInspector"));
  EXPECT_TRUE(model->isRunning());
  OT_WAIT_FOR(shown("imageComparisonCanvas"));  // the picked photo stays compared
  OT_WAIT_FOR(shown("freeViewButton"));
  press("freeViewButton");
  OT_WAIT_FOR(shown("splatViewerToolbar"));
  EXPECT_TRUE(shown("inspectorViewer"));

  // Completed: the path plays once (never under reduce motion, so it is off here).
  TamrikTheme::instance()->setReduceMotion(false);
  model->setTrainingState(ProjectProcessState::complete());
  OT_WAIT_FOR(model->isAutoPlaybackActive());
  EXPECT_TRUE(item("mode_auto")->property("isSelected").toBool());
  EXPECT_FALSE(item("mode_orbit")->property("isSelected").toBool());
  // Choosing a mode by hand ends the automatic playback and becomes the control mode.
  press("mode_fly");
  EXPECT_FALSE(model->isAutoPlaybackActive());
  EXPECT_EQ(model->splatControlMode(), "fly");
}

TEST_F(Stage, EditorSaveAndCancel) {
  model->setOutputPath(QString::fromStdString(writePLY("final.ply").string()));
  OT_WAIT_FOR(shown("splatViewerToolbar"));
  press("sceneTransformToggle");
  OT_WAIT_FOR(shown("sceneTransformEditor"));
  // Saved straight through the model rather than by typing in the editor. The rotation of 190 is
  // deliberately out of range for the check at the end.
  model->saveSceneTransform(190, 0, 0, 0, 0, 0);
  OT_WAIT_FOR(shown("transformBadge"));
  EXPECT_EQ(item("transformBadge")->property("message").toString(), "Scene transform saved");
  EXPECT_FALSE(shown("sceneTransformEditor"));
  press("sceneTransformToggle");
  OT_WAIT_FOR(shown("sceneTransformEditor"));
  EXPECT_FALSE(shown("transformBadge"));  // the toggle clears the message
  press("cancelButton");
  OT_WAIT_FOR(!shown("sceneTransformEditor"));
  // 190 was clamped to 180, not wrapped to -170, and cancelling the reopened editor left the saved
  // transform untouched.
  EXPECT_EQ(model->savedSceneTransformValue().rotationDegrees.x, 180);
}

TEST_F(Stage, DropUpsDrawerAndTheirInvisibleLayers) {
  model->setCanStartTraining(true);
  model->setTrainingViewCount(250);
  OT_WAIT_FOR(shown("cloudButton"));
  press("cloudButton");
  QTest::qWait(50);
  // Fatal, since the next line indexes the list. The opener records addresses, and just the path
  // is compared.
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].path(), "/splat-gen");

  press("qualityFooterButton");
  OT_WAIT_FOR(shown("qualityDropUp"));
  // The drop-up sits 656 points from the trailing edge while the cloud rule holds.
  QQuickItem* chrome = item("dropUpChrome");
  // Distance from the stage's right edge to the drop-up's, in scene coordinates: 1400 - 12 = 1388,
  // so the drop-up should end at 1388 - 656 = 732.
  const double trailing = window->contentItem()->width() - 12 - chrome->mapToScene(QPointF(chrome->width(), 0)).x();
  EXPECT_NEAR(trailing, 656, 0.5);
  // A click on the footer's power button only closes the open drop-up.
  press("powerFooterButton");
  OT_WAIT_FOR(!shown("qualityDropUp"));
  // Empty rather than the power menu's name: the invisible layer took the click, so the button
  // beneath never opened its own drop-up.
  EXPECT_EQ(model->activeFooterDropUp(), "");
  press("qualityFooterButton");
  OT_WAIT_FOR(shown("qualityDropUp"));
  press("qualityRow_custom");
  OT_WAIT_FOR(shown("advancedDrawer"));
  EXPECT_TRUE(model->usesAdvancedSettings());
  EXPECT_EQ(item("drawerSubtitle")->property("text").toString(), "Editing max splats and steps");
  // A click outside the drawer only closes it.
  press("startButton");
  OT_WAIT_FOR(!model->showsAdvancedOptions());
  // Closing the drawer hides the options but keeps the custom settings in force.
  EXPECT_TRUE(model->usesAdvancedSettings());
}

TEST_F(Stage, StopConfirmationAndAuthorizationPopover) {
  QSignalSpy stops(model, &TrainingWorkspaceModel::stop);
  model->setTrainingState(ProjectProcessState::running(PipelineStep::train));
  OT_WAIT_FOR(shown("stopButton"));
  press("stopButton");
  OT_WAIT_FOR(shown("confirmationCancel"));
  press("confirmationCancel");
  OT_WAIT_FOR(!model->isConfirmingStop());
  // The stop signal must wait for the confirming button; opening and cancelling the dialog emit
  // nothing.
  EXPECT_EQ(stops.count(), 0);
  press("stopButton");
  OT_WAIT_FOR(shown("confirmationConfirm"));
  press("confirmationConfirm");
  EXPECT_EQ(stops.count(), 1);

  // A pending prompt while running: no popover; idle: under the invisible anchor.
  ReconstructionTrainingContext context;
  context.decisionReport = ReconstructionDecisionReport{.runID = "run", .outcome = ReconstructionOutcome::notRecommended};
  const auto prompt = ReconstructionTrainingPrompt::make(context, ReconstructionTrainingRequestMode::manual);
  model->setPendingPrompt(prompt);
  // A fixed wait, because absence cannot be polled for: waiting until the popover is not shown
  // would succeed at once, before it had a chance to appear.
  QTest::qWait(50);
  EXPECT_FALSE(shown("authorizationPopover"));
  QSignalSpy continues(model, &TrainingWorkspaceModel::continueTraining);
  // The prompt is not set again: the one held back during the run appears as soon as the state is
  // idle.
  model->setTrainingState(ProjectProcessState::idle());
  OT_WAIT_FOR(shown("promptAnchor"));
  EXPECT_EQ(item("promptAnchor")->width(), 172);
  OT_WAIT_FOR(shown("authorizationSheetContinue"));
  press("authorizationSheetContinue");
  ASSERT_EQ(continues.count(), 1);
  // The signal carries the prompt itself, compared by value with the one set above.
  EXPECT_EQ(continues.at(0).at(0).value<ReconstructionTrainingPrompt>(), prompt);
  // From the start row too.
  model->setCanStartTraining(true);
  OT_WAIT_FOR(shown("authorizationSheetContinue"));
}

// The panel is created without a window, so items are found by object name and the button's
// clicked signal is invoked directly instead of sending mouse events.
TEST(ReconstructionPanelView, RunningAndFinished) {
  app();
  useTrainingViews();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Training
    ReconstructionProgressPanel { width: 900 }
  )", QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* panel = object->property("model").value<ReconstructionProgressPanelModel*>();
  ASSERT_TRUE(panel);
  // The object is held as a plain QObject, so the signal has to be named by string instead of by
  // member pointer.
  QSignalSpy stops(object.get(), SIGNAL(stop()));
  panel->setRunning(true);
  panel->setSubprocessStage("matching");
  panel->setProperty("canStartReconstruction", true);
  auto* title = object->findChild<QQuickItem*>("reconstructionStageTitle");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->property("text").toString(), "Connecting photos");
  // No progress has been set yet, so both the title and the 2% come from the running state and the
  // "matching" stage.
  EXPECT_EQ(object->findChild<QQuickItem*>("reconstructionPercent")->property("text").toString(), "2%");
  QMetaObject::invokeMethod(object->findChild<QQuickItem*>("reconstructionStopButton"), "clicked");
  EXPECT_EQ(stops.count(), 1);
  panel->setRunning(false);
  panel->setProgress(1);
  EXPECT_EQ(title->property("text").toString(), "Done");
  EXPECT_EQ(object->findChild<QQuickItem*>("reconstructionStartButton")->property("text").toString(),
            "Reconstruct Again");
}

// A training photo's thumbnail: a name from the COLMAP model with markup shows as written (in its
// help tag too), and the selected photo is drawn at saturation 1.08.
TEST(TrainingThumbnail, PlainNameAndTheSelectedPhotosSaturation) {
  app();
  useTrainingViews();
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Training
    TrainingImageThumbnailButton { photoName: "<b>scan</b> <img src='file:///x.png'>.jpg"; isSelected: true }
  )", QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* saturation = object->findChild<QObject*>("thumbnailSaturation");
  ASSERT_TRUE(saturation);
  // The effect's property is an offset from the unchanged picture, so a saturation of 1.08 reads
  // 1.08 - 1 = 0.08, and an unselected photo reads 0.
  EXPECT_NEAR(saturation->property("saturation").toDouble(), 0.08, 1e-9);
  object->setProperty("isSelected", false);
  EXPECT_EQ(saturation->property("saturation").toDouble(), 0);
  // Counts the matching texts, since the loop would otherwise pass without checking anything if
  // none contained the name.
  int named = 0;
  for (QObject* child : object->findChildren<QObject*>()) {
    if (!child->inherits("QQuickText") || !child->property("text").toString().contains("<b>scan</b>")) continue;
    ++named;
    EXPECT_EQ(child->property("textFormat").toInt(), 0);  // Text.PlainText
  }
  EXPECT_GE(named, 1);  // the help tag's text
}

}  // namespace
}  // namespace ot
