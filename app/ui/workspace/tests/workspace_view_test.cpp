// The workspace body in a real window on the processing object with fake neighbours: the
// switching view, routing, a project switch rebuilding the stage, the output menu over its
// backdrop, the alert and the confirmations, and the keyboard. Screenshots dark and light.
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

#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/health/health_host_model.h"
#include "app/ui/media/media_grid_model.h"
#include "app/ui/media/media_inspector_model.h"
#include "app/ui/media/media_thumbnail_provider.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/authorization_sheet_model.h"
#include "app/ui/workspace/media_stage_layout.h"
#include "app/ui/workspace/workspace_model.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using ot::testing::clickItem;
using ot::testing::findItem;
using ot::testing::findItems;
using ot::testing::FakeAuthorization;
using ot::testing::FakeEngine;
using ot::testing::FakeMedia;
using ot::testing::FakeNeighbours;
using ot::testing::FakeReconstruction;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_workspace_view_gui_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

constexpr char scene[] = R"(
import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Workspace
ApplicationWindow {
    width: 1280; height: 800; visible: true
    ProjectWorkspaceView {
        objectName: "workspaceView"
        anchors.fill: parent
        model: workspaceModel
    }
}
)";

// A visible button with that text anywhere below `item`, or null.
QQuickItem* visibleButton(QQuickItem* item, const QString& text) {
  if (item->isVisible() && item->property("text").toString() == text && item->inherits("QQuickAbstractButton")) {
    return item;
  }
  if (!item->isVisible()) return nullptr;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = visibleButton(child, text)) return found;
  }
  return nullptr;
}

class WorkspaceView : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    useTamrikTheme();
    useMediaViews();
    useMediaStageViews();
    useViewerViews();
    useHealthViews();
    useTrainingViews();
    TamrikTheme::instance()->setDark(true);
    root = fs::temp_directory_path() / ("ot-workspace-view-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    fs::create_directories(root / "Media");
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    defaults.setValue(localProcessingAdvisoryVersionKey, 1);
    a = makeProject("Garden");
    b = makeProject("Harbour");
    media.snapshot = [](const std::vector<CaptureSource>& sources) {
      CaptureMediaSnapshot snapshot;
      for (const CaptureSource& source : sources) {
        CapturePreviewItem item{source.path + "|" + source.path, source.path, source.path, source.path,
                                source.displayName, CapturePreviewItemKind::image};
        snapshot.items.push_back(item);
      }
      snapshot.totalItemCount = static_cast<std::int64_t>(snapshot.items.size());
      return snapshot;
    };
    ProjectWorkspaceProcessing::Services s = fakes.services();
    s.defaults = &defaults;
    s.urlOpener = &opener;
    model = std::make_unique<ProjectWorkspaceModel>(*store, s);
    model->setProject(a);
    engineQml = std::make_unique<QQmlEngine>();
    engineQml->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addMediaThumbnailProvider(*engineQml);
    engineQml->rootContext()->setContextProperty("workspaceModel", model.get());
    QQmlComponent component(engineQml.get());
    component.setData(scene, QUrl());
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    engineQml.reset();
    model.reset();
    store.reset();
    fs::remove_all(root);
  }
  OrvaleProject makeProject(const std::string& name) {
    OrvaleProject project = store->createProject(name, root);
    const fs::path photo = root / "Media" / (name + ".jpg");
    std::ofstream(photo) << "jpeg";
    return store->saveSources(project.id, {CaptureSource::make(CaptureSourceKind::imageFile, name + ".jpg", photo)});
  }
  QQuickItem* item(const char* name) { return findItem(window.get(), name); }
  QObject* object(const char* name) { return window->findChild<QObject*>(name); }
  void shot(const char* name) { ot::testing::screenshot(window.get(), QString::fromUtf8(name) + ".png"); }
  bool dialogShown(const char* name) {
    QObject* dialog = object(name);
    return dialog && dialog->property("visible").toBool();
  }

  fs::path root;
  MemorySettings defaults;
  RecordingUrlOpener opener;
  FakeNeighbours fakes;
  FakeReconstruction& reconstruction = fakes.reconstruction;
  FakeAuthorization& authorization = fakes.authorization;
  FakeEngine& engine = fakes.engine;
  FakeMedia& media = fakes.media;
  std::unique_ptr<ProjectStore> store;
  std::unique_ptr<ProjectWorkspaceModel> model;
  std::unique_ptr<QQmlEngine> engineQml;
  std::unique_ptr<QQuickWindow> window;
  OrvaleProject a, b;
};

TEST_F(WorkspaceView, RoutesStagesAndASwitchRebuildsThem) {
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  OT_WAIT_FOR(item("workspaceContent")->isVisible());
  EXPECT_FALSE(item("switchingView")->isVisible());
  OT_WAIT_FOR(item("mediaGrid") && item("mediaGrid")->isVisible());
  shot("workspace-media-dark");

  clickItem(window.get(), item("milestone1"));
  OT_WAIT_FOR(model->stageContent() == "processing");
  OT_WAIT_FOR(item("processingWorkspaceView"));
  // The hosted views are the neighbours' own: the result preview and the progress panel.
  OT_WAIT_FOR(item("progressPanelHost")->property("view").value<QQuickItem*>());
  OT_WAIT_FOR(item("resultPreviewHost")->property("view").value<QQuickItem*>());
  QQuickItem* panel = item("progressPanelHost")->property("view").value<QQuickItem*>();
  EXPECT_EQ(panel->property("model").value<QObject*>()->property("imageCount").toLongLong(), 1);
  shot("workspace-reconstruct-dark");
  clickItem(window.get(), item("milestone2"));
  OT_WAIT_FOR(item("placeholderTitle") && item("placeholderTitle")->property("text").toString() == "Run reconstruction first");
  QQuickItem* before = item("stagePlaceholder");
  TamrikTheme::instance()->setDark(false);
  shot("workspace-train-placeholder-light");

  // A switch: a fresh stage view for the other project, on its own first step; and back.
  model->setProject(b);
  OT_WAIT_FOR(model->projectName() == "Harbour" && model->isRestoredForCurrentProject());
  OT_WAIT_FOR(item("mediaGrid") && item("mediaGrid")->isVisible());
  model->selectWorkflowStep(2);
  OT_WAIT_FOR(item("stagePlaceholder") && item("stagePlaceholder") != before);
  model->setProject(a);
  OT_WAIT_FOR(model->projectName() == "Garden");
  EXPECT_EQ(model->selectedStep(), 2);
}

// The stage of the project left goes before the processing object lets go of that project's
// selection and snapshot: its grid and inspector never work on the emptied values (the old
// inspector would make its "No media selected" view only to be destroyed).
TEST_F(WorkspaceView, TheStageLeftGetsNoneOfTheSwitchsValues) {
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  OT_WAIT_FOR(item("mediaGrid") && model->selectedMediaItemId().endsWith("Garden.jpg"));
  QObject* grid = item("mediaGrid")->property("model").value<QObject*>();
  QObject* inspector = nullptr;  // the view, not the stage's loader of the same name
  for (QQuickItem* one : findItems(window.get(), "mediaInspector")) {
    if (auto* found = one->property("model").value<QObject*>()) inspector = found;
  }
  ASSERT_TRUE(grid && inspector);
  ASSERT_TRUE(inspector->property("hasItem").toBool());
  int oldStageChanges = 0;
  QObject watcher;  // ends the counting connections with the test
  QObject::connect(qobject_cast<MediaGridModel*>(grid), &MediaGridModel::snapshotChanged, &watcher,
                   [&] { ++oldStageChanges; });
  QObject::connect(qobject_cast<MediaGridModel*>(grid), &MediaGridModel::selectedItemChanged, &watcher,
                   [&] { ++oldStageChanges; });
  QObject::connect(qobject_cast<MediaInspectorModel*>(inspector), &MediaInspectorModel::itemChanged, &watcher,
                   [&] { ++oldStageChanges; });
  model->setProject(b);
  OT_WAIT_FOR(model->isRestoredForCurrentProject() && model->selectedMediaItemId().endsWith("Harbour.jpg"));
  EXPECT_EQ(oldStageChanges, 0);
}

// The training stage is the training module's own view, given the state with its step, the
// pending prompt itself, the newest preview and the saved checkpoints.
TEST_F(WorkspaceView, TheTrainStageGetsItsStatePromptPreviewAndCheckpoints) {
  authorization.context = ot::testing::trainableContext(ReconstructionOutcome::usablePartial);
  authorization.gate = port::TrainingGate::confirmationRequired();
  // Shown again, the project resolves its trainable reconstruction.
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  model->setProject(b);
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  model->setProject(a);
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  model->startTraining();
  OT_WAIT_FOR(model->hasPendingTrainingPrompt() && model->stageContent() == "training");
  QQuickItem* view = nullptr;
  OT_WAIT_FOR(item("trainingStage") && (view = item("trainingStage")->property("view").value<QQuickItem*>()));
  QObject* stage = view->property("model").value<QObject*>();
  ASSERT_TRUE(stage);
  OT_WAIT_FOR(stage->property("hasPendingTrainingPrompt").toBool());
  EXPECT_TRUE(stage->property("pendingTrainingPrompt").isValid());

  // A running training with a preview and two saved checkpoints.
  model->continueTraining(model->pendingTrainingPrompt());
  OT_WAIT_FOR(engine.runs.size() == 1);
  const fs::path exports = trainingExportsURL(a.url);
  model->processing()->updateTrainingState(a.id, [&](TrainingWorkspaceState& s) {
    VrennaTrainingPreview preview;
    preview.points.push_back({{0, 0, 1}, {1, 0, 0}, 1});
    s.trainingPreview = std::make_shared<const VrennaTrainingPreview>(preview);
    s.trainingCheckpoints = {{exports / "splat_1000.ply", 1000}, {exports / "splat_2000.ply", 2000}};
  });
  OT_WAIT_FOR(stage->property("trainingState").toString() == "running-train");
  EXPECT_FALSE(stage->property("hasPendingTrainingPrompt").toBool());
  OT_WAIT_FOR(stage->property("preview").isValid());
  EXPECT_EQ(stage->property("checkpoints").toStringList(),
            QStringList({QString::fromStdString((exports / "splat_1000.ply").string()),
                         QString::fromStdString((exports / "splat_2000.ply").string())}));
}

// Full auto stops at the prompt of a usable-partial reconstruction. Whether the person closes
// the prompt with a press outside it or stops full auto while it waits, nothing is left holding the
// application: the reconstruct stage's start button starts a new reconstruction.
TEST_F(WorkspaceView, FullAutoEndedAtItsPromptLetsANewReconstructionStart) {
  authorization.context = ot::testing::trainableContext(ReconstructionOutcome::usablePartial);
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  auto reconstructToThePrompt = [&](std::size_t run) {
    OT_WAIT_FOR(item("primaryAction") && item("primaryAction")->isEnabled() &&
                item("primaryAction")->property("text").toString() == "Run Full Auto");
    clickItem(window.get(), item("primaryAction"));
    ReconstructionResult result;
    result.promotedOutputURL = a.url / "Reconstruction/GLOMAP/sparse";
    reconstruction.runs.at(run)->finish(result);
    OT_WAIT_FOR(model->hasPendingTrainingPrompt() && dialogShown("authorizationPopover"));
  };
  auto startButtonStartsAReconstruction = [&](std::size_t run) {
    OT_WAIT_FOR(model->selectedStep() == 2);  // left on the train step, where the prompt was
    clickItem(window.get(), item("milestone1"));
    QQuickItem* start = nullptr;
    OT_WAIT_FOR((start = visibleButton(window->contentItem(), "Reconstruct Again")) && start->isEnabled());
    clickItem(window.get(), start);
    // The run would replace the project's reconstruction: it is asked about first.
    QQuickItem* confirm = nullptr;
    OT_WAIT_FOR([&] {
      for (QQuickItem* one : findItems(window.get(), "dialogAction"))
        if (one->isVisible() && one->property("text").toString() == "Reconstruct Again") confirm = one;
      return confirm != nullptr;
    }());
    EXPECT_EQ(reconstruction.runs.size(), run);
    clickItem(window.get(), confirm);
    OT_WAIT_FOR(reconstruction.runs.size() == run + 1 && model->processState() == "running");
    ASSERT_TRUE(store->processingActivity());
    EXPECT_EQ(store->processingActivity()->kind, ProjectStore::ProcessingActivity::Kind::reconstructing);
  };

  reconstructToThePrompt(0);
  shot("full-auto-prompt-dark");
  // A press outside the popover closes it.
  QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  OT_WAIT_FOR(!model->hasPendingTrainingPrompt() && !dialogShown("authorizationPopover"));
  EXPECT_FALSE(model->processing()->isFullAutoRunning());
  EXPECT_FALSE(store->processingActivity());
  startButtonStartsAReconstruction(1);
  shot("full-auto-prompt-dismissed-reconstruction-started-dark");
  model->stopReconstruction();
  OT_WAIT_FOR(!store->processingActivity());

  // A click on "Stop" while the prompt is open is a press outside it: it closes the prompt,
  // which ends full auto, and the released click finds "Next", which has nothing to go to.
  TamrikTheme::instance()->setDark(false);
  model->selectWorkflowStep(0);
  reconstructToThePrompt(2);
  clickItem(window.get(), item("primaryAction"));
  OT_WAIT_FOR(!model->hasPendingTrainingPrompt() && !store->processingActivity());
  shot("full-auto-prompt-stop-clicked-light");
  EXPECT_FALSE(model->processing()->isFullAutoRunning());
  startButtonStartsAReconstruction(3);
  model->stopReconstruction();
  OT_WAIT_FOR(!store->processingActivity());

  // Stopped while the prompt waits, from the keyboard (the prompt stays open): "Stop", then
  // "Stop Full Auto" in its confirmation.
  model->selectWorkflowStep(0);
  reconstructToThePrompt(4);
  item("primaryAction")->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window.get(), Qt::Key_Return);
  QQuickItem* confirm = nullptr;
  OT_WAIT_FOR((confirm = visibleButton(window->contentItem(), "Stop Full Auto")));
  shot("full-auto-prompt-stop-light");
  clickItem(window.get(), confirm);
  OT_WAIT_FOR(!model->hasPendingTrainingPrompt() && !store->processingActivity());
  startButtonStartsAReconstruction(5);
  shot("full-auto-prompt-stopped-reconstruction-started-light");
}

TEST_F(WorkspaceView, TheOutputMenuOpensOverItsBackdropAndCloses) {
  const fs::path exports = trainingExportsURL(a.url);
  fs::create_directories(exports);
  std::ofstream(exports / "splat_1000.ply") << "ply";
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  model->selectWorkflowStep(3);
  OT_WAIT_FOR(model->showsExportControl());
  OT_WAIT_FOR(item("exportControl")->isVisible());
  // The viewer stage is the viewer's own view, given the project and its saved export.
  OT_WAIT_FOR(item("splatStage") && item("splatStage")->property("view").value<QQuickItem*>());
  QQuickItem* viewer = item("splatStage")->property("view").value<QQuickItem*>();
  EXPECT_EQ(viewer->property("checkpointPath").toString(), QString::fromStdString((exports / "splat_1000.ply").string()));
  EXPECT_EQ(viewer->property("exportRequestID").toString(), model->splatExportRequestID());
  clickItem(window.get(), item("exportControl"));
  OT_WAIT_FOR(model->isShowingSplatExportMenu());
  OT_WAIT_FOR(item("splatOutputMenu")->opacity() == 1);
  shot("workspace-inspect-menu-dark");
  // A row click issues its request and closes the menu.
  const QString exportID = model->splatExportRequestID();
  clickItem(window.get(), item("exportToFileRow"));
  OT_WAIT_FOR(!model->isShowingSplatExportMenu());
  EXPECT_NE(model->splatExportRequestID(), exportID);
  OT_WAIT_FOR(viewer->property("exportRequestID").toString() == model->splatExportRequestID());
  // The viewer opens its export sheet for the new request; "Cancel" closes it.
  QQuickItem* cancel = nullptr;
  OT_WAIT_FOR((cancel = visibleButton(window->contentItem(), "Cancel")));
  shot("workspace-inspect-export-sheet-dark");
  clickItem(window.get(), cancel);
  OT_WAIT_FOR(!visibleButton(window->contentItem(), "Cancel"));
  // The backdrop closes it; so does Escape.
  clickItem(window.get(), item("exportControl"));
  OT_WAIT_FOR(model->isShowingSplatExportMenu());
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(200, 600));
  OT_WAIT_FOR(!model->isShowingSplatExportMenu());
  clickItem(window.get(), item("exportControl"));
  OT_WAIT_FOR(model->isShowingSplatExportMenu());
  QTest::keyClick(window.get(), Qt::Key_Escape);
  OT_WAIT_FOR(!model->isShowingSplatExportMenu());
  OT_WAIT_FOR(item("exportControl")->hasActiveFocus());
}

TEST_F(WorkspaceView, DialogsAndTheAlert) {
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  OT_WAIT_FOR(model->mediaTotalCount() == 1);
  // "Clear Media?": title, message, destructive button first; Escape cancels and changes nothing.
  model->requestClearMedia();
  OT_WAIT_FOR(dialogShown("clearMediaDialog"));
  QQuickItem* title = findItems(window.get(), "dialogTitle").value(0);
  ASSERT_TRUE(title);
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Clear Media?");
  EXPECT_EQ(item("dialogMessage")->property("text").toString(),
            "This removes linked media from the project. The original files stay where they are.");
  EXPECT_EQ(item("dialogAction")->property("text").toString(), "Clear Media");
  shot("workspace-clear-media-dark");
  QTest::keyClick(window.get(), Qt::Key_Escape);
  OT_WAIT_FOR(!model->isConfirmingClearMedia());
  EXPECT_EQ(store->project(a.id)->sources.size(), 1u);

  // "Remove Media?" with the held item, then with none held: no destructive button.
  model->requestRemoveMediaItem(model->mediaItems().value(0).toMap().value("id"));
  OT_WAIT_FOR(dialogShown("removeMediaDialog"));
  EXPECT_EQ(item("dialogMessage")->property("text").toString(),
            "Remove Garden.jpg from this project? Original files stay where they are.");
  EXPECT_TRUE(item("dialogAction")->isVisible());
  model->mediaConfirmations().cancelMediaItemRemoval();
  model->cancelMediaItemRemoval();
  OT_WAIT_FOR(item("dialogMessage")->property("text").toString() ==
              "Remove this media item from the project? Original files stay where they are.");
  EXPECT_FALSE(findItems(window.get(), "dialogAction").value(0)->isVisible() &&
               findItems(window.get(), "dialogAction").value(1)->isVisible());
  TamrikTheme::instance()->setDark(false);
  shot("workspace-remove-media-light");
  clickItem(window.get(), item("dialogCancel"));
  OT_WAIT_FOR(!model->isConfirmingMediaItemRemoval());

  // Confirming "Remove Media?" removes the source for real.
  model->requestRemoveMediaItem(model->mediaItems().value(0).toMap().value("id"));
  OT_WAIT_FOR(dialogShown("removeMediaDialog") && item("dialogAction")->isVisible());
  // Opened: the focus is on "Cancel"; Tab back to the destructive button and Return confirms.
  OT_WAIT_FOR(item("dialogCancel")->hasActiveFocus());
  QTest::keyClick(window.get(), Qt::Key_Backtab);
  OT_WAIT_FOR(item("dialogAction")->hasActiveFocus());
  QTest::keyClick(window.get(), Qt::Key_Return);
  OT_WAIT_FOR(store->project(a.id)->sources.empty());

  // The alert: its message as plain text, "OK" dismisses.
  model->processing()->showError("Could not save <b>project.json</b>");
  OT_WAIT_FOR(dialogShown("projectErrorAlert"));
  EXPECT_EQ(item("projectErrorMessage")->property("text").toString(), "Could not save <b>project.json</b>");
  shot("workspace-project-error-light");
  clickItem(window.get(), item("projectErrorOK"));
  OT_WAIT_FOR(!model->isShowingError());
}

TEST_F(WorkspaceView, TheKeyboardWalksTheBarAndActivates) {
  OT_WAIT_FOR(model->isRestoredForCurrentProject());
  QQuickItem* first = item("milestone0");
  first->forceActiveFocus(Qt::TabFocusReason);
  OT_WAIT_FOR(first->hasActiveFocus());
  for (const char* next : {"milestone1", "milestone2", "milestone3", "primaryAction"}) {
    QTest::keyClick(window.get(), Qt::Key_Tab);
    OT_WAIT_FOR(item(next)->hasActiveFocus());
  }
  // Back to the reconstruct milestone: Space selects it, Return too.
  for (int i = 0; i < 3; ++i) QTest::keyClick(window.get(), Qt::Key_Backtab);
  OT_WAIT_FOR(item("milestone1")->hasActiveFocus());
  QTest::keyClick(window.get(), Qt::Key_Space);
  OT_WAIT_FOR(model->selectedStep() == 1);
  QTest::keyClick(window.get(), Qt::Key_Tab);
  OT_WAIT_FOR(item("milestone2")->hasActiveFocus());
  QTest::keyClick(window.get(), Qt::Key_Return);
  OT_WAIT_FOR(model->selectedStep() == 2);
  shot("workspace-keyboard-dark");
}

}  // namespace
}  // namespace ot
