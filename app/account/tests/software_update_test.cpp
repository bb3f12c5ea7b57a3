#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/account/software_update.h"
#include "app/account/tests/account_test_support.h"
#include "app/account/tests/update_feed.h"
#include "app/common/environment.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using namespace ot::testing;
using Keys = std::map<std::string, std::string>;

TEST(SoftwareUpdateConfiguration, StatusTextsFollowTheFeedAndTheKey) {
  ensureApplication();
  unsigned char key[32] = {1};
  const std::string goodKey = base64(key, 32);
  struct Case {
    Keys keys;
    std::string status;
  };
  const Case cases[] = {
      {{}, "Update feed is not configured"},
      {{{"OTUpdateFeedURL", "https://u.invalid/appcast.xml"}, {"OTUpdatePublicEDKey", "   "}},
       "Update signing key is not configured"},
      {{{"OTUpdateFeedURL", "https://u.invalid/appcast.xml"}, {"OTUpdatePublicEDKey", base64(key, 31)}},
       "Update signing key is not configured"},
      {{{"OTUpdateFeedURL", "http://u.invalid/appcast.xml"}, {"OTUpdatePublicEDKey", goodKey}},
       "Update feed is not configured"},
      {{{"OTUpdateFeedURL", "not a url at all"}, {"OTUpdatePublicEDKey", goodKey}}, "Update feed is not configured"},
      {{{"OTUpdateFeedURL", "https://u.invalid/appcast.xml"}, {"OTUpdatePublicEDKey", goodKey}}, "Automatic checks enabled"},
  };
  for (const Case& c : cases) {
    SoftwareUpdateController controller(makeSoftwareUpdateConfiguration(BundleInfo(c.keys)));
    EXPECT_EQ(controller.statusMessage().toStdString(), c.status);
    EXPECT_EQ(controller.hasUpdater(), c.status == "Automatic checks enabled");
    if (!controller.hasUpdater()) {
      controller.checkForUpdates();
      EXPECT_EQ(controller.statusMessage().toStdString(), c.status);
      EXPECT_FALSE(controller.isCheckingForUpdates());
    }
  }
  EXPECT_EQ(SoftwareUpdateController({}).currentVersion(), "0");
}

TEST(SoftwareUpdateConfiguration, VersionsAndFeedPrefixes) {
  EXPECT_LT(compareVersions("1.9", "1.10"), 0);
  EXPECT_EQ(compareVersions("2", "2.0.0"), 0);
  EXPECT_GT(compareVersions("12", "9"), 0);
  EXPECT_TRUE(looksLikeUpdateFeed("\n\r\n  <RSS version=\"2.0\">"));
  EXPECT_TRUE(looksLikeUpdateFeed("<?xml version=\"1.0\"?>"));
  EXPECT_TRUE(looksLikeUpdateFeed("<feed xmlns=\"http://www.w3.org/2005/Atom\">"));
  EXPECT_FALSE(looksLikeUpdateFeed("<!doctype html><html>"));
  EXPECT_FALSE(looksLikeUpdateFeed(""));
}

struct UpdateFixture : ::testing::Test {
  UpdateFixture() : cache("XDG_CACHE_HOME", folder.path.string()) {
    ensureApplication();
  }
  std::unique_ptr<SoftwareUpdateController> makeController(std::chrono::milliseconds interval = std::chrono::hours(1)) {
    const Keys keys{{"OTUpdateFeedURL", service.appcastURL()},
                    {"OTUpdatePublicEDKey", signing.publicKeyBase64()},
                    {"CFBundleShortVersionString", "1.0.0"},
                    {"CFBundleVersion", "10"}};
    return std::make_unique<SoftwareUpdateController>(makeSoftwareUpdateConfiguration(BundleInfo(keys)), nullptr,
                                                      interval, &opener);
  }
  void publish(const std::string& build, const std::string& display, bool goodSignature) {
    publishUpdate(service, signing, build, display, goodSignature);
  }
  TemporaryFolder folder;
  environment::ScopedOverride cache;
  standin::WebServiceStandIn service;
  RecordingUrlOpener opener;
  UpdateSigningKeys signing;
};

TEST_F(UpdateFixture, AVerifiedUpdateIsOfferedAndABadSignatureOffersNothing) {
  auto controller = makeController();
  publish("12", "1.2.0", true);
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Automatic checks enabled");
  EXPECT_FALSE(controller->isCheckingForUpdates());
  QSignalSpy finished(controller.get(), &SoftwareUpdateController::updateCheckFinished);
  OT_WAIT_FOR(finished.count() == 1);
  EXPECT_EQ(controller->availableUpdateVersion(), "1.2.0");
  EXPECT_EQ(controller->updateWindowState(), "available");
  EXPECT_EQ(controller->updateWindowTitle(), "Version 1.2.0 is available");
  ASSERT_TRUE(controller->downloadedUpdate());
  EXPECT_TRUE(std::filesystem::exists(*controller->downloadedUpdate()));
  EXPECT_EQ(controller->downloadedUpdate()->parent_path(), folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates");
  controller->showUpdateInFolder();
  EXPECT_EQ(opener.revealed, std::vector<std::filesystem::path>{*controller->downloadedUpdate()});
  EXPECT_EQ(controller->updateWindowState(), "");

  publish("13", "1.3.0", false);
  controller->checkForUpdatesInteractively();
  OT_WAIT_FOR(finished.count() == 2);
  EXPECT_EQ(controller->availableUpdateVersion(), "");  // no update clears the version
  EXPECT_EQ(controller->updateWindowState(), "upToDate");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates" / "orvale-tamrik-1.3.0.deb"));
}

TEST_F(UpdateFixture, AFeedThatIsNotLiveStopsTheCheck) {
  auto controller = makeController();
  // 404 with an HTML page, then an XML-looking page that is not 2xx, then a time-out.
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Update feed is not live yet");
  EXPECT_FALSE(controller->isCheckingForUpdates());
  service.setAppcast("<html><body>Coming soon</body></html>");
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Update feed is not live yet");
  service.fail(standin::kAppcast, standin::Failure{.delay = std::chrono::milliseconds(800)});
  controller->setProbeTimeout(std::chrono::milliseconds(200));
  publish("12", "1.2.0", true);
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Update feed is not live yet");
  EXPECT_FALSE(controller->isCheckingForUpdates());
  EXPECT_EQ(controller->updateWindowState(), "");  // the updater was never asked
}

TEST_F(UpdateFixture, TheWatchChecksInTheBackgroundUntilStoppedInItsSleep) {
  publish("10", "1.0.0", true);  // nothing newer than the running build
  auto controller = makeController(std::chrono::milliseconds(100));
  controller->setAvailableUpdateVersion("0.9");
  controller->startMonitoring();
  EXPECT_EQ(controller->backgroundChecks(), 1);
  OT_WAIT_FOR(controller->backgroundChecks() >= 2);
  EXPECT_EQ(controller->availableUpdateVersion(), "");
  EXPECT_EQ(controller->updateWindowState(), "");  // the background never shows the window
  controller->stopMonitoring();
  const int checks = controller->backgroundChecks();
  QTest::qWait(350);
  EXPECT_EQ(controller->backgroundChecks(), checks);
  EXPECT_FALSE(controller->isMonitoring());
}

}  // namespace
}  // namespace ot
