/*
 * Passes telemetry calls to the service's own thread as queued invocations. beginOperation returns
 * a shared future at once, and the queued begin fulfils it; endOperation queues endWhenBegun,
 * which re-checks that future and ends the operation only if it holds an id. Event names that are
 * not recognised are dropped, and a begin for one is answered with nothing.
 */
#include "app/processing/desktop_telemetry_services.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

namespace ot {
namespace {

// Answers the promise with nothing when the service throws a std::exception, since endWhenBegun
// would otherwise go on re-checking.
QCoro::Task<void> begin(DesktopTelemetry* telemetry, DesktopTelemetryEvent event,
                        std::shared_ptr<std::promise<std::optional<port::TelemetryOperation>>> promise) {
  std::optional<DesktopTelemetryOperation> operation;
  try {
    auto beginning = telemetry->beginOperation(event);
    operation = co_await std::move(beginning);
  } catch (const std::exception&) {
  }
  promise->set_value(operation ? std::optional(port::TelemetryOperation{operation->id}) : std::nullopt);
}

// Ends the operation once its begin has answered; the begin is answered on the main thread, so
// the wait is a re-check from the event loop rather than a block.
void endWhenBegun(QPointer<DesktopTelemetry> telemetry, DesktopTelemetryEvent event, port::TelemetryBegin begun,
                  DesktopTelemetryProperties properties) {
  if (!telemetry) return;
  if (begun.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // The timer is bound to the service, so it does not fire after that object is destroyed. The
    // lambda copies all it needs for the next check, 20 ms later.
    QTimer::singleShot(20, telemetry, [=] { endWhenBegun(telemetry, event, begun, properties); });
    return;
  }
  const auto operation = begun.get();
  if (!operation) return;
  [[maybe_unused]] auto ending = telemetry->endOperation(event, DesktopTelemetryOperation{operation->id}, properties);
}

}  // namespace

port::TelemetryBegin DesktopTelemetryServices::beginOperation(const std::string& event) {
  // Shared because the queued call and its coroutine go on after this function has returned.
  auto promise = std::make_shared<std::promise<std::optional<port::TelemetryOperation>>>();
  port::TelemetryBegin begun = promise->get_future().share();
  const auto kind = telemetryEventFromName(event);
  if (!kind) {
    promise->set_value(std::nullopt);
    return begun;
  }
  DesktopTelemetry* telemetry = &telemetry_;
  QMetaObject::invokeMethod(
      telemetry, [telemetry, kind, promise] { [[maybe_unused]] auto task = begin(telemetry, *kind, promise); },
      Qt::QueuedConnection);
  return begun;
}

void DesktopTelemetryServices::endOperation(const std::string& event, port::TelemetryBegin begun,
                                            port::TelemetryProperties properties) {
  const auto kind = telemetryEventFromName(event);
  if (!kind) return;
  DesktopTelemetryProperties map(properties.begin(), properties.end());
  // Re-checks can go on long after this call, so the service is held by a pointer that turns null
  // when it is destroyed.
  QPointer<DesktopTelemetry> telemetry(&telemetry_);
  QMetaObject::invokeMethod(
      &telemetry_, [telemetry, kind, begun, map] { endWhenBegun(telemetry, *kind, begun, map); },
      Qt::QueuedConnection);
}

void DesktopTelemetryServices::track(const std::string& event, std::optional<Uuid> operation,
                                     std::map<std::string, std::string> properties) {
  const auto kind = telemetryEventFromName(event);
  if (!kind) return;
  // Replaces a value the caller gave under the same key.
  if (operation) properties["operation_id"] = operation->toString();
  DesktopTelemetry* telemetry = &telemetry_;
  QMetaObject::invokeMethod(
      telemetry, [telemetry, kind, properties] { telemetry->trackInBackground(*kind, properties); },
      Qt::QueuedConnection);
}

}  // namespace ot
