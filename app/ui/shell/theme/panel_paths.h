#pragma once
// What a person types into a file panel's name or location field, read the way every file panel
// reads it: a name holding "/" is a path. An absolute one names that place, a relative one lies
// under the folder the panel shows, "~" is the home folder and "~name" the home folder of the
// user of that name. Nothing is made on the way: a
// folder that does not exist is told, by its path, so that no file goes anywhere else unasked.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace ot {

struct TypedPlace {
  QString path;           // absolute and clean; empty when nothing was typed
  QString folder;         // the folder that holds `path` (`path` itself when it names a folder)
  bool exists = false;    // something is at `path`
  bool isFolder = false;  // `path` is a folder, or was typed as one (ending in "/")
  bool folderMissing = false;  // `folder` is not a folder on this computer
  // The user named by a typed "~name/..." when this computer has no user of that name: nothing
  // is then at `path`, which is the typed text itself, and `folder` is missing.
  QString unknownUser;
};

// `shownFolder` and `home` are absolute local paths.
TypedPlace typedPlace(const QString& shownFolder, const QString& typed, const QString& home);

// The rule for the panels' QML: `place`(folder the panel shows, typed text) gives { path, url,
// folder, folderUrl, exists, isFolder, folderMissing } and the words for what may be wrong with
// it: `missingText` (its folder is not there), `absentText` (nothing is there), `notFolderText`.
class PanelPaths : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QVariantMap place(const QUrl& shownFolder, const QString& typed) const;
};

// The words a panel shows when a typed place lies in a folder that does not exist.
QString missingFolderText(const QString& folder);

// The home folder of the user called `name` on this computer, or nothing when there is none.
QString homeOfUser(const QString& name);

}  // namespace ot
