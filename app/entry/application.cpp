#include "app/entry/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <iostream>

#include "app/entry/main_window.h"
#include "app/entry/main_window_model.h"
#include "app/entry/single_instance.h"
#include "app/entry/start_settle.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/platform/app_folders.h"
#include "app/platform/desktop_url_opener.h"
#include "app/platform/system_appearance.h"
#include "app/reconstruction/runner/benchmark.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/ui/shell/window_fitting.h"

namespace ot {
namespace {

std::function<bool(const QUrl&)>& hookStorage() {
  static std::function<bool(const QUrl&)> hook;
  return hook;
}

void nameApplication() {
  QCoreApplication::setOrganizationName(QStringLiteral("Orvale"));
  QCoreApplication::setApplicationName(QStringLiteral("Orvale Tamrik"));
}

std::vector<QUrl> toUrls(const QStringList& texts) {
  std::vector<QUrl> urls;
  for (const QString& text : texts) urls.emplace_back(text);
  return urls;
}

}  // namespace

bool isBenchmarkMode(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, std::string(benchmarkSwitch)) != arguments.end();
}

ApplicationControllers makeApplicationControllers(bool isBenchmark, Settings& defaults, const BundleInfo& info) {
  ApplicationControllers controllers;
  controllers.browser = std::make_unique<DesktopUrlOpener>();
  controllers.softwareUpdateController = std::make_unique<SoftwareUpdateController>(
      makeSoftwareUpdateConfiguration(info), nullptr, SoftwareUpdateController::defaultMonitorInterval,
      controllers.browser.get());
  controllers.diagnosticsController =
      std::make_unique<DesktopDiagnosticsController>(loadDiagnosticsConsent(defaults), defaults, info);
  configureDiagnosticsAtLaunch(isBenchmark, *controllers.diagnosticsController, defaults, info);
  const DesktopAuthConfiguration configuration = makeDesktopAuthConfiguration(info);
  if (!isBenchmark) registerAuthRedirectSchemeHandler(configuration.redirectScheme, info);
  // Without a Secret Service the store keeps the session in memory only (never in a file).
  controllers.keychain = std::make_unique<KeychainStore>(KeychainStore::defaultService(info),
                                                         isBenchmark ? KeychainBackend::memoryOnly : KeychainBackend::probe);
  DesktopWebAuthenticator authenticator(controllers.browser.get(), [info](const std::string& scheme) {
    registerAuthRedirectSchemeHandler(scheme, info);
  });
  controllers.accountController = std::make_unique<AccountController>(
      configuration, *controllers.keychain, std::move(authenticator), AccountController::Environment{.info = &info});
  if (!isBenchmark) installOpenURLHook(*controllers.accountController);
  return controllers;
}

void installOpenURLHook(AccountController& controller) {
  QPointer<AccountController> weak(&controller);
  hookStorage() = [weak](const QUrl& url) { return weak ? weak->handleAuthCallbackURL(url) : false; };
}

const std::function<bool(const QUrl&)>& openURLHook() { return hookStorage(); }

void handleOpenedURLs(const std::vector<QUrl>& urls, QWindow* mainWindow) {
  for (const QUrl& url : urls)
    if (openURLHook()) openURLHook()(url);
  showMainWindow(mainWindow);
}

void showMainWindow(QWindow* window) {
  if (!window) return;
  fitWindowToVisibleScreenFrame(window);
  if (window->windowStates() & Qt::WindowMinimized) window->showNormal();
  else window->show();
  window->raise();
  window->requestActivate();
}

int runBenchmarkApplication(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  nameApplication();
  const ApplicationControllers controllers = makeApplicationControllers(true, userDefaults(), BundleInfo::main());
  const std::vector<std::string> arguments(argv, argv + argc);
  std::string failure;
  bool failed = false;
  // The benchmark works on its own thread; only its end comes back to the main thread.
  std::jthread worker([&] {
    try {
      const auto services = makeReconstructionStrategyServices();
      runReconstructionBenchmark(arguments, std::cout,
                                 [&services](const OrvaleProject& project, const ReconstructionRunOptions& options,
                                             ReconstructionMatchingMode mode, const ReconstructionEventHandler& onEvent) {
                                   return runReconstruction(project, options, mode, onEvent, services);
                                 });
    } catch (const std::exception& error) {
      failure = error.what();
      failed = true;
    }
    QMetaObject::invokeMethod(&app, [&] { QCoreApplication::exit(failed ? 1 : 0); }, Qt::QueuedConnection);
  });
  const int status = QCoreApplication::exec();
  worker.join();
  if (failed) std::cerr << benchmarkFailurePrefix << failure << '\n';
  std::cout.flush();
  std::cerr.flush();
  return status;
}

int runWindowedApplication(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  nameApplication();
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  SingleInstance instance(SingleInstance::defaultSocketName());
  const QStringList startUrls = urlArguments(app.arguments().mid(1));
  if (instance.forwardToRunningInstance(startUrls)) return 0;
  if (!instance.listen())
    std::cerr << "Orvale Tamrik: another start cannot reach this one (the instance socket is unavailable).\n";
  // What an export or an upload killed with an earlier run left in the private temporary folder
  // (often memory); the folders another running instance holds stay.
  removeStaleExportFolders();
  removeStaleUploadFolders();

  Settings& defaults = userDefaults();
  const ApplicationControllers controllers = makeApplicationControllers(false, defaults, BundleInfo::main());
  const AppFolders folders = AppFolders::forRunningExecutable();
  MainWindowModel model(*controllers.accountController, *controllers.diagnosticsController,
                        *controllers.softwareUpdateController, defaults,
                        [support = folders.applicationSupport()] { return std::optional(support); });
  const std::unique_ptr<SystemAppearance> systemAppearance = makePortalSystemAppearance();
  model.setSystemIsDark(systemAppearance->prefersDark());
  systemAppearance->setOnChange([&] { model.setSystemIsDark(systemAppearance->prefersDark()); });

  QQmlApplicationEngine engine;
  QQuickWindow* window = loadMainWindow(engine, model);
  if (!window) return 1;
  configureWindowChrome(window);
  // What work killed with the last run left in the person's folders is settled on threads of its
  // own, since that may remove large folders or wait on an unreachable drive: the window and its
  // projects show at once, those being settled shown as such until their settle ends.
  StartSettle settling(unfinishedWorkFolder(folders), model);
  model.contentAppeared();

  QObject::connect(&instance, &SingleInstance::activationRequested, window,
                   [window](const QStringList& urls) { handleOpenedURLs(toUrls(urls), window); });
  if (!startUrls.isEmpty())
    QTimer::singleShot(0, window, [window, startUrls] { handleOpenedURLs(toUrls(startUrls), window); });
  const int status = QGuiApplication::exec();
  // Gone from the screen and from the instance socket before whatever settle is on its way ends:
  // a start meanwhile is not handed to this run, which no longer answers, and opens its own window.
  window->hide();
  instance.close();
  model.contentDisappeared();
  return status;
}

}  // namespace ot
