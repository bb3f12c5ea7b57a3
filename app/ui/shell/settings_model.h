#pragma once
// The settings panel's state: appearance, the partial-reconstruction confirmation, the
// diagnostics switch, and the account and update controllers it shows.

#include <QObject>
#include <QString>

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/ui/shell/appearance.h"

namespace ot {

// The stored appearance text ("TamrikAppearanceMode"), shared by the window and the settings.
class AppearanceSetting : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)  // system, light or dark
  Q_PROPERTY(QString raw READ raw NOTIFY changed)

 public:
  explicit AppearanceSetting(Settings& defaults, QObject* parent = nullptr);
  QString raw() const { return raw_; }
  QString mode() const { return appearanceModeName(parseAppearanceMode(raw_)); }
  TamrikAppearanceMode value() const { return parseAppearanceMode(raw_); }
  void setMode(const QString& mode);

 signals:
  void changed();

 private:
  Settings& defaults_;
  QString raw_;
};

inline constexpr char confirmPartialTrainingKey[] = "ConfirmBeforeTrainingPartialReconstructions";

class SettingsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* appearance READ appearance CONSTANT)
  Q_PROPERTY(bool confirmBeforePartialTraining READ confirmBeforePartialTraining WRITE setConfirmBeforePartialTraining
                 NOTIFY confirmBeforePartialTrainingChanged)
  Q_PROPERTY(bool shareDiagnostics READ shareDiagnostics WRITE setShareDiagnostics NOTIFY shareDiagnosticsChanged)
  Q_PROPERTY(QObject* accountController READ accountController CONSTANT)
  Q_PROPERTY(QObject* softwareUpdateController READ softwareUpdateController CONSTANT)
  Q_PROPERTY(QString privacyAddress READ privacyAddress CONSTANT)

 public:
  SettingsModel(Settings& defaults, AppearanceSetting& appearance, AccountController& account,
                DesktopDiagnosticsController& diagnostics, SoftwareUpdateController& updates, UrlOpener& opener,
                QObject* parent = nullptr);

  QObject* appearance() const { return &appearance_; }
  bool confirmBeforePartialTraining() const;
  void setConfirmBeforePartialTraining(bool confirm);
  bool shareDiagnostics() const { return shareDiagnostics_; }
  // The switch: a change by the user stores "allowed" or "denied" in the controller.
  void setShareDiagnostics(bool share);
  // The view came on screen: the switch starts from the consent of this moment, and nothing is
  // stored by that.
  Q_INVOKABLE void viewAppeared();
  // The maker's privacy page, opened in the browser.
  QString privacyAddress() const;
  Q_INVOKABLE void openPrivacyPage();
  QObject* accountController() const { return &account_; }
  QObject* softwareUpdateController() const { return &updates_; }

 signals:
  void confirmBeforePartialTrainingChanged();
  void shareDiagnosticsChanged();

 private:
  Settings& defaults_;
  AppearanceSetting& appearance_;
  AccountController& account_;
  DesktopDiagnosticsController& diagnostics_;
  SoftwareUpdateController& updates_;
  UrlOpener& opener_;
  bool shareDiagnostics_;
  // Follows the controller's consent without storing it again.
  void followConsent();
};

}  // namespace ot
