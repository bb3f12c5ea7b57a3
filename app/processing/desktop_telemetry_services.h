#pragma once
// The processing object's usage telemetry, delivered by the application's telemetry service.
// Calls may come from any thread; the service is reached on the main thread, and nothing here
// blocks the caller.

#include "app/account/desktop_telemetry.h"
#include "app/processing/processing_services.h"

namespace ot {

class DesktopTelemetryServices final : public port::TelemetryServices {
 public:
  // `telemetry` lives on the main thread and outlives this object.
  explicit DesktopTelemetryServices(DesktopTelemetry& telemetry) : telemetry_(telemetry) {}

  port::TelemetryBegin beginOperation(const std::string& event) override;
  void endOperation(const std::string& event, port::TelemetryBegin begin, port::TelemetryProperties properties) override;
  void track(const std::string& event, std::optional<Uuid> operation,
             std::map<std::string, std::string> properties) override;

 private:
  DesktopTelemetry& telemetry_;
};

}  // namespace ot
