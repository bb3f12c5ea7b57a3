#pragma once
// One running application per user. A second start hands its URLs (or, without any, a request
// to come forward) to the running one over a local socket that only this user can reach, and
// exits once the running one has answered that it took them.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace ot {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString socketName, QObject* parent = nullptr);

  // In $XDG_RUNTIME_DIR (private to the user) when set, else a per-user name in the temporary
  // folder; the server socket is made user-only either way.
  static QString defaultSocketName();

  // True when a running instance took the URLs and said so. One that no longer answers (quitting,
  // its event loop ended) does not take them, so this start opens a window of its own.
  bool forwardToRunningInstance(const QStringList& urls, int timeoutMilliseconds = 10000);
  // Becomes the running instance. A socket left behind by a crashed instance is replaced.
  bool listen();
  bool isListening() const { return server_.isListening(); }
  // No longer the running instance (quitting): the socket goes, and connections waiting on it
  // are refused.
  void close();

 signals:
  // Another start asked this instance to open these URLs (none: just come forward).
  void activationRequested(const QStringList& urls);

 private:
  void acceptConnections();

  QString name_;
  QLocalServer server_;
};

// Process arguments that are URLs to open (those with a scheme, never options).
QStringList urlArguments(const QStringList& arguments);

}  // namespace ot
