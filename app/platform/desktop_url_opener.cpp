#include "app/platform/desktop_url_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>

namespace ot {

bool DesktopUrlOpener::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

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
