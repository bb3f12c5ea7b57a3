// The workspace's upload through the real account controller, against the local stand-in of the
// maker's web service.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <fstream>

#include "app/account/tests/account_test_support.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "cmake/test_main/qt_wait.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

struct WorkspaceAccountTest : ::testing::Test {
  static QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "ot_viewer_workspace_account_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
  }
  WorkspaceAccountTest() {
    application();
    harness = std::make_unique<testing::AccountHarness>();
    project = folder.path / "Garden.orvaletamrik";
    fs::create_directories(project);
    checkpoint = project / "scan.sog";
    std::ofstream(checkpoint, std::ios::binary) << std::string(4096, 'S');
    model.setProjectPath(QString::fromStdString(project.string()));
    model.setCheckpointPath(QString::fromStdString(checkpoint.string()));
    model.setTemporaryFolder(folder.path / "tmp");
    model.setTelemetry([](const std::string&) {});
  }
  void upload() {
    model.setUploadRequestID("a");
    model.setUploadRequestID("b");
    ASSERT_TRUE(model.isShowingUploadSheet());
    model.startUpload();
    OT_WAIT_FOR(!model.isUploading());
  }
  testing::TemporaryFolder folder;
  std::unique_ptr<testing::AccountHarness> harness;
  fs::path project, checkpoint;
  SplatViewWorkspaceModel model;
};

TEST_F(WorkspaceAccountTest, ASignedInAccountUploadsTheSplat) {
  harness->store.saveData(AccountController::sessionAccount, harness->service.issueSession(std::chrono::hours(1)));
  harness->makeController();
  model.setAccountController(harness->controller.get());
  upload();
  EXPECT_EQ(model.uploadStatusMessage(), "Uploaded Garden.sog");
  EXPECT_FALSE(model.uploadStatusIsError());
  const auto uploads = harness->service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].finalized);
  EXPECT_EQ(uploads[0].bytes, 4096);
}

// A trained capture's PLY (43,687 splats of degree-3 colour) is compressed to SOG on the
// processor by the real conversion script, and that SOG goes up.
TEST_F(WorkspaceAccountTest, ASignedInAccountUploadsACapturesSceneAsSog) {
  const fs::path scene = project / "splat_30000.ply";
  ot::testing::writeSeededSplatPLY(scene, 43687, 43);
  model.setCheckpointPath(QString::fromStdString(scene.string()));
  harness->store.saveData(AccountController::sessionAccount, harness->service.issueSession(std::chrono::hours(1)));
  harness->makeController();
  model.setAccountController(harness->controller.get());
  model.setUploadRequestID("a");
  model.setUploadRequestID("b");
  ASSERT_TRUE(model.isShowingUploadSheet());
  model.startUpload();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isUploading(); }, 240000));
  EXPECT_EQ(model.uploadStatusMessage(), "Uploaded Garden.sog");
  EXPECT_FALSE(model.uploadStatusIsError());
  const auto uploads = harness->service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].finalized);
  // SOG holds a splat in a few tens of bytes, the PLY in 236.
  EXPECT_GT(uploads[0].bytes, 43687 * 8);
  EXPECT_LT(uploads[0].bytes, std::int64_t(fs::file_size(scene)) / 2);
}

TEST_F(WorkspaceAccountTest, WithoutASessionTheAccountsErrorIsShown) {
  harness->makeController();
  model.setAccountController(harness->controller.get());
  upload();
  EXPECT_TRUE(model.uploadStatusIsError());
  EXPECT_EQ(model.uploadStatusMessage().toStdString(), kSignInToUploadMessage);
  EXPECT_TRUE(harness->service.uploads().empty());
  // Without an account controller the upload says it is not available.
  model.setAccountController(nullptr);
  upload();
  EXPECT_EQ(model.uploadStatusMessage().toStdString(), kUploadUnavailableMessage);
}

// The account is asked before the splat is converted: a session that no call could use is
// refused at once, with nothing converted and nothing sent; one that can be refreshed goes up.
TEST_F(WorkspaceAccountTest, TheAccountIsAskedBeforeTheConversion) {
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> lifetime;  // none: no stored session
    bool withRefreshToken;
    bool uploads;
  } cases[] = {
      {"signed out", std::nullopt, false, false},
      {"expired, no refresh token", -std::chrono::seconds(std::chrono::hours(1)), false, false},
      {"expired, refreshable", -std::chrono::seconds(std::chrono::hours(1)), true, true},
      {"current", std::chrono::hours(1), false, true},
  };
  const fs::path scene = project / "splat_500.ply";
  std::ofstream(scene) << "ply";
  model.setCheckpointPath(QString::fromStdString(scene.string()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness = std::make_unique<testing::AccountHarness>();
    if (c.lifetime)
      harness->store.saveData(AccountController::sessionAccount,
                              harness->service.issueSession(*c.lifetime, c.withRefreshToken));
    harness->makeController();
    model.setAccountController(harness->controller.get());
    int conversions = 0;
    model.setExporter([&](const fs::path&, const fs::path& output, SplatExportFormat, const std::optional<fs::path>&, ExistingDestination) {
      ++conversions;
      std::ofstream(output, std::ios::binary) << std::string(2048, 'G');
      return output;
    });
    model.setUploadRequestID("a");
    model.setUploadRequestID(c.name);
    ASSERT_TRUE(model.isShowingUploadSheet());
    model.startUpload();
    if (!c.uploads) {
      // Refused before anything ran: no conversion, no call, the sheet open with the reason.
      EXPECT_FALSE(model.isUploading());
      EXPECT_TRUE(model.uploadStatusIsError());
      EXPECT_EQ(model.uploadStatusMessage().toStdString(), kSignInToUploadMessage);
      EXPECT_TRUE(model.isShowingUploadSheet());
      EXPECT_EQ(conversions, 0);
      EXPECT_TRUE(harness->service.requests().empty());
      continue;
    }
    OT_WAIT_FOR(!model.isUploading());
    EXPECT_EQ(model.uploadStatusMessage(), "Uploaded Garden.sog");
    EXPECT_EQ(conversions, 1);
    ASSERT_EQ(harness->service.uploads().size(), 1u);
    EXPECT_EQ(harness->service.uploads()[0].bytes, 2048);
  }
}

}  // namespace
}  // namespace ot
