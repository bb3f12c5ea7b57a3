#pragma once
// What the account's network tests share: a Qt application, a stand-in service, an account
// controller wired to it with an in-memory store and a telemetry service that delivers to the
// stand-in, and the browser played by the test.

#include <QCoreApplication>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <QNetworkAccessManager>
#include <filesystem>
#include <memory>
#include <string>

#include "app/account/account_controller.h"
#include "app/account/desktop_telemetry.h"
#include "app/account/tests/web_service_stand_in.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"

namespace ot::testing {

void ensureApplication();

namespace detail {
template <typename T>
struct TaskOutcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  bool done = false;
};
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, TaskOutcome<T>* outcome, QEventLoop* loop) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->value = true;
    } else {
      outcome->value = co_await std::move(task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
  loop->quit();
}
}  // namespace detail

// Runs a main-thread task to its end on a local event loop; its error is raised here.
template <typename T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  detail::TaskOutcome<T> outcome;
  auto settling = detail::settle(std::move(task), &outcome, &loop);
  if (!outcome.done) loop.exec();
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// The configuration of a controller that talks to `service`.
DesktopAuthConfiguration standInConfiguration(const standin::WebServiceStandIn& service);

// Follows the sign-in page address once, without following its redirect, and returns the
// Location it answers with (empty when it answers otherwise).
std::string followLoginPage(const QUrl& loginURL);

// A telemetry transport that posts to the stand-in's endpoint.
DesktopTelemetryTransportFactory standInTelemetry(const standin::WebServiceStandIn& service);

// A uniquely named folder under the temporary folder, removed with the object.
struct TemporaryFolder {
  TemporaryFolder();
  ~TemporaryFolder();
  std::filesystem::path path;
};

struct AccountHarness {
  explicit AccountHarness(standin::Options options = {}, std::chrono::milliseconds signInTimeout = std::chrono::seconds(30));
  ~AccountHarness();

  // Runs one sign-in where the test plays the browser; true when it ended signed in.
  bool signInThroughBrowser();

  standin::WebServiceStandIn service;
  MemorySettings defaults;
  BundleInfo info;
  KeychainStore store{"com.kelvrane.Orvale-Tamrik.test", KeychainBackend::memoryOnly};
  RecordingUrlOpener opener;
  QNetworkAccessManager network;
  std::unique_ptr<DesktopTelemetry> telemetry;
  std::chrono::seconds clockOffset{0};
  std::unique_ptr<AccountController> controller;

  void makeController(std::chrono::milliseconds signInTimeout = std::chrono::seconds(30));
};

}  // namespace ot::testing
