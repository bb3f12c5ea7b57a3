#include "app/ui/shell/theme/panel_paths.h"

#include <pwd.h>
#include <cerrno>
#include <unistd.h>

#include <vector>

#include <QDir>
#include <QFileInfo>

namespace ot {

TypedPlace typedPlace(const QString& shownFolder, const QString& typed, const QString& home) {
  TypedPlace place;
  if (typed.isEmpty()) return place;
  QString path;
  const qsizetype slash = typed.indexOf(QLatin1Char('/'));
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
    path = home + typed.mid(1);
  } else if (typed.startsWith(QLatin1Char('~')) && slash > 1) {
    // "~name/...": below that user's home folder. A name without "/" ("~draft.ply") is a name.
    const QString user = typed.mid(1, slash - 1);
    const QString userHome = homeOfUser(user);
    if (userHome.isEmpty()) {
      place.path = typed;
      place.folder = typed.left(slash);
      place.folderMissing = true;
      place.unknownUser = user;
      return place;
    }
    path = userHome + typed.mid(slash);
  } else if (typed.startsWith(QLatin1Char('/')))
    path = typed;
  else
    path = shownFolder + QLatin1Char('/') + typed;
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
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  return found && found->pw_dir ? QString::fromLocal8Bit(found->pw_dir) : QString();
}

namespace {

// What a panel says when the typed place cannot be used as it is.
QString missingText(const TypedPlace& place) {
  if (!place.unknownUser.isEmpty())
    return QStringLiteral("There is no user “%1” on this computer, so “%2” names no folder.")
        .arg(place.unknownUser, place.folder);
  return place.folderMissing ? missingFolderText(place.folder) : QString();
}

}  // namespace

QVariantMap PanelPaths::place(const QUrl& shownFolder, const QString& typed) const {
  const TypedPlace place = typedPlace(shownFolder.toLocalFile(), typed, QDir::homePath());
  return {
      {QStringLiteral("path"), place.path},
      {QStringLiteral("url"), place.path.isEmpty() || !place.unknownUser.isEmpty() ? QUrl() : QUrl::fromLocalFile(place.path)},
      {QStringLiteral("folder"), place.folder},
      {QStringLiteral("folderUrl"),
       place.folder.isEmpty() || !place.unknownUser.isEmpty() ? QUrl() : QUrl::fromLocalFile(place.folder)},
      {QStringLiteral("exists"), place.exists},
      {QStringLiteral("isFolder"), place.isFolder},
      {QStringLiteral("folderMissing"), place.folderMissing},
      {QStringLiteral("missingText"), missingText(place)},
      {QStringLiteral("absentText"), QStringLiteral("“%1” does not exist.").arg(place.path)},
      {QStringLiteral("notFolderText"), QStringLiteral("“%1” is not a folder.").arg(place.path)},
  };
}

}  // namespace ot
