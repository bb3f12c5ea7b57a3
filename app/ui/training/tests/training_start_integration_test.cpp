// The training stage as the project workspace hosts it, in a real window (xvfb, OpenGL on
// llvmpipe), over a copy of the realistic project's reconstruction and the processing object's
// real neighbours: the choices are made in the stage's drop-ups and drawer, Start is pressed with
// the pointer, the engine trains for real (a short run: the engine client is asked for fewer steps
// at a smaller resolution than the chosen ones) and the stage ends in the quality inspector on the
// run's final export. The reconstruction is judged usable but partial, so Start first asks for a
// confirmation in the stage's popover. A late engine event after the end changes nothing.
// Screenshots of the popover, the running and the finished stage, dark and light, go to
// build/screenshots.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"
#include "app/processing/tests/real_services.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/training/tests/realistic_training_project.h"
#include "app/ui/training/training_workspace_model.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "app/ui/workspace/workspace_model.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::clickItem;
using testing::findItem;
using testing::findItems;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_ui_training_start_integration_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// The short run the engine client is asked for instead of the chosen one: few steps at a small
// resolution, frequent previews, an export mid-run, and no dense seeding (a reconstruction of its
// own). The options the processing object resolved from the person's choices are kept for the
// checks.
constexpr std::int64_t kShortRunSteps = 150;
void shortenRun(VrennaTrainingOptions& options) {
  options.totalTrainSteps = kShortRunSteps;
  options.maxResolution = 160;
  options.exportEvery = 100;
  options.previewEverySteps = 10;
  options.denseInitializationEnabled = false;
}

constexpr char scene[] = R"(
import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Workspace
ApplicationWindow {
    width: 1280; height: 860; visible: true
    ProjectWorkspaceView {
        objectName: "workspaceView"
        anchors.fill: parent
        model: workspaceModel
    }
}
)";

// The reconstruction's verdict: one candidate, usable but partial, trainable by hand after a
// confirmation.
void writePartialDecision(const fs::path& projectFolder) {
  ReconstructionCandidateDecision decision;
  decision.evaluation.candidateID = "baseline";
  decision.evaluation.hasReadableSparseModel = true;
  decision.evaluation.isStructurallyUsableForTraining = true;
  decision.outcome = ReconstructionOutcome::usablePartial;
  decision.allowsManualTraining = true;
  decision.requiresPartialConfirmation = true;
  ReconstructionDecisionReport report;
  report.runID = "run-1";
  report.generatedAt = std::chrono::system_clock::now();
  report.candidates = {decision};
  report.selectedCandidateID = "baseline";
  report.outcome = ReconstructionOutcome::usablePartial;
  const fs::path file = ReconstructionDecisionArtifactStore::decisionReportURL(projectFolder);
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, encodeJson(report.toJson()));
}

// Removes the test's folder however the test ends.
struct RemovedAtExit {
  fs::path folder;
  ~RemovedAtExit() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

class TrainingStartIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_NO_THROW(fixture = testing::realisticTrainingProject());
    useTamrikTheme();
    useMediaViews();
    useMediaStageViews();
    useViewerViews();
    useHealthViews();
    useTrainingViews();
    TamrikTheme::instance()->setDark(true);
    TamrikTheme::instance()->setReduceMotion(true);

    // A new project with the fixture's photos as its source and its reconstruction, untrained.
    workspace = std::make_unique<testing::RealServicesWorkspace>(root.folder);
    shortRun = std::make_unique<testing::RecordingEngine>(workspace->engine, shortenRun);
    workspace->services.engine = shortRun.get();
    const fs::path dataset = reconstructionOutputRootURL(OrvaleProject{.url = fixture});
    fs::copy(dataset / "images", root.folder / "photos", fs::copy_options::recursive);
    project = workspace->store.createProject("Scene", root.folder);
    const fs::path promoted = reconstructionOutputRootURL(project);
    fs::create_directories(promoted);
    fs::copy(dataset / "images", promoted / "images", fs::copy_options::recursive);
    fs::copy(dataset / "sparse", promoted / "sparse", fs::copy_options::recursive);
    writePartialDecision(project.url);
    project = workspace->store.saveSources(
        project.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "photos", (root.folder / "photos").string())});

    model = std::make_unique<ProjectWorkspaceModel>(workspace->store, workspace->services);
    model->setProject(project);
    qml = std::make_unique<QQmlEngine>();
    qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addMediaThumbnailProvider(*qml);
    qml->rootContext()->setContextProperty("workspaceModel", model.get());
    QQmlComponent component(qml.get());
    component.setData(scene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    qml.reset();
    model.reset();
    shortRun.reset();
    workspace.reset();
  }
  QQuickItem* item(const char* name) { return findItem(window.get(), name); }
  // The training view the workspace hosts, and its model.
  TrainingWorkspaceModel* stage() {
    QQuickItem* host = findItems(window.get(), "trainingStage").value(0);
    QQuickItem* view = host ? host->property("view").value<QQuickItem*>() : nullptr;
    return view ? view->property("model").value<TrainingWorkspaceModel*>() : nullptr;
  }
  // Both schemes of the current state; the pointer leaves the controls first.
  void shoot(const char* what) {
    QTest::mouseMove(window.get(), QPoint(window->width() / 2, 4));
    for (const bool dark : {true, false}) {
      TamrikTheme::instance()->setDark(dark);
      testing::screenshot(window.get(), QString("training-start-%1-%2.png").arg(what, dark ? "dark" : "light"));
    }
    TamrikTheme::instance()->setDark(true);
  }
  // Types into a field of the drawer and commits it with Return, as a person does.
  void typeInto(const char* field, const QString& text) {
    QQuickItem* box = item(field);
    ASSERT_TRUE(box);
    clickItem(window.get(), box);
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) QTest::keyClick(window.get(), c.toLatin1());
    QTest::keyClick(window.get(), Qt::Key_Return);
  }

  RemovedAtExit root{fs::temp_directory_path() / ("ot-training-start-" + Uuid::random().toString())};
  fs::path fixture;
  OrvaleProject project;
  std::unique_ptr<testing::RealServicesWorkspace> workspace;
  std::unique_ptr<testing::RecordingEngine> shortRun;
  std::unique_ptr<ProjectWorkspaceModel> model;
  std::unique_ptr<QQmlEngine> qml;
  std::unique_ptr<QQuickWindow> window;
};

TEST_F(TrainingStartIntegration, StartTrainsForRealAndEndsInTheInspector) {
  // The reconstructed, untrained project opens on the train step with Start offered.
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  OT_WAIT_FOR(model->stageContent() == "training");
  OT_WAIT_FOR(stage());
  TrainingWorkspaceModel* training = stage();
  ProjectWorkspaceProcessing* processing = model->processing();
  ASSERT_TRUE(processing);
  OT_WAIT_FOR(training->controlRow() == "start");
  EXPECT_EQ(training->trainingStateText(), "idle");
  EXPECT_EQ(training->previewChoice(), "idle");

  // The workspace's choices reach the stage (they outlive the stage: a value set before).
  model->setAdvancedTrainingIterations(7000);
  OT_WAIT_FOR(training->advancedTrainingIterations() == 7000);

  // The choices made in the stage reach the run: High, boost off, Cool then Power again, and
  // custom values typed into the drawer.
  clickItem(window.get(), item("qualityFooterButton"));
  OT_WAIT_FOR(item("qualityDropUp")->isVisible());
  clickItem(window.get(), item("qualityRow_high"));
  OT_WAIT_FOR(processing->trainingSettings().quality == TrainingQualityPreset::high);
  EXPECT_EQ(model->selectedTrainingQuality(), "high");
  if (training->activeFooterDropUp() != "quality") clickItem(window.get(), item("qualityFooterButton"));
  OT_WAIT_FOR(item("qualityDropUp")->isVisible());
  clickItem(window.get(), item("boostSwitch"));
  OT_WAIT_FOR(!processing->trainingSettings().usesQualityBoost);
  training->dismissFooterDropUp();
  clickItem(window.get(), item("powerFooterButton"));
  OT_WAIT_FOR(item("powerDropUp")->isVisible());
  clickItem(window.get(), item("powerRow_cool"));
  OT_WAIT_FOR(processing->trainingSettings().powerMode == VrennaTrainingPowerMode::cool);
  if (training->activeFooterDropUp() != "power") clickItem(window.get(), item("powerFooterButton"));
  OT_WAIT_FOR(item("powerDropUp")->isVisible());
  clickItem(window.get(), item("powerRow_power"));
  OT_WAIT_FOR(processing->trainingSettings().powerMode == VrennaTrainingPowerMode::power);
  training->dismissFooterDropUp();
  clickItem(window.get(), item("qualityFooterButton"));
  OT_WAIT_FOR(item("qualityDropUp")->isVisible());
  clickItem(window.get(), item("qualityRow_custom"));
  OT_WAIT_FOR(training->showsDrawer() && item("advancedDrawer")->opacity() == 1);
  EXPECT_TRUE(model->showsTrainingAdvancedOptions());
  if (!training->usesAdvancedSettings()) clickItem(window.get(), item("customValuesSwitch"));
  OT_WAIT_FOR(processing->trainingSettings().usesAdvancedSettings);
  typeInto("SplatsField", "300000");
  OT_WAIT_FOR(processing->trainingSettings().advancedMaxSplatCount == 300'000);
  typeInto("StepsField", "6000");
  OT_WAIT_FOR(processing->trainingSettings().advancedTrainingIterations == 6'000);
  clickItem(window.get(), item("drawerDismissLayer"));
  OT_WAIT_FOR(!training->showsDrawer());
  EXPECT_FALSE(model->showsTrainingAdvancedOptions());

  // Start, pressed with the pointer: the workspace asks first, in the stage's popover. A press
  // outside dismisses it and the workspace lets the prompt go (a later refresh of the stage's
  // inputs brings nothing back); a second Start asks again and Continue starts the run.
  clickItem(window.get(), item("startButton"));
  OT_WAIT_FOR(processing->hasPendingTrainingPrompt());
  OT_WAIT_FOR(training->hasPendingTrainingPrompt());
  OT_WAIT_FOR(item("authorizationSheetContinue") && item("authorizationSheetContinue")->isVisible());
  EXPECT_EQ(training->authorizationSheet()->property("continueTitle").toString(), "Continue Training");
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, item("trainingPreviewArea")->mapToScene(QPointF(40, 40)).toPoint());
  OT_WAIT_FOR(!training->hasPendingTrainingPrompt());
  OT_WAIT_FOR(!processing->hasPendingTrainingPrompt());
  emit model->changed();  // as any progress of the workspace does
  QTest::qWait(100);
  EXPECT_FALSE(training->hasPendingTrainingPrompt());
  EXPECT_EQ(training->trainingStateText(), "idle");
  clickItem(window.get(), item("startButton"));
  OT_WAIT_FOR(training->hasPendingTrainingPrompt());
  OT_WAIT_FOR(item("authorizationSheetContinue")->isVisible());
  shoot("prompt");
  clickItem(window.get(), item("authorizationSheetContinue"));
  OT_WAIT_FOR(training->trainingStateText() == "running-train");
  EXPECT_FALSE(processing->hasPendingTrainingPrompt());
  OT_WAIT_FOR(shortRun->options());
  const VrennaTrainingOptions asked = *shortRun->options();
  EXPECT_EQ(asked.maxSplats, 300'000);
  EXPECT_EQ(asked.totalTrainSteps, 6'000);
  EXPECT_EQ(asked.powerMode, VrennaTrainingPowerMode::power);
  EXPECT_FALSE(asked.photometricISPEnabled);
  EXPECT_EQ(asked.refinementStrategy, port::VrennaTrainingRefinementStrategy::standard);
  EXPECT_EQ(training->controlRow(), "running");

  // Running: the engine's live preview reaches the review, beside the strip of training photos.
  // Pause holds the run still for the pictures; Pause again resumes it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return processing->trainingState().trainingPreview != nullptr; }, 120'000));
  OT_WAIT_FOR(training->hasPreview());
  OT_WAIT_FOR(training->trainingStep() > 0);
  clickItem(window.get(), item("pauseButton"));
  OT_WAIT_FOR(training->property("isTrainingPaused").toBool());
  EXPECT_EQ(training->previewChoice(), "review");
  EXPECT_FALSE(training->previewImage().isNull());
  OT_WAIT_FOR(findItems(window.get(), "trainingThumbnail").size() >= 5);
  EXPECT_GT(training->trainingViewCount(), 0);
  shoot("running");
  clickItem(window.get(), item("pauseButton"));
  OT_WAIT_FOR(!training->property("isTrainingPaused").toBool());

  // Saved exports of the run reach the stage as its checkpoints; the inspector takes over.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !processing->trainingState().trainingCheckpoints.empty(); }, 120'000));
  OT_WAIT_FOR(!training->checkpoints().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return training->trainingStateText() == "complete"; }, 300'000))
      << processing->trainingState().trainingDetail;
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  EXPECT_DOUBLE_EQ(training->trainingProgress(), 1.0);
  EXPECT_EQ(training->percentText(), "100%");

  // Finished: the inspector on the final export, which is a whole PLY file in the exports.
  const auto output = processing->trainingState().trainingOutputURL;
  ASSERT_TRUE(output);
  EXPECT_TRUE(isInsideTrainingExports(*output, project.url)) << output->string();
  std::ifstream ply(*output);
  std::string magic;
  std::getline(ply, magic);
  EXPECT_EQ(magic, "ply");
  const QStringList checkpoints = training->checkpoints();
  ASSERT_FALSE(checkpoints.isEmpty());
  EXPECT_LE(checkpoints.size(), 3);
  EXPECT_EQ(fs::path(checkpoints.front().toStdString()).filename(), output->filename());
  ASSERT_TRUE(QTest::qWaitFor([&] { return training->validatedCheckpoint().has_value(); }, 20'000));
  EXPECT_EQ(training->validatedCheckpoint()->filename(), output->filename());
  OT_WAIT_FOR(training->previewChoice() == "inspector");
  OT_WAIT_FOR(!findItems(window.get(), "inspectorViewer").isEmpty());
  QTest::qWait(1500);  // the export loads and renders
  shoot("finished");

  // A late event of the finished run (a step and a preview) reopens nothing.
  const port::TrainingEventHandler late = shortRun->handler();
  ASSERT_TRUE(late);
  port::VrennaTrainingEvent step;
  step.kind = port::VrennaTrainingEventKind::trainingStep;
  step.step = kShortRunSteps - 1;
  step.totalSteps = kShortRunSteps;
  step.progress = 0.5;
  step.detail = "Training";
  step.preview = VrennaTrainingPreview{.image = VrennaTrainingPreview::ImageFrame{.width = 2, .height = 2,
                                                                                  .rgba = std::vector<std::uint8_t>(16, 255)}};
  late(step);
  QTest::qWait(500);
  EXPECT_EQ(training->trainingStateText(), "complete");
  EXPECT_DOUBLE_EQ(training->trainingProgress(), 1.0);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  EXPECT_EQ(training->previewChoice(), "inspector");
  EXPECT_EQ(training->controlRow(), "start");
  EXPECT_FALSE(workspace->store.processingActivity());
}

}  // namespace
}  // namespace ot
