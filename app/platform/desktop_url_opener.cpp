#include "app/platform/desktop_url_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "app/common/child_process.h"

namespace ot {

bool DesktopUrlOpener::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

namespace {
// How often the main thread looks whether the opener has ended: it never waits for it.
constexpr int kOpenerLookEveryMilliseconds = 100;
}  // namespace

bool DesktopUrlOpener::openUrlTellingFailure(const QUrl& url, std::function<void()> failed) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return openUrl(url);  // Qt then tries the desktop's other ways
  std::shared_ptr<ChildProcess> child;
  try {
    // The browser it starts is the person's and stays when the opener ends, or this window does.
    child = std::make_shared<ChildProcess>(ChildProcess::start(
        {.executable = opener.toStdString(), .arguments = {url.toString(QUrl::FullyEncoded).toStdString()},
         .leavesWhatItStarts = true}));
  } catch (const ChildProcessError&) {
    return false;
  }
  // An opener that hands the address to a running browser ends at once; one that starts the
  // browser may run as long as the browser does. Either way only its exit status tells.
  auto* watch = new QTimer(QCoreApplication::instance());
  watch->setInterval(kOpenerLookEveryMilliseconds);
  QObject::connect(watch, &QTimer::timeout, watch, [watch, child, failed = std::move(failed)] {
    if (child->isRunning()) return;
    watch->stop();
    watch->deleteLater();
    if (!child->wait().succeeded() && failed) failed();
  });
  watch->start();
  return true;
}

void DesktopUrlOpener::revealInFileViewer(const std::filesystem::path& item) {
  const QString itemUrl = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{itemUrl} << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(item.parent_path().string())));
}

}  // namespace ot
