#include "app/ui/shell/theme/panel_paths.h"

#include <QDir>
#include <QFileInfo>

namespace ot {

TypedPlace typedPlace(const QString& shownFolder, const QString& typed, const QString& home) {
  TypedPlace place;
  if (typed.isEmpty()) return place;
  QString path;
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
    path = home + typed.mid(1);
  else if (typed.startsWith(QLatin1Char('/')))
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

QVariantMap PanelPaths::place(const QUrl& shownFolder, const QString& typed) const {
  const TypedPlace place = typedPlace(shownFolder.toLocalFile(), typed, QDir::homePath());
  return {
      {QStringLiteral("path"), place.path},
      {QStringLiteral("url"), place.path.isEmpty() ? QUrl() : QUrl::fromLocalFile(place.path)},
      {QStringLiteral("folder"), place.folder},
      {QStringLiteral("folderUrl"), place.folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(place.folder)},
      {QStringLiteral("exists"), place.exists},
      {QStringLiteral("isFolder"), place.isFolder},
      {QStringLiteral("folderMissing"), place.folderMissing},
      {QStringLiteral("missingText"), place.folderMissing ? missingFolderText(place.folder) : QString()},
      {QStringLiteral("absentText"), QStringLiteral("“%1” does not exist.").arg(place.path)},
      {QStringLiteral("notFolderText"), QStringLiteral("“%1” is not a folder.").arg(place.path)},
  };
}

}  // namespace ot
