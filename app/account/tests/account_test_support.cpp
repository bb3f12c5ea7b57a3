#include "app/account/tests/account_test_support.h"

#include <httplib.h>

#include <QTest>

#include "app/projects/uuid.h"
#include "cmake/test_main/qt_wait.h"

namespace ot::testing {

void ensureApplication() {
  // QCoreApplication keeps referring to argc and argv for its whole life, so they are static
  // rather than locals.
  static int argc = 1;
  static char name[] = "ot_account_client_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

DesktopAuthConfiguration standInConfiguration(const standin::WebServiceStandIn& service) {
  DesktopAuthConfiguration configuration;
  configuration.webBaseURL = QUrl(QString::fromStdString(service.webBaseURL()));
  configuration.apiBaseURL = QUrl(QString::fromStdString(service.apiBaseURL()));
  return configuration;
}

std::string followLoginPage(const QUrl& loginURL) {
  httplib::Client client(loginURL.host().toStdString(), loginURL.port());
  client.set_follow_location(false);
  // Host and port already went into the client, so just the encoded path and query are requested.
  const auto answer = client.Get(loginURL.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString());
  if (!answer || answer->status != 302) return {};
  return answer->get_header_value("Location");
}

DesktopTelemetryTransportFactory standInTelemetry(const standin::WebServiceStandIn& service) {
  const QUrl endpoint(QString::fromStdString(service.telemetryURL()));
  return [endpoint] { return std::make_unique<DesktopTelemetryHTTPTransport>(endpoint); };
}

TemporaryFolder::TemporaryFolder()
    : path(std::filesystem::temp_directory_path() / ("ot-account-" + Uuid::random().toString())) {
  std::filesystem::create_directories(path);
}

TemporaryFolder::~TemporaryFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

AccountHarness::AccountHarness(standin::Options options, std::chrono::milliseconds signInTimeout)
    : service((ensureApplication(), std::move(options))) {
  defaults.setValue("DesktopDiagnosticsConsent", QStringLiteral("allowed"));
  defaults.setValue("DesktopTelemetryFirstReportingLaunchDelivered", true);
  telemetry = std::make_unique<DesktopTelemetry>(defaults, standInTelemetry(service), info);
  makeController(signInTimeout);
}

AccountHarness::~AccountHarness() {
  // The controller holds a raw pointer to the telemetry, so it has to go first.
  controller.reset();
  telemetry.reset();
}

void AccountHarness::makeController(std::chrono::milliseconds signInTimeout) {
  controller.reset();
  // The clock lambda reads clockOffset at each call, so a test can move a live controller's time
  // without rebuilding it.
  controller = std::make_unique<AccountController>(
      standInConfiguration(service), store, DesktopWebAuthenticator(&opener),
      AccountController::Environment{.network = &network,
                                     .telemetry = telemetry.get(),
                                     .info = &info,
                                     .signInTimeout = signInTimeout,
                                     .clock = [this] { return std::chrono::system_clock::now() + clockOffset; }});
}

bool AccountHarness::signInThroughBrowser() {
  // The opener keeps earlier addresses, so the wait is for growth: with one already recorded, it
  // needs two.
  const std::size_t opened = opener.opened.size();
  controller->startSignIn();
  if (!ot::testing::waitFor([&] { return opener.opened.size() > opened; })) return false;
  const std::string location = followLoginPage(opener.opened.back());
  if (location.empty() || !controller->handleAuthCallbackURL(QUrl(QString::fromStdString(location)))) return false;
  return ot::testing::waitFor([&] { return !controller->isWorking(); }) && controller->isSignedIn();
}

}  // namespace ot::testing
