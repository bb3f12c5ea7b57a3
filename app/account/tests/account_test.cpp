/*
 * Checks the parts of account handling that need no web service: the diagnostics consent and what
 * it switches, the names derived from the bundle identifier, and the controller's refusal of
 * unexpected callbacks. Settings and credentials live in memory, and environment overrides send
 * cache, data and config paths to temporary folders named after the process. Tests that need Qt's
 * event loop call ensureApplication first. Telemetry goes to a transport that refuses each
 * delivery, so queued events can be observed.
 */
#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"
#include "app/account/desktop_telemetry.h"
#include "app/platform/url_opener.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {
using Keys = std::map<std::string, std::string>;

// Qt allows one application object per process, so an existing one is reused. The arguments are
// static because QCoreApplication keeps a reference to argc and needs argv for its whole life; the
// object is deliberately left alive for later tests.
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
  // Matching is exact: "Allowed" with a capital counts as undecided, just like no stored value.
  // Queued telemetry survives loading only in the "allowed" row.
  const Case cases[] = {
      {QVariant(), DesktopDiagnosticsConsent::undecided, false},
      {QString("allowed"), DesktopDiagnosticsConsent::allowed, true},
      {QString("denied"), DesktopDiagnosticsConsent::denied, false},
      {QString("Allowed"), DesktopDiagnosticsConsent::undecided, false},
      {QString("undecided"), DesktopDiagnosticsConsent::undecided, false},
  };
  for (const Case& c : cases) {
    MemorySettings defaults;
    // An invalid QVariant stands for a key that was never written, so nothing is stored for it.
    if (c.stored.isValid()) defaults.setValue(diagnosticsConsentKey, c.stored);
    defaults.setValue(legacyDiagnosticsKey, true);
    defaults.setValue(pendingTelemetryKey, QByteArray("[]"));
    EXPECT_EQ(loadDiagnosticsConsent(defaults), c.consent) << c.stored.toString().toStdString();
    EXPECT_FALSE(defaults.contains(legacyDiagnosticsKey));
    EXPECT_EQ(defaults.contains(pendingTelemetryKey), c.keepsPending);
  }
}

// Usage telemetry that never leaves the test: every delivery is refused.
class RefusingTransport final : public DesktopTelemetryTransport {
 public:
  // Returning false reports the payload as not delivered, which leaves it in the pending queue.
  QCoro::Task<bool> sendTelemetryPayload(DesktopTelemetryPayload) override { co_return false; }
  void invalidate() override {}
};

TEST(DiagnosticsConsent, UpdatingStoresNotifiesOnceAndSwitchesCrashReportingAndTelemetry) {
  ensureApplication();
  const auto caches = std::filesystem::temp_directory_path() / ("ot-consent-" + std::to_string(::getpid()));
  // Must precede the controller, so that cache files go to the temporary folder removed at the end
  // of the test.
  environment::ScopedOverride xdg("XDG_CACHE_HOME", caches.string());
  MemorySettings defaults;
  const BundleInfo info(Keys{{"OTCrashReportDSN", "https://key@reports.invalid/1"}});
  DesktopTelemetry telemetry(defaults, [] { return std::make_unique<RefusingTransport>(); }, info);
  DesktopDiagnosticsController controller(DesktopDiagnosticsConsent::undecided, defaults, info, &telemetry);
  int changes = 0;
  QObject::connect(&controller, &DesktopDiagnosticsController::consentChanged, [&] { ++changes; });
  // Setting the value it already has must not emit the signal.
  controller.updateConsent(DesktopDiagnosticsConsent::undecided);
  EXPECT_EQ(changes, 0);
  // Written after construction, so its later absence is the work of allow() and not of an earlier
  // load.
  defaults.setValue(legacyDiagnosticsKey, true);
  controller.allow();
  controller.allow();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(defaults.value(diagnosticsConsentKey).toString(), "allowed");
  EXPECT_FALSE(defaults.contains(legacyDiagnosticsKey));
  EXPECT_TRUE(isCrashReportingRunning());
  // The telemetry session starts asynchronously after consent, so its identifier is awaited before
  // the queue is checked.
  OT_WAIT_FOR(telemetry.sessionID().has_value());
  EXPECT_TRUE(defaults.contains(pendingTelemetryKey));  // refused: the session events stay queued
  // Once a decision is made, going back to undecided is ignored: the name stays "allowed", and the
  // change count reaches 2 only with deny().
  controller.updateConsent(DesktopDiagnosticsConsent::undecided);
  EXPECT_EQ(controller.consentName(), "allowed");
  controller.deny();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(controller.consentName(), "denied");
  // Denying also discards events queued while consent was given, so they cannot be sent later.
  EXPECT_FALSE(defaults.contains(pendingTelemetryKey));
  EXPECT_FALSE(isCrashReportingRunning());
  OT_WAIT_FOR(!telemetry.sessionID().has_value());
  std::filesystem::remove_all(caches);
}

TEST(AccountConfiguration, KeychainServiceFollowsTheBundleIdentifier) {
  // The identifier is the prefix: "a.b" gives "a.b.desktop-auth.v2". Without one, a fixed default
  // identifier takes its place, as the next check shows.
  EXPECT_EQ(KeychainStore::defaultService(BundleInfo(Keys{{"CFBundleIdentifier", "a.b"}})), "a.b.desktop-auth.v2");
  EXPECT_EQ(KeychainStore::defaultService(BundleInfo()), "com.kelvrane.Orvale-Tamrik.desktop-auth.v2");
}

TEST(AccountConfiguration, RegistersTheRedirectSchemeUnderTheBundleIdentifier) {
  const auto root = std::filesystem::temp_directory_path() / ("ot-scheme-" + std::to_string(::getpid()));
  environment::ScopedOverride data("XDG_DATA_HOME", (root / "data").string());
  environment::ScopedOverride config("XDG_CONFIG_HOME", (root / "config").string());
  // The two refused calls come first because they are proved by the data folder not existing. This
  // one has no bundle identifier to name the entry after.
  registerAuthRedirectSchemeHandler("orvale-tamrik", BundleInfo());
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  // A desktop entry is read line by line, so a line break inside the scheme would add an Exec line
  // of its own. Such a scheme is refused and nothing is written.
  registerAuthRedirectSchemeHandler("bad scheme\nExec=x", BundleInfo(Keys{{"CFBundleIdentifier", "app.orvale.tamrik"}}));
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  registerAuthRedirectSchemeHandler("orvale-tamrik", BundleInfo(Keys{{"CFBundleIdentifier", "app.orvale.tamrik"}}));
  const std::string entry = readFile(root / "data" / "applications" / "app.orvale.tamrik.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvale-tamrik;\n"), std::string::npos);
  // "%u" is where the desktop puts the opened address; without it the application would start but
  // never receive the redirect.
  EXPECT_NE(entry.find(" %u\n"), std::string::npos);
  std::filesystem::remove_all(root);
}

TEST(AccountController, RefusesCallbacksWithoutAWaitingSignIn) {
  ensureApplication();
  MemorySettings defaults;
  DesktopTelemetry telemetry(defaults, [] { return std::make_unique<RefusingTransport>(); });
  KeychainStore store("s", KeychainBackend::memoryOnly);
  RecordingUrlOpener opener;
  AccountController controller({}, store, DesktopWebAuthenticator(&opener), {.telemetry = &telemetry});
  EXPECT_EQ(controller.statusMessage(), "Sign in to enable local processing.");
  EXPECT_FALSE(controller.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));
  controller.startSignIn();
  ASSERT_TRUE(controller.isWorking());
  EXPECT_FALSE(controller.handleAuthCallbackURL(QUrl("other://auth")));
  // An address without a scheme is refused like a foreign one, and the sign-in goes on waiting.
  EXPECT_FALSE(controller.handleAuthCallbackURL(QUrl("auth")));
  // True means that the scheme matched a waiting sign-in, not that the sign-in succeeded: this
  // address carries no state, so the attempt ends with the mismatch text below.
  EXPECT_TRUE(controller.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));
  EXPECT_FALSE(controller.handleAuthCallbackURL(QUrl("orvale-tamrik://auth?code=1")));  // scheme cleared
  OT_WAIT_FOR(!controller.isWorking());
  EXPECT_EQ(controller.statusMessage(), "The sign-in response did not match this browser session.");
}

}  // namespace
}  // namespace ot
