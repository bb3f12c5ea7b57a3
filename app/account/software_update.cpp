/*
 * Finds, downloads and verifies application updates from an RSS feed, and drives the window and
 * status text that report on them. A manual check first probes the feed's opening bytes, then
 * starts the updater or joins a run already under way; the monitor starts the same updater
 * quietly. The updater parses the feed, picks the newest item above the current build, streams its
 * archive to a partial file and renames that only after its length and Ed25519 signature match.
 * Results return to the controller, where windowWanted_ decides whether they reach the window and
 * sessionInProgress_ keeps runs from overlapping.
 */
#include "app/account/software_update.h"

#include <sodium.h>

#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unistd.h>

#include "app/account/crash_reporting.h"
#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_network.h"
#include "app/common/logger.h"

namespace ot {
namespace {

constexpr qint64 kFeedLimit = 4 * 1024 * 1024;
// Widened before the shift: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
constexpr std::int64_t kArchiveLimit = std::int64_t{2} << 30;

// Decodes padded standard Base64, skipping whitespace, and gives nullopt for any other stray
// character or for trailing text, since no end pointer is passed. Empty text decodes to no bytes,
// so callers must check the size.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return std::nullopt;
  // Base64 turns four characters into at most three bytes, so the text's own length is always
  // enough room; resize then trims to what was decoded.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Only letters, digits, ".", "-" and "_" reach the file system.
std::string archiveFileName(const QUrl& url) {
  // The name comes from the feed, so it is used only when plain: "app-2.1.tar.gz" is kept, while
  // "app 2.zip" (a space), an empty name or ".." becomes "update-archive".
  std::string name = url.fileName().toStdString();
  const bool plain = !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
  return plain ? name : std::string("update-archive");
}

}  // namespace

// Fills in only values that pass their checks; a rejected feed address or key stays unset, and
// configurationText then reports it as not configured.
SoftwareUpdateConfiguration makeSoftwareUpdateConfiguration(const BundleInfo& info) {
  SoftwareUpdateConfiguration configuration{.currentVersion = info.trimmedValue("CFBundleShortVersionString"),
                                            .currentBuild = info.trimmedValue("CFBundleVersion")};
  if (const auto feed = info.trimmedValue("OTUpdateFeedURL")) {
    const QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
    if (isSafeWebServiceURL(url)) configuration.feedURL = *feed;
    else Logger("account", "updates").error("OTUpdateFeedURL is not an https (or loopback http) address; updates are off");
  }
  if (const auto key = info.trimmedValue("OTUpdatePublicEDKey")) {
    const auto bytes = decodeBase64(*key);
    // The key stays in its Base64 form and is decoded again when an archive is verified; here only
    // its decoded length is tested.
    if (bytes && bytes->size() == crypto_sign_PUBLICKEYBYTES) configuration.publicEDKey = *key;
  }
  return configuration;
}

// Compares dot-separated numbers part by part and gives -1, 0 or 1. "1.10" is above "1.9" because
// 10 > 9, and "1.2" equals "1.2.0" because the shorter list is padded with zeros.
int compareVersions(std::string_view left, std::string_view right) {
  const auto parts = [](std::string_view text) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    // "<=" lets an empty text or a trailing dot yield a last empty part, which counts as 0, so the
    // list is never empty.
    while (start <= text.size()) {
      const auto end = std::min(text.find('.', start), text.size());
      long long value = 0;
      const auto piece = text.substr(start, end - start);
      // Reads leading digits and ignores the rest, so "3b1" counts as 3; a part with no leading
      // number, or one too large for long long, counts as 0.
      if (std::from_chars(piece.data(), piece.data() + piece.size(), value).ec != std::errc()) value = 0;
      numbers.push_back(value);
      start = end + 1;
    }
    return numbers;
  };
  auto a = parts(left), b = parts(right);
  const std::size_t size = std::max(a.size(), b.size());
  a.resize(size), b.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A cheap test on the first 1024 bytes that tells a feed from, say, an HTML error page. It proves
// nothing about the content: parseAppcast still has to accept the document.
bool looksLikeUpdateFeed(const QByteArray& firstBytes) {
  const QString text = QString::fromUtf8(firstBytes.left(1024)).trimmed().toLower();
  return text.startsWith(QLatin1String("<?xml")) || text.startsWith(QLatin1String("<rss")) ||
         text.startsWith(QLatin1String("<feed"));
}

// Collects the usable items in feed order. Version, short version and signature may stand either
// as namespaced attributes of the enclosure or as namespaced child elements of the item; when both
// are present, the one read later wins.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  std::vector<AppcastItem> items;
  std::optional<AppcastItem> item;
  bool sawRss = false;
  const QString ns = QString::fromLatin1(kUpdateFeedNamespace);
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // A copy: the reader's view of the name lasts only until its next read, and
      // readElementText reads on.
      const QString name = reader.name().toString();
      if (name == QLatin1String("rss") && reader.namespaceUri().isEmpty()) sawRss = true;
      else if (name == QLatin1String("item")) item.emplace();
      else if (item && name == QLatin1String("enclosure")) {
        const auto attributes = reader.attributes();
        item->archiveURL = QUrl(attributes.value(QLatin1String("url")).toString());
        // A missing or non-numeric length reads as 0, which makes the end-of-item test drop the
        // item.
        item->length = attributes.value(QLatin1String("length")).toLongLong();
        if (attributes.hasAttribute(ns, QLatin1String("edSignature")))
          item->edSignature = attributes.value(ns, QLatin1String("edSignature")).toString().toStdString();
        if (attributes.hasAttribute(ns, QLatin1String("version")))
          item->version = attributes.value(ns, QLatin1String("version")).toString().toStdString();
        if (attributes.hasAttribute(ns, QLatin1String("shortVersionString")))
          item->shortVersionString = attributes.value(ns, QLatin1String("shortVersionString")).toString().toStdString();
      } else if (item && reader.namespaceUri() == ns) {
        // Read for every element in the update namespace, known or not. It moves the reader to
        // that element's end, and a nested child element there is a reader error, which refuses
        // the whole feed.
        const QString value = reader.readElementText().trimmed();
        if (name == QLatin1String("version")) item->version = value.toStdString();
        else if (name == QLatin1String("shortVersionString")) item->shortVersionString = value.toStdString();
        else if (name == QLatin1String("edSignature")) item->edSignature = value.toStdString();
      }
    } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
      // An incomplete item is skipped without an error, so one bad entry does not hide the others.
      if (!item->version.empty() && item->archiveURL.isValid() && item->length > 0 && !item->edSignature.empty()) {
        if (item->shortVersionString.empty()) item->shortVersionString = item->version;
        items.push_back(std::move(*item));
      }
      item.reset();
    }
  }
  // Any XML error discards the items already collected, so a feed cut off halfway is never taken
  // as a shorter list. A well-formed feed with no usable items gives an empty vector.
  if (reader.hasError() || !sawRss)
    throw std::runtime_error("The update feed is not an RSS document" +
                             (reader.hasError() ? ": " + reader.errorString().toStdString() : std::string(".")));
  return items;
}

// Gives nullopt when nothing is newer, the verified file when something is, and throws in every
// other case. UnverifiedUpdateError is kept for an archive that arrived but failed its check; the
// rest are plain failures.
QCoro::Task<std::optional<SoftwareUpdateFound>> SoftwareUpdater::check(ArchiveProgress downloading) const {
  QNetworkRequest feedRequest(feedURL_);
  feedRequest.setTransferTimeout(60'000);
  // A cached feed could hide a new release, so the network is always asked.
  feedRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  auto fetching = awaitNetworkAnswer(network_->get(feedRequest), kFeedLimit);
  const DesktopNetworkAnswer feed = co_await std::move(fetching);
  if (feed.status < 200 || feed.status > 299)
    throw std::runtime_error("The update feed answered with status " + std::to_string(feed.status) + ".");
  if (feed.truncated) throw std::runtime_error("The update feed is larger than 4 MB.");
  std::vector<AppcastItem> items = parseAppcast(feed.body);
  // Comparison is by build, not by the short version shown to people. With current build "120",
  // items "119" and "120" go and "121" stays; a missing build was passed in as "0", so any version
  // above zero counts as newer.
  std::erase_if(items, [&](const AppcastItem& item) { return compareVersions(item.version, currentBuild_) <= 0; });
  if (items.empty()) co_return std::nullopt;
  // Copied out of the vector, because the progress callback and the result need it later. Of items
  // with equal versions, the first in the feed is taken.
  const AppcastItem newest =
      *std::ranges::max_element(items, [](const auto& a, const auto& b) { return compareVersions(a.version, b.version) < 0; });
  if (!isSafeWebServiceURL(newest.archiveURL))
    throw std::runtime_error("The update archive's address is not an https address.");
  if (newest.length > kArchiveLimit) throw std::runtime_error("The update archive is larger than 2 GB.");

  const auto folder = applicationCacheDirectory();
  if (!folder) throw std::runtime_error("There is no caches folder to keep the update in.");
  const std::filesystem::path file = *folder / "Updates" / archiveFileName(newest.archiveURL);
  std::filesystem::create_directories(file.parent_path());
  // The archive is written to disk as it arrives (it may be large), beside its final name, and
  // takes that name only once verified; whatever else happens, the partial file goes.
  const std::filesystem::path partial = file.string() + ".download";
  // A scope guard, not an owner: it points at the local path and its deleter removes the file,
  // never the path object. It stands before the sink so that the sink is destroyed, and so closed,
  // first. After a successful rename there is nothing left under the partial name, and the ignored
  // error code covers that.
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removePartial(
      &partial, [](const std::filesystem::path* path) {
        std::error_code error;
        std::filesystem::remove(*path, error);
      });
  QFile sink(QString::fromStdString(partial.string()));
  if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("Could not keep the update in the caches folder: " + sink.errorString().toStdString());
  QNetworkRequest archiveRequest(newest.archiveURL);
  // This counts time without any transfer, not the whole download, so a slow but steady archive
  // may take longer than a minute.
  archiveRequest.setTransferTimeout(60'000);
  // Reported once at zero, so the window can show the version and size before the first bytes
  // arrive.
  if (downloading) downloading(newest, 0, newest.length);
  DesktopUploadProgress progress;
  if (downloading)
    progress = [downloading, newest](qint64 received, qint64) { downloading(newest, received, newest.length); };
  // The declared length is also the download limit, so a longer archive is cut off and comes back
  // marked truncated.
  auto fetchingArchive = awaitNetworkDownload(network_->get(archiveRequest), sink, newest.length, progress);
  const DesktopNetworkAnswer archive = co_await std::move(fetchingArchive);
  // A truncated archive skips the status test, so that it is reported below as longer than
  // declared.
  if (!archive.truncated && (archive.status < 200 || archive.status > 299))
    throw std::runtime_error("The update archive answered with status " + std::to_string(archive.status) + ".");
  // flush empties Qt's buffer and fsync the system's, so the final name is not given to data that
  // has yet to reach the disk. It also brings out late write errors, such as a full disk, before
  // the check.
  if (!sink.flush() || ::fsync(sink.handle()) != 0)
    throw std::runtime_error("Could not keep the update in the caches folder: " + sink.errorString().toStdString());
  sink.close();

  // Only a verified archive is an update; anything else is deleted and nothing is offered.
  const auto key = decodeBase64(publicEDKey_);
  const auto signature = decodeBase64(newest.edSignature);
  std::optional<std::string> rejection;
  // Sizes come first, then the key, then the signature's form, and the costly verification last.
  // The size tests on key and signature are required, because libsodium reads fixed lengths from
  // both pointers.
  if (archive.truncated || archive.bodySize != newest.length)
    rejection = "Its package is " + std::string(archive.truncated ? "longer" : "shorter") +
                " than the update feed declares.";
  else if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
    rejection = "The update signing key is not an Ed25519 public key.";
  else if (!signature || signature->size() != crypto_sign_BYTES)
    rejection = "The update feed gives no valid signature for its package.";
  else {
    // Mapped, not read: the signature covers the whole archive at once.
    QFile written(sink.fileName());
    // Tests the file itself rather than the bytes as received, so a bad write is caught too. The
    // size must match before mapping, since the verification reads exactly newest.length bytes.
    const uchar* bytes = written.open(QIODevice::ReadOnly) && written.size() == newest.length
                             ? written.map(0, newest.length)
                             : nullptr;
    if (!bytes)
      rejection = "Its package could not be read back from the caches folder.";
    else if (crypto_sign_verify_detached(signature->data(), bytes, static_cast<unsigned long long>(newest.length),
                                         key->data()) != 0)
      rejection = "Its package does not match its signature.";
  }
  if (rejection) {
    Logger("account", "updates").error("The update archive of version " + newest.shortVersionString +
                                       " failed its check and was deleted: " + *rejection);
    // Carries the item, so that the controller can name the version it refused.
    throw UnverifiedUpdateError(newest, *rejection);
  }
  // Both names are in the same folder, so this is a plain rename, and it replaces an archive of
  // the same name left by an earlier check.
  std::filesystem::rename(partial, file);
  co_return SoftwareUpdateFound{newest, file};
}

// Without a network manager from the caller it makes and owns one; a given one is only borrowed,
// as is the opener, which may be null.
SoftwareUpdateController::SoftwareUpdateController(SoftwareUpdateConfiguration configuration, QObject* parent,
                                                   std::chrono::milliseconds monitorInterval, UrlOpener* opener,
                                                   QNetworkAccessManager* network)
    : QObject(parent),
      configuration_(std::move(configuration)),
      monitorInterval_(monitorInterval),
      opener_(opener),
      ownNetwork_(network ? nullptr : std::make_unique<QNetworkAccessManager>()),
      network_(network ? network : ownNetwork_.get()) {
  // Without both a feed and a key no updater exists, and every check path tests hasUpdater_ before
  // it uses updater_.
  hasUpdater_ = configuration_.feedURL && configuration_.publicEDKey && !configuration_.publicEDKey->empty();
  status_ = configurationText();
  if (hasUpdater_)
    updater_ = std::make_unique<SoftwareUpdater>(QUrl(QString::fromStdString(*configuration_.feedURL)),
                                                 *configuration_.publicEDKey,
                                                 configuration_.currentBuild.value_or("0"), *network_);
  // The timer is armed again after each firing, even when backgroundCheck declined to start
  // because a run was under way.
  connect(&monitor_, &BootTimeTimer::fired, this, [this] {
    backgroundCheck();
    monitor_.start(monitorInterval_);
  });
}

SoftwareUpdateController::~SoftwareUpdateController() = default;

QString SoftwareUpdateController::configurationText() const {
  if (!configuration_.feedURL) return QStringLiteral("Update feed is not configured");
  if (!configuration_.publicEDKey || configuration_.publicEDKey->empty())
    return QStringLiteral("Update signing key is not configured");
  return QStringLiteral("Automatic checks enabled");
}

void SoftwareUpdateController::setStatus(const QString& text) {
  if (text == status_) return;
  status_ = text;
  emit statusMessageChanged();
}

void SoftwareUpdateController::setChecking(bool checking) {
  if (checking == checking_) return;
  checking_ = checking;
  emit isCheckingForUpdatesChanged();
}

void SoftwareUpdateController::setAvailableUpdateVersion(const QString& version) {
  if (version == availableUpdateVersion_) return;
  availableUpdateVersion_ = version;
  emit availableUpdateVersionChanged();
}

// Emits one signal for all window fields, and none when nothing changed. The progress value is not
// among the compared fields, so the caller must say that it moved. An empty state means no window.
void SoftwareUpdateController::setWindow(const QString& state, const QString& title, const QString& message,
                                         bool progressChanged) {
  if (state == windowState_ && title == windowTitle_ && message == windowMessage_ && !progressChanged) return;
  windowState_ = state;
  windowTitle_ = title;
  windowMessage_ = message;
  emit updateWindowChanged();
}

// The task starts running as soon as it is called and carries on when its handle is dropped, so
// nothing waits for the outcome here.
void SoftwareUpdateController::checkForUpdates() { [[maybe_unused]] auto task = checkForUpdatesTask(); }

// checking_ covers only the probe, not the download: the interactive check is started without
// being awaited, and the window follows it from there. A second call during the probe therefore
// starts no second probe.
QCoro::Task<void> SoftwareUpdateController::checkForUpdatesTask() {
  if (!hasUpdater_ || checking_) {
    setStatus(configurationText());
    co_return;
  }
  setChecking(true);
  setStatus(QStringLiteral("Checking for updates..."));
  auto probing = probeUpdateFeed();
  const bool live = co_await std::move(probing);
  if (live) {
    checkForUpdatesInteractively();
    setStatus(configurationText());
  } else {
    setStatus(QStringLiteral("Update feed is not live yet"));
  }
  setChecking(false);
}

// Answers only yes or no: timeouts, network errors, non-2xx statuses and unlikely content all give
// false.
QCoro::Task<bool> SoftwareUpdateController::probeUpdateFeed() {
  if (!configuration_.feedURL) co_return false;
  QNetworkRequest request(QUrl(QString::fromStdString(*configuration_.feedURL)));
  request.setTransferTimeout(static_cast<int>(probeTimeout_.count()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setRawHeader("Accept", "application/xml, text/xml, */*");
  try {
    // 1024 bytes is as much as looksLikeUpdateFeed examines. Truncation is not tested, because a
    // real feed is expected to be longer.
    auto probing = awaitNetworkAnswer(network_->get(request), 1024);
    const DesktopNetworkAnswer answer = co_await std::move(probing);
    co_return answer.status >= 200 && answer.status <= 299 && looksLikeUpdateFeed(answer.body);
  } catch (const std::exception&) {
    co_return false;
  }
}

void SoftwareUpdateController::checkForUpdatesInteractively() {
  if (!hasUpdater_) return;
  // Set before the test below, so that a background run already under way shows its progress and
  // result in the window.
  windowWanted_ = true;
  if (sessionInProgress_) {
    // A check is already under way (a background one, or one whose window was closed): the
    // window follows it instead of starting another.
    if (windowState_.isEmpty()) setWindow(QStringLiteral("checking"), QStringLiteral("Checking for updates…"), QString());
    return;
  }
  setWindow(QStringLiteral("checking"), QStringLiteral("Checking for updates…"), QString());
  [[maybe_unused]] auto task = runUpdaterCheck();
}

void SoftwareUpdateController::startMonitoring() {
  backgroundCheck();
  monitor_.start(monitorInterval_);
}

// Skipped while another run is in progress, so it cannot clear windowWanted_ under a check the
// user asked for. The counter counts only the checks that were started.
void SoftwareUpdateController::backgroundCheck() {
  if (!hasUpdater_ || sessionInProgress_) return;
  ++backgroundChecks_;
  windowWanted_ = false;
  [[maybe_unused]] auto task = runUpdaterCheck();
}

QCoro::Task<void> SoftwareUpdateController::runUpdaterCheck() {
  // Set before the first suspension, so a second caller joins this run instead of starting
  // another.
  sessionInProgress_ = true;
  // The controller may be destroyed while the check is suspended. The guarded pointer then turns
  // null, and both the progress callback and the code after the wait test it before touching any
  // member.
  QPointer<SoftwareUpdateController> self(this);
  std::optional<SoftwareUpdateFound> found;
  std::optional<std::string> failure;
  std::optional<AppcastItem> unverified;
  try {
    // The download is always followed: the window may be asked for while the check runs.
    auto checking = updater_->check([self](const AppcastItem& item, qint64 received, qint64 total) {
      if (self) self->showDownload(item, received, total);
    });
    found = co_await std::move(checking);
  } catch (const UnverifiedUpdateError& error) {
    failure = error.what();
    unverified = error.item();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!self) co_return;
  // Cleared before the result is shown and the signal is sent, so a slot may start a new check at
  // once.
  sessionInProgress_ = false;
  showResult(found, failure, unverified);
  emit updateCheckFinished();
}

void SoftwareUpdateController::showResult(const std::optional<SoftwareUpdateFound>& found,
                                          const std::optional<std::string>& failure,
                                          const std::optional<AppcastItem>& unverified) {
  // A window closed while the check ran stays closed; the sidebar still tells of an update.
  const bool shown = std::exchange(windowWanted_, false);
  // Must be tested before failure, because an unverified update sets both; that is also why
  // *failure can be read here.
  if (unverified) {
    // Never offered, and not mistaken for "up to date" either: the person hears that there is a
    // newer version they cannot have from here yet.
    setAvailableUpdateVersion(QString());
    // All three values go into one arg call, which fills the places in a single pass, so a "%1"
    // inside the failure text is not replaced.
    if (shown)
      setWindow(QStringLiteral("failed"), QStringLiteral("The update could not be verified"),
                QStringLiteral("Version %1 was found, but it failed its check and was deleted: %2 "
                               "You are on version %3.")
                    .arg(QString::fromStdString(unverified->shortVersionString), QString::fromStdString(*failure),
                         currentVersion()));
  } else if (failure) {
    // The known update version is left alone: a check that failed says nothing about whether an
    // earlier found update still stands.
    Logger("account", "updates").error("An update check failed: " + *failure);
    if (shown)
      setWindow(QStringLiteral("failed"), QStringLiteral("The update check failed"), QString::fromStdString(*failure));
  } else if (found) {
    // Kept even when no window is shown, so that showUpdateInFolder can reveal it later.
    downloaded_ = found->archive;
    const QString version = QString::fromStdString(found->item.shortVersionString);
    setAvailableUpdateVersion(version);
    if (shown)
      setWindow(QStringLiteral("available"), QStringLiteral("Version %1 is available").arg(version),
                QStringLiteral("The verified package is in your caches folder. Install it with your system's "
                               "package manager; you are on version %1.")
                    .arg(currentVersion()));
  } else {
    setAvailableUpdateVersion(QString());
    if (shown)
      setWindow(QStringLiteral("upToDate"), QStringLiteral("Orvale Tamrik is up to date"),
                QStringLiteral("Version %1 is the newest version available.").arg(currentVersion()));
  }
}

void SoftwareUpdateController::showUpdateInFolder() {
  // Without a verified archive or an opener this only closes the window.
  if (downloaded_ && opener_) opener_->revealInFileViewer(*downloaded_);
  dismissUpdateWindow();
}

void SoftwareUpdateController::showDownload(const AppcastItem& item, qint64 received, qint64 total) {
  // One step per whole percent: a large archive arrives in many thousand pieces.
  const double progress = total > 0 ? std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  // Tested for each piece, so a window opened halfway through picks up the download at the next
  // report.
  if (!windowWanted_) return;
  // At 1,000,000 bytes in total, 123,000 and 124,000 received both floor to 12 percent and the
  // second is dropped; 130,000 gives 13 and goes through. The state test lets the first report
  // through, whatever percentage an earlier download left behind.
  if (windowState_ == QLatin1String("downloading") && std::floor(progress * 100) == std::floor(windowProgress_ * 100)) return;
  windowProgress_ = progress;
  const QLocale locale;
  setWindow(QStringLiteral("downloading"),
            QStringLiteral("Downloading version %1…").arg(QString::fromStdString(item.shortVersionString)),
            QStringLiteral("%1 of %2").arg(locale.formattedDataSize(received, 1, QLocale::DataSizeSIFormat),
                                                   locale.formattedDataSize(total, 1, QLocale::DataSizeSIFormat)), true);
}

// Only hides the window: a running check goes on, and its result still updates the available
// version. Asking again before it ends makes the window follow that same run.
void SoftwareUpdateController::dismissUpdateWindow() {
  windowWanted_ = false;
  setWindow(QString(), QString(), QString());
}

}  // namespace ot
