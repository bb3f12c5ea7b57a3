/*
 * Turns text typed into a file panel into a cleaned path, what the disk says of it, and the words
 * for what is wrong. PanelPaths::place hands the text to typedPlace, which asks homeOf about a
 * "~name/" start. A name not yet in homes_ starts a worker lookup and comes back as pending; once
 * the answer is stored, userLookedUp tells the caller to ask again.
 */
#include "app/ui/shell/theme/panel_paths.h"

#include <pwd.h>
#include <cerrno>
#include <unistd.h>

#include <vector>

#include <QDir>
#include <QFileInfo>

namespace ot {

TypedPlace typedPlace(const QString& shownFolder, const QString& typed, const QString& home, const UserHomeOf& homeOf) {
  TypedPlace place;
  if (typed.isEmpty()) return place;
  QString path;
  const qsizetype slash = typed.indexOf(QLatin1Char('/'));
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
    // Without its "~" the text is empty or starts with "/", so "~/Scans" becomes the home folder
    // followed by "/Scans".
    path = home + typed.mid(1);
  } else if (typed.startsWith(QLatin1Char('~')) && slash > 1) {
    // "~name/...": below that user's home folder. A name without "/" ("~draft.ply") is a name.
    const QString user = typed.mid(1, slash - 1);
    // In "~ana/scans" the slash is at 4, so the user is "ana" and the rest joined on below is
    // "/scans". Without a homeOf this call waits for the user database.
    const UserHome userHome = homeOf ? homeOf(user) : UserHome{UserHome::State::known, homeOfUser(user)};
    if (userHome.state == UserHome::State::pending) {
      place.path = typed;
      place.folder = typed.left(slash);
      place.pendingUser = user;
      return place;
    }
    // An empty home counts as no user, since joining "/scans" to it would name a place under the
    // root.
    if (userHome.state == UserHome::State::noSuchUser || userHome.path.isEmpty()) {
      place.path = typed;
      place.folder = typed.left(slash);
      place.folderMissing = true;
      place.unknownUser = user;
      return place;
    }
    path = userHome.path + typed.mid(slash);
  } else if (typed.startsWith(QLatin1Char('/')))
    path = typed;
  else
    path = shownFolder + QLatin1Char('/') + typed;
  // Taken from the typed text because cleanPath drops the ending "/". With "/data" shown and no
  // "new" in it, "new/" gives the folder "/data/new", which is missing, while "new" gives "/data".
  const bool typedAsFolder = typed.endsWith(QLatin1Char('/')) || typed == QLatin1String("~");
  place.path = QDir::cleanPath(path);
  const QFileInfo info(place.path);
  place.exists = info.exists();
  place.isFolder = typedAsFolder || info.isDir();
  place.folder = place.isFolder ? place.path : info.absolutePath();
  place.folderMissing = !QFileInfo(place.folder).isDir();
  return place;
}

QString missingFolderText(const QString& folder) {
  return QStringLiteral("The folder “%1” does not exist.").arg(folder);
}

QString homeOfUser(const QString& name) {
  const QByteArray user = name.toLocal8Bit();
  // sysconf gives -1 when there is no fixed limit. The size is only a first guess: the loop
  // doubles it while the entry does not fit.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  // pw_dir points into the buffer, so the text is copied out before the buffer goes.
  return found && found->pw_dir ? QString::fromLocal8Bit(found->pw_dir) : QString();
}

namespace {

// What a panel says when the typed place cannot be used as it is.
QString missingText(const TypedPlace& place) {
  // Asked first, because an unknown user sets folderMissing too.
  if (!place.unknownUser.isEmpty())
    return QStringLiteral("There is no user “%1” on this computer, so “%2” names no folder.")
        .arg(place.unknownUser, place.folder);
  return place.folderMissing ? missingFolderText(place.folder) : QString();
}

// One lookup shared by all instances, returned by reference so that setUserHomeLookup can replace
// it.
std::function<QString(const QString&)>& userHomeLookup() {
  static std::function<QString(const QString&)> lookup = homeOfUser;
  return lookup;
}

}  // namespace

void PanelPaths::setUserHomeLookup(std::function<QString(const QString& user)> lookup) {
  userHomeLookup() = lookup ? std::move(lookup) : homeOfUser;
}

PanelPaths::PanelPaths(QObject* parent) : QObject(parent), lookup_(queuedOn(this)) {}

PanelPaths::~PanelPaths() = default;

UserHome PanelPaths::homeOf(const QString& user) {
  if (const auto known = homes_.find(user); known != homes_.end())
    return {known->second.isEmpty() ? UserHome::State::noSuchUser : UserHome::State::known, known->second};
  // One lookup at a time: the one of the name typed last. The same name typed again waits for
  // the lookup already running.
  lookup_.run(
      user.toStdString(), [user, lookup = userHomeLookup()](const CancellationToken&) { return lookup(user); },
      [this, user](QString home) {
        // Stored before the signal: a listener that calls place() at once must find the answer
        // here, or it would start the lookup again.
        homes_[user] = home;
        emit userLookedUp(user);
      });
  return {};
}

QVariantMap PanelPaths::place(const QUrl& shownFolder, const QString& typed) {
  const TypedPlace place =
      typedPlace(shownFolder.toLocalFile(), typed, QDir::homePath(), [this](const QString& user) { return homeOf(user); });
  // For a pending or unknown user the path is still the typed "~ana/scans", which is not absolute,
  // so both URLs stay empty.
  const bool pending = !place.pendingUser.isEmpty();
  return {
      {QStringLiteral("path"), place.path},
      {QStringLiteral("url"),
       place.path.isEmpty() || !place.unknownUser.isEmpty() || pending ? QUrl() : QUrl::fromLocalFile(place.path)},
      {QStringLiteral("folder"), place.folder},
      {QStringLiteral("folderUrl"),
       place.folder.isEmpty() || !place.unknownUser.isEmpty() || pending ? QUrl() : QUrl::fromLocalFile(place.folder)},
      {QStringLiteral("userPending"), pending},
      {QStringLiteral("exists"), place.exists},
      {QStringLiteral("isFolder"), place.isFolder},
      {QStringLiteral("folderMissing"), place.folderMissing},
      {QStringLiteral("missingText"), missingText(place)},
      {QStringLiteral("absentText"), QStringLiteral("“%1” does not exist.").arg(place.path)},
      {QStringLiteral("notFolderText"), QStringLiteral("“%1” is not a folder.").arg(place.path)},
  };
}

}  // namespace ot
