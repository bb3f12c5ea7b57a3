#include "app/account/software_update.h"

#include <QUrl>

namespace ot {

SoftwareUpdateConfiguration makeSoftwareUpdateConfiguration(const BundleInfo& info) {
  SoftwareUpdateConfiguration configuration{.publicEDKey = info.trimmedValue("OTUpdatePublicEDKey"),
                                            .currentVersion = info.trimmedValue("CFBundleShortVersionString"),
                                            .currentBuild = info.trimmedValue("CFBundleVersion")};
  if (const auto feed = info.trimmedValue("OTUpdateFeedURL")) {
    const QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) configuration.feedURL = *feed;
  }
  return configuration;
}

SoftwareUpdateController::SoftwareUpdateController(SoftwareUpdateConfiguration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
  hasUpdater_ = configuration_.feedURL && configuration_.publicEDKey && !configuration_.publicEDKey->empty();
  status_ = configurationText();
  monitor_.setInterval(monitorIntervalSeconds * 1000);
  connect(&monitor_, &QTimer::timeout, this, &SoftwareUpdateController::backgroundCheck);
}

QString SoftwareUpdateController::configurationText() const {
  const QString version = QString::fromStdString(configuration_.currentVersion.value_or("unknown"));
  const QString build = configuration_.currentBuild ? QString::fromStdString(*configuration_.currentBuild) : QString();
  const QString current = build.isEmpty() ? QStringLiteral("Version %1").arg(version)
                                          : QStringLiteral("Version %1 (%2)").arg(version, build);
  return current + (hasUpdater_ ? QStringLiteral(". Checking for updates is not available in this build yet.")
                                : QStringLiteral(". Updates are not configured."));
}

void SoftwareUpdateController::setStatus(const QString& text) {
  if (text == status_) return;
  status_ = text;
  emit statusMessageChanged();
}

void SoftwareUpdateController::checkForUpdates() {
  // Without an update client nothing is checked: the status says so rather than pretend.
  setStatus(configurationText());
}

void SoftwareUpdateController::startMonitoring() {
  backgroundCheck();
  monitor_.start();
}

void SoftwareUpdateController::backgroundCheck() {
  if (hasUpdater_) ++backgroundChecks_;
}

}  // namespace ot
