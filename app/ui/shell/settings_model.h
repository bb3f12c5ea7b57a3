#pragma once
// The settings panel's state: appearance, the partial-reconstruction confirmation, the
// diagnostics switch, and the account and update controllers it shows.

#include <QObject>
#include <QString>

#include "app/account/account_controller.h"
#include "app/account/diagnostics.h"
#include "app/account/software_update.h"
#include "app/platform/settings.h"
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

 public:
  SettingsModel(Settings& defaults, AppearanceSetting& appearance, AccountController& account,
                DesktopDiagnosticsController& diagnostics, SoftwareUpdateController& updates,
                QObject* parent = nullptr);

  QObject* appearance() const { return &appearance_; }
  bool confirmBeforePartialTraining() const;
  void setConfirmBeforePartialTraining(bool confirm);
  bool shareDiagnostics() const { return shareDiagnostics_; }
  void setShareDiagnostics(bool share);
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
  bool shareDiagnostics_;
};

}  // namespace ot
