#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"

namespace ot {
namespace {
using Keys = std::map<std::string, std::string>;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "ot_account_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

TEST(DiagnosticsConsent, LoadsTheStoredTextAndForgetsLegacyKeys) {
  struct Case {
    QVariant stored;
    DesktopDiagnosticsConsent consent;
    bool keepsPending;
  };
  const Case cases[] = {
      {QVariant(), DesktopDiagnosticsConsent::undecided, false},
      {QString("allowed"), DesktopDiagnosticsConsent::allowed, true},
      {QString("denied"), DesktopDiagnosticsConsent::denied, false},
      {QString("Allowed"), DesktopDiagnosticsConsent::undecided, false},
      {QString("undecided"), DesktopDiagnosticsConsent::undecided, false},
  };
  for (const Case& c : cases) {
    MemorySettings defaults;
    if (c.stored.isValid()) defaults.setValue(diagnosticsConsentKey, c.stored);
    defaults.setValue(legacyDiagnosticsKey, true);
    defaults.setValue(pendingTelemetryKey, QByteArray("[]"));
    EXPECT_EQ(loadDiagnosticsConsent(defaults), c.consent) << c.stored.toString().toStdString();
    EXPECT_FALSE(defaults.contains(legacyDiagnosticsKey));
    EXPECT_EQ(defaults.contains(pendingTelemetryKey), c.keepsPending);
  }
}

TEST(DiagnosticsConsent, UpdatingStoresNotifiesOnceAndSwitchesCrashReporting) {
  MemorySettings defaults;
  const BundleInfo info(Keys{{"OTCrashReportDSN", "https://key@reports.invalid/1"}});
  DesktopDiagnosticsController controller(DesktopDiagnosticsConsent::undecided, defaults, info);
  int changes = 0;
  QObject::connect(&controller, &DesktopDiagnosticsController::consentChanged, [&] { ++changes; });
  const int sessions = DesktopTelemetry::shared().sessionsStarted();
  controller.allow();
  controller.allow();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(defaults.value(diagnosticsConsentKey).toString(), "allowed");
  EXPECT_TRUE(isCrashReportingRequested());
  EXPECT_FALSE(isCrashReportingRunning());  // no crash-report client in this build
  EXPECT_EQ(DesktopTelemetry::shared().sessionsStarted(), sessions + 1);
  controller.deny();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(controller.consentName(), "denied");
  EXPECT_FALSE(isCrashReportingRequested());
}

TEST(DiagnosticsConsent, CrashReportingNeedsConsentAndAUsableServiceKey) {
  MemorySettings defaults;
  defaults.setValue(diagnosticsConsentKey, "allowed");
  for (const char* dsn : {"", "  ", "$(CRASH_DSN)"}) {
    stopCrashReporting();
    startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", dsn}}));
    EXPECT_FALSE(isCrashReportingRequested()) << dsn;
  }
  DesktopDiagnosticsController controller(DesktopDiagnosticsConsent::allowed, defaults,
                                          BundleInfo(Keys{{"OTCrashReportDSN", "x"}}));
  const BundleInfo info(Keys{{"OTCrashReportDSN", "https://key@reports.invalid/1"}});
  configureDiagnosticsAtLaunch(true, controller, defaults, info);
  EXPECT_FALSE(isCrashReportingRequested());  // never in benchmark mode
  configureDiagnosticsAtLaunch(false, controller, defaults, info);
  EXPECT_TRUE(isCrashReportingRequested());
  EXPECT_FALSE(isCrashReportingRunning());
  stopCrashReporting();
}

TEST(AccountConfiguration, KeychainServiceFollowsTheBundleIdentifier) {
  EXPECT_EQ(KeychainStore::serviceName(BundleInfo(Keys{{"CFBundleIdentifier", "a.b"}})), "a.b.desktop-auth.v2");
}

TEST(AccountConfiguration, RegistersTheRedirectSchemeUnderTheBundleIdentifier) {
  const auto root = std::filesystem::temp_directory_path() / ("ot-scheme-" + std::to_string(::getpid()));
  environment::ScopedOverride data("XDG_DATA_HOME", (root / "data").string());
  environment::ScopedOverride config("XDG_CONFIG_HOME", (root / "config").string());
  registerAuthRedirectSchemeHandler("orvale-tamrik", BundleInfo());
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  registerAuthRedirectSchemeHandler("bad scheme\nExec=x", BundleInfo(Keys{{"CFBundleIdentifier", "app.orvale.tamrik"}}));
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  registerAuthRedirectSchemeHandler("orvale-tamrik", BundleInfo(Keys{{"CFBundleIdentifier", "app.orvale.tamrik"}}));
  const std::string entry = readFile(root / "data" / "applications" / "app.orvale.tamrik.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvale-tamrik;\n"), std::string::npos);
  EXPECT_NE(entry.find(" %u\n"), std::string::npos);
  std::filesystem::remove_all(root);
}

TEST(AccountController, RestoresAStoredSessionOrStaysSignedOut) {
  KeychainStore empty("s");
  AccountController signedOut({}, empty, {});
  EXPECT_FALSE(signedOut.isSignedIn());
  EXPECT_FALSE(signedOut.statusMessage().isEmpty());

  KeychainStore stored("s");
  stored.write(AccountController::sessionAccount, R"({"accessToken": "t1", "account": {"userID": "u1", "email": "a@b.invalid"}})");
  AccountController signedIn({}, stored, {});
  EXPECT_TRUE(signedIn.isSignedIn());
  EXPECT_EQ(signedIn.accountEmail(), "a@b.invalid");
  int changes = 0;
  QObject::connect(&signedIn, &AccountController::isSignedInChanged, [&] { ++changes; });
  signedIn.signOut();
  signedIn.signOut();
  EXPECT_FALSE(signedIn.isSignedIn());
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(stored.read(AccountController::sessionAccount));

  KeychainStore garbage("s");
  garbage.write(AccountController::sessionAccount, "{ not json");
  AccountController broken({}, garbage, {});
  EXPECT_FALSE(broken.isSignedIn());
  EXPECT_EQ(broken.statusMessage(), "Stored account data could not be loaded.");
  EXPECT_FALSE(broken.lastErrorMessage().isEmpty());
}

TEST(AccountController, RefusesCallbacksWithoutAWaitingSignIn) {
  KeychainStore store("s");
  AccountController none({}, store, {});
  EXPECT_FALSE(none.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));
  AccountController waiting({}, store, {.callbackScheme = "orvale-tamrik", .hasWaitingSignIn = true});
  EXPECT_FALSE(waiting.handleAuthCallbackURL(QUrl("other://auth")));
  EXPECT_FALSE(waiting.handleAuthCallbackURL(QUrl("auth")));
  EXPECT_TRUE(waiting.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));
  EXPECT_FALSE(waiting.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));  // scheme cleared
}

TEST(SoftwareUpdates, NeedAFeedAndAKey) {
  ensureApplication();
  const auto none = makeSoftwareUpdateConfiguration(BundleInfo(Keys{{"CFBundleShortVersionString", "0.1.0"},
                                                                {"CFBundleVersion", " 7 "},
                                                                {"OTUpdateFeedURL", " "}}));
  EXPECT_FALSE(none.feedURL);
  EXPECT_EQ(none.currentBuild, "7");
  SoftwareUpdateController without(none);
  EXPECT_FALSE(without.hasUpdater());
  EXPECT_FALSE(without.canCheckForUpdates());
  without.checkForUpdates();
  EXPECT_FALSE(without.isCheckingForUpdates());
  EXPECT_TRUE(without.statusMessage().startsWith("Version 0.1.0 (7)"));

  SoftwareUpdateController with(makeSoftwareUpdateConfiguration(
      BundleInfo(Keys{{"OTUpdateFeedURL", "https://updates.invalid/appcast.xml"}, {"OTUpdatePublicEDKey", "k"}})));
  EXPECT_TRUE(with.hasUpdater());
  // Configured, but this build has no client to check with: nothing may claim it does.
  EXPECT_FALSE(with.canCheckForUpdates());
  with.checkForUpdates();
  EXPECT_EQ(with.statusMessage(), "Version unknown. Checking for updates is not available in this build yet.");
  EXPECT_FALSE(with.isCheckingForUpdates());
  with.startMonitoring();
  EXPECT_TRUE(with.isMonitoring());
  EXPECT_EQ(with.backgroundChecks(), 1);
  with.stopMonitoring();
}

}  // namespace
}  // namespace ot
