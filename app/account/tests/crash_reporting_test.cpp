/*
 * Checks where crash reports are cached, when reporting may start, what is stripped from an event
 * and how a real crash reaches the service. The client is process-wide state, so each test that
 * starts it also stops it, and the caches folder is redirected to a temporary one through the
 * environment. Real crashes happen in a child process that dies by a signal and leaves its report
 * on disk; the test process then plays the next launch over the same folder and either sends the
 * report or, without consent, deletes it.
 */
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>

#include "app/account/crash_reporting.h"
#include "app/account/diagnostics.h"
#include "app/account/tests/account_test_support.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "cmake/test_main/qt_wait.h"

namespace ot {
namespace {

using namespace ot::testing;
using Keys = std::map<std::string, std::string>;

TEST(CrashReportCache, OnlyAnAbsoluteCachesFolderIsUsed) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> folder;
  };
  // XDG_CACHE_HOME wins when absolute; otherwise HOME with .cache is tried, and with neither
  // absolute there is no folder. So "relative/cache" with "/home/u" falls back to /home/u/.cache,
  // while "cache" with "home" gives nothing. The "/" row checks that a root folder does not
  // produce a double slash.
  const Case cases[] = {
      {"/tmp/c", "/home/u", "/tmp/c/com.kelvrane.Orvale-Tamrik/CrashReports"},
      {"", "/home/u", "/home/u/.cache/com.kelvrane.Orvale-Tamrik/CrashReports"},
      {"relative/cache", "/home/u", "/home/u/.cache/com.kelvrane.Orvale-Tamrik/CrashReports"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"cache", "home", std::nullopt},
      {"/", "/", "/com.kelvrane.Orvale-Tamrik/CrashReports"},
  };
  for (const Case& c : cases) {
    // The overrides last for one turn of the loop, so a case does not inherit the values of the
    // one before.
    environment::ScopedOverride xdg("XDG_CACHE_HOME", c.xdg);
    environment::ScopedOverride home("HOME", c.home);
    const auto folder = crashReportCacheDirectory();
    // The path is turned into an optional string so that "no folder" can be compared like any
    // other result.
    EXPECT_EQ(folder ? std::optional(folder->string()) : std::nullopt, c.folder) << c.xdg.value_or("-");
  }
}

TEST(CrashReportCache, StoppingRemovesOnlyTheClientsFolder) {
  TemporaryFolder root;
  const auto caches = root.path / "caches";
  // The inner folder makes the reports folder non-empty, so the removal has to be recursive to
  // pass.
  std::filesystem::create_directories(caches / "com.kelvrane.Orvale-Tamrik" / "CrashReports" / "old");
  std::ofstream(caches / "keep.txt") << "x";
  {
    environment::ScopedOverride xdg("XDG_CACHE_HOME", caches.string());
    stopCrashReporting();
  }
  EXPECT_FALSE(std::filesystem::exists(caches / "com.kelvrane.Orvale-Tamrik" / "CrashReports"));
  EXPECT_TRUE(std::filesystem::exists(caches / "keep.txt"));
  // Without a usable caches folder nothing at all is removed (the current folder least of all).
  std::filesystem::create_directories(root.path / "com.kelvrane.Orvale-Tamrik" / "CrashReports");
  const auto here = std::filesystem::current_path();
  // The current folder now holds the same relative path as a caches folder would. If a missing
  // base were treated as an empty path, the removal would hit this copy.
  std::filesystem::current_path(root.path);
  {
    environment::ScopedOverride xdg("XDG_CACHE_HOME", "");
    environment::ScopedOverride home("HOME", std::nullopt);
    stopCrashReporting();
  }
  // The working folder belongs to the whole process and root is about to be deleted, so it is put
  // back before the check.
  std::filesystem::current_path(here);
  EXPECT_TRUE(std::filesystem::exists(root.path / "com.kelvrane.Orvale-Tamrik" / "CrashReports"));
}

TEST(CrashReporting, StartsOnceOnlyWithConsentAndAUsableKey) {
  ensureApplication();
  TemporaryFolder root;
  environment::ScopedOverride xdg("XDG_CACHE_HOME", root.path.string());
  MemorySettings defaults;
  defaults.setValue(diagnosticsConsentKey, "allowed");
  // Consent is given here, so the address alone must stop the start: empty, blank, still in $(...)
  // form, plain http, a file, or no address at all.
  for (const char* dsn : {"", "  \n", "$(CRASH_DSN)", "http://reports.example/1", "file:///tmp/x", "not an address"}) {
    startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", dsn}}));
    EXPECT_FALSE(isCrashReportingRunning()) << dsn;
  }
  // Now the address is usable and consent is missing, which tests the other condition by itself.
  defaults.setValue(diagnosticsConsentKey, "denied");
  startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", "https://k@reports.invalid/1"}}));
  EXPECT_FALSE(isCrashReportingRunning());
  defaults.setValue(diagnosticsConsentKey, "allowed");
  // The trailing newline does not make the address unusable, whereas the blank text in the loop
  // above was refused.
  startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", "https://k@reports.invalid/1\n"}}));
  ASSERT_TRUE(isCrashReportingRunning());
  // This reference is used just while the client runs; after the stop there are no kept options to
  // refer to.
  const auto& options = *keptCrashReporterOptions();
  EXPECT_EQ(options.dsn, "https://k@reports.invalid/1\n");  // passed on as written
  EXPECT_FALSE(options.sendDefaultPii);
  EXPECT_FALSE(options.enableAutoSessionTracking);
  EXPECT_EQ(options.maxBreadcrumbs, 0);
  EXPECT_EQ(options.environment, "production");
  EXPECT_EQ(options.cacheDirectoryPath, (root.path / "com.kelvrane.Orvale-Tamrik" / "CrashReports").string());
  // The callback returns nothing for a breadcrumb, so it would be dropped even if the limit of 0
  // were raised.
  EXPECT_FALSE(options.beforeBreadcrumb(Json::object()));
  // While the client runs, another start changes nothing, not even with a different address.
  startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", "https://other.invalid/2"}}));
  EXPECT_EQ(keptCrashReporterOptions()->dsn, "https://k@reports.invalid/1\n");  // started once
  stopCrashReporting();
  EXPECT_FALSE(isCrashReportingRunning());
  EXPECT_FALSE(keptCrashReporterOptions());
}

TEST(CrashReporting, AFilledEventIsScrubbed) {
  MemorySettings defaults;
  defaults.setValue(diagnosticsConsentKey, "allowed");
  TemporaryFolder root;
  environment::ScopedOverride xdg("XDG_CACHE_HOME", root.path.string());
  // The scrubber takes only the event, so it must learn the consent from the settings handed over
  // here. Without this start it would have none to consult.
  startCrashReporting(defaults, BundleInfo(Keys{{"OTCrashReportDSN", "https://reports.invalid/1"}}));
  // The frame mixes what may leave the machine with source paths, source lines and variable
  // values. Function and address survive, and the package is cut to its last part:
  // /home/ada/bin/orvale-tamrik becomes orvale-tamrik.
  const Json frame = {{"function", "ot::train"}, {"instruction_addr", "0x10"}, {"filename", "/home/ada/src/a.cpp"},
                      {"abs_path", "/home/ada/src/a.cpp"}, {"context_line", "x = 1;"}, {"pre_context", {"a"}},
                      {"post_context", {"b"}}, {"vars", {{"secret", "1"}}},
                      {"package", "/home/ada/bin/orvale-tamrik"}};
  const Json event = {
      {"message", "failed at /home/ada/p"}, {"logger", "l"}, {"server_name", "ada-laptop"}, {"transaction", "t"},
      {"tags", {{"a", "b"}}}, {"extra", {{"c", "d"}}}, {"modules", {{"m", "1"}}}, {"user", {{"email", "a@b"}}},
      {"contexts", {{"os", {}}}}, {"breadcrumbs", Json::array()}, {"request", {{"url", "x"}}},
      {"exception", {{"values", {{{"type", "SIGSEGV"}, {"value", "Cannot open /home/ada/p.ply"}, {"module", "m"},
                                  {"mechanism", {{"type", "signalhandler"}, {"description", "d"}, {"data", {{"s", 1}}},
                                                 {"help_link", "h"}}},
                                  {"stacktrace", {{"frames", {frame}}}}}}}}},
      {"threads", {{"values", {{{"name", "dataloader-3"}, {"id", 7}, {"stacktrace", {{"frames", {frame}}}}}}}}},
      {"stacktrace", {{"frames", {frame}}}},
      {"debug_meta", {{"images", {{{"code_file", "/home/ada/lib/libx.so"}, {"image_addr", "0x1"}}}}}}};
  const auto scrubbed = scrubCrashEvent(event);
  ASSERT_TRUE(scrubbed);
  const Json cleanFrame = {{"function", "ot::train"}, {"instruction_addr", "0x10"}, {"package", "orvale-tamrik"}};
  // The comparison covers the whole event, so a field that slips through fails the test even if
  // nobody thought to check for it. The exception's text is replaced by a fixed one, and a thread
  // keeps its id but loses its name.
  const Json expected = {
      {"exception", {{"values", {{{"type", "SIGSEGV"}, {"value", "Application crash"},
                                  {"mechanism", {{"type", "signalhandler"}}},
                                  {"stacktrace", {{"frames", {cleanFrame}}}}}}}}},
      {"threads", {{"values", {{{"id", 7}, {"stacktrace", {{"frames", {cleanFrame}}}}}}}}},
      {"stacktrace", {{"frames", {cleanFrame}}}},
      {"debug_meta", {{"images", {{{"code_file", "libx.so"}, {"image_addr", "0x1"}}}}}}};
  EXPECT_EQ(*scrubbed, expected) << scrubbed->dump(2);
  // Changing the same settings object takes effect at once, with no restart of the client.
  defaults.setValue(diagnosticsConsentKey, "denied");
  EXPECT_FALSE(scrubCrashEvent(event));  // dropped even while the client still runs
  stopCrashReporting();
}

struct CrashRun {
  // Empty when the probe ended without a signal, for instance when it returned 3 because reporting
  // did not start.
  std::optional<int> signal;
};

// Crashes a child, since the signal would end the test process itself. The report lands in the
// given caches folder, where the caller can pick it up.
CrashRun crashProbe(const std::filesystem::path& caches, const std::string& how, const std::string& dsn) {
  // In a sanitizer build the sanitizers would take the fatal signal (or the null write) for their
  // own report and exit; here the crash reporter must see it as a person's crash would be.
  auto probe = ChildProcess::start({.executable = std::filesystem::path(OT_BUILD_DIR) / "tests" / "ot_crash_probe",
                                    .arguments = {how, dsn},
                                    .environment = {{"XDG_CACHE_HOME", caches.string()},
                                                    {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0"},
                                                    {"UBSAN_OPTIONS", "halt_on_error=0"}}});
  return {probe.wait().signal};
}

TEST(CrashReporting, ACrashIsReportedScrubbedAtTheNextStartAfterTheSessionEvents) {
  for (const auto& [how, signal] : {std::pair{"segv", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
    ensureApplication();
    TemporaryFolder root;
    environment::ScopedOverride xdg("XDG_CACHE_HOME", root.path.string());
    // A new service for each signal keeps the request counts below exact.
    standin::WebServiceStandIn service;
    EXPECT_EQ(crashProbe(root.path, how, service.crashDSN()).signal, signal);

    MemorySettings defaults;
    defaults.setValue(diagnosticsConsentKey, "allowed");
    // Marks the first-launch event as already delivered, so that it does not join the two events
    // expected below.
    defaults.setValue(telemetryFirstLaunchDeliveredKey, true);
    DesktopTelemetry telemetry(defaults, standInTelemetry(service));
    const BundleInfo info(Keys{{"OTCrashReportDSN", service.crashDSN()}});
    DesktopDiagnosticsController controller(DesktopDiagnosticsConsent::allowed, defaults, info, &telemetry);
    // This stands for the launch after the crash: same caches folder and same address as the
    // probe, but another process.
    configureDiagnosticsAtLaunch(false, controller, defaults, info);
    OT_WAIT_FOR(service.requests(standin::kCrash).size() == 1u && service.requests(standin::kTelemetry).size() == 2u);
    const Json event = parseJson(service.requests(standin::kCrash).at(0).body);
    const Json& exception = event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), signal == SIGSEGV ? "SIGSEGV" : "SIGABRT");
    EXPECT_EQ(exception.at("value"), "Application crash");
    EXPECT_FALSE(event.contains("server_name"));
    // More than two frames show that the stack was really walked and not just the faulting address
    // recorded.
    EXPECT_GT(exception.at("stacktrace").at("frames").size(), 2u);
    for (const Json& image : event.at("debug_meta").at("images"))
      EXPECT_EQ(image.at("code_file").get<std::string>().find('/'), std::string::npos);
    std::vector<std::string> names;
    for (const auto& request : service.requests(standin::kTelemetry)) names.push_back(parseJson(request.body).at("event_name"));
    // The order is part of the check: the session must be reported as started before the crash of
    // the previous run.
    EXPECT_EQ(names, (std::vector<std::string>{"app_session_started", "app_crash_detected"}));
    // Without the stop, the second signal's turn would keep the first turn's options, whose
    // address belongs to a service that is gone by then.
    stopCrashReporting();
  }
}

TEST(CrashReporting, WithConsentDeniedNothingIsSentAndTheFolderGoes) {
  ensureApplication();
  TemporaryFolder root;
  environment::ScopedOverride xdg("XDG_CACHE_HOME", root.path.string());
  standin::WebServiceStandIn service;
  // The probe sets its own consent to allowed, so it leaves a report behind although this process
  // denies it.
  EXPECT_EQ(crashProbe(root.path, "segv", service.crashDSN()).signal, SIGSEGV);
  // Proves that there is something to delete; otherwise the later check for a missing folder would
  // pass for no reason.
  ASSERT_TRUE(std::filesystem::exists(root.path / "com.kelvrane.Orvale-Tamrik" / "CrashReports"));
  MemorySettings defaults;
  defaults.setValue(diagnosticsConsentKey, "denied");
  DesktopTelemetry telemetry(defaults, standInTelemetry(service));
  const BundleInfo info(Keys{{"OTCrashReportDSN", service.crashDSN()}});
  DesktopDiagnosticsController controller(DesktopDiagnosticsConsent::denied, defaults, info, &telemetry);
  configureDiagnosticsAtLaunch(false, controller, defaults, info);
  // An absence cannot be waited for, so the event loop runs for 200 ms to give an unwanted request
  // the chance to go out.
  QTest::qWait(200);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(root.path / "com.kelvrane.Orvale-Tamrik" / "CrashReports"));
  EXPECT_TRUE(std::filesystem::exists(root.path));
}

}  // namespace
}  // namespace ot
