// The settings' account and update rows and the update window in real windows (X11, OpenGL),
// against the stand-in web service's update feed; screenshots dark and light.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/account/tests/update_feed.h"
#include "app/account/tests/web_service_stand_in.h"
#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/sign_in_button_check.h"
#include "app/ui/shell/sidebar_model.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
using testing::MainWindowFixture;
using testing::screenshot;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_account_window_tests"); }

QString text(QQuickWindow* window, const QString& name) {
  QQuickItem* item = testing::findItem(window, name);
  return item ? item->property("text").toString() : QString();
}

bool shows(QQuickWindow* window, const QString& name) {
  for (QQuickItem* item : testing::findItems(window, name))
    if (item->isVisible()) return true;
  // Popups are no items of the scene: they report their own visibility.
  QObject* popup = window->findChild<QObject*>(name);
  return popup && !qobject_cast<QQuickItem*>(popup) && popup->property("visible").toBool();
}

// The spinner inside a themed button's label row is shown.
bool showsProgress(QQuickItem* button) {
  for (QQuickItem* item : button->findChildren<QQuickItem*>("buttonProgress"))
    if (item->isVisible()) return true;
  return false;
}

class AccountWindows : public ::testing::TestWithParam<const char*> {
 protected:
  AccountWindows() { application(); }
  QString shot(const char* name) const { return QString("%1-%2.png").arg(name, GetParam()); }
};

// Signed in: the account row with the address and "Sign Out", the update rows through a check
// (spinner, then the window checking, offering a verified update, up to date, failed) and a feed
// that is not live.
TEST_P(AccountWindows, SettingsUpdateRowsAndTheUpdateWindow) {
  MainWindowFixture f(true);
  const environment::ScopedOverride caches("XDG_CACHE_HOME", (f.root / "caches").string());
  standin::WebServiceStandIn service;
  testing::UpdateSigningKeys keys;
  testing::publishUpdate(service, keys, "12", "1.2.0", true);
  const BundleInfo info({{"OTUpdateFeedURL", service.appcastURL()},
                         {"OTUpdatePublicEDKey", keys.publicKeyBase64()},
                         {"CFBundleShortVersionString", "1.0.0"},
                         {"CFBundleVersion", "10"}});
  f.model.reset();
  f.updates = std::make_unique<SoftwareUpdateController>(makeSoftwareUpdateConfiguration(info), nullptr,
                                                         SoftwareUpdateController::defaultMonitorInterval, &f.opener);
  f.defaults.setValue(appearanceModeKey, GetParam());
  f.makeModel();
  SoftwareUpdateController& updates = *f.updates;

  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  static_cast<ProjectSidebarModel*>(f.model->sidebar())->showSettings();
  OT_WAIT_FOR(shows(window, "settingsView"));

  EXPECT_EQ(text(window, "accountLine"), "ada@example.invalid");
  EXPECT_EQ(text(window, "accountButton"), "Sign Out");
  EXPECT_EQ(text(window, "versionLine"), "Version 1.0.0");
  EXPECT_EQ(text(window, "updateStatus"), "Automatic checks enabled");
  QQuickItem* check = testing::findItem(window, "checkButton");
  EXPECT_TRUE(check->isEnabled());
  screenshot(window, shot("settings-signed-in"));

  // The window's first appearance started the watch's background check; a check asked for while
  // it runs would be left to it.
  OT_WAIT_FOR(!updates.isUpdateSessionInProgress());

  // The probe waits on the feed: the check button spins and the status says so.
  QSignalSpy finished(&updates, &SoftwareUpdateController::updateCheckFinished);
  // The probe and the updater's own reading of the feed wait a second each; the archive
  // arrives slowly.
  service.fail(standin::kAppcast, standin::Failure{.delay = std::chrono::milliseconds(1000), .times = 2});
  service.fail(standin::kArchive, standin::Failure{.pace = std::chrono::milliseconds(400)});
  testing::clickItem(window, check);
  EXPECT_TRUE(updates.isCheckingForUpdates());
  EXPECT_FALSE(check->isEnabled());
  EXPECT_TRUE(showsProgress(check));
  EXPECT_EQ(text(window, "checkButton"), "");
  EXPECT_EQ(text(window, "updateStatus"), "Checking for updates...");
  screenshot(window, shot("settings-update-checking"));

  // The probe answered; the updater reads the feed, then downloads the archive.
  OT_WAIT_FOR(updates.updateWindowState() == "checking" && !updates.isCheckingForUpdates());
  EXPECT_TRUE(shows(window, "updateWindow"));
  EXPECT_EQ(text(window, "updateWindowTitle"), "Checking for updates…");
  EXPECT_EQ(text(window, "updateLater"), "Hide");
  screenshot(window, shot("update-window-checking"));
  OT_WAIT_FOR(updates.updateWindowState() == "downloading" && updates.updateWindowProgress() >= 0.35);
  EXPECT_EQ(text(window, "updateWindowTitle"), "Downloading version 1.2.0…");
  EXPECT_TRUE(text(window, "updateWindowMessage").endsWith(" of 5.0 kB")) << text(window, "updateWindowMessage").toStdString();
  EXPECT_TRUE(shows(window, "updateWindowProgress"));
  screenshot(window, shot("update-window-downloading"));

  OT_WAIT_FOR(finished.count() == 1);
  EXPECT_EQ(updates.updateWindowState(), "available");
  EXPECT_EQ(text(window, "updateWindowTitle"), "Version 1.2.0 is available");
  EXPECT_TRUE(shows(window, "updateShowInFolder"));
  EXPECT_EQ(text(window, "updateLater"), "Later");
  screenshot(window, shot("update-window-available"));
  testing::clickItem(window, testing::findItem(window, "updateShowInFolder"));
  ASSERT_TRUE(updates.downloadedUpdate());
  EXPECT_EQ(f.opener.revealed, std::vector<std::filesystem::path>{*updates.downloadedUpdate()});
  OT_WAIT_FOR(!shows(window, "updateWindow"));
  EXPECT_EQ(text(window, "updateStatus"), "Automatic checks enabled");

  // Nothing newer than the running build.
  testing::publishUpdate(service, keys, "10", "1.0.0", true);
  updates.checkForUpdates();
  OT_WAIT_FOR(finished.count() == 2);
  EXPECT_EQ(text(window, "updateWindowTitle"), "Orvale Tamrik is up to date");
  EXPECT_EQ(text(window, "updateWindowMessage"), "Version 1.0.0 is the newest version available.");
  EXPECT_FALSE(shows(window, "updateShowInFolder"));
  EXPECT_EQ(text(window, "updateLater"), "OK");
  screenshot(window, shot("update-window-up-to-date"));
  testing::clickItem(window, testing::findItem(window, "updateLater"));
  OT_WAIT_FOR(!shows(window, "updateWindow"));

  // The archive cannot be fetched.
  testing::publishUpdate(service, keys, "13", "1.3.0", true);
  service.fail(standin::kArchive, standin::Failure{.status = 500, .body = "down"});
  updates.checkForUpdates();
  OT_WAIT_FOR(finished.count() == 3);
  EXPECT_EQ(updates.updateWindowState(), "failed");
  EXPECT_EQ(text(window, "updateWindowTitle"), "The update check failed");
  EXPECT_EQ(text(window, "updateWindowMessage"), "The update archive answered with status 500.");
  screenshot(window, shot("update-window-failed"));
  QTest::keyClick(window, Qt::Key_Escape);
  OT_WAIT_FOR(updates.updateWindowState().isEmpty());

  // A feed that is not published stops the check before the updater: no window.
  service.setAppcast("<html><body>Coming soon</body></html>");
  updates.checkForUpdates();
  OT_WAIT_FOR(!updates.isCheckingForUpdates());
  EXPECT_EQ(text(window, "updateStatus"), "Update feed is not live yet");
  EXPECT_FALSE(shows(window, "updateWindow"));
  screenshot(window, shot("settings-update-not-live"));
  f.model->contentDisappeared();
}

// The settings view alone (the main window shows the sign-in view instead while nobody is signed
// in): signed out, signing in with the spinner and "Cancel", and a failed sign-in; updates not
// configured. The session lives in memory only here, which the account row says.
TEST_P(AccountWindows, SettingsAccountRowsSignedOut) {
  MainWindowFixture f(false);
  f.defaults.setValue(appearanceModeKey, GetParam());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* main = loadMainWindow(engine, *f.model);
  ASSERT_NE(main, nullptr);
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import OrvaleTamrik.Shell
    Window {
        property var settings
        width: 760
        height: 900
        visible: true
        SettingsView { objectName: "settingsView"; anchors.fill: parent; model: settings }
    })",
                    QUrl("qrc:/ot-tests/SettingsAlone.qml"));
  std::unique_ptr<QObject> created(
      component.createWithInitialProperties({{"settings", QVariant::fromValue(f.model->settings())}}));
  ASSERT_NE(created, nullptr) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(created.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  QQuickItem* button = testing::findItem(window, "accountButton");
  EXPECT_EQ(text(window, "accountLine"), "Sign in to enable local processing.");
  EXPECT_TRUE(shows(window, "accountMemoryOnlyLine"));
  EXPECT_EQ(text(window, "accountButton"), "Sign In");
  EXPECT_FALSE(showsProgress(button));
  EXPECT_FALSE(shows(window, "accountError"));
  EXPECT_EQ(text(window, "updateStatus"), "Update feed is not configured");
  EXPECT_FALSE(testing::findItem(window, "checkButton")->isEnabled());
  screenshot(window, shot("settings-signed-out"));

  testing::clickItem(window, button);
  EXPECT_TRUE(f.account->isWorking());
  EXPECT_EQ(f.opener.opened.size(), 1u);
  EXPECT_EQ(text(window, "accountButton"), "Cancel");
  EXPECT_TRUE(showsProgress(button));
  EXPECT_EQ(text(window, "accountLine"), "Opening browser sign in...");
  screenshot(window, shot("settings-signing-in"));

  EXPECT_TRUE(f.account->handleAuthCallbackURL(QUrl("orvale-tamrik://auth/callback?state=other&code=c")));
  OT_WAIT_FOR(!f.account->isWorking());
  EXPECT_EQ(text(window, "accountButton"), "Sign In");
  EXPECT_TRUE(shows(window, "accountError"));
  EXPECT_EQ(text(window, "accountError"), "The sign-in response did not match this browser session.");
  screenshot(window, shot("settings-sign-in-failed"));
}

// The sign-in view in a real window: the button's label row centred, its spinner drawn while a
// sign-in runs.
TEST_P(AccountWindows, TheSignInButtonIdleAndWorking) {
  MainWindowFixture f(false, DesktopDiagnosticsConsent::denied);
  f.defaults.setValue(appearanceModeKey, GetParam());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(shows(window, "signInView"));
  testing::expectSignInButton(window, screenshot(window, shot("sign-in-window-idle")), false);
  testing::clickItem(window, testing::findItem(window, "signInButton"));
  EXPECT_TRUE(f.account->isWorking());
  EXPECT_EQ(text(window, "signInButton"), "Cancel Sign In");
  testing::expectSignInButton(window, screenshot(window, shot("sign-in-window-working")), true);
  testing::clickItem(window, testing::findItem(window, "signInButton"));
  OT_WAIT_FOR(!f.account->isWorking());
  EXPECT_EQ(text(window, "signInStatus"), "Sign in cancelled.");
  f.model->contentDisappeared();
}

INSTANTIATE_TEST_SUITE_P(Schemes, AccountWindows, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace ot
