// Places typed into the export's save panel in the main window, the panel Qt Quick draws itself
// (no desktop panels here): a path typed as the file name, and a folder typed into the location
// field (Ctrl+L). The real conversion writes the file. Screenshots dark and light in
// build/screenshots.
#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/entry/tests/export_window_fixture.h"
#include "app/ui/shell/theme/panel_paths.h"
#include "app/viewer/ply_reader.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

class TypedPlace : public testing::ExportWindowTest {
 protected:
  TypedPlace() : ExportWindowTest("ot_entry_export_panel_tests") {}
  QString local(const fs::path& path) const { return QString::fromStdString(path.string()); }
  QString shownFolder() const { return QDir::cleanPath(testing::panelFolder(window).toLocalFile()); }
  // The text of the visible item of that name, or nothing.
  QString shownText(const QString& objectName) const {
    for (QQuickItem* item : testing::findItems(window, objectName))
      if (item->isVisible()) return item->property("text").toString();
    return {};
  }
};

// One name typed into the save panel's name field, and where the file must then be.
struct TypedName {
  const char* label;
  QString typed;  // "<home>" stands for the home folder's path
  fs::path written;  // below home; empty when nothing may be written
  fs::path missing;  // below home: the folder the refusal names
};

// Fault: a path typed as the file name was joined to the panel's folder as text, so
// "/<folder>/exports/Orbit scan.ply" went to "<home>/<folder>/exports/Orbit scan.ply", and the
// folders on the way were made without a word.
// A name holding "/" is a path: absolute, under the shown folder, or under home with "~". A folder
// that is not there is told by its path, and nothing is written or made.
TEST_P(TypedPlace, APathTypedAsTheNameIsWhereTheFileGoes) {
  const fs::path homeFolder = f->root / "Home";
  fs::create_directories(documents / "Scans");
  fs::create_directories(homeFolder / "Elsewhere" / "exports");
  const std::vector<TypedName> names = {
      {"absolute", "<home>/Elsewhere/exports/Orbit scan", "Elsewhere/exports/Orbit scan.ply", {}},
      {"relative", "Scans/Orbit two", "Documents/Scans/Orbit two.ply", {}},
      {"home", "~/Elsewhere/exports/Orbit three.ply", "Elsewhere/exports/Orbit three.ply", {}},
      {"up and down", "../Elsewhere/./exports/Orbit four", "Elsewhere/exports/Orbit four.ply", {}},
      {"a folder that is not there", "<home>/Nowhere/exports/Orbit scan", {}, "Nowhere/exports"},
  };
  std::set<fs::path> expected;
  for (const TypedName& name : names) {
    SCOPED_TRACE(name.label);
    // The panel opens where the last export went: the names are typed from the documents folder.
    openSavePanel("ply");
    testing::typeLocation(window, local(documents));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(documents); }, 5000)) << shownFolder().toStdString();
    testing::typeFileName(window, QString(name.typed).replace("<home>", local(homeFolder)));
    if (name.written.empty()) {
      testing::screenshot(window, QString("export-typed-missing-folder-panel-%1.png").arg(scheme()));
      clickExportAndWait();
      const QString missing = local(homeFolder / name.missing);
      EXPECT_EQ(viewer->overlayStatusMessage(), "The folder “" + missing + "” does not exist. Choose a folder that exists.");
      EXPECT_TRUE(viewer->overlayStatusIsError());
      EXPECT_TRUE(viewer->isShowingExportSheet());
      EXPECT_FALSE(fs::exists(homeFolder / "Nowhere")) << "a folder was made unasked";
      testing::screenshot(window, QString("export-typed-missing-folder-%1.png").arg(scheme()));
      testing::clickItem(window, testing::findItem(window, "exportCancel"));
      continue;
    }
    clickExportAndWait();
    OT_WAIT_FOR(!viewer->isShowingExportSheet());
    const fs::path written = homeFolder / name.written;
    ASSERT_TRUE(fs::is_regular_file(written)) << viewer->overlayStatusMessage().toStdString();
    EXPECT_EQ(readSplatPLY(written).splats, readSplatPLY(splat).splats);
    // The badge names the file and, on its second line, the folder it is in.
    EXPECT_EQ(viewer->overlayStatusMessage().toStdString(), "Exported " + written.filename().string());
    EXPECT_EQ(shownText("statusBadgeDetail"), "Saved in " + local(written.parent_path()));
    expected.insert(name.written);
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(homeFolder))
      if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(homeFolder));
    EXPECT_EQ(files, expected);
    if (name.label == std::string_view("absolute"))
      testing::screenshot(window, QString("export-typed-path-saved-%1.png").arg(scheme()));
  }
}

// One folder typed into the location field, from the folder the panel shows then.
struct TypedFolder {
  const char* label;
  QString typed;     // "<documents>" stands for the documents folder's path
  QString shownAfter;  // likewise
  QString message;   // what the panel says, if anything
};

// Fault: Return after a folder path typed into the location field ended the window: Qt's drawn
// panel, told of a folder whose path ends the shown folder's path ("/a/b/exports" shown,
// "/b/exports" typed), looked for the folder it had come from in the new one and read past an
// empty list.
// Every folder typed there is shown, one the panel's own way of going to a folder would have
// ended the window on too; a folder that is not there is told by its path, and the panel stays.
TEST_P(TypedPlace, AFolderTypedIntoTheLocationFieldIsShown) {
  const fs::path exports = documents / "exports";
  // The shown folder's path ends with the path of `exports`: its copy made below the documents.
  const fs::path mirror = documents / "Copy" / documents.relative_path() / "exports";
  fs::create_directories(exports);
  fs::create_directories(mirror);
  fs::create_directories(documents / "Scans");
  const QString d = local(documents);
  const std::vector<TypedFolder> folders = {
      {"absolute", local(mirror), local(mirror), {}},
      {"the end of the shown folder's path", local(exports), local(exports), {}},
      {"back to the copy", local(mirror), local(mirror), {}},
      {"with a slash at its end", local(exports) + "/", local(exports), {}},
      {"relative", "../Scans", "<documents>/Scans", {}},
      {"home", "~/Documents/exports", local(exports), {}},
      {"the copy once more", local(mirror), local(mirror), {}},
      {"the end of the shown folder's path once more", local(exports), local(exports), {}},
      {"a folder that is not there", "<documents>/Nowhere/exports", local(exports),
       "The folder “<documents>/Nowhere” does not exist."},
  };
  openSavePanel("ply");
  for (const TypedFolder& folder : folders) {
    SCOPED_TRACE(folder.label);
    testing::typeLocation(window, QString(folder.typed).replace("<documents>", d));
    const QString wanted = QString(folder.shownAfter).replace("<documents>", d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == wanted; }, 5000)) << shownFolder().toStdString();
    EXPECT_EQ(testing::panelNameField(window)->property("text").toString(), "export_8000.ply");
    EXPECT_EQ(shownText("panelPlaceMessage"), QString(folder.message).replace("<documents>", d));
    if (!folder.message.isEmpty())
      testing::screenshot(window, QString("export-location-missing-folder-%1.png").arg(scheme()));
  }
  EXPECT_FALSE(fs::exists(documents / "Nowhere"));
  // The panel still writes where it shows.
  testing::typeFileName(window, "Orbit scan");
  clickExportAndWait();
  OT_WAIT_FOR(!viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(exports / "Orbit scan.ply"));
}

// Fault: the save panel, opened again on the last export's folder (".../exports") after a Cancel
// in a folder whose path ends with that one's (".../Copy/<documents>/exports"), ended the window:
// the view handed the folder to Qt's drawn panel, still there while closed, past the way around
// the fault that going to such a folder meets.
// The panel opens again on the last export's folder each time, and still writes there.
TEST_P(TypedPlace, OpensAgainOnTheLastExportsFolderAfterACancelInOneWhosePathEndsWithIt) {
  const fs::path exports = documents / "exports";
  const fs::path mirror = documents / "backup" / documents.relative_path() / "exports";
  fs::create_directories(exports);
  fs::create_directories(mirror);
  openSavePanel("ply");
  testing::typeLocation(window, local(exports));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(exports); }, 5000)) << shownFolder().toStdString();
  testing::typeFileName(window, "Orbit scan");
  clickExportAndWait();
  OT_WAIT_FOR(!viewer->isShowingExportSheet());
  ASSERT_TRUE(fs::is_regular_file(exports / "Orbit scan.ply"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    openSavePanel("ply");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(exports); }, 5000)) << shownFolder().toStdString();
    testing::typeLocation(window, local(mirror));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(mirror); }, 5000)) << shownFolder().toStdString();
    testing::clickItem(window, testing::panelButton(window, "Cancel"));
    OT_WAIT_FOR(!testing::openPanel(window));
    EXPECT_FALSE(viewer->isExporting());
  }
  openSavePanel("ply");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(exports); }, 5000)) << shownFolder().toStdString();
  testing::typeFileName(window, "Orbit again");
  clickExportAndWait();
  OT_WAIT_FOR(!viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(exports / "Orbit again.ply"));
  EXPECT_EQ(documentFiles(), (std::set<fs::path>{"exports/Orbit scan.ply", "exports/Orbit again.ply"}));
}

// A file's path typed into the location field: the panel shows its folder with its name to save
// under (the replacement of a file that is there is asked for as ever).
TEST_P(TypedPlace, AFilePathTypedIntoTheLocationFieldIsTheName) {
  fs::create_directories(documents / "Scans");
  openSavePanel("ply");
  testing::typeLocation(window, local(documents / "Scans" / "Orbit scan.ply"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(documents / "Scans"); }, 5000));
  EXPECT_EQ(testing::panelNameField(window)->property("text").toString(), "Orbit scan.ply");
  clickExportAndWait();
  OT_WAIT_FOR(!viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(documents / "Scans" / "Orbit scan.ply"));
}

// Fault: Return in the name field did nothing, so a person who typed a name and pressed Return
// took the export as done; a folder typed there ("Nowhere/") that is not there, and a "~name/"
// of no user, were met with no word.
// Return saves under the typed name, or goes into the folder the name names; a folder that is not
// there, or a user this computer does not have, is told beside the field, and nothing is written.
TEST_P(TypedPlace, ReturnInTheNameFieldSaves) {
  fs::create_directories(documents / "Scans");
  openSavePanel("ply");
  testing::typeLocation(window, local(documents));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(documents); }, 5000)) << shownFolder().toStdString();

  // A folder that is not there, typed as one: told as soon as the "/" is typed, and on Return.
  testing::typeFileName(window, "Nowhere/");
  const QString missing = "The folder “" + local(documents / "Nowhere") + "” does not exist.";
  OT_WAIT_FOR(shownText("panelPlaceMessage") == missing);
  QTest::keyClick(window, Qt::Key_Return);
  QTest::qWait(200);
  EXPECT_TRUE(testing::openPanel(window)) << "Return on a folder that is not there closed the panel";
  EXPECT_EQ(shownText("panelPlaceMessage"), missing);
  testing::screenshot(window, QString("export-name-missing-folder-%1.png").arg(scheme()));

  // A user this computer does not have.
  testing::typeFileName(window, "~ot-no-such-user-4711/exports/Orbit");
  QTest::keyClick(window, Qt::Key_Return);
  OT_WAIT_FOR(shownText("panelPlaceMessage").startsWith("There is no user"));
  EXPECT_EQ(shownText("panelPlaceMessage"),
            "There is no user “ot-no-such-user-4711” on this computer, so “~ot-no-such-user-4711” names no folder.");
  EXPECT_TRUE(testing::openPanel(window));

  // A folder that is there: Return goes into it, and the panel stays open.
  testing::typeFileName(window, "Scans/");
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(documents / "Scans"); }, 5000)) << shownFolder().toStdString();
  EXPECT_TRUE(testing::openPanel(window));
  EXPECT_TRUE(documentFiles().empty());

  // A file's name: Return saves it there, as the button does.
  testing::typeFileName(window, "Orbit by Return");
  QTest::keyClick(window, Qt::Key_Return);
  OT_WAIT_FOR(!testing::openPanel(window));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  EXPECT_EQ(documentFiles(), std::set<fs::path>{"Scans/Orbit by Return.ply"});
  EXPECT_EQ(readSplatPLY(documents / "Scans" / "Orbit by Return.ply").splats, readSplatPLY(splat).splats);
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Orbit by Return.ply");
}

// Fault: the user database behind "~name/" was asked on the GUI thread at every key typed, so a
// slow network directory froze the window.
// The window goes on while the lookup runs on a worker; Return pressed meanwhile saves once the
// user's home folder is known, there.
TEST_P(TypedPlace, AUserOfASlowDirectoryIsLookedUpWhileTheWindowGoesOn) {
  const fs::path robin = f->root / "Robin";
  fs::create_directories(robin / "exports");
  std::promise<void> answer;
  const std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> asked = 0;
  PanelPaths::setUserHomeLookup([&, answered](const QString& user) {
    ++asked;
    answered.wait();
    return user == "robin" ? QString::fromStdString(robin.string()) : QString();
  });
  struct Restore {
    std::promise<void>& answer;
    bool given = false;
    ~Restore() {
      if (!given) answer.set_value();
      PanelPaths::setUserHomeLookup({});
    }
  } restore{answer};

  openSavePanel("ply");
  testing::typeLocation(window, local(documents));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(documents); }, 5000)) << shownFolder().toStdString();
  testing::typeFileName(window, "~robin/exports/Orbit at Robin's");
  QTest::keyClick(window, Qt::Key_Return);
  OT_WAIT_FOR(asked.load() > 0);
  // The GUI thread is not waiting for the directory: the window draws and takes events.
  bool ticked = false;
  QTimer::singleShot(0, window, [&] { ticked = true; });
  OT_WAIT_FOR(ticked);
  EXPECT_TRUE(testing::openPanel(window));
  EXPECT_TRUE(shownText("panelPlaceMessage").isEmpty()) << "nothing is said of a user not yet looked up";
  testing::screenshot(window, QString("export-name-user-looked-up-%1.png").arg(scheme()));
  EXPECT_TRUE(documentFiles().empty());

  answer.set_value();
  restore.given = true;
  OT_WAIT_FOR(!testing::openPanel(window));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  const fs::path written = robin / "exports" / "Orbit at Robin's.ply";
  ASSERT_TRUE(fs::is_regular_file(written)) << viewer->overlayStatusMessage().toStdString();
  EXPECT_EQ(readSplatPLY(written).splats, readSplatPLY(splat).splats);
  EXPECT_EQ(asked.load(), 1);

  // The location field (Ctrl+L) goes to a "~name/" folder once its user is looked up.
  const fs::path kit = f->root / "Kit";
  fs::create_directories(kit / "scans");
  PanelPaths::setUserHomeLookup(
      [kit](const QString& user) { return user == "kit" ? QString::fromStdString(kit.string()) : QString(); });
  openSavePanel("ply");
  testing::typeLocation(window, "~kit/scans");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder() == local(kit / "scans"); }, 5000)) << shownFolder().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Schemes, TypedPlace, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
