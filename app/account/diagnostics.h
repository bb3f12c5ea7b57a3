#pragma once
// The user's consent to share diagnostics, and what it switches: crash reporting and usage
// telemetry.

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <string_view>

#include "app/account/crash_reporting.h"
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
// Stores the consent and tidies the same keys.
void storeDiagnosticsConsent(DesktopDiagnosticsConsent consent, Settings& defaults);

class DesktopTelemetry;

class DesktopDiagnosticsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString consent READ consentName NOTIFY consentChanged)
  Q_PROPERTY(QUrl privacyPageURL READ privacyPageURL CONSTANT)

 public:
  // `telemetry` null: DesktopTelemetry::shared().
  DesktopDiagnosticsController(DesktopDiagnosticsConsent consent, Settings& defaults, const BundleInfo& info,
                               DesktopTelemetry* telemetry = nullptr, QObject* parent = nullptr);

  DesktopDiagnosticsConsent consent() const { return consent_; }
  QString consentName() const { return QString::fromLatin1(diagnosticsConsentName(consent_)); }
  void updateConsent(DesktopDiagnosticsConsent consent);
  // The consent sheet's and settings' buttons.
  Q_INVOKABLE void allow() { updateConsent(DesktopDiagnosticsConsent::allowed); }
  Q_INVOKABLE void deny() { updateConsent(DesktopDiagnosticsConsent::denied); }
  DesktopTelemetry& telemetry() const { return *telemetry_; }
  // The maker's privacy page for this application.
  static QUrl privacyPageURL();

 signals:
  void consentChanged();

 private:
  DesktopDiagnosticsConsent consent_;
  Settings& defaults_;
  const BundleInfo& info_;
  DesktopTelemetry* telemetry_;
};

// At launch: stop crash reporting in benchmark mode or without consent; otherwise start it and
// a telemetry session.
void configureDiagnosticsAtLaunch(bool isBenchmark, DesktopDiagnosticsController& controller, Settings& defaults,
                                  const BundleInfo& info);

}  // namespace ot
