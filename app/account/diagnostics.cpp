/*
 * Keeps the user's diagnostics answer in settings and makes crash reporting and telemetry follow
 * it. The stored answer is read into a consent value, the controller is built with that value, and
 * the launch function then starts or stops both services by it. Later answers go through
 * updateConsent, which saves first, then tells listeners, then switches the services. Both the
 * load and the store path drop queued telemetry events unless the answer is allowed.
 */
#include "app/account/diagnostics.h"

#include <QTimer>

#include "app/account/desktop_telemetry.h"
#include "app/platform/maker_web.h"

namespace ot {
std::string_view diagnosticsConsentName(DesktopDiagnosticsConsent consent) {
  switch (consent) {
    case DesktopDiagnosticsConsent::undecided: return "undecided";
    case DesktopDiagnosticsConsent::allowed: return "allowed";
    case DesktopDiagnosticsConsent::denied: return "denied";
  }
  // Reached only by a value outside the enumerators, which then reads as no decision.
  return "undecided";
}

// The match is exact and case-sensitive. Unknown text gives nullopt here, so a caller can tell it
// from a real "undecided", while loadDiagnosticsConsent folds both into undecided.
std::optional<DesktopDiagnosticsConsent> parseDiagnosticsConsent(std::string_view text) {
  if (text == "allowed") return DesktopDiagnosticsConsent::allowed;
  if (text == "denied") return DesktopDiagnosticsConsent::denied;
  if (text == "undecided") return DesktopDiagnosticsConsent::undecided;
  return std::nullopt;
}

void storeDiagnosticsConsent(DesktopDiagnosticsConsent consent, Settings& defaults) {
  defaults.setValue(diagnosticsConsentKey, QString::fromLatin1(diagnosticsConsentName(consent)));
  defaults.remove(legacyDiagnosticsKey);
  if (consent != DesktopDiagnosticsConsent::allowed) defaults.remove(pendingTelemetryKey);
}

DesktopDiagnosticsConsent loadDiagnosticsConsent(Settings& defaults) {
  const QString stored = defaults.value(diagnosticsConsentKey).toString();
  DesktopDiagnosticsConsent consent = DesktopDiagnosticsConsent::undecided;
  if (stored == QLatin1String("allowed")) consent = DesktopDiagnosticsConsent::allowed;
  else if (stored == QLatin1String("denied")) consent = DesktopDiagnosticsConsent::denied;
  // The legacy key is removed without being read, so an answer held only there does not carry over
  // and the user counts as undecided.
  defaults.remove(legacyDiagnosticsKey);
  if (consent != DesktopDiagnosticsConsent::allowed) defaults.remove(pendingTelemetryKey);
  return consent;
}

// Settings and bundle info are kept as references, so both must outlive the controller.
DesktopDiagnosticsController::DesktopDiagnosticsController(DesktopDiagnosticsConsent consent, Settings& defaults,
                                                           const BundleInfo& info, DesktopTelemetry* telemetry,
                                                           QObject* parent)
    : QObject(parent),
      consent_(consent),
      defaults_(defaults),
      info_(info),
      telemetry_(telemetry ? telemetry : &DesktopTelemetry::shared()) {}

void DesktopDiagnosticsController::updateConsent(DesktopDiagnosticsConsent consent) {
  // A decision is never taken back to undecided, and the same answer changes nothing.
  if (consent == DesktopDiagnosticsConsent::undecided || consent == consent_) return;
  // Saved and set before the signal, so a slot that reads consent() or the settings already sees
  // the new answer.
  storeDiagnosticsConsent(consent, defaults_);
  consent_ = consent;
  emit consentChanged();
  if (consent == DesktopDiagnosticsConsent::allowed) {
    startCrashReporting(defaults_, info_, telemetry_);
    telemetry_->startSessionInBackground();
  } else {
    // The posted call captures the telemetry pointer and not the controller, and telemetry is also
    // its context object: it still runs if the controller has gone, and is dropped if telemetry
    // has.
    stopCrashReporting();
    // The telemetry service is reached from a task of its own, as every caller does.
    QTimer::singleShot(0, telemetry_, [telemetry = telemetry_] { telemetry->revoke(); });
  }
}

QUrl DesktopDiagnosticsController::privacyPageURL() {
  static const QUrl page(QString::fromStdString(makerWebPage("/privacy/orvale-tamrik-macos/")));
  return page;
}

void configureDiagnosticsAtLaunch(bool isBenchmark, DesktopDiagnosticsController& controller, Settings& defaults,
                                  const BundleInfo& info) {
  // Benchmark mode wins even over an allowed consent, but the stored answer is left as it is.
  if (isBenchmark || controller.consent() != DesktopDiagnosticsConsent::allowed) {
    stopCrashReporting();
    return;
  }
  startCrashReporting(defaults, info, &controller.telemetry());
  controller.telemetry().startSessionInBackground();
}

}  // namespace ot
