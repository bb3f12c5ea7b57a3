// The export's save panel in the application's main window under a real X server: a project
// with a trained splat on its Inspect step, the export sheet, and the save panel Qt Quick draws
// itself (no desktop panels here), driven with the pointer and the keyboard; the real conversion
// writes the file. Screenshots dark and light in build/screenshots.
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QUrl>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/common/unfinished_work.h"
#include "app/entry/start_settle.h"
#include "app/entry/tests/held_settle.h"
#include "app/entry/unfinished_work_at_start.h"
#include "app/platform/app_folders.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "app/entry/tests/export_window_fixture.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
class ExportSavePanel : public testing::ExportWindowTest {
 protected:
  ExportSavePanel() : ExportWindowTest("ot_entry_export_panel_tests") {}
};

// Fault: the panel's "up" was clicked without end when the folder was never listed.
// The panel opens where the last export went: up through its breadcrumb bar until it shows the
// folder that holds `folder`, then into it once it is listed; at most as many steps up as the
// shown folder has parents. Whether to go up is read from the disk, not from how soon the panel
// lists: on a busy machine a listing can take longer than any fixed wait.
void goUpThenInto(QQuickWindow* window, const QString& folder) {
  const int parents = int(QDir::cleanPath(testing::panelFolder(window).toLocalFile()).count('/'));
  const auto holdsFolder = [&] { return QDir(testing::panelFolder(window).toLocalFile()).exists(folder); };
  for (int ups = 0; !holdsFolder(); ++ups) {
    ASSERT_LT(ups, parents) << folder.toStdString() << " is listed in no folder above the panel's";
    const QList<QQuickItem*> bars =
        testing::panelItems(window, [](QQuickItem* item) { return item->inherits("QQuickFolderBreadcrumbBar"); });
    ASSERT_FALSE(bars.isEmpty());
    const QUrl shown = testing::panelFolder(window);
    testing::clickItem(window, qvariant_cast<QQuickItem*>(bars.first()->property("upButton")));
    ASSERT_TRUE(ot::testing::waitFor([&] { return testing::panelFolder(window) != shown; })) << "up did nothing";
  }
  OT_WAIT_FOR(testing::panelRow(window, folder));
  const QUrl shown = testing::panelFolder(window);
  testing::doubleClickItem(window, testing::panelRow(window, folder));
  ASSERT_TRUE(ot::testing::waitFor([&] { return testing::panelFolder(window) != shown; }))
      << "did not go into " << folder.toStdString();
}

// Fault: a typed name or another folder was ignored: the panel closed without writing, or its
// button did nothing.
TEST_P(ExportSavePanel, WritesTheSplatInTheFolderAndUnderTheNameThePersonChose) {
  fs::create_directories(documents / "Scans");
  fs::create_directories(documents / "Empty");
  const QString scheme = this->scheme();

  // Into another folder, with a name typed there and no extension: the PLY is written there.
  openSavePanel("ply");
  OT_WAIT_FOR(testing::panelRow(window, "Scans"));
  testing::doubleClickItem(window, testing::panelRow(window, "Scans"));
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::typeFileName(window, "Dunes at dusk");
  testing::screenshot(window, QString("export-save-panel-%1.png").arg(scheme));
  testing::clickItem(window, testing::panelButton(window, "Export"));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  const fs::path written = documents / "Scans" / "Dunes at dusk.ply";
  ASSERT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(readSplatPLY(written).splats, readSplatPLY(splat).splats);
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes at dusk.ply");
  ASSERT_FALSE(f->opener.revealed.empty());
  EXPECT_EQ(f->opener.revealed.back(), written);
  testing::screenshot(window, QString("export-saved-%1.png").arg(scheme));

  // An empty folder, the suggested name: written there under the checkpoint's name.
  openSavePanel("ply");
  goUpThenInto(window, "Empty");
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::clickItem(window, testing::panelButton(window, "Export"));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(documents / "Empty" / "export_8000.ply"));

  // A SOG into a folder made just now, under a typed name: converted and written there.
  fs::create_directories(documents / "For the web");
  openSavePanel("sog");
  goUpThenInto(window, "For the web");
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::typeFileName(window, "Dunes for the web");
  testing::clickItem(window, testing::panelButton(window, "Export"));
  // The SOG's conversion runs on the processor: more time than the other waits.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isExporting() && !viewer->isShowingExportSheet(); }, 120000))
      << viewer->overlayStatusMessage().toStdString();
  const fs::path sog = documents / "For the web" / "Dunes for the web.sog";
  ASSERT_TRUE(fs::is_regular_file(sog)) << viewer->overlayStatusMessage().toStdString();
  std::ifstream sogFile(sog, std::ios::binary);
  char magic[2] = {};
  sogFile.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK") << "a SOG file is a zip of its images and meta file";
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes for the web.sog");
  testing::screenshot(window, QString("export-saved-sog-%1.png").arg(scheme));
}

// Fault: the save panel remembered where the last export went only while the application ran:
// after a restart every export began in Documents again, however often the person had gone
// elsewhere.
// The folder is kept in the user defaults (a new process has nothing of this one's memory): the
// next start's panel opens there; once that folder is gone, at home, with nothing said.
TEST_P(ExportSavePanel, TheNextStartOpensWhereTheLastExportWentAndAtHomeOnceThatIsGone) {
  const fs::path scans = documents / "Scans";
  fs::create_directories(scans);
  openSavePanel("ply");
  OT_WAIT_FOR(shownFolder() == documents);
  goUpThenInto(window, "Scans");
  clickExportAndWait();
  ASSERT_TRUE(fs::is_regular_file(scans / "export_8000.ply")) << viewer->overlayStatusMessage().toStdString();
  EXPECT_EQ(f->defaults.value("viewer/lastExportFolder/ply").toString().toStdString(), scans.string());

  ASSERT_NO_FATAL_FAILURE(quitAndStartAgain());
  openSavePanel("ply");
  OT_WAIT_FOR(shownFolder() == scans);
  OT_WAIT_FOR(testing::panelRow(window, "export_8000.ply"));
  EXPECT_EQ(testing::panelNameField(window)->property("text").toString(), "export_8000.ply");
  testing::screenshot(window, QString("export-save-panel-next-start-%1.png").arg(scheme()));
  testing::clickItem(window, testing::panelButton(window, "Cancel"));
  OT_WAIT_FOR(!testing::openPanel(window));

  // The folder removed: the panel opens at home, and the export goes where it is told.
  fs::remove_all(scans);
  ASSERT_NO_FATAL_FAILURE(quitAndStartAgain());
  openSavePanel("ply");
  OT_WAIT_FOR(shownFolder() == f->root / "Home");
  EXPECT_FALSE(viewer->overlayStatusIsError()) << viewer->overlayStatusMessage().toStdString();
  EXPECT_FALSE(viewer->exportStatusMessage().contains("Scans")) << viewer->exportStatusMessage().toStdString();
  goUpThenInto(window, "Documents");
  clickExportAndWait();
  EXPECT_TRUE(fs::is_regular_file(documents / "export_8000.ply")) << viewer->overlayStatusMessage().toStdString();
}

// One way a person names where the export goes: names typed before and after going through
// folders (none: the name the panel shows stays), and the file that must then be written.
struct NamedPlace {
  const char* label;
  QString typedFirst;
  std::vector<QString> folders;  // gone into one after the other, each from its parent
  QString typedLast;
  fs::path written;  // below the documents folder
};

const std::vector<NamedPlace>& namedPlaces() {
  static const std::vector<NamedPlace> places = {
      {"hash", "", {"C# work"}, "Scan #2", "C# work/Scan #2.ply"},
      {"question mark", "", {"Why?"}, "what? really", "Why?/what? really.ply"},
      {"percent", "", {"100% done"}, "50%25 off", "100% done/50%25 off.ply"},
      {"letters beyond ASCII", "", {"Ünïcødé 日本"}, "Åbo 東京", "Ünïcødé 日本/Åbo 東京.ply"},
      {"spaces", "", {"a  b c"}, " two  spaces", "a  b c/ two  spaces.ply"},
      {"leading dot", "", {"C# work"}, ".hidden scan", "C# work/.hidden scan.ply"},
      {"suggested name kept", "", {"C# work"}, "", "C# work/export_8000.ply"},
      {"typed name kept up and down", "Kept #1 ?", {"C# work", "100% done"}, "", "100% done/Kept #1 ?.ply"},
  };
  return places;
}

// Fault: Qt's drawn panel joined folder and name as text and read that as a URL, so what
// followed a "#" or "?" was lost: into "C# work" the name became "C" and the file was written
// as "C.ply" beside the folder, reported as exported; the name left in the field was carried
// into later folders, and going up put the name of the folder just left in the field.
// Every name is written exactly where it was given, and nothing else is written.
TEST_P(ExportSavePanel, WritesEveryNameExactlyWhereItWasGiven) {
  for (const char* folder : {"C# work", "Why?", "100% done", "Ünïcødé 日本", "a  b c"})
    fs::create_directories(documents / fs::path(folder));
  std::set<fs::path> expected;
  for (const NamedPlace& place : namedPlaces()) {
    SCOPED_TRACE(place.label);
    openSavePanel("ply");
    const QString shownName = place.typedFirst.isEmpty() ? "export_8000.ply" : place.typedFirst;
    if (!place.typedFirst.isEmpty()) testing::typeFileName(window, place.typedFirst);
    for (const QString& folder : place.folders) {
      goUpThenInto(window, folder);
      // Going into a folder, and up from one, keeps the name in the field.
      EXPECT_EQ(testing::panelNameField(window)->property("text").toString(), shownName);
    }
    if (!place.typedLast.isEmpty()) testing::typeFileName(window, place.typedLast);
    if (place.label == std::string_view("hash"))
      testing::screenshot(window, QString("export-save-panel-hash-%1.png").arg(scheme()));
    clickExportAndWait();
    const fs::path written = documents / place.written;
    expected.insert(place.written);
    EXPECT_EQ(documentFiles(), expected);
    EXPECT_TRUE(fs::is_regular_file(written));
    EXPECT_EQ(viewer->overlayStatusMessage().toStdString(), "Exported " + written.filename().string());
    EXPECT_FALSE(viewer->overlayStatusIsError());
  }
  // A "#" folder lists what it holds (Qt's list showed it empty).
  openSavePanel("ply");
  goUpThenInto(window, "C# work");
  OT_WAIT_FOR(testing::panelRow(window, "Scan #2.ply"));
  EXPECT_TRUE(testing::panelRow(window, "export_8000.ply"));
  testing::screenshot(window, QString("export-save-panel-hash-folder-%1.png").arg(scheme()));
  testing::clickItem(window, testing::panelButton(window, "Cancel"));
  OT_WAIT_FOR(!testing::openPanel(window));
}

// Fault: an export replaced a file of the same name without asking (every project suggests
// "export_8000.ply" and the like).
// The window asks once; declining writes nothing and keeps the file; confirming replaces it.
TEST_P(ExportSavePanel, AsksBeforeReplacingAFile) {
  fs::create_directories(documents / "Scans");
  const fs::path taken = documents / "Scans" / "Dunes.ply";
  std::ofstream(taken) << "keep me";
  QObject* savePanel = viewerView->findChild<QObject*>("exportSaveDialog");
  ASSERT_TRUE(savePanel);
  // No panel asks as well, Qt's drawn one or the desktop's.
  EXPECT_TRUE(savePanel->property("options").toInt() & 0x4) << "DontConfirmOverwrite";

  // The existing file picked in the list: asked, and declined.
  openSavePanel("ply");
  goUpThenInto(window, "Scans");
  OT_WAIT_FOR(testing::panelRow(window, "Dunes.ply"));
  testing::clickItem(window, testing::panelRow(window, "Dunes.ply"));
  EXPECT_EQ(testing::panelNameField(window)->property("text").toString(), "Dunes.ply");
  clickExportAndWait();
  OT_WAIT_FOR(viewer->isAskingToReplace());
  QQuickItem* question = testing::findItem(window, "confirmationMessage");
  OT_WAIT_FOR(question && question->isVisible());
  EXPECT_EQ(viewer->replaceQuestionTitle(), "Replace “Dunes.ply”?");
  // The whole folder, as the badge names it: a folder's last part is the name of many. (The
  // question draws a folder wider than its line shortened in the middle of its widest part.)
  EXPECT_TRUE(viewer->replaceQuestionMessage().contains("“" + QString::fromStdString((documents / "Scans").string()) + "”"))
      << viewer->replaceQuestionMessage().toStdString();
  EXPECT_TRUE(viewer->replaceQuestionNames().contains(QString::fromStdString((documents / "Scans").string())))
      << viewer->replaceQuestionNames().join(", ").toStdString();
  testing::screenshot(window, QString("export-replace-question-%1.png").arg(scheme()));
  testing::clickItem(window, testing::findItem(window, "confirmationCancel"));
  OT_WAIT_FOR(!viewer->isAskingToReplace());
  QTest::qWait(300);
  EXPECT_FALSE(viewer->isExporting());
  EXPECT_TRUE(viewer->isShowingExportSheet());
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_FALSE(viewer->overlayStatusMessage().startsWith("Exported"));
  EXPECT_EQ(documentFiles(), std::set<fs::path>{"Scans/Dunes.ply"});

  // The name typed without its suffix: asked again, and confirmed.
  testing::clickItem(window, testing::findItem(window, "exportButton"));
  OT_WAIT_FOR(testing::panelButton(window, "Export"));
  goUpThenInto(window, "Scans");
  testing::typeFileName(window, "Dunes");
  clickExportAndWait();
  OT_WAIT_FOR(viewer->isAskingToReplace());
  testing::clickItem(window, testing::findItem(window, "confirmationConfirm"));
  OT_WAIT_FOR(!viewer->isAskingToReplace() && !viewer->isExporting() && !viewer->isShowingExportSheet());
  EXPECT_EQ(readSplatPLY(taken).splats, readSplatPLY(splat).splats);
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes.ply");
  EXPECT_EQ(documentFiles(), std::set<fs::path>{"Scans/Dunes.ply"});

  // A new name in the same folder is not asked about.
  openSavePanel("ply");
  goUpThenInto(window, "Scans");
  testing::typeFileName(window, "Dunes two");
  clickExportAndWait();
  EXPECT_FALSE(viewer->isAskingToReplace());
  OT_WAIT_FOR(!viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(documents / "Scans" / "Dunes two.ply"));
}

// Fault: an export set aside by a replace the application was killed in (its SOG sidecar files
// in ".Dunes-meta.json.replacing-UUID/", no index visible) was put back only at the next export
// into that folder, which then asked nothing, moved the old files back and said in red that
// "Dunes-meta.json" was already there and nothing was exported.
// The next start puts it back and says so; an export into a folder where an earlier version's
// kill left an item set aside asks whether to replace it, as for any file there.
TEST_P(ExportSavePanel, WhatAKilledReplaceSetAsideIsPutBackAtStartAndAskedAboutAtTheNextExport) {
  const fs::path web = documents / "For the web";
  const fs::path aside = web / ".Dunes-meta.json.replacing-0d8b2f6e-52c4-4d64-8f62-6c1b8b1a3c55";
  const std::map<std::string, std::string> earlier = {
      {"Dunes-meta.json", "old meta"}, {"Dunes-means_l.webp", "old means"}, {"Dunes-sh0.webp", "old sh0"}};
  fs::create_directories(aside);
  for (const auto& [name, text] : earlier) writeFileAtomically(aside / name, text);
  // The note the killed export kept while it replaced, left by its process.
  const fs::path notes = unfinishedWorkFolder(AppFolders::forRunningExecutable());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::exportReplacement,
                                          .folder = web.string(),
                                          .name = "Dunes-meta.json"});
    ::_exit(0);  // as a kill: the note is never removed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // The start, as the application's: the earlier export is back and the person is told.
  f->model->showStartNotice(settleUnfinishedWork(notes));
  OT_WAIT_FOR(testing::findItem(window, "startNoticeMessage") && testing::findItem(window, "startNoticeMessage")->isVisible());
  EXPECT_EQ(testing::findItem(window, "startNoticeMessage")->property("text").toString(),
            "Orvale Tamrik was stopped while an export into the folder “" + QString::fromStdString(web.string()) +
                "” was replacing “Dunes-meta.json”. The earlier export is back in its place, as it was; nothing of "
                "the new one was kept.");
  for (const auto& [name, text] : earlier) EXPECT_EQ(readFile(web / name), text) << name;
  EXPECT_FALSE(fs::exists(aside));
  testing::screenshot(window, QString("export-put-back-at-start-%1.png").arg(scheme()));
  const QList<QQuickItem*> ok = testing::visibleItems(
      window, [](QQuickItem* item) { return item->inherits("QQuickAbstractButton") && item->property("text") == "OK"; });
  ASSERT_EQ(ok.size(), 1);
  testing::clickItem(window, ok.first());
  OT_WAIT_FOR(f->model->startNotice().isEmpty());

  // An earlier version's kill set "Dunes.ply" aside on its own and kept no note: the next export
  // of that name into its folder asks before it replaces it.
  fs::create_directories(documents / "Scans");
  writeFileAtomically(documents / "Scans" / ".Dunes.ply.replaced-5b1e9a1c-3f3a-4f0e-9d7c-0c2a8f4e6b11", "keep me");
  openSavePanel("ply");
  goUpThenInto(window, "Scans");
  testing::typeFileName(window, "Dunes");
  clickExportAndWait();
  OT_WAIT_FOR(viewer->isAskingToReplace());
  EXPECT_EQ(viewer->replaceQuestionTitle(), "Replace “Dunes.ply”?");
  EXPECT_FALSE(viewer->overlayStatusIsError()) << viewer->overlayStatusMessage().toStdString();
  testing::screenshot(window, QString("export-put-back-asked-%1.png").arg(scheme()));
  testing::clickItem(window, testing::findItem(window, "confirmationCancel"));
  OT_WAIT_FOR(!viewer->isAskingToReplace());
  EXPECT_EQ(readFile(documents / "Scans" / "Dunes.ply"), "keep me");
  EXPECT_EQ(documentFiles(), (std::set<fs::path>{"For the web/Dunes-meta.json", "For the web/Dunes-means_l.webp",
                                                 "For the web/Dunes-sh0.webp", "Scans/Dunes.ply"}));
}

// Fault: an export into a folder the start was still settling went in meanwhile: the settle takes
// out what the killed export had moved in by its names and identities, which the new export's
// files could take again, and so lose them.
// Until the settle of the folder ends, an export into it says why it does not go in and writes
// nothing; once it has ended, the export goes in.
// Fault: the folders were told apart by their paths' spellings: the settled folder through a link,
// or its note's path ending in "/", let the export in.
// The same folder by any name is refused.
TEST_P(ExportSavePanel, AnExportIntoAFolderTheStartIsSettlingWaitsUntilItIsSettled) {
  const fs::path scans = documents / "Scans";
  fs::create_directories(scans);
  fs::create_directory_symlink("Scans", documents / "Scans link");
  // A killed export's note, left by its process.
  const fs::path notes = unfinishedWorkFolder(AppFolders::forRunningExecutable());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const UnfinishedWorkNote note(notes, {.kind = UnfinishedWorkKind::splatExport,
                                          .folder = scans.string() + "/",
                                          .name = "Dunes-meta.json",
                                          .added = std::vector<NamedItem>{}});
    ::_exit(0);  // as a kill: the note is never removed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  testing::HeldSettle held;
  std::optional<StartSettle> settling(std::in_place, notes, *f->model, held.settle());
  held.waitUntilStarted();

  for (const std::string name : {"Scans", "Scans link"}) {
    SCOPED_TRACE("exported into \u201c" + name + "\u201d");
    openSavePanel("ply");
    goUpThenInto(window, QString::fromStdString(name));
    testing::typeFileName(window, "Dunes");
    clickExportAndWait();
    OT_WAIT_FOR(viewer->overlayStatusIsError());
    EXPECT_EQ(viewer->overlayStatusMessage().toStdString(),
              "Orvale Tamrik is still putting right what its last run left unfinished in the folder \u201c" + name +
                  "\u201d. Export again once that is done.");
    if (name == "Scans") testing::screenshot(window, QString("export-while-the-folder-is-settled-%1.png").arg(scheme()));
    EXPECT_EQ(documentFiles(), std::set<fs::path>{});
  }

  held.release();
  settling.reset();
  openSavePanel("ply");
  goUpThenInto(window, "Scans");
  testing::typeFileName(window, "Dunes");
  clickExportAndWait();
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  EXPECT_EQ(documentFiles(), std::set<fs::path>{"Scans/Dunes.ply"}) << viewer->overlayStatusMessage().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExportSavePanel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
