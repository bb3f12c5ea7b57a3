// The upload and export sheets of the Inspect stage in the application's main window under a real
// X server: the account signs in through the browser against the stand-in web service, the
// project's trained splat is converted to SOG by the real conversion script and the stand-in
// receives it; the export sheet asks the real script whether voxels can be written here.
// Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "app/account/tests/account_test_support.h"
#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_export_format.h"
#include "app/viewer/splat_transfer_services.h"
#include "app/viewer/tests/export_fixture.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_upload_window_tests"); }

class UploadWindow : public ::testing::TestWithParam<const char*> {
 protected:
  UploadWindow() : f(false) {
    harness = std::make_unique<testing::AccountHarness>();
    harness->makeController();
    f.defaults.setValue(appearanceModeKey, GetParam());
    TamrikTheme::instance()->setDark(std::string(GetParam()) == "dark");
  }
  ~UploadWindow() override { f.model.reset(); }

  // The main window over the harness's account, with "Garden" holding a trained splat of a few
  // thousand splats in its exports folder, shown at its Inspect stage.
  void openGardenAtInspect() {
    f.model.reset();
    auto support = std::optional(f.root / "Support");
    f.model = std::make_unique<MainWindowModel>(*harness->controller, *f.diagnostics, *f.updates, f.defaults,
                                                [support] { return support; }, &f.panels, &f.opener);
    const OrvaleProject garden = f.model->store().createProject("Garden", f.root / "Projects");
    const fs::path exports = trainingExportsURL(garden.url);
    fs::create_directories(exports);
    testing::writeSeededSplatPLY(exports / "splat_7000.ply", 3000, 11);
    window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
    workspace->selectWorkflowStep(3);
    OT_WAIT_FOR(workspace->showsExportControl());
    OT_WAIT_FOR(shown("splatStage") && shown("toolbar"));
  }
  bool shown(const char* name) const {
    for (QQuickItem* one : testing::findItems(window, name))
      if (one->isVisible()) return true;
    return false;
  }
  QQuickItem* item(const char* name) const {
    for (QQuickItem* one : testing::findItems(window, name))
      if (one->isVisible()) return one;
    return nullptr;
  }
  // The splat viewer workspace's model inside the hosted Inspect stage.
  QObject* viewer() const {
    QQuickItem* stage = item("splatStage");
    QQuickItem* view = stage ? stage->property("view").value<QQuickItem*>() : nullptr;
    return view ? view->property("model").value<QObject*>() : nullptr;
  }
  // Opens the upload sheet the way a person does: the output menu, then its upload row.
  void openUploadSheet() {
    workspace->toggleSplatExportMenu();
    OT_WAIT_FOR(shown("uploadToTamrikRow"));
    testing::clickItem(window, item("uploadToTamrikRow"));
    OT_WAIT_FOR(shown("uploadButton") && item("uploadButton")->isEnabled());
    QTest::qWait(400);  // the sheet's opening animation
  }
  QString statusText() const {
    QQuickItem* status = item("uploadStatus");
    return status ? status->property("message").toString() : QString();
  }
  QString shot(const char* name) const { return QString("%1-%2.png").arg(name, GetParam()); }

  // Signed in, starts the upload of Garden in a runtime folder of the test's own, and once the
  // sheet's status starts with `phase`, quits with Ctrl+Q as a person does: the event loop ends,
  // as the application runs it. No staging folder may be left then.
  void quitDuring(const char* phase) {
    const fs::path runtime = f.root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const environment::ScopedOverride runtimeFolder("XDG_RUNTIME_DIR", runtime.string());
    const fs::path staging = runtime / "OrvaleTamrikSplatUpload";
    const auto stagedFolders = [&] {
      std::error_code ignored;
      return fs::exists(staging) ? std::distance(fs::directory_iterator(staging, ignored), {}) : 0;
    };
    ASSERT_TRUE(harness->signInThroughBrowser());
    ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
    // The service answers the upload's start only after the quit.
    harness->service.fail(standin::kUploadStart, standin::Failure{.delay = std::chrono::seconds(4)});
    openUploadSheet();
    testing::clickItem(window, item("uploadButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return viewer()->property("uploadStatusMessage").toString().startsWith(phase) && stagedFolders() == 1; }, 30000))
        << viewer()->property("uploadStatusMessage").toString().toStdString() << ", " << stagedFolders() << " folders";
    EXPECT_TRUE(testing::quitWithCtrlQ(window)) << "Ctrl+Q did not quit";
    EXPECT_EQ(stagedFolders(), 0);
  }

  // The application comes before every object of the fixture.
  struct Application {
    Application() { application(); }
  } app_;
  MainWindowFixture f;
  std::unique_ptr<testing::AccountHarness> harness;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

// Signed in through the browser, the upload button converts the trained splat and the stand-in
// service receives the SOG file; the sheet closes and the badge says so.
TEST_P(UploadWindow, TheSignedInAccountUploadsTheTrainedSplat) {
  ASSERT_TRUE(harness->signInThroughBrowser());
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  ASSERT_NE(viewer(), nullptr);
  EXPECT_EQ(viewer()->property("accountController").value<QObject*>(), harness->controller.get());
  openUploadSheet();
  EXPECT_EQ(item("uploadName")->property("text").toString(), "Garden");
  testing::screenshot(window, shot("upload-sheet"));

  testing::clickItem(window, item("uploadButton"));
  OT_WAIT_FOR(!viewer()->property("isUploading").toBool());
  EXPECT_FALSE(viewer()->property("uploadStatusIsError").toBool())
      << viewer()->property("uploadStatusMessage").toString().toStdString();
  EXPECT_EQ(viewer()->property("uploadStatusMessage").toString(), "Uploaded Garden.sog");
  const auto uploads = harness->service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].finalized);
  EXPECT_GT(uploads[0].bytes, 3000);  // a SOG file of 3,000 splats, not an empty one
  OT_WAIT_FOR(!shown("uploadButton"));
  OT_WAIT_FOR(shown("statusBadge"));
  EXPECT_FALSE(shown("statusBadgeDismiss"));  // a success needs no dismissing
  QTest::qWait(400);
  testing::screenshot(window, shot("upload-done"));
}

// Signed out and in again with the window open: the workspace made anew for the new session
// uploads through the account as the first one did.
TEST_P(UploadWindow, AfterSigningInAgainTheUploadGoesThrough) {
  ASSERT_TRUE(harness->signInThroughBrowser());
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  harness->controller->signOut();
  OT_WAIT_FOR(!shown("splatStage") && shown("signInView"));
  ASSERT_TRUE(harness->signInThroughBrowser());
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  workspace->selectWorkflowStep(3);
  OT_WAIT_FOR(shown("splatStage") && shown("toolbar"));
  EXPECT_EQ(viewer()->property("accountController").value<QObject*>(), harness->controller.get());
  openUploadSheet();
  testing::clickItem(window, item("uploadButton"));
  OT_WAIT_FOR(!viewer()->property("isUploading").toBool());
  EXPECT_EQ(viewer()->property("uploadStatusMessage").toString(), "Uploaded Garden.sog");
  const auto uploads = harness->service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].finalized);
}

// A session that has expired and cannot be refreshed (no refresh token) still shows the signed-in
// window; the upload says why it cannot go before any conversion starts, and nothing reaches the
// service.
TEST_P(UploadWindow, AnEndedSessionIsToldBeforeAnyConversion) {
  harness->store.saveData(AccountController::sessionAccount,
                          harness->service.issueSession(-std::chrono::hours(1), /*withRefreshToken=*/false));
  harness->makeController();
  ASSERT_TRUE(harness->controller->isSignedIn());
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  openUploadSheet();
  const fs::path staging = fs::temp_directory_path() / "OrvaleTamrikSplatUpload";
  const auto stagedFolders = [&] {
    std::error_code ignored;
    return fs::exists(staging) ? std::distance(fs::directory_iterator(staging, ignored), {}) : 0;
  };
  const auto stagedBefore = stagedFolders();
  testing::clickItem(window, item("uploadButton"));
  // No conversion ran: the sheet answers at once, with no staging folder made.
  EXPECT_FALSE(viewer()->property("isUploading").toBool());
  EXPECT_TRUE(viewer()->property("uploadStatusIsError").toBool());
  EXPECT_EQ(viewer()->property("uploadStatusMessage").toString().toStdString(), kSignInToUploadMessage);
  EXPECT_EQ(stagedFolders(), stagedBefore);
  EXPECT_TRUE(harness->service.requests(standin::kUploadStart).empty());
  EXPECT_TRUE(harness->service.requests(standin::kRefresh).empty());
  OT_WAIT_FOR(statusText().toStdString() == kSignInToUploadMessage);
  EXPECT_TRUE(shown("uploadButton"));  // the sheet stays open
  QTest::qWait(300);
  testing::screenshot(window, shot("upload-session-ended"));

  // Closed, the sheet leaves the failure on the badge, with a button that dismisses it.
  testing::clickItem(window, item("uploadCancel"));
  OT_WAIT_FOR(!shown("uploadButton"));
  ASSERT_TRUE(shown("statusBadge"));
  ASSERT_TRUE(shown("statusBadgeDismiss"));
  QTest::qWait(300);
  testing::screenshot(window, shot("upload-failure-badge"));
  testing::clickItem(window, item("statusBadgeDismiss"));
  OT_WAIT_FOR(!shown("statusBadge"));
  EXPECT_TRUE(viewer()->property("overlayStatusMessage").toString().isEmpty());
}

// The service has ended the session although its expiry has not passed here: the upload refreshes
// it once and goes through with the new token.
TEST_P(UploadWindow, ASessionTheServiceEndedIsRefreshedOnceAndTheUploadGoesThrough) {
  harness->store.saveData(AccountController::sessionAccount, harness->service.issueSession(std::chrono::hours(1)));
  harness->makeController();
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  const std::string firstToken = harness->controller->session()->accessToken;
  harness->service.expireAccessToken(firstToken);
  openUploadSheet();
  testing::clickItem(window, item("uploadButton"));
  OT_WAIT_FOR(!viewer()->property("isUploading").toBool());
  EXPECT_EQ(viewer()->property("uploadStatusMessage").toString(), "Uploaded Garden.sog");
  EXPECT_EQ(harness->service.requests(standin::kRefresh).size(), 1u);
  EXPECT_EQ(harness->service.requests(standin::kUploadStart).size(), 2u);
  EXPECT_NE(harness->controller->session()->accessToken, firstToken);
  const auto uploads = harness->service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].finalized);
}

// When the service will not renew the ended session either, the sheet stays open and says to sign
// in again, and nothing was stored on the service.
TEST_P(UploadWindow, WhenTheRefreshIsRefusedTheSheetSaysToSignInAgain) {
  harness->store.saveData(AccountController::sessionAccount, harness->service.issueSession(std::chrono::hours(1)));
  harness->makeController();
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  harness->service.expireAccessToken(harness->controller->session()->accessToken);
  harness->service.fail(standin::kRefresh, standin::Failure{.status = 401, .body = R"({"error":"Session expired"})"});
  openUploadSheet();
  testing::clickItem(window, item("uploadButton"));
  OT_WAIT_FOR(!viewer()->property("isUploading").toBool());
  EXPECT_TRUE(viewer()->property("uploadStatusIsError").toBool());
  const std::string said = viewer()->property("uploadStatusMessage").toString().toStdString();
  EXPECT_EQ(said, "Your session has ended and could not be renewed. Sign in again to continue.");
  EXPECT_EQ(harness->service.requests(standin::kRefresh).size(), 1u);
  EXPECT_TRUE(harness->service.uploads().empty() || !harness->service.uploads()[0].finalized);
  OT_WAIT_FOR(statusText().toStdString() == said);
  EXPECT_TRUE(shown("uploadButton"));  // the sheet stays open
  // Where it failed, the sheet offers the way out: signing in again in the browser.
  ASSERT_TRUE(shown("uploadSignIn"));
  QTest::qWait(300);
  testing::screenshot(window, shot("upload-session-not-renewed"));
  const auto openedBefore = harness->opener.opened.size();
  testing::clickItem(window, item("uploadSignIn"));
  OT_WAIT_FOR(harness->opener.opened.size() > openedBefore);
}

// Fault: a quit during an upload left its staging folder (the converted SOG file, in the often
// memory-backed runtime folder) behind: only callbacks that never run after a quit removed it.
// Ctrl+Q while the splat is converted, and while the file goes up (the service holding its answer
// back), leaves no staging folder once the event loop has ended.
TEST_P(UploadWindow, AQuitWhileTheSplatIsConvertedLeavesNoStagingFolder) { quitDuring("Preparing"); }
TEST_P(UploadWindow, AQuitWhileTheFileGoesUpLeavesNoStagingFolder) { quitDuring("Uploading"); }

// On a machine without a WebGPU GPU the export sheet offers voxels disabled, saying why, before
// anyone picks them; the other formats stay offered.
TEST_P(UploadWindow, WithoutAGpuTheExportSheetSaysVoxelsCannotBeWritten) {
  const std::optional<bool> gpu = SplatExportBridge().probeGpu();
  ASSERT_TRUE(gpu.has_value()) << "the conversion script answers the probe";
  ASSERT_TRUE(harness->signInThroughBrowser());
  ASSERT_NO_FATAL_FAILURE(openGardenAtInspect());
  workspace->toggleSplatExportMenu();
  OT_WAIT_FOR(shown("exportToFileRow"));
  testing::clickItem(window, item("exportToFileRow"));
  OT_WAIT_FOR(shown("formatRow_voxel") && shown("exportButton"));
  if (*gpu) GTEST_SKIP() << "this machine has a GPU with WebGPU support: voxels are offered";
  QQuickItem* voxel = item("formatRow_voxel");
  OT_WAIT_FOR(!voxel->isEnabled());
  QQuickItem* reason = nullptr;
  for (QQuickItem* one : voxel->findChildren<QQuickItem*>("formatSummary")) reason = one;
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->property("text").toString().toStdString(), kNoGpuForFormatMessage);
  EXPECT_TRUE(item("formatRow_lod")->isEnabled());
  // The list scrolled to its end, where voxels are.
  for (QQuickItem* up = voxel->parentItem(); up; up = up->parentItem()) {
    if (up->property("contentHeight").isValid() && up->property("contentY").isValid()) {
      up->setProperty("contentY", up->property("contentHeight").toReal() - up->height());
      break;
    }
  }
  QTest::qWait(400);
  testing::screenshot(window, shot("export-sheet-no-gpu"));
  testing::clickItem(window, voxel);
  EXPECT_EQ(viewer()->property("selectedExportFormat").toString(), "sog");
}

INSTANTIATE_TEST_SUITE_P(Appearances, UploadWindow, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace ot
