// A walk through the project workspace in the application's main window under a real X
// server: the signed-in account stand-in, a temporary Application Support, fake open panels,
// the processing object on fake run services with the real media services (real snapshots and
// thumbnails). Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_entry_walk_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// 40 distinct photos, linked again under other names up to `count` files.
void writePhotoFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    if (i < 40) {
      QImage image(320, 240, QImage::Format_RGB32);
      QPainter painter(&image);
      QLinearGradient gradient(0, 0, 320, 240);
      gradient.setColorAt(0, QColor::fromHsv((i * 9) % 360, 160, 220));
      gradient.setColorAt(1, QColor::fromHsv((i * 9 + 120) % 360, 200, 90));
      painter.fillRect(image.rect(), gradient);
      painter.setBrush(QColor(250, 250, 240));
      painter.drawEllipse(QPoint(60 + i * 5, 120), 30, 30);
      painter.end();
      image.save(QString::fromStdString(file.string()), "JPG", 85);
    } else {
      fs::create_hard_link(folder / ("IMG_" + std::to_string(1000 + i % 40) + ".jpg"), file);
    }
  }
}

TEST(MainWindowWalk, FullAutoThroughTheWorkspace) {
  application();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, "dark");
  f.defaults.setValue(localProcessingAdvisoryVersionKey, 1);
  testing::FakeNeighbours fakes;
  testing::FakeReconstruction& reconstruction = fakes.reconstruction;
  testing::FakeAuthorization& authorization = fakes.authorization;
  testing::FakeEngine& engine = fakes.engine;
  // The real media services: real snapshots of the photo folder, real thumbnails.
  CaptureMediaServices media;
  ProjectWorkspaceProcessing::Services services = fakes.services();
  services.media = &media;
  authorization.context = testing::trainableContext(ReconstructionOutcome::normal);
  f.model.reset();
  auto support = std::optional(f.root / "Support");
  f.model = std::make_unique<MainWindowModel>(*f.account, *f.diagnostics, *f.updates, f.defaults,
                                              [support] { return support; }, &f.panels, &f.opener, services);
  QQmlApplicationEngine qml;
  QQuickWindow* window = loadMainWindow(qml, *f.model);
  ASSERT_NE(window, nullptr);
  window->resize(1440, 900);
  f.model->contentAppeared();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // "Garden" from the new-project sheet.
  f.model->beginCreatingProject();
  f.model->sheet().setProjectName("Garden");
  f.model->sheet().create();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  ot::testing::screenshot(window, "walk-empty-project-dark.png");

  // A folder of 120 photos (hard links to 40): the grid fills.
  writePhotoFolder(f.root / "Shots", 120);
  f.panels.answers.push_back({f.root / "Shots"});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 120);
  QTest::qWait(1500);  // thumbnails arrive
  ot::testing::screenshot(window, "walk-media-grid-dark.png");

  // Run Full Auto: media, then the reconstruction with its events.
  ASSERT_TRUE(workspace->primaryAction().value("isEnabled").toBool());
  workspace->runPrimaryAction();
  OT_WAIT_FOR(reconstruction.runs.size() == 1);
  reconstruction.runs.at(0)->event({0.4, "Matching photos"});
  OT_WAIT_FOR(workspace->showsFullAutoStrip() && workspace->processDetail() == "Matching photos");
  EXPECT_EQ(workspace->fullAutoStatusText(), "Solving cameras and scene structure");
  EXPECT_NEAR(workspace->fullAutoOverallProgress(), 0.38, 1e-9);
  EXPECT_TRUE(workspace->isProcessing());
  EXPECT_EQ(workspace->primaryAction().value("title").toString(), "Stop");
  ot::testing::screenshot(window, "walk-full-auto-reconstruct-dark.png");

  // "Stop Full Auto?" asks and "Cancel" changes nothing.
  QQuickItem* stop = ot::testing::findItem(window, "primaryAction");
  ot::testing::clickItem(window, stop);
  OT_WAIT_FOR(ot::testing::findItem(window, "dialogCancel")->isVisible());
  ot::testing::screenshot(window, "walk-stop-full-auto-dark.png");
  ot::testing::clickItem(window, ot::testing::findItem(window, "dialogCancel"));
  QTest::qWait(200);
  EXPECT_TRUE(workspace->isFullAutoActive());

  // The reconstruction ends; training runs with its events.
  ReconstructionResult result;
  result.promotedOutputURL = fs::path(workspace->projectPath().toStdString()) / "Reconstruction/GLOMAP/sparse";
  reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(engine.runs.size() == 1);
  VrennaTrainingEvent step;
  step.kind = VrennaTrainingEventKind::trainingStep;
  step.step = 4000;
  step.totalSteps = 8000;
  step.splatCount = 420'000;
  step.progress = 0.5;
  step.detail = "Training";
  engine.runs.at(0)->event(step);
  OT_WAIT_FOR(workspace->trainingStep() == 4000);
  EXPECT_NEAR(workspace->fullAutoOverallProgress(), 0.825, 1e-9);
  TamrikTheme::instance()->setDark(false);
  f.defaults.setValue(appearanceModeKey, "light");
  ot::testing::screenshot(window, "walk-full-auto-train-light.png");

  // Pause keeps the bar usable.
  workspace->togglePause();
  OT_WAIT_FOR(workspace->isTrainingPaused());
  EXPECT_FALSE(workspace->isProcessing());
  ot::testing::screenshot(window, "walk-training-paused-light.png");
  workspace->togglePause();

  // Complete: the Inspect stage with its export control and the menu open.
  const fs::path exports = trainingExportsURL(fs::path(workspace->projectPath().toStdString()));
  fs::create_directories(exports);
  std::ofstream(exports / "splat_8000.ply") << "ply";
  engine.runs.at(0)->finish({exports / "splat_8000.ply"});
  OT_WAIT_FOR(!workspace->isFullAutoActive() && workspace->selectedStep() == 3);
  OT_WAIT_FOR(workspace->showsExportControl());
  workspace->toggleSplatExportMenu();
  ot::testing::screenshot(window, "walk-inspect-menu-light.png");
  workspace->closeSplatExportMenu();

  // "Clear Media?" from the media step; Escape cancels.
  workspace->selectWorkflowStep(0);
  workspace->requestClearMedia();
  OT_WAIT_FOR(ot::testing::findItem(window, "dialogCancel")->isVisible());
  ot::testing::screenshot(window, "walk-clear-media-light.png");
  QTest::keyClick(window, Qt::Key_Escape);
  OT_WAIT_FOR(!workspace->isConfirmingClearMedia());
  EXPECT_EQ(workspace->mediaTotalCount(), 120);
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
