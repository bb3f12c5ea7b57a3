// How a file panel reads a typed name: against real folders in a temporary folder.
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/shell/theme/tests/theme_application.h"

#include "app/ui/shell/theme/panel_paths.h"

namespace ot {
namespace {

QGuiApplication& application() { return testing::themeTestApplication(); }

struct TypedCase {
  const char* label;
  QString typed;          // with "<root>" for the temporary folder
  QString path;           // with "<root>"; the shown folder is <root>/shown, home <root>/home
  QString folder;
  bool exists, isFolder, folderMissing;
};

TEST(TypedPlace, ReadsANameHoldingASlashAsAPath) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString r = root.path();
  for (const char* folder : {"shown/Scans", "home/exports", "elsewhere/exports"}) ASSERT_TRUE(QDir(r).mkpath(folder));
  QFile taken(r + "/shown/Scans/taken.ply");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();

  const TypedCase cases[] = {
      {"plain name", "Orbit scan.ply", "<root>/shown/Orbit scan.ply", "<root>/shown", false, false, false},
      {"relative path", "Scans/Orbit scan.ply", "<root>/shown/Scans/Orbit scan.ply", "<root>/shown/Scans", false, false, false},
      {"absolute path", "<root>/elsewhere/exports/Orbit scan.ply", "<root>/elsewhere/exports/Orbit scan.ply",
       "<root>/elsewhere/exports", false, false, false},
      {"home", "~/exports/Orbit scan.ply", "<root>/home/exports/Orbit scan.ply", "<root>/home/exports", false, false, false},
      {"home alone", "~", "<root>/home", "<root>/home", true, true, false},
      {"a name starting with a tilde", "~draft.ply", "<root>/shown/~draft.ply", "<root>/shown", false, false, false},
      {"up and down", "../elsewhere/./exports/a.ply", "<root>/elsewhere/exports/a.ply", "<root>/elsewhere/exports", false, false, false},
      {"an existing file", "Scans/taken.ply", "<root>/shown/Scans/taken.ply", "<root>/shown/Scans", true, false, false},
      {"an existing folder", "<root>/elsewhere/exports", "<root>/elsewhere/exports", "<root>/elsewhere/exports", true, true, false},
      {"a folder that is not there", "<root>/nowhere/exports/Orbit scan.ply", "<root>/nowhere/exports/Orbit scan.ply",
       "<root>/nowhere/exports", false, false, true},
      {"typed as a folder, not there", "Missing/", "<root>/shown/Missing", "<root>/shown/Missing", false, true, true},
      {"inside a file", "Scans/taken.ply/x.ply", "<root>/shown/Scans/taken.ply/x.ply", "<root>/shown/Scans/taken.ply", false, false, true},
      {"a hash and a question mark", "C# work?/a#b.ply", "<root>/shown/C# work?/a#b.ply", "<root>/shown/C# work?", false, false, true},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto withRoot = [&](QString text) { return text.replace("<root>", r); };
    const TypedPlace place = typedPlace(r + "/shown", withRoot(c.typed), r + "/home");
    EXPECT_EQ(place.path, withRoot(c.path));
    EXPECT_EQ(place.folder, withRoot(c.folder));
    EXPECT_EQ(place.exists, c.exists);
    EXPECT_EQ(place.isFolder, c.isFolder);
    EXPECT_EQ(place.folderMissing, c.folderMissing);
  }
  // Nothing was made on the way.
  EXPECT_FALSE(QFileInfo::exists(r + "/nowhere"));
  EXPECT_FALSE(QFileInfo::exists(r + "/shown/Missing"));
  EXPECT_TRUE(typedPlace(r + "/shown", "", r + "/home").path.isEmpty());
}

// The panels' QML gets the place as URLs that keep every sign of the name ("#", "?", "%").
TEST(PanelPaths, GivesQmlTheFileAndItsFolderAsUrls) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath("C# work"));
  const QVariantMap place = PanelPaths().place(QUrl::fromLocalFile(root.path()), "C# work/50%25 off?.ply");
  EXPECT_EQ(place["url"].toUrl().toLocalFile(), root.path() + "/C# work/50%25 off?.ply");
  EXPECT_EQ(place["folderUrl"].toUrl().toLocalFile(), root.path() + "/C# work");
  EXPECT_FALSE(place["folderMissing"].toBool());
  EXPECT_TRUE(place["missingText"].toString().isEmpty());
  const QVariantMap missing = PanelPaths().place(QUrl::fromLocalFile(root.path()), "Gone/a.ply");
  EXPECT_TRUE(missing["folderMissing"].toBool());
  EXPECT_EQ(missing["missingText"].toString(), "The folder “" + root.path() + "/Gone” does not exist.");
}

// Fault: "~name/..." was read as a folder "~name" under the folder shown, which is not there, and
// the panel said nothing of the user.
// "~name/" is that user's home folder, as the shell reads it; a user this computer does not have
// is told by name, and the place names no file.
TEST(TypedPlace, ReadsATildeAndANameAsThatUsersHome) {
  const passwd* me = getpwuid(getuid());
  ASSERT_TRUE(me && me->pw_name && me->pw_dir);
  const QString name = QString::fromLocal8Bit(me->pw_name);
  const QString home = QDir::cleanPath(QString::fromLocal8Bit(me->pw_dir));
  EXPECT_EQ(homeOfUser(name), QString::fromLocal8Bit(me->pw_dir));
  const TypedPlace mine = typedPlace("/shown", "~" + name + "/exports/a.ply", "/elsewhere");
  EXPECT_EQ(mine.path, QDir::cleanPath(home + "/exports/a.ply"));
  EXPECT_TRUE(mine.unknownUser.isEmpty());
  const TypedPlace folder = typedPlace("/shown", "~" + name + "/", "/elsewhere");
  EXPECT_EQ(folder.path, home);
  EXPECT_TRUE(folder.isFolder);

  const QString nobody = "ot-no-such-user-4711";
  ASSERT_TRUE(homeOfUser(nobody).isEmpty());
  const TypedPlace unknown = typedPlace("/shown", "~" + nobody + "/exports/a.ply", "/elsewhere");
  EXPECT_EQ(unknown.unknownUser, nobody);
  EXPECT_TRUE(unknown.folderMissing);
  EXPECT_FALSE(unknown.exists);
  application();
  PanelPaths paths;
  QSignalSpy lookedUp(&paths, &PanelPaths::userLookedUp);
  EXPECT_TRUE(paths.place(QUrl::fromLocalFile("/shown"), "~" + nobody + "/exports/a.ply")["userPending"].toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return lookedUp.count() == 1; }, 30000));
  const QVariantMap shown = paths.place(QUrl::fromLocalFile("/shown"), "~" + nobody + "/exports/a.ply");
  EXPECT_TRUE(shown["url"].toUrl().isEmpty()) << "a place under no one's home names no file";
  EXPECT_TRUE(shown["folderMissing"].toBool());
  EXPECT_EQ(shown["missingText"].toString(),
            "There is no user “" + nobody + "” on this computer, so “~" + nobody + "” names no folder.");
}

// A user database that answers only when the test lets it, as a slow network directory does,
// and tells on which thread it was asked.
class HeldUserLookup {
 public:
  HeldUserLookup() {
    PanelPaths::setUserHomeLookup([this](const QString& user) {
      std::unique_lock lock(mutex_);
      asked_.push_back(user);
      askedOnGuiThread_ = askedOnGuiThread_ || std::this_thread::get_id() == guiThread_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_.contains(user); });
      return released_.at(user);
    });
  }
  ~HeldUserLookup() {
    releaseAll();
    PanelPaths::setUserHomeLookup({});
  }
  void release(const QString& user, const QString& home) {
    std::lock_guard lock(mutex_);
    released_[user] = home;
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mutex_);
    for (const QString& user : asked_) released_.try_emplace(user, QString());
    changed_.notify_all();
  }
  bool wasAsked(const QString& user) {
    std::lock_guard lock(mutex_);
    return asked_.contains(user);
  }
  qsizetype timesAsked(const QString& user) {
    std::lock_guard lock(mutex_);
    return asked_.count(user);
  }
  bool askedOnGuiThread() {
    std::lock_guard lock(mutex_);
    return askedOnGuiThread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  QList<QString> asked_;
  std::map<QString, QString> released_;
  bool askedOnGuiThread_ = false;
  const std::thread::id guiThread_ = std::this_thread::get_id();
};

// Fault: "~name/" asked the user database on the GUI thread at every key typed, and a slow
// network directory froze the window.
// The lookup runs on a worker: while it runs the place is pending (no file, no word against it);
// its answer makes the panels read the text again, and a lookup overtaken by another name typed
// is dropped.
TEST(PanelPaths, LooksUpAUsersHomeAwayFromTheGuiThread) {
  application();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath("Robin/exports"));
  HeldUserLookup users;
  PanelPaths paths;
  QSignalSpy lookedUp(&paths, &PanelPaths::userLookedUp);

  const QVariantMap pending = paths.place(QUrl::fromLocalFile("/shown"), "~robin/exports/a.ply");
  EXPECT_TRUE(pending["userPending"].toBool());
  EXPECT_TRUE(pending["url"].toUrl().isEmpty());
  EXPECT_FALSE(pending["folderMissing"].toBool());
  EXPECT_TRUE(pending["missingText"].toString().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return users.wasAsked("robin"); }, 30000));
  // Typed on while the database is slow: the same user is asked once.
  EXPECT_TRUE(paths.place(QUrl::fromLocalFile("/shown"), "~robin/exports/ab.ply")["userPending"].toBool());

  EXPECT_EQ(users.timesAsked("robin"), 1);
  // Another name typed before the answer came: the first lookup's answer is dropped.
  EXPECT_TRUE(paths.place(QUrl::fromLocalFile("/shown"), "~sam/a.ply")["userPending"].toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return users.wasAsked("sam"); }, 30000));
  users.release("robin", root.path() + "/Robin");
  users.release("sam", root.path() + "/Sam");
  ASSERT_TRUE(QTest::qWaitFor([&] { return lookedUp.count() == 1; }, 30000));
  EXPECT_EQ(lookedUp.at(0).at(0).toString(), "sam");
  EXPECT_FALSE(users.askedOnGuiThread());

  const QVariantMap sam = paths.place(QUrl::fromLocalFile("/shown"), "~sam/a.ply");
  EXPECT_FALSE(sam["userPending"].toBool());
  EXPECT_EQ(sam["path"].toString(), root.path() + "/Sam/a.ply");
  EXPECT_TRUE(sam["folderMissing"].toBool());
  // Robin is looked up again, now that the name is typed again.
  EXPECT_TRUE(paths.place(QUrl::fromLocalFile("/shown"), "~robin/exports/a.ply")["userPending"].toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return lookedUp.count() == 2; }, 30000));
  const QVariantMap robin = paths.place(QUrl::fromLocalFile("/shown"), "~robin/exports/a.ply");
  EXPECT_EQ(robin["url"].toUrl().toLocalFile(), root.path() + "/Robin/exports/a.ply");
  EXPECT_FALSE(robin["folderMissing"].toBool());
}

}  // namespace
}  // namespace ot
