#pragma once
// The user's consent to share diagnostics, and what it switches: crash reporting and usage
// telemetry. Neither sends anything in this build yet; what they do depends on the consent
// exactly as it will once they do.

#include <QObject>
#include <QString>
#include <optional>
#include <string_view>

#include "app/platform/bundle_info.h"
#include "app/platform/settings.h"

namespace ot {

enum class DesktopDiagnosticsConsent { undecided, allowed, denied };

std::string_view diagnosticsConsentName(DesktopDiagnosticsConsent consent);
std::optional<DesktopDiagnosticsConsent> parseDiagnosticsConsent(std::string_view text);

inline constexpr char diagnosticsConsentKey[] = "DesktopDiagnosticsConsent";
inline constexpr char legacyDiagnosticsKey[] = "ShareAnonymousDiagnostics";
inline constexpr char pendingTelemetryKey[] = "DesktopTelemetryPendingEvents";

// Reads the stored consent ("allowed", "denied", anything else undecided), forgets the legacy
// key and, unless allowed, the queued telemetry events.
DesktopDiagnosticsConsent loadDiagnosticsConsent(Settings& defaults);

// Crash reporting is asked for only with consent "allowed" and a usable "OTCrashReportDSN".
void startCrashReporting(Settings& defaults, const BundleInfo& info);
void stopCrashReporting();
// Whether consent and configuration ask for crash reporting now.
bool isCrashReportingRequested();
// Whether a crash-report client runs: never in this build, which has none yet, whatever is asked.
bool isCrashReportingRunning();

// The one usage-telemetry service of the process.
class DesktopTelemetry {
 public:
  static DesktopTelemetry& shared();
  // Starts a session only while the stored consent is "allowed".
  void startSession(Settings& defaults);
  int sessionsStarted() const { return sessions_; }

 private:
  int sessions_ = 0;
};

class DesktopDiagnosticsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString consent READ consentName NOTIFY consentChanged)

 public:
  DesktopDiagnosticsController(DesktopDiagnosticsConsent consent, Settings& defaults, const BundleInfo& info,
                               QObject* parent = nullptr);

  DesktopDiagnosticsConsent consent() const { return consent_; }
  QString consentName() const { return QString::fromLatin1(diagnosticsConsentName(consent_)); }
  void updateConsent(DesktopDiagnosticsConsent consent);
  // The consent sheet's and settings' buttons.
  Q_INVOKABLE void allow() { updateConsent(DesktopDiagnosticsConsent::allowed); }
  Q_INVOKABLE void deny() { updateConsent(DesktopDiagnosticsConsent::denied); }

 signals:
  void consentChanged();

 private:
  DesktopDiagnosticsConsent consent_;
  Settings& defaults_;
  const BundleInfo& info_;
};

// At launch: stop crash reporting in benchmark mode or without consent; otherwise start it and
// a telemetry session.
void configureDiagnosticsAtLaunch(bool isBenchmark, DesktopDiagnosticsController& controller, Settings& defaults,
                                  const BundleInfo& info);

}  // namespace ot
