// "Add media"'s panels in the application's main window under a real X server: the ones Qt
// Quick draws itself (no desktop panels here), driven with the pointer. The folder panel adds
// exactly the folder the person picked, whether they clicked it in its parent or went into it,
// and nothing is chosen for them when a folder is shown; the photo panel's filter menu fits.
// Screenshots dark and light in build/screenshots.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_panel_tests"); }

void writePhotos(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 50) % 360, 160, 200));
    image.save(QString::fromStdString((folder / ("IMG_" + std::to_string(100 + i) + ".jpg")).string()), "JPG");
  }
}

// A new project of that name, made through the window's model: `workspace` once it is restored.
void createProject(MainWindowFixture& f, const char* name, ProjectWorkspaceModel*& workspace) {
  f.model->beginCreatingProject();
  f.model->sheet().setProjectName(name);
  f.model->sheet().create();
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
}

// The main window in the light or dark appearance over a new project of that name: `workspace`
// once it is restored.
QQuickWindow* openOverANewProject(MainWindowFixture& f, QQmlApplicationEngine& engine, bool dark, const char* name,
                                  ProjectWorkspaceModel*& workspace) {
  f.defaults.setValue(appearanceModeKey, dark ? "dark" : "light");
  f.makeModel();
  QQuickWindow* window = testing::openMainWindow(engine, f);
  if (!window) return nullptr;
  createProject(f, name, workspace);
  return ::testing::Test::HasFatalFailure() ? nullptr : window;
}

struct Pick {
  const char* name;
  // What the person does in the open panel, which shows their home folder.
  std::function<void(QQuickWindow*)> act;
  const char* chosen;  // the folder the panel answers, below home
};

void PrintTo(const Pick& pick, std::ostream* out) { *out << pick.name; }

class MediaFolderPanel : public ::testing::TestWithParam<std::tuple<Pick, bool>> {};

TEST_P(MediaFolderPanel, AddsThePickedFolder) {
  const auto& [pick, dark] = GetParam();
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  // Home holds "Beach" (first in the list, with a subfolder), "Garden" (photos and a subfolder
  // of its own), "Pier" (photos, no subfolders) and one more folder of photos.
  const fs::path home = f.root / "Home";
  writePhotos(home / "Beach" / "Day one", 1);
  writePhotos(home / "Garden", 3);
  writePhotos(home / "Garden" / "Raw", 1);
  writePhotos(home / "Pier", 2);
  // A name with the signs a URL reserves and letters beyond ASCII.
  writePhotos(home / "C# 100% Ünï?", 1);
  const environment::ScopedOverride homeVariable("HOME", home.string());
  QQmlApplicationEngine engine;
  ProjectWorkspaceModel* workspace = nullptr;
  QQuickWindow* window = openOverANewProject(f, engine, dark, "Garden bench", workspace);
  ASSERT_NE(window, nullptr);
  const Uuid project = workspace->currentProject().id;

  workspace->addMediaFolder();
  OT_WAIT_FOR(testing::panelRow(window, "Pier"));
  // Nothing is picked for the person: no row is highlighted.
  for (QQuickItem* row : testing::panelRows(window)) EXPECT_FALSE(row->property("highlighted").toBool());
  pick.act(window);
  const QString scheme = dark ? "dark" : "light";
  testing::screenshot(window, QString("media-folder-panel-%1-%2.png").arg(pick.name, scheme));
  testing::clickItem(window, testing::panelButton(window, "Use Folder"));

  OT_WAIT_FOR(!f.model->store().project(project)->sources.empty());
  const auto& sources = f.model->store().project(project)->sources;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(fs::path(sources.front().path), home / pick.chosen);
  OT_WAIT_FOR(workspace->mediaTotalCount() > 0);
  testing::screenshot(window, QString("media-folder-added-%1-%2.png").arg(pick.name, scheme));
  f.model->contentDisappeared();
}

const Pick picks[] = {
    {"clicked", [](QQuickWindow* window) { testing::clickItem(window, testing::panelRow(window, "Pier")); }, "Pier"},
    {"inside", [](QQuickWindow* window) { testing::doubleClickItem(window, testing::panelRow(window, "Garden")); },
     "Garden"},
    {"inside_without_subfolders",
     [](QQuickWindow* window) { testing::doubleClickItem(window, testing::panelRow(window, "Pier")); }, "Pier"},
    {"clicked_after_going_in",
     [](QQuickWindow* window) {
       testing::doubleClickItem(window, testing::panelRow(window, "Garden"));
       ASSERT_TRUE(QTest::qWaitFor([&] { return testing::panelRow(window, "Raw") != nullptr; }));
       testing::clickItem(window, testing::panelRow(window, "Raw"));
     },
     "Garden/Raw"},
    {"inside_a_folder_named_with_signs",
     [](QQuickWindow* window) { testing::doubleClickItem(window, testing::panelRow(window, "C# 100% Ünï?")); },
     "C# 100% Ünï?"},
    // Fault: the location field (Ctrl+L) read a typed path against the program's working
    // folder, so "Garden" or "~/Garden" named nothing and the panel stayed where it was.
    {"typed_relative_into_the_location_field", [](QQuickWindow* window) { testing::typeLocation(window, "Garden"); },
     "Garden"},
    {"typed_from_home_into_the_location_field",
     [](QQuickWindow* window) { testing::typeLocation(window, "~/Garden/Raw/../../Pier"); }, "Pier"},
};

INSTANTIATE_TEST_SUITE_P(Picks, MediaFolderPanel, ::testing::Combine(::testing::ValuesIn(picks), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_dark" : "_light");
                         });

// One of "Add media"'s panels: how it is asked for, and its button that adds what it shows.
struct AddPanel {
  const char* name;
  void (ProjectWorkspaceModel::*open)();
  const char* button;
};

void PrintTo(const AddPanel& panel, std::ostream* out) { *out << panel.name; }

class AddMediaPanelAgain : public ::testing::TestWithParam<AddPanel> {};

// Fault: Qt's drawn panel stays made while the dialog is closed, and every folder the dialog is
// given reaches it past the way around its fault with a folder whose path ends the shown one's
// ("<root>/Copy/<home>" shown, "<home>" given), which ended the window.
// Each panel, closed in such a folder and opened again, again and again, stays up, goes back
// home, and adds what the person picks.
TEST_P(AddMediaPanelAgain, OpensAgainAfterAFolderWhosePathEndsWithHome) {
  const AddPanel& panel = GetParam();
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path home = f.root / "Home";
  const fs::path copy = f.root / "Copy" / home.relative_path();
  writePhotos(home / "Pier", 1);
  writePhotos(copy / "Pier", 1);
  const environment::ScopedOverride homeVariable("HOME", home.string());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(createProject(f, "Again", workspace));
  const Uuid project = workspace->currentProject().id;
  const auto shown = [&] { return fs::path(QDir::cleanPath(testing::panelFolder(window).toLocalFile()).toStdString()); };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    (workspace->*panel.open)();
    OT_WAIT_FOR(testing::panelButton(window, "Cancel"));
    testing::typeLocation(window, QString::fromStdString(copy.string()));
    ASSERT_TRUE(ot::testing::waitFor([&] { return shown() == copy; })) << shown();
    testing::clickItem(window, testing::panelButton(window, "Cancel"));
    OT_WAIT_FOR(!testing::openPanel(window));
    (workspace->*panel.open)();
    OT_WAIT_FOR(testing::panelButton(window, "Cancel"));
    testing::typeLocation(window, QString::fromStdString(home.string()));
    ASSERT_TRUE(ot::testing::waitFor([&] { return shown() == home; })) << shown();
    testing::clickItem(window, testing::panelButton(window, "Cancel"));
    OT_WAIT_FOR(!testing::openPanel(window));
  }
  (workspace->*panel.open)();
  OT_WAIT_FOR(testing::panelRow(window, "Pier"));
  testing::doubleClickItem(window, testing::panelRow(window, "Pier"));
  ASSERT_TRUE(ot::testing::waitFor([&] { return shown() == home / "Pier"; })) << shown();
  const bool photos = std::string_view(panel.name) == "photo";
  if (photos) {
    OT_WAIT_FOR(testing::panelRow(window, "IMG_100.jpg"));
    testing::clickItem(window, testing::panelRow(window, "IMG_100.jpg"));
  }
  testing::clickItem(window, testing::panelButton(window, panel.button));
  OT_WAIT_FOR(!f.model->store().project(project)->sources.empty());
  const fs::path added = fs::path(f.model->store().project(project)->sources.front().path);
  EXPECT_EQ(added, photos ? home / "Pier" / "IMG_100.jpg" : home / "Pier");
  f.model->contentDisappeared();
}

INSTANTIATE_TEST_SUITE_P(Panels, AddMediaPanelAgain,
                         ::testing::Values(AddPanel{"folder", &ProjectWorkspaceModel::addMediaFolder, "Use Folder"},
                                           AddPanel{"photo", &ProjectWorkspaceModel::addPhotos, "Use Photos"}),
                         [](const auto& info) { return std::string(info.param.name); });

class AddMediaPanelLooks : public ::testing::TestWithParam<std::tuple<AddPanel, bool>> {};

// Fault: Qt's drawn panel fills its folder bar white whatever the palette, and writes the
// folders' names in the palette's text colour: in the dark appearance white on white, so no one
// could read which folder they were in. The bar is drawn from the palette, its names readable in
// both appearances.
TEST_P(AddMediaPanelLooks, ItsFolderBarIsReadable) {
  const auto& [panel, dark] = GetParam();
  application();
  // The application's own style (this program's other tests run in Qt's default one, whose
  // panel draws its folder bar otherwise); set before the window's engine loads the controls.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path home = f.root / "Home";
  writePhotos(home / "Pier", 1);
  const environment::ScopedOverride homeVariable("HOME", home.string());
  QQmlApplicationEngine engine;
  ProjectWorkspaceModel* workspace = nullptr;
  QQuickWindow* window = openOverANewProject(f, engine, dark, "Looks", workspace);
  ASSERT_NE(window, nullptr);
  (workspace->*panel.open)();
  OT_WAIT_FOR(testing::panelRow(window, "Pier"));
  // The bar's last crumb names the folder shown, "Home".
  QQuickItem* crumb = nullptr;
  OT_WAIT_FOR((crumb = testing::panelButton(window, "Home")));
  const QImage shot = testing::screenshot(
      window, QString("%1-panel-folder-bar-%2.png").arg(panel.name, dark ? "dark" : "light"));
  const QRect area = crumb->mapRectToScene(QRectF(0, 0, crumb->width(), crumb->height())).toAlignedRect() &
                     QRect(QPoint(0, 0), shot.size());
  ASSERT_FALSE(area.isEmpty());
  // The crumb's own background (it is flat: the bar's fill) against its letters.
  const int background = shot.pixelColor(area.topLeft() + QPoint(1, 1)).lightness();
  int letters = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      letters += std::abs(shot.pixelColor(x, y).lightness() - background) > 100;
  EXPECT_GT(letters, 15) << "the folder's name cannot be told from the bar (background lightness " << background << ")";
  f.model->contentDisappeared();
}

INSTANTIATE_TEST_SUITE_P(Panels, AddMediaPanelLooks,
                         ::testing::Combine(::testing::Values(AddPanel{"folder", &ProjectWorkspaceModel::addMediaFolder, "Use Folder"},
                                                              AddPanel{"photo", &ProjectWorkspaceModel::addPhotos, "Use Photos"}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_dark" : "_light");
                         });

// The photo panel's filter menu names its filter, "Photos", within the menu's width: the whole
// filter text with its several dozen patterns was cut off mid-pattern. The patterns still
// decide what the panel lists, in either case.
TEST(PhotoPanel, TheFilterMenuNamesItsFilterAndItsPatternsStillFilter) {
  application();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
    const fs::path home = f.root / "Home";
    writePhotos(home, 1);
    fs::copy_file(home / "IMG_100.jpg", home / "IMG_200.JPG");
    std::ofstream(home / "notes.txt") << "notes";
    const environment::ScopedOverride homeVariable("HOME", home.string());
    f.defaults.setValue(appearanceModeKey, dark ? "dark" : "light");
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = testing::openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    ProjectWorkspaceModel* workspace = nullptr;
    ASSERT_NO_FATAL_FAILURE(createProject(f, "Garden bench", workspace));

    workspace->addPhotos();
    // The panel lists the folder first and applies its name filters to the listing after: the
    // filter has acted once the photo in capitals is listed and the text file is not. A panel
    // whose patterns let the text file through never gets there.
    OT_WAIT_FOR(testing::panelRow(window, "IMG_100.jpg") && testing::panelRow(window, "IMG_200.JPG") &&
                !testing::panelRow(window, "notes.txt"));
    const QList<QQuickItem*> menus =
        testing::panelItems(window, [](QQuickItem* item) { return item->inherits("QQuickComboBox"); });
    ASSERT_EQ(menus.size(), 1);
    QQuickItem* menu = menus.first();
    EXPECT_EQ(menu->property("displayText").toString(), "Photos");
    auto* shown = qvariant_cast<QQuickItem*>(menu->property("contentItem"));
    ASSERT_TRUE(shown);
    EXPECT_LE(shown->property("contentWidth").toReal(), shown->width() - shown->property("leftPadding").toReal());
    testing::screenshot(window, QString("photo-panel-%1.png").arg(dark ? "dark" : "light"));
    testing::clickItem(window, testing::panelButton(window, "Cancel"));
    f.model->contentDisappeared();
  }
}

// Names of videos in a folder, as many as the panel shows at once, and the one picked.
struct VideoNames {
  const char* name;
  std::vector<std::string> videos;
  const char* picked;
};

void PrintTo(const VideoNames& names, std::ostream* out) { *out << names.name; }

class VideoPanel : public ::testing::TestWithParam<std::tuple<VideoNames, bool>> {};

// The video panel hid transport streams (.ts), Windows Media (.wmv) and ASF files, though the
// readers open them and a typed path added them; then a DVD's program streams (.vob) and names
// whose case is mixed ("Clip.Mov"), which the readers open as well. It lists a video in every
// container the readers open, whatever the case of its name, and no other file; the one picked
// is added.
TEST_P(VideoPanel, ListsAVideoInEveryContainerTheReadersOpen) {
  const auto& [names, dark] = GetParam();
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path home = f.root / "Home";
  fs::create_directories(home);
  for (const std::string& name : names.videos) std::ofstream(home / name) << "a video";
  std::ofstream(home / "notes.txt") << "notes";
  std::ofstream(home / "playlist.m3u8") << "#EXTM3U";
  const environment::ScopedOverride homeVariable("HOME", home.string());
  QQmlApplicationEngine engine;
  ProjectWorkspaceModel* workspace = nullptr;
  QQuickWindow* window = openOverANewProject(f, engine, dark, "Every container", workspace);
  ASSERT_NE(window, nullptr);
  const Uuid project = workspace->currentProject().id;

  workspace->addVideo();
  // The filter has acted once the text file is gone from the listing (see the photo panel's).
  OT_WAIT_FOR(testing::panelRow(window, "Walk.mp4") && !testing::panelRow(window, "notes.txt"));
  testing::screenshot(window, QString("video-panel-%1-%2.png").arg(names.name, dark ? "dark" : "light"));
  for (const std::string& name : names.videos)
    EXPECT_TRUE(testing::panelRow(window, QString::fromStdString(name))) << name << " is not listed";
  EXPECT_FALSE(testing::panelRow(window, "playlist.m3u8"));
  testing::clickItem(window, testing::panelRow(window, names.picked));
  testing::clickItem(window, testing::panelButton(window, "Use Video"));
  OT_WAIT_FOR(!f.model->store().project(project)->sources.empty());
  EXPECT_EQ(fs::path(f.model->store().project(project)->sources.front().path), home / names.picked);
  f.model->contentDisappeared();
}

const VideoNames videoNames[] = {
    // Those the panel hid, in either case, beside some it always listed.
    {"every_container",
     {"Dock.ts", "Dock.TS", "Desk.wmv", "Desk.WMV", "Stream.asf", "Stream.ASF", "Walk.mp4", "Cam.m2ts"},
     "Dock.ts"},
    {"mixed_case_and_vob",
     {"Clip.Mov", "Trip.Mkv", "Dock.Ts", "Menu.vob", "Title.VOB", "Scene.Vob", "Walk.mp4", "Desk.wMv"},
     "Clip.Mov"},
};

INSTANTIATE_TEST_SUITE_P(Names, VideoPanel, ::testing::Combine(::testing::ValuesIn(videoNames), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_dark" : "_light");
                         });

// Fault: Qt's drawn panels listed a folder with a "#" or "?" in its path as empty.
// The photo panel lists such a folder's photos, and the picked photo is added by its own path.
TEST(PhotoPanel, ListsAndAddsThePhotosOfAFolderNamedWithSigns) {
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path home = f.root / "Home";
  const fs::path folder = home / "C# 100% Ünï?";
  writePhotos(folder, 1);
  fs::rename(folder / "IMG_100.jpg", folder / "IMG #1 ?.jpg");
  const environment::ScopedOverride homeVariable("HOME", home.string());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(createProject(f, "Signs", workspace));
  const Uuid project = workspace->currentProject().id;

  workspace->addPhotos();
  OT_WAIT_FOR(testing::panelRow(window, "C# 100% Ünï?"));
  testing::doubleClickItem(window, testing::panelRow(window, "C# 100% Ünï?"));
  OT_WAIT_FOR(testing::panelRow(window, "IMG #1 ?.jpg"));
  testing::screenshot(window, "photo-panel-folder-named-with-signs.png");
  testing::clickItem(window, testing::panelRow(window, "IMG #1 ?.jpg"));
  testing::clickItem(window, testing::panelButton(window, "Use Photos"));
  OT_WAIT_FOR(!f.model->store().project(project)->sources.empty());
  EXPECT_EQ(fs::path(f.model->store().project(project)->sources.front().path), folder / "IMG #1 ?.jpg");
  f.model->contentDisappeared();
}

// A photo's path typed into the photo panel's location field, relative to the folder it shows:
// the photo is added, as one picked is. A photo that is not there is told by its path.
TEST(PhotoPanel, APhotoTypedIntoTheLocationFieldIsAdded) {
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path home = f.root / "Home";
  writePhotos(home / "Garden", 2);
  const environment::ScopedOverride homeVariable("HOME", home.string());
  f.makeModel();
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  ProjectWorkspaceModel* workspace = nullptr;
  ASSERT_NO_FATAL_FAILURE(createProject(f, "Typed", workspace));
  const Uuid project = workspace->currentProject().id;

  workspace->addPhotos();
  OT_WAIT_FOR(testing::panelRow(window, "Garden"));
  testing::typeLocation(window, "Garden/IMG_107.jpg");
  QQuickItem* message = nullptr;
  OT_WAIT_FOR((message = testing::findItems(window, "panelPlaceMessage").value(0)) && message->isVisible());
  EXPECT_EQ(message->property("text").toString().toStdString(),
            "“" + (home / "Garden" / "IMG_107.jpg").string() + "” does not exist.");
  testing::screenshot(window, "photo-panel-typed-photo-not-there.png");
  testing::typeLocation(window, "Garden/IMG_101.jpg");
  OT_WAIT_FOR(!f.model->store().project(project)->sources.empty());
  EXPECT_EQ(fs::path(f.model->store().project(project)->sources.front().path), home / "Garden" / "IMG_101.jpg");
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
