#pragma once
// What a person types into a file panel's name or location field, read the way every file panel
// reads it: a name holding "/" is a path. An absolute one names that place, a relative one lies
// under the folder the panel shows, "~" is the home folder and "~name" the home folder of the
// user of that name. Nothing is made on the way: a
// folder that does not exist is told, by its path, so that no file goes anywhere else unasked.

#include <functional>
#include <map>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/common/keyed_task.h"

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
  // The user named by a typed "~name/..." whose home folder is still being looked up: nothing
  // is known of the place yet (`path` is the typed text).
  QString pendingUser;
};

// What is known of a user's home folder: its path, that there is no such user, or not yet.
struct UserHome {
  enum class State { known, noSuchUser, pending };
  State state = State::pending;
  QString path;
};
using UserHomeOf = std::function<UserHome(const QString& user)>;

// `shownFolder` and `home` are absolute local paths. `homeOf` answers "~name"; by default the
// user database is asked there and then.
TypedPlace typedPlace(const QString& shownFolder, const QString& typed, const QString& home,
                      const UserHomeOf& homeOf = {});

// The rule for the panels' QML: `place`(folder the panel shows, typed text) gives { path, url,
// folder, folderUrl, exists, isFolder, folderMissing, userPending } and the words for what may be
// wrong with it: `missingText` (its folder is not there), `absentText` (nothing is there),
// `notFolderText`. The user database behind "~name" may be a network service (LDAP, SSSD) that
// takes its time, so it is never asked on the GUI thread: a user not looked up yet gives
// `userPending`, the lookup runs on a worker, and `userLookedUp` tells the panels to read the
// text again. A lookup overtaken by the next name typed is dropped.
class PanelPaths : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit PanelPaths(QObject* parent = nullptr);
  ~PanelPaths() override;
  Q_INVOKABLE QVariantMap place(const QUrl& shownFolder, const QString& typed);

  // Every panel's lookup of a user's home folder, on a worker (the empty text for no such user):
  // the user database unless replaced. For tests.
  static void setUserHomeLookup(std::function<QString(const QString& user)> lookup);

 signals:
  // A user's home folder became known: what was typed may now read differently.
  void userLookedUp(const QString& user);

 private:
  UserHome homeOf(const QString& user);

  std::map<QString, QString> homes_;  // user -> home folder, empty for no such user
  KeyedTask lookup_;
};

// The words a panel shows when a typed place lies in a folder that does not exist.
QString missingFolderText(const QString& folder);

// The home folder of the user called `name` on this computer, or nothing when there is none.
// Asks the user database, which may take long: never on the GUI thread.
QString homeOfUser(const QString& name);

}  // namespace ot
