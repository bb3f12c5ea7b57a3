// A real reconstruction of a 36-view orbit (POV-Ray views of 320 x 240, the size the strategy's
// real-tool runs register every view of) in the application's main window under a real X server,
// with the installed structure-from-motion tool. The bound on the lists' builds holds for any size
// of view; larger views only made the tool's run longer.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/media_grid_probe.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/strategy/tests/orbit_scene.h"
#include "app/ui/health/result_preview_model.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/workspace/processing_stage_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_reconstruction_responsiveness_tests"); }

constexpr int kViews = 36;

class ReconstructionResponsiveness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    if (!fs::exists(fs::path(OT_BUILD_DIR) / "share" / "orvale-tamrik" / "Tools" / "colmap"))
      GTEST_SKIP() << "the build has no Tools/colmap";
    TamrikTheme::instance()->setReduceMotion(true);
    TamrikTheme::instance()->setDark(false);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = std::make_shared<CaptureMediaServices>();
    services.reconstruction = &reconstruction;
    services.authorization = &authorization;
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }
  QQuickItem* visibleItem(const char* name) { return testing::visibleItem(window, name); }

  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  ToolReconstructionServices reconstruction{AppFolders(OT_BUILD_DIR, f.root / "Support")};
  JudgementAuthorizationServices authorization;
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
};

// Fault: while the scene was built the window froze for over a minute. Every line the tool's
// mapper printed was a change of the shown state, and each change made the reconstruct stage
// build its image items anew and the live view put the photos in name order again (a 72-view
// project: thousands of maps and sorts a second on the GUI thread). Now the run's events are
// taken a turn at a time and the stage and the live view build their lists only when the
// listing of the images changes, however many progress steps the run shows.
TEST_F(ReconstructionResponsiveness, ARunsProgressLeavesTheStagesListsAsTheyWere) {
  testing_support::renderOrbit(f.root / "Orbit", kViews, 320, 240);
  const OrvaleProject project = f.model->store().createProject("Orbit", f.root / "Projects");
  f.panels.answers.push_back({project.url});
  f.model->openProjectFromPanel();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  f.panels.answers.push_back({f.root / "Orbit"});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == kViews);
  workspace->selectWorkflowStep(1);
  OT_WAIT_FOR(visibleItem("reconstructionStartButton") && visibleItem("reconstructionStartButton")->isEnabled());

  QQuickItem* stageView = visibleItem("processingWorkspaceView");
  ASSERT_NE(stageView, nullptr);
  auto* stage = stageView->findChild<ProcessingStageModel*>("processingStageModel");
  ASSERT_NE(stage, nullptr);
  OT_WAIT_FOR(stage->loadedImageCount() == kViews);
  QQuickItem* host = visibleItem("resultPreviewHost");
  ASSERT_NE(host, nullptr);
  ReconstructionResultPreviewModel* preview = nullptr;
  OT_WAIT_FOR([&] {
    auto* view = host->property("view").value<QQuickItem*>();
    preview = view ? qobject_cast<ReconstructionResultPreviewModel*>(view->property("model").value<QObject*>()) : nullptr;
    return preview && preview->photoCount() == kViews;
  }());

  // What the run is allowed to cost the lists: one build for each listing and picture check.
  int pictureChecks = 0, announcements = 0;
  QObject::connect(workspace, &ProjectWorkspaceModel::pictureChecksChanged, workspace, [&] { ++pictureChecks; });
  QObject::connect(workspace, &ProjectWorkspaceModel::changed, workspace, [&] { ++announcements; });
  const std::uint64_t buildsBefore = stage->itemMapBuildCount(), listingsBefore = stage->listingCount();
  const std::uint64_t sortsBefore = preview->photoListingCount();

  ot::testing::clickItem(window, visibleItem("reconstructionStartButton"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->processState() == "running"; }, 60000));
  // Built while the run shows its stages: "Building scene" is the mapper's.
  bool sawBuilding = false;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    sawBuilding = sawBuilding || workspace->processSubprocessStage() == "solving";
    return workspace->processState() != "running";
  }, 20 * 60 * 1000));
  ASSERT_EQ(workspace->processState(), "complete") << workspace->processDetail().toStdString();
  EXPECT_TRUE(sawBuilding);

  // The images are listed again when the run starts and ends, and while its photos are prepared
  // as each one is done; never for a step of the matcher or the mapper, which print thousands.
  const std::uint64_t listings = stage->listingCount() - listingsBefore;
  std::cout << listings << " listings, " << pictureChecks << " picture checks, " << announcements
            << " announcements\n";
  EXPECT_LE(listings, static_cast<std::uint64_t>(kViews + pictureChecks + 4)) << announcements << " announcements";
  EXPECT_LE(stage->itemMapBuildCount() - buildsBefore, listings + pictureChecks) << announcements << " announcements";
  EXPECT_LE(preview->photoListingCount() - sortsBefore, listings + pictureChecks) << announcements << " announcements";
}

}  // namespace
}  // namespace ot
