#pragma once
// Crash reports: our own small client. While crash reporting runs, handlers of the fatal signals
// write a marker (the signal, the return addresses and the module map taken at start) into the
// client's cache folder and let the process die by its signal. The next start finds the marker,
// builds an event, strips it of names, paths, messages and user data (`scrubCrashEvent`) and
// sends it to the configured address; it also queues the usage event "app_crash_detected".
// Nothing runs without the consent "allowed" and a usable "OTCrashReportDSN".

#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/common/stored_json.h"
#include "app/platform/bundle_info.h"
#include "app/platform/settings.h"

namespace ot {

class DesktopTelemetry;

// Every option the start sets, in the order it sets them; the client has no sessions, tracing,
// breadcrumbs or the other features some switches name, so those switches only record the
// choice.
struct CrashReporterOptions {
  std::string dsn;
  bool enabled = true;
  bool sendDefaultPii = false;
  bool enableAutoSessionTracking = true;
  bool enableWatchdogTerminationTracking = true;
  bool enableSigtermReporting = true;
  double tracesSampleRate = 1;
  bool enableAutoPerformanceTracing = true;
  bool enableNetworkTracking = true;
  bool enableNetworkBreadcrumbs = true;
  bool enableFileIOTracing = true;
  bool enableCoreDataTracing = true;
  bool enableAppHangTracking = true;
  bool enableAutoBreadcrumbTracking = true;
  bool enableCaptureFailedRequests = true;
  bool enableSwizzling = true;
  bool enableLogs = true;
  int maxBreadcrumbs = 100;
  std::string environment;
  std::string cacheDirectoryPath;
  double shutdownTimeSeconds = 2;
  std::function<std::optional<Json>(Json)> beforeBreadcrumb;
  std::function<std::optional<Json>(Json)> beforeSend;
};

// Fills the options: the key, every optional feature off, "production", the cache folder, no
// breadcrumbs, `scrubCrashEvent` as the before-send hook.
void configureCrashReporter(CrashReporterOptions& options, const std::string& dsn);

// "<caches>/com.kelvrane.Orvale-Tamrik", the caches folder being an absolute XDG_CACHE_HOME or
// else an absolute $HOME/.cache; none when neither is known.
std::optional<std::filesystem::path> applicationCacheDirectory();
// Its "CrashReports" folder, the crash-report client's.
std::optional<std::filesystem::path> crashReportCacheDirectory();

// The before-send hook: none unless the stored consent is "allowed"; otherwise the event with
// messages, names, paths, context and user data removed and packages reduced to file names.
std::optional<Json> scrubCrashEvent(Json event);

// Whether `dsn` is where reports may go: an absolute https address, or http to a loopback one.
bool isUsableCrashReportAddress(const std::string& dsn);

// Starts the client once, with the consent "allowed" and a usable key; a crash of the previous
// run is then reported and tracked with `telemetry` (null: the shared service).
void startCrashReporting(Settings& defaults, const BundleInfo& info, DesktopTelemetry* telemetry = nullptr);
// Stops the client and deletes its cache folder (only that folder).
void stopCrashReporting();
bool isCrashReportingRunning();
// The options of the running client (tests).
const std::optional<CrashReporterOptions>& keptCrashReporterOptions();

}  // namespace ot
