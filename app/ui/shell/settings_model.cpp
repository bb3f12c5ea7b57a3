/*
 * Keeps the settings panel's values in step with where they are stored. The appearance text and
 * the confirmation flag go through the shared Settings object, while the diagnostics switch is a
 * cached copy of the controller's consent. User edits go out through the setters; consent changes
 * come back through followConsent, which compares before it signals.
 */
#include "app/ui/shell/settings_model.h"

#include <QUrl>

#include "app/platform/maker_web.h"

namespace ot {

AppearanceSetting::AppearanceSetting(Settings& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
  const QVariant stored = defaults_.value(appearanceModeKey);
  raw_ = stored.isValid() ? stored.toString() : QStringLiteral("system");
}

void AppearanceSetting::setMode(const QString& mode) {
  const QString raw = appearanceModeName(parseAppearanceMode(mode));
  // Compares raw text, not modes: with "Dark" stored, mode() reads system, yet setMode("system")
  // still writes and replaces the stray text.
  if (raw == raw_) return;
  raw_ = raw;
  defaults_.setValue(appearanceModeKey, raw_);
  emit changed();
}

SettingsModel::SettingsModel(Settings& defaults, AppearanceSetting& appearance, AccountController& account,
                             DesktopDiagnosticsController& diagnostics, SoftwareUpdateController& updates,
                             UrlOpener& opener, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      appearance_(appearance),
      account_(account),
      diagnostics_(diagnostics),
      updates_(updates),
      opener_(opener),
      shareDiagnostics_(diagnostics.consent() == DesktopDiagnosticsConsent::allowed) {
  connect(&diagnostics_, &DesktopDiagnosticsController::consentChanged, this, &SettingsModel::followConsent);
}

void SettingsModel::followConsent() {
  const bool allowed = diagnostics_.consent() == DesktopDiagnosticsConsent::allowed;
  // Undecided and denied both read as off, so a move between them signals nothing.
  if (allowed == shareDiagnostics_) return;
  shareDiagnostics_ = allowed;
  emit shareDiagnosticsChanged();
}

void SettingsModel::viewAppeared() { followConsent(); }

QString SettingsModel::privacyAddress() const {
  return QString::fromStdString(makerWebPage("/privacy/orvale-tamrik-macos/"));
}

void SettingsModel::openPrivacyPage() { opener_.openUrl(QUrl(privacyAddress())); }

bool SettingsModel::confirmBeforePartialTraining() const {
  const QVariant stored = defaults_.value(confirmPartialTrainingKey);
  return stored.isValid() ? stored.toBool() : true;
}

void SettingsModel::setConfirmBeforePartialTraining(bool confirm) {
  if (confirm == confirmBeforePartialTraining()) return;
  defaults_.setValue(confirmPartialTrainingKey, confirm);
  emit confirmBeforePartialTrainingChanged();
}

void SettingsModel::setShareDiagnostics(bool share) {
  if (share == shareDiagnostics_) return;
  // Set before updateConsent, so that the consentChanged it raises finds followConsent with
  // nothing left to do and the switch signals once.
  shareDiagnostics_ = share;
  emit shareDiagnosticsChanged();
  diagnostics_.updateConsent(share ? DesktopDiagnosticsConsent::allowed : DesktopDiagnosticsConsent::denied);
}

}  // namespace ot
