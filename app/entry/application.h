#pragma once
// The application process: benchmark mode or the windowed application, the long-lived
// controllers made in a fixed order, the process-wide hook for incoming URLs, and the launch,
// open-URL and reopen handling of the main window.

#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"
#include "app/platform/url_opener.h"

class QWindow;

namespace ot {

inline constexpr char benchmarkSwitch[] = "--benchmark-reconstruction";
inline constexpr char benchmarkFailurePrefix[] = "Orvale Tamrik benchmark failed: ";

// True when any argument, argument zero included, is exactly "--benchmark-reconstruction".
bool isBenchmarkMode(const std::vector<std::string>& arguments);

// The controllers that live for the whole process, in the order they are made.
struct ApplicationControllers {
  std::unique_ptr<UrlOpener> browser;  // opens the sign-in page and shows downloaded updates
  std::unique_ptr<SoftwareUpdateController> softwareUpdateController;
  std::unique_ptr<DesktopDiagnosticsController> diagnosticsController;
  std::unique_ptr<KeychainStore> keychain;
  std::unique_ptr<AccountController> accountController;
};

// Makes the controllers: updates, diagnostics (and launches or stops crash reporting and
// telemetry), the account with its stored session; outside benchmark mode also registers the
// sign-in redirect scheme and installs the URL hook.
ApplicationControllers makeApplicationControllers(bool isBenchmark, Settings& defaults, const BundleInfo& info);

// The process-wide hook for incoming URLs; empty until installed, never in benchmark mode.
// It keeps only a weak reference to the account controller.
void installOpenURLHook(AccountController& controller);
const std::function<bool(const QUrl&)>& openURLHook();

// Hands each URL to the hook (when installed), then brings the main window forward.
void handleOpenedURLs(const std::vector<QUrl>& urls, QWindow* mainWindow);
// Brings the window forward: fitted to its screen, restored when minimised, raised, activated.
void showMainWindow(QWindow* window);

// Runs the benchmark on a worker thread under a QCoreApplication (no display needed) and
// returns the exit status: 0, or 1 after writing the failure prefix, the error and a line feed
// to standard error.
int runBenchmarkApplication(int argc, char** argv);

// The windowed application; returns the event loop's exit status.
int runWindowedApplication(int argc, char** argv);

}  // namespace ot
