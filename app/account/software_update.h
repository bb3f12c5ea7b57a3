#pragma once
// Software updates: our own small updater. It reads an RSS 2.0 update feed whose items carry an
// enclosure (address, length) and, in the project's own XML namespace, the build `version`,
// the display `shortVersionString` and `edSignature`, the Ed25519 signature of the archive. A
// check picks the newest item above the running build, downloads its archive into the caches
// folder and verifies it with the configured public key; only a verified archive is offered.
// Installing is the system package manager's job: the updater never installs anything.
//
// `SoftwareUpdateController` is the application's side: the configuration and its status
// texts, the user's check (which first probes that the feed is published), the background
// watch, and the state of the update window.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/account/boot_time_timer.h"
#include "app/platform/bundle_info.h"
#include "app/platform/url_opener.h"

namespace ot {

inline constexpr char kUpdateFeedNamespace[] = "https://kelvrane.invalid/xmlns/orvale-tamrik-update";

struct SoftwareUpdateConfiguration {
  std::optional<std::string> feedURL;
  std::optional<std::string> publicEDKey;
  std::optional<std::string> currentVersion;
  std::optional<std::string> currentBuild;
};

// Reads "OTUpdateFeedURL", "OTUpdatePublicEDKey", "CFBundleShortVersionString" and
// "CFBundleVersion"; blank values count as absent. A feed that is no URL, or not https or
// loopback http, counts as none (logged); a key that is not base64 of 32 bytes as none.
SoftwareUpdateConfiguration makeSoftwareUpdateConfiguration(const BundleInfo& info);

// Numeric parts compared in turn ("1.10" > "1.9"; missing parts are 0; a non-numeric part
// counts as 0).
int compareVersions(std::string_view left, std::string_view right);

// Whether the first bytes of a feed answer look like an XML, RSS or Atom document.
bool looksLikeUpdateFeed(const QByteArray& firstBytes);

struct AppcastItem {
  std::string version;             // the build it brings
  std::string shortVersionString;  // shown to people
  QUrl archiveURL;
  std::int64_t length = 0;
  std::string edSignature;  // base64
};

// The feed's items; raises std::runtime_error for a document that is not an RSS feed.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml);

struct SoftwareUpdateFound {
  AppcastItem item;
  std::filesystem::path archive;  // verified, in the caches folder
};

// A newer update was found, but its archive failed the length or signature check and was
// deleted: it is never offered.
class UnverifiedUpdateError : public std::runtime_error {
 public:
  UnverifiedUpdateError(AppcastItem item, const std::string& reason)
      : std::runtime_error(reason), item_(std::move(item)) {}
  const AppcastItem& item() const { return item_; }

 private:
  AppcastItem item_;
};

// One check: the newest item above `currentBuild` with a verified archive, or none when nothing
// newer is published. Raises when the feed or the archive cannot be fetched, and
// UnverifiedUpdateError when the newest archive fails its check.
class SoftwareUpdater {
 public:
  SoftwareUpdater(QUrl feedURL, std::string publicEDKey, std::string currentBuild, QNetworkAccessManager& network)
      : feedURL_(std::move(feedURL)), publicEDKey_(std::move(publicEDKey)), currentBuild_(std::move(currentBuild)),
        network_(&network) {}
  // Hears the archive's download: the item, the bytes received and its declared length.
  using ArchiveProgress = std::function<void(const AppcastItem&, qint64 received, qint64 total)>;
  QCoro::Task<std::optional<SoftwareUpdateFound>> check(ArchiveProgress downloading = {}) const;

 private:
  QUrl feedURL_;
  std::string publicEDKey_;
  std::string currentBuild_;
  QNetworkAccessManager* network_;
};

class SoftwareUpdateController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasUpdater READ hasUpdater CONSTANT)
  Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY isCheckingForUpdatesChanged)
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
  Q_PROPERTY(QString availableUpdateVersion READ availableUpdateVersion NOTIFY availableUpdateVersionChanged)
  // The update window: "" (closed), "checking", "downloading", "available", "upToDate" or "failed".
  Q_PROPERTY(QString updateWindowState READ updateWindowState NOTIFY updateWindowChanged)
  Q_PROPERTY(QString updateWindowTitle READ updateWindowTitle NOTIFY updateWindowChanged)
  Q_PROPERTY(QString updateWindowMessage READ updateWindowMessage NOTIFY updateWindowChanged)
  // How much of the archive arrived, 0 to 1, while the window is "downloading".
  Q_PROPERTY(double updateWindowProgress READ updateWindowProgress NOTIFY updateWindowChanged)

 public:
  static constexpr std::chrono::milliseconds defaultMonitorInterval{1'800'000};

  // `opener` shows a downloaded update in the file viewer (may be null).
  explicit SoftwareUpdateController(SoftwareUpdateConfiguration configuration, QObject* parent = nullptr,
                                    std::chrono::milliseconds monitorInterval = defaultMonitorInterval,
                                    UrlOpener* opener = nullptr, QNetworkAccessManager* network = nullptr);
  ~SoftwareUpdateController() override;

  // An updater exists only with a feed URL and a signing key.
  bool hasUpdater() const { return hasUpdater_; }
  bool isCheckingForUpdates() const { return checking_; }
  bool canCheckForUpdates() const { return hasUpdater_ && !checking_; }
  QString statusMessage() const { return status_; }
  const SoftwareUpdateConfiguration& configuration() const { return configuration_; }
  QString currentVersion() const { return QString::fromStdString(configuration_.currentVersion.value_or("0")); }
  QString availableUpdateVersion() const { return availableUpdateVersion_; }
  QString updateWindowState() const { return windowState_; }
  QString updateWindowTitle() const { return windowTitle_; }
  QString updateWindowMessage() const { return windowMessage_; }
  double updateWindowProgress() const { return windowProgress_; }
  const std::optional<std::filesystem::path>& downloadedUpdate() const { return downloaded_; }

  // The user's check: probe the feed, then the updater's interactive check.
  Q_INVOKABLE void checkForUpdates();
  QCoro::Task<void> checkForUpdatesTask();
  // Sends the feed probe; true for a published feed.
  QCoro::Task<bool> probeUpdateFeed();
  // The updater's own interactive check, with the update window; while a background check
  // runs, the window shows that check and its result.
  Q_INVOKABLE void checkForUpdatesInteractively();
  // A background check now and every monitor interval (boot-time clock) until stopped.
  void startMonitoring();
  void stopMonitoring() { monitor_.stop(); }
  bool isMonitoring() const { return monitor_.isActive(); }
  int backgroundChecks() const { return backgroundChecks_; }
  bool isUpdateSessionInProgress() const { return sessionInProgress_; }
  // How long the probe waits without progress (10 s).
  void setProbeTimeout(std::chrono::milliseconds timeout) { probeTimeout_ = timeout; }

  Q_INVOKABLE void showUpdateInFolder();
  Q_INVOKABLE void dismissUpdateWindow();

  void setAvailableUpdateVersion(const QString& version);

 signals:
  void isCheckingForUpdatesChanged();
  void statusMessageChanged();
  void availableUpdateVersionChanged();
  void updateWindowChanged();
  // A check of the updater ended (tests and the window wait for it).
  void updateCheckFinished();

 private:
  QString configurationText() const;
  void setStatus(const QString& text);
  void setChecking(bool checking);
  void setWindow(const QString& state, const QString& title, const QString& message, bool progressChanged = false);
  void showDownload(const AppcastItem& item, qint64 received, qint64 total);
  void backgroundCheck();
  QCoro::Task<void> runUpdaterCheck();
  void showResult(const std::optional<SoftwareUpdateFound>& found, const std::optional<std::string>& failure,
                  const std::optional<AppcastItem>& unverified);

  SoftwareUpdateConfiguration configuration_;
  bool hasUpdater_ = false;
  bool checking_ = false;
  bool sessionInProgress_ = false;
  QString status_;
  QString availableUpdateVersion_;
  QString windowState_, windowTitle_, windowMessage_;
  double windowProgress_ = 0;
  bool windowWanted_ = false;  // the running check shows its progress and result in the window
  std::optional<std::filesystem::path> downloaded_;
  std::chrono::milliseconds monitorInterval_;
  std::chrono::milliseconds probeTimeout_{10'000};
  BootTimeTimer monitor_;
  int backgroundChecks_ = 0;
  UrlOpener* opener_;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  QNetworkAccessManager* network_;
  std::unique_ptr<SoftwareUpdater> updater_;
};

}  // namespace ot
