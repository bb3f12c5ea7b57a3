#include "app/account/diagnostics.h"

#include <QTimer>
#include <atomic>

namespace ot {
namespace {

std::atomic<bool> crashReportingRequested{false};

bool storedConsentAllows(Settings& defaults) {
  return defaults.value(diagnosticsConsentKey).toString() == QLatin1String("allowed");
}

}  // namespace

std::string_view diagnosticsConsentName(DesktopDiagnosticsConsent consent) {
  switch (consent) {
    case DesktopDiagnosticsConsent::undecided: return "undecided";
    case DesktopDiagnosticsConsent::allowed: return "allowed";
    case DesktopDiagnosticsConsent::denied: return "denied";
  }
  return "undecided";
}

std::optional<DesktopDiagnosticsConsent> parseDiagnosticsConsent(std::string_view text) {
  if (text == "allowed") return DesktopDiagnosticsConsent::allowed;
  if (text == "denied") return DesktopDiagnosticsConsent::denied;
  if (text == "undecided") return DesktopDiagnosticsConsent::undecided;
  return std::nullopt;
}

DesktopDiagnosticsConsent loadDiagnosticsConsent(Settings& defaults) {
  const QString stored = defaults.value(diagnosticsConsentKey).toString();
  DesktopDiagnosticsConsent consent = DesktopDiagnosticsConsent::undecided;
  if (stored == QLatin1String("allowed")) consent = DesktopDiagnosticsConsent::allowed;
  else if (stored == QLatin1String("denied")) consent = DesktopDiagnosticsConsent::denied;
  defaults.remove(legacyDiagnosticsKey);
  if (consent != DesktopDiagnosticsConsent::allowed) defaults.remove(pendingTelemetryKey);
  return consent;
}

void startCrashReporting(Settings& defaults, const BundleInfo& info) {
  if (crashReportingRequested || !storedConsentAllows(defaults)) return;
  const auto dsn = info.trimmedValue("OTCrashReportDSN");
  // An unexpanded build variable is no service address.
  if (!dsn || dsn->find("$(") != std::string::npos) return;
  crashReportingRequested = true;
}

void stopCrashReporting() { crashReportingRequested = false; }

bool isCrashReportingRequested() { return crashReportingRequested; }

bool isCrashReportingRunning() { return false; }

DesktopTelemetry& DesktopTelemetry::shared() {
  static DesktopTelemetry telemetry;
  return telemetry;
}

void DesktopTelemetry::startSession(Settings& defaults) {
  if (!storedConsentAllows(defaults)) return;
  ++sessions_;
}

DesktopDiagnosticsController::DesktopDiagnosticsController(DesktopDiagnosticsConsent consent, Settings& defaults,
                                                           const BundleInfo& info, QObject* parent)
    : QObject(parent), consent_(consent), defaults_(defaults), info_(info) {}

void DesktopDiagnosticsController::updateConsent(DesktopDiagnosticsConsent consent) {
  if (consent == consent_) return;
  defaults_.setValue(diagnosticsConsentKey, QString::fromLatin1(diagnosticsConsentName(consent)));
  consent_ = consent;
  emit consentChanged();
  if (consent == DesktopDiagnosticsConsent::allowed) {
    startCrashReporting(defaults_, info_);
    DesktopTelemetry::shared().startSession(defaults_);
  } else {
    stopCrashReporting();
  }
}

void configureDiagnosticsAtLaunch(bool isBenchmark, DesktopDiagnosticsController& controller, Settings& defaults,
                                  const BundleInfo& info) {
  if (isBenchmark || controller.consent() != DesktopDiagnosticsConsent::allowed) {
    stopCrashReporting();
    return;
  }
  startCrashReporting(defaults, info);
  // Started from the event loop, like any other main-thread task; the caller does not wait.
  QTimer::singleShot(0, &controller, [&defaults] { DesktopTelemetry::shared().startSession(defaults); });
}

}  // namespace ot
