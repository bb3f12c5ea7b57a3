// Places typed into the export's save panel in the main window, the panel Qt Quick draws itself
// (no desktop panels here): a path typed as the file name, and a folder typed into the location
// field (Ctrl+L). The real conversion writes the file. Screenshots dark and light in
// build/screenshots.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/tests/export_window_fixture.h"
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

INSTANTIATE_TEST_SUITE_P(Schemes, TypedPlace, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
