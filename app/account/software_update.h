#pragma once
// Software updates. The updater itself (feed reading, signature checks, installing) is not part
// of this build yet; this controller holds the configuration and the state the menus and
// settings read, and never offers anything.

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <string>

#include "app/platform/bundle_info.h"

namespace ot {

struct SoftwareUpdateConfiguration {
  std::optional<std::string> feedURL;
  std::optional<std::string> publicEDKey;
  std::optional<std::string> currentVersion;
  std::optional<std::string> currentBuild;
};

// Reads "OTUpdateFeedURL", "OTUpdatePublicEDKey", "CFBundleShortVersionString" and
// "CFBundleVersion"; blank values count as absent, and a feed that is no URL as none.
SoftwareUpdateConfiguration makeSoftwareUpdateConfiguration(const BundleInfo& info);

class SoftwareUpdateController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasUpdater READ hasUpdater CONSTANT)
  Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY isCheckingForUpdatesChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
  Q_PROPERTY(QString availableUpdateVersion READ availableUpdateVersion NOTIFY availableUpdateVersionChanged)

 public:
  static constexpr int monitorIntervalSeconds = 1800;

  explicit SoftwareUpdateController(SoftwareUpdateConfiguration configuration, QObject* parent = nullptr);

  // An updater is configured only with a feed URL and a signing key.
  bool hasUpdater() const { return hasUpdater_; }
  bool isCheckingForUpdates() const { return checking_; }
  // False: this build has no update client to check with, configured or not.
  bool canCheckForUpdates() const { return false; }
  QString statusMessage() const { return status_; }
  const SoftwareUpdateConfiguration& configuration() const { return configuration_; }

  Q_INVOKABLE void checkForUpdates();
  // The bundle's short version, "0" when the bundle has none.
  QString currentVersion() const { return QString::fromStdString(configuration_.currentVersion.value_or("0")); }
  // The display version of an update the updater found; empty while none is known (always, until
  // an updater exists).
  QString availableUpdateVersion() const { return availableUpdateVersion_; }
  // Set by the updater when it finds an update (and cleared when a later check finds none).
  void setAvailableUpdateVersion(const QString& version) {
    if (version == availableUpdateVersion_) return;
    availableUpdateVersion_ = version;
    emit availableUpdateVersionChanged();
  }
  // The updater's own interactive check with its update window; nothing without an updater.
  Q_INVOKABLE void checkForUpdatesInteractively() {}
  // A background check now and every 1800 s until stopped.
  void startMonitoring();
  void stopMonitoring() { monitor_.stop(); }
  bool isMonitoring() const { return monitor_.isActive(); }
  int backgroundChecks() const { return backgroundChecks_; }

 signals:
  void isCheckingForUpdatesChanged();
  void statusMessageChanged();
  void availableUpdateVersionChanged();

 private:
  QString configurationText() const;
  void setStatus(const QString& text);
  void backgroundCheck();

  SoftwareUpdateConfiguration configuration_;
  bool hasUpdater_ = false;
  bool checking_ = false;
  QString status_;
  QString availableUpdateVersion_;
  QTimer monitor_;
  int backgroundChecks_ = 0;
};

}  // namespace ot
