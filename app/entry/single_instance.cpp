#include "app/entry/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/environment.h"

namespace ot {
namespace {

// A request is a few URLs; anything larger is not from us and is dropped.
constexpr qint64 maximumRequestBytes = 64 * 1024;
// The running instance's answer once it has taken a request.
constexpr char acknowledgement[] = "taken\n";

}  // namespace

SingleInstance::SingleInstance(QString socketName, QObject* parent) : QObject(parent), name_(std::move(socketName)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

QString SingleInstance::defaultSocketName() {
  const QString user = QString::number(::getuid());
  if (const auto runtime = environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    return QDir(QString::fromStdString(*runtime)).filePath(QStringLiteral("orvale-tamrik.socket"));
  return QStringLiteral("orvale-tamrik-") + user;
}

bool SingleInstance::forwardToRunningInstance(const QStringList& urls, int timeoutMilliseconds) {
  // Sign-in URLs carry codes: hand them only to a socket that this user owns, never to one
  // another user placed in a shared folder.
  const QString path = QDir::isAbsolutePath(name_) ? name_ : QDir(QDir::tempPath()).filePath(name_);
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid() || !S_ISSOCK(info.st_mode))
    return false;
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(timeoutMilliseconds)) return false;
  QByteArray request;
  for (const QString& url : urls) request += url.toUtf8() + '\n';
  request += '\n';  // end of request
  socket.write(request);
  if (!socket.waitForBytesWritten(timeoutMilliseconds)) return false;
  // The kernel accepts a connection for a process whose event loop has ended: only its answer
  // says that the running instance took the request.
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(timeoutMilliseconds)) return false;
  const bool taken = socket.readLine() == acknowledgement;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMilliseconds);
  return taken;
}

void SingleInstance::close() { server_.close(); }

bool SingleInstance::listen() {
  // Listening with access options replaces whatever lies at the path, so never listen where
  // another instance answers. Nobody answering means a crashed instance left its socket.
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(500)) return false;
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto finished = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, finished] {
      if (*finished) return;
      if (socket->bytesAvailable() > maximumRequestBytes) {
        *finished = true;
        socket->abort();
        return;
      }
      const QByteArray buffered = socket->peek(socket->bytesAvailable());
      if (!buffered.endsWith("\n\n") && buffered != "\n") return;
      *finished = true;
      QStringList urls;
      for (const QByteArray& line : socket->readAll().split('\n'))
        if (!line.isEmpty()) urls << QString::fromUtf8(line);
      socket->write(acknowledgement);
      socket->disconnectFromServer();
      emit activationRequested(urlArguments(urls));
    });
  }
}

QStringList urlArguments(const QStringList& arguments) {
  QStringList urls;
  for (const QString& argument : arguments) {
    if (argument.startsWith('-')) continue;
    const QUrl url(argument, QUrl::StrictMode);
    // A scheme of one letter would be a drive, and plain paths have none.
    if (url.isValid() && url.scheme().size() > 1 && argument.contains(':')) urls << argument;
  }
  return urls;
}

}  // namespace ot
