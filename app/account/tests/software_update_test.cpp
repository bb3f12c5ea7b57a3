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
  // Ed25519 public keys are 32 bytes long. The content does not matter here, but the length does:
  // the same bytes cut to 31 are reported as no key at all.
  const std::string goodKey = base64(key, 32);
  struct Case {
    Keys keys;
    std::string status;
  };
  // The feed is reported first when both values are missing. It has to be an https address, so the
  // http row fails despite its good key, and a key of blanks counts as none.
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
    // An updater exists just when feed and key are both usable; the status text and hasUpdater
    // must agree on that.
    EXPECT_EQ(controller.hasUpdater(), c.status == "Automatic checks enabled");
    if (!controller.hasUpdater()) {
      // Without an updater a check must return at once, leaving the status as it was and no check
      // marked as running.
      controller.checkForUpdates();
      EXPECT_EQ(controller.statusMessage().toStdString(), c.status);
      EXPECT_FALSE(controller.isCheckingForUpdates());
    }
  }
  EXPECT_EQ(SoftwareUpdateController({}).currentVersion(), "0");
}

TEST(SoftwareUpdateConfiguration, VersionsAndFeedPrefixes) {
  // Parts are compared as numbers, so 10 is above 9 although "1.10" sorts before "1.9" as text.
  // Missing parts count as zero, which makes 2 equal to 2.0.0.
  EXPECT_LT(compareVersions("1.9", "1.10"), 0);
  EXPECT_EQ(compareVersions("2", "2.0.0"), 0);
  EXPECT_GT(compareVersions("12", "9"), 0);
  // Leading blank lines are skipped and the case of the tag is ignored.
  EXPECT_TRUE(looksLikeUpdateFeed("\n\r\n  <RSS version=\"2.0\">"));
  EXPECT_TRUE(looksLikeUpdateFeed("<?xml version=\"1.0\"?>"));
  EXPECT_TRUE(looksLikeUpdateFeed("<feed xmlns=\"http://www.w3.org/2005/Atom\">"));
  EXPECT_FALSE(looksLikeUpdateFeed("<!doctype html><html>"));
  EXPECT_FALSE(looksLikeUpdateFeed(""));
}

// Member order matters: cache is initialised from folder.path, so folder must be declared before
// it. Destruction runs the other way round, which ends the override before the folder goes.
struct UpdateFixture : ::testing::Test {
  UpdateFixture() : cache("XDG_CACHE_HOME", folder.path.string()) {
    ensureApplication();
  }
  // The running app is version 1.0.0, build 10, so a published build 12 is newer and build 10 is
  // not. The default interval of an hour keeps repeated background checks out of a test. The
  // controller gets a plain pointer to opener, so it must not outlive the fixture.
  std::unique_ptr<SoftwareUpdateController> makeController(std::chrono::milliseconds interval = std::chrono::hours(1)) {
    const Keys keys{{"OTUpdateFeedURL", service.appcastURL()},
                    {"OTUpdatePublicEDKey", signing.publicKeyBase64()},
                    {"CFBundleShortVersionString", "1.0.0"},
                    {"CFBundleVersion", "10"}};
    return std::make_unique<SoftwareUpdateController>(makeSoftwareUpdateConfiguration(BundleInfo(keys)), nullptr,
                                                      interval, &opener);
  }
  // lengthError shifts the length declared in the feed away from the real one: -1000 declares 1000
  // bytes too few, so the archive turns out longer than announced.
  void publish(const std::string& build, const std::string& display, bool goodSignature, std::int64_t lengthError = 0) {
    publishUpdate(service, signing, build, display, goodSignature, lengthError);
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
  // The task ends before the update has been fetched and verified. The result arrives later
  // through the event loop, which is why a spy created only now still counts it.
  QSignalSpy finished(controller.get(), &SoftwareUpdateController::updateCheckFinished);
  OT_WAIT_FOR(finished.count() == 1);
  // The display version is offered, not the build number 12 that was published with it.
  EXPECT_EQ(controller->availableUpdateVersion(), "1.2.0");
  EXPECT_EQ(controller->updateWindowState(), "available");
  EXPECT_EQ(controller->updateWindowTitle(), "Version 1.2.0 is available");
  ASSERT_TRUE(controller->downloadedUpdate());
  EXPECT_TRUE(std::filesystem::exists(*controller->downloadedUpdate()));
  EXPECT_EQ(controller->downloadedUpdate()->parent_path(), folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates");
  controller->showUpdateInFolder();
  EXPECT_EQ(opener.revealed, std::vector<std::filesystem::path>{*controller->downloadedUpdate()});
  // Showing the file in its folder also closes the window.
  EXPECT_EQ(controller->updateWindowState(), "");

  // A newer version whose signature fails is never offered, and the window says so rather than
  // "up to date".
  publish("13", "1.3.0", false);
  controller->checkForUpdatesInteractively();
  OT_WAIT_FOR(finished.count() == 2);
  // The failed check also withdraws 1.2.0, which the first half of this test had found.
  EXPECT_EQ(controller->availableUpdateVersion(), "");
  EXPECT_EQ(controller->updateWindowState(), "failed");
  EXPECT_EQ(controller->updateWindowTitle(), "The update could not be verified");
  EXPECT_EQ(controller->updateWindowMessage(),
            "Version 1.3.0 was found, but it failed its check and was deleted: Its package does not match its "
            "signature. You are on version 1.0.0.");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates" / "orvale-tamrik-1.3.0.deb"));
}

// The archive is written to the caches folder as it arrives: the window follows the download to
// its end, and only the verified archive stays, under its own name.
TEST_F(UpdateFixture, TheWindowFollowsTheDownloadAndOnlyTheVerifiedArchiveStays) {
  auto controller = makeController();
  publish("12", "1.2.0", true);
  std::vector<std::pair<QString, double>> seen;
  // Records state and progress at each change, because the steps in between are gone by the time
  // the check has finished.
  QObject::connect(controller.get(), &SoftwareUpdateController::updateWindowChanged, [&] {
    seen.emplace_back(controller->updateWindowState(), controller->updateWindowProgress());
  });
  QSignalSpy finished(controller.get(), &SoftwareUpdateController::updateCheckFinished);
  // Parts far enough apart that a busy machine still sees some of them arrive on their own.
  service.fail(standin::kArchive, standin::Failure{.pace = std::chrono::milliseconds(150)});
  controller->checkForUpdatesInteractively();
  OT_WAIT_FOR(finished.count() == 1);
  std::vector<double> downloading;
  for (const auto& [state, progress] : seen)
    if (state == "downloading") downloading.push_back(progress);
  ASSERT_GE(downloading.size(), 3u);  // from nothing through parts to all of it
  EXPECT_EQ(downloading.front(), 0.0);
  EXPECT_EQ(downloading.back(), 1.0);
  // Progress may stand still between two changes but must not fall back.
  EXPECT_TRUE(std::ranges::is_sorted(downloading));
  EXPECT_EQ(controller->updateWindowState(), "available");
  const auto updates = folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates";
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(updates)) kept.push_back(entry.path().filename());
  // Comparing the whole folder listing, not just the one file, would also reveal a partial
  // download left beside the archive.
  EXPECT_EQ(kept, std::vector<std::string>{"orvale-tamrik-1.2.0.deb"});

  // Hidden while it runs, the window stays closed; the found version is still recorded.
  publish("13", "1.3.0", true);
  // The delay keeps the check running long enough for the window to be dismissed in the middle of
  // it.
  service.fail(standin::kArchive, standin::Failure{.delay = std::chrono::milliseconds(300)});
  controller->checkForUpdatesInteractively();
  EXPECT_EQ(controller->updateWindowState(), "checking");
  // Dismissing hides the window without cancelling: the check still finishes and records 1.3.0
  // below.
  controller->dismissUpdateWindow();
  OT_WAIT_FOR(finished.count() == 2);
  EXPECT_EQ(controller->updateWindowState(), "");
  EXPECT_EQ(controller->availableUpdateVersion(), "1.3.0");
}

// An archive longer or shorter than its item says is no update: nothing is offered and nothing
// stays in the caches folder.
TEST_F(UpdateFixture, AnArchiveOfAnotherLengthThanDeclaredIsNotOffered) {
  auto controller = makeController();
  QSignalSpy finished(controller.get(), &SoftwareUpdateController::updateCheckFinished);
  // With -1000 the feed declares less than the service sends, so the package is "longer"; with
  // 1000 it is "shorter". The archive is correctly signed in both rows, so the length alone
  // decides.
  const std::pair<std::int64_t, QString> cases[] = {
      {-1000, "Version 1.2.0 was found, but it failed its check and was deleted: Its package is longer than the "
              "update feed declares. You are on version 1.0.0."},
      {1000, "Version 1.2.0 was found, but it failed its check and was deleted: Its package is shorter than the "
             "update feed declares. You are on version 1.0.0."},
  };
  for (const auto& [error, message] : cases) {
    publish("12", "1.2.0", true, error);
    controller->checkForUpdatesInteractively();
    // Waits for the session to end instead of for a signal count, so the same line serves both
    // rounds. The count of 2 is checked after the loop.
    OT_WAIT_FOR(!controller->isUpdateSessionInProgress());
    EXPECT_EQ(controller->updateWindowState(), "failed") << error;
    EXPECT_EQ(controller->updateWindowTitle(), "The update could not be verified") << error;
    EXPECT_EQ(controller->updateWindowMessage(), message) << error;
    EXPECT_EQ(controller->availableUpdateVersion(), "") << error;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path / "com.kelvrane.Orvale-Tamrik" / "Updates")) << error;
    // Closes the failure window so that the second round starts without the first one's result on
    // show.
    controller->dismissUpdateWindow();
  }
  EXPECT_EQ(finished.count(), 2);
}

// Asked while a background check runs, the window follows that check and shows its result.
TEST_F(UpdateFixture, AskingDuringABackgroundCheckShowsItsResult) {
  auto controller = makeController();
  publish("12", "1.2.0", true);
  // Holds the background check at the archive, so it is still running when the user asks.
  service.fail(standin::kArchive, standin::Failure{.delay = std::chrono::milliseconds(300)});
  QSignalSpy finished(controller.get(), &SoftwareUpdateController::updateCheckFinished);
  controller->startMonitoring();
  // startMonitoring begins its first check before it returns, with no event loop turn needed, and
  // the window stays closed.
  ASSERT_TRUE(controller->isUpdateSessionInProgress());
  EXPECT_EQ(controller->updateWindowState(), "");
  // Joins the running check and opens the window on it, so one finished signal answers both.
  controller->checkForUpdatesInteractively();
  EXPECT_EQ(controller->updateWindowState(), "checking");
  OT_WAIT_FOR(finished.count() == 1);
  EXPECT_EQ(controller->updateWindowState(), "available");
  EXPECT_EQ(controller->updateWindowTitle(), "Version 1.2.0 is available");
  EXPECT_EQ(controller->backgroundChecks(), 1);  // the same check, not a second one
  controller->stopMonitoring();
}

TEST_F(UpdateFixture, AFeedThatIsNotLiveStopsTheCheck) {
  auto controller = makeController();
  // 404 with an HTML page, then an XML-looking page that is not 2xx, then a time-out.
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Update feed is not live yet");
  EXPECT_FALSE(controller->isCheckingForUpdates());
  // This page opens with an html tag, which looksLikeUpdateFeed does not accept.
  service.setAppcast("<html><body>Coming soon</body></html>");
  runTask(controller->checkForUpdatesTask());
  EXPECT_EQ(controller->statusMessage(), "Update feed is not live yet");
  // The answer takes 800 ms and the probe gives up after 200 ms, so even the valid feed published
  // next counts as not live.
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
  // Stands for a find left over from earlier; a check that finds nothing newer has to clear it.
  controller->setAvailableUpdateVersion("0.9");
  controller->startMonitoring();
  // The first check is counted as soon as monitoring starts, and the second follows after the 100
  // ms interval.
  EXPECT_EQ(controller->backgroundChecks(), 1);
  OT_WAIT_FOR(controller->backgroundChecks() >= 2);
  EXPECT_EQ(controller->availableUpdateVersion(), "");
  EXPECT_EQ(controller->updateWindowState(), "");  // the background never shows the window
  controller->stopMonitoring();
  const int checks = controller->backgroundChecks();
  // 350 ms covers three intervals, so a watch that survived stopMonitoring would raise the count.
  QTest::qWait(350);
  EXPECT_EQ(controller->backgroundChecks(), checks);
  EXPECT_FALSE(controller->isMonitoring());
}

}  // namespace
}  // namespace ot
