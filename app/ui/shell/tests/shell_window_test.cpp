// The signed-in main window with its sidebar and settings, in real windows (X11, OpenGL).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <gtest/gtest.h>

#include <utility>

#include "cmake/test_main/qt_wait.h"

#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/ui/shell/theme/palette.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/shell/theme/unbroken_name.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;
using testing::openMainWindow;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_shell_window_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

using testing::centreOf;
using testing::screenshot;
QList<QQuickItem*> findAll(QQuickWindow* window, const QString& name) { return testing::findItems(window, name); }
QQuickItem* find(QQuickWindow* window, const QString& name) { return testing::findItem(window, name); }
void click(QQuickWindow* window, QQuickItem* item) { testing::clickItem(window, item); }

class ShellWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellWindow, SidebarWithTwelveProjectsAndTheSettings) {
  application();
  const std::string mode = GetParam();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, QString::fromStdString(mode));
  f.makeModel();
  std::vector<OrvaleProject> projects;
  const char* names[] = {"Garden bench", "Harbour wall", "Stone bridge over the old mill race at dawn",
                         "Kitchen", "Bicycle", "Courtyard", "Fern", "Lantern", "Chapel", "Boat", "Well", "Gate"};
  for (const char* name : names) {
    projects.push_back(f.model->store().createProject(name, f.root / "Projects"));
    std::ofstream(projects.back().url / "capture.bin", std::ios::binary) << std::string(projects.size() * 180'000, 'x');
  }
  // The newest project is processed: working in one scheme, paused in the other.
  const OrvaleProject& busy = projects[10];
  ASSERT_TRUE(f.model->store().beginProcessingActivity(ProjectStore::ProcessingActivity::Kind::training, busy.id));
  if (mode == "light") f.model->store().setTrainingPaused(true, busy.id);

  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);

  auto& sidebar = *static_cast<ProjectSidebarModel*>(f.model->sidebar());
  ASSERT_EQ(sidebar.projects().size(), 8);
  OT_WAIT_FOR(!sidebar.projects().at(1).toMap()["sizeText"].toString().isEmpty());
  EXPECT_FALSE(find(window, "sidebarNew")->isEnabled());

  // A click on another project's row is refused while one is processed.
  const QList<QQuickItem*> rows = findAll(window, "projectButton");
  ASSERT_EQ(rows.size(), 8);
  click(window, rows[3]);
  EXPECT_NE(f.model->selectedProjectUuid(), projects[8].id);
  click(window, rows[1]);
  EXPECT_EQ(f.model->selectedProjectUuid(), busy.id);
  const QString prefix = QString::fromStdString(mode);
  QTest::mouseMove(window, centreOf(rows[4]));
  screenshot(window, "shell-" + prefix + "-sidebar.png");

  click(window, find(window, "sidebarSettings"));
  EXPECT_TRUE(f.model->isShowingSettings());
  QTest::mouseMove(window, centreOf(find(window, "appearance_" + QString::fromStdString(mode))));
  const QImage shot = screenshot(window, "shell-" + prefix + "-settings.png");
  // The sidebar is the opaque panel colour of the scheme.
  const QColor sidebarColour = shot.pixelColor(220, shot.height() - 140);
  EXPECT_NEAR(sidebarColour.redF(), mode == "dark" ? 0.075 : 1.0, 0.01);

  // The appearance selector switches the scheme at once.
  click(window, find(window, mode == "dark" ? "appearance_light" : "appearance_dark"));
  EXPECT_EQ(f.model->isDark(), mode != "dark");
  f.model->contentDisappeared();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ShellWindow, ::testing::Values("dark", "light"));

// Each appearance mode on a light and on a dark desktop: the window's background, its palette
// (which Qt's own popups and panels draw with) and every themed view take one scheme, the
// forced one or the desktop's. Every screenshot shows the project menu open over the sidebar.
TEST(WindowAppearance, EveryModeOnALightAndADarkDesktop) {
  application();
  for (const bool desktopDark : {false, true}) {
    for (const char* mode : {"system", "light", "dark"}) {
      const bool dark = std::string(mode) == "dark" || (std::string(mode) == "system" && desktopDark);
      SCOPED_TRACE(std::string(mode) + (desktopDark ? " on a dark desktop" : " on a light desktop"));
      MainWindowFixture f(true);
      f.defaults.setValue(appearanceModeKey, QString::fromLatin1(mode));
      f.makeModel();
      f.model->setSystemIsDark(desktopDark);
      f.model->store().createProject("Garden bench", f.root / "Projects");
      QQmlApplicationEngine engine;
      QQuickWindow* window = openMainWindow(engine, f);
      ASSERT_NE(window, nullptr);

      EXPECT_EQ(f.model->isDark(), dark);
      EXPECT_EQ(TamrikTheme::instance()->dark(), dark);
      EXPECT_EQ(window->color(), theme::windowBackgroundColor(dark));
      const QColor windowText = window->property("palette").value<QObject*>()->property("windowText").value<QColor>();
      EXPECT_EQ(windowText, theme::primaryTextColor(dark));
      click(window, find(window, "projectActions"));
      QQuickItem* menu = find(window, "moveToTrash");
      ASSERT_NE(menu, nullptr);
      OT_WAIT_FOR(menu->isVisible());
      const QImage shot = screenshot(window, QStringLiteral("appearance-%1-on-%2-desktop.png")
                                                 .arg(QString::fromLatin1(mode), desktopDark ? "dark" : "light"));
      const QColor sidebarColour = shot.pixelColor(220, shot.height() - 140);
      EXPECT_NEAR(sidebarColour.redF(), dark ? 0.075 : 1.0, 0.01);
      f.model->contentDisappeared();
    }
  }
}

void collectDelegates(QQuickItem* item, QList<QQuickItem*>& found) {
  if (item->inherits("QQuickFileDialogDelegate") && item->isVisible())
    found << item;
  for (QQuickItem* child : item->childItems()) collectDelegates(child, found);
}

// The folder panel that Qt draws itself where the desktop offers none: its selected row keeps
// its name legible, in both schemes.
TEST(WindowAppearance, TheFolderPanelsSelectedRowIsLegible) {
  application();
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
    const environment::ScopedOverride home("HOME", f.root.string());
    for (const char* name : {"Captures", "Documents", "Garden bench"}) fs::create_directories(f.root / name);
    f.defaults.setValue(appearanceModeKey, QString::fromLatin1(mode));
    f.makeModel();
    QQmlApplicationEngine engine;
    QQuickWindow* window = openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    f.model->openProjectFromPanel();
    // The panel's list fills as its folder is read, and may be made anew meanwhile: its rows are
    // taken once two looks in a row find the same ones.
    QList<QQuickItem*> rows;
    QList<QQuickItem*> seen;
    OT_WAIT_FOR((seen = std::exchange(rows, {}), collectDelegates(window->contentItem(), rows),
                 rows.size() >= 3 && rows == seen));
    click(window, rows[1]);
    QTest::mouseMove(window, QPoint(5, 5));
    const QImage shot = screenshot(window, QStringLiteral("folder-panel-%1.png").arg(QString::fromLatin1(mode)));
    ASSERT_TRUE(rows[1]->property("highlighted").toBool());
    // The row's fill, sampled at its trailing end, against the darkest or lightest pixels of its
    // name: a legible name differs from its row by far more than a faint one.
    const QRect row = rows[1]->mapRectToScene(QRectF(0, 0, rows[1]->width(), rows[1]->height())).toAlignedRect();
    const int fill = shot.pixelColor(row.right() - 4, row.center().y()).lightness();
    int contrast = 0;
    for (int y = row.top() + 2; y < row.bottom() - 2; ++y)
      for (int x = row.left() + 2; x < row.left() + 200; ++x)
        contrast = std::max(contrast, std::abs(shot.pixelColor(x, y).lightness() - fill));
    EXPECT_GT(contrast, 90);
    f.model->contentDisappeared();
  }
}

// Fault: at 1280 x 720 with eight recent projects the cloud link and the settings were below the
// window's edge, out of reach.
// Every entry of the sidebar is inside the window; the projects scroll, by the wheel, to the last.
TEST_P(ShellWindow, TheWholeSidebarIsInAWindowOf1280By720) {
  application();
  const std::string mode = GetParam();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, QString::fromStdString(mode));
  f.makeModel();
  for (int i = 0; i < 10; ++i) f.model->store().createProject("Project " + std::to_string(i + 1), f.root / "Projects");
  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f, 1280);
  ASSERT_NE(window, nullptr);
  window->resize(1280, 720);
  OT_WAIT_FOR(window->height() == 720);
  auto& sidebar = *static_cast<ProjectSidebarModel*>(f.model->sidebar());
  ASSERT_EQ(sidebar.projects().size(), 8);
  QTest::qWait(200);
  const QRectF inside(0, 0, window->width(), window->height());
  for (const char* name : {"sidebarHeader", "sidebarNew", "sidebarOpen", "sidebarCloud", "sidebarSettings"}) {
    QQuickItem* item = find(window, name);
    ASSERT_TRUE(item) << name;
    EXPECT_TRUE(item->isVisible()) << name;
    EXPECT_TRUE(inside.contains(testing::sceneRect(item))) << name << " is not wholly in the window";
  }
  screenshot(window, "shell-" + QString::fromStdString(mode) + "-sidebar-1280x720.png");

  // The last project, below the list's end, comes into sight by the wheel and is chosen.
  QQuickItem* list = find(window, "sidebarProjects");
  ASSERT_TRUE(list);
  const QString lastId = sidebar.projectIds().last();
  const auto lastRow = [&]() -> QQuickItem* {
    for (QQuickItem* row : findAll(window, "projectButton"))
      if (row->isVisible() && row->parentItem()->property("project").toMap().value("id").toString() == lastId) return row;
    return nullptr;
  };
  // Its rows' edges may fall between pixels.
  const QRectF shown = testing::sceneRect(list).adjusted(-1, -1, 1, 1);
  QTest::mouseMove(window, shown.center().toPoint());
  ASSERT_FALSE(shown.contains(testing::sceneRect(lastRow()))) << "the last project is in sight unscrolled";
  QTest::qWait(50);
  for (int turn = 0; turn < 20 && !(lastRow() && shown.contains(testing::sceneRect(lastRow()))); ++turn) {
    const QPointF at = shown.center();
    QWheelEvent wheel(at, window->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &wheel);
    QTest::qWait(50);
  }
  ASSERT_TRUE(lastRow() && shown.contains(testing::sceneRect(lastRow()))) << "the wheel does not reach the last project: the list is at " << list->property("contentY").toDouble()
      << " of " << list->property("contentHeight").toDouble() << " (height " << list->height() << "), its last row "
      << (lastRow() ? std::to_string(testing::sceneRect(lastRow()).top()) + " to " + std::to_string(testing::sceneRect(lastRow()).bottom()) : "not made")
      << ", the list " << shown.top() << " to " << shown.bottom();
  EXPECT_TRUE(inside.contains(testing::sceneRect(find(window, "sidebarSettings"))));
  screenshot(window, "shell-" + QString::fromStdString(mode) + "-sidebar-1280x720-scrolled.png");
  click(window, lastRow());
  OT_WAIT_FOR(sidebar.selectedProjectId() == lastId);
  f.model->contentDisappeared();
}

// The project menu's entries carry their symbols, the trash entry in red; "Move to Trash" in its
// confirmation is drawn as a destructive button. The entry that shows the project's folder reads
// as the desktop's own menus do (it read "Show in Finder"), and hands the folder to the desktop's
// file manager.
TEST(ProjectMenu, EntriesCarrySymbolsAndTrashIsDestructive) {
  application();
  const environment::ScopedOverride desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, QStringLiteral("light"));
  f.makeModel();
  const OrvaleProject project = f.model->store().createProject("Garden bench", f.root / "Projects");
  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  click(window, find(window, "projectActions"));
  const std::pair<const char*, const char*> entries[] = {
      {"showInFileViewer", "folder"}, {"removeFromRecents", "sidebar.left"}, {"moveToTrash", "trash"}};
  for (const auto& [name, symbol] : entries) {
    QQuickItem* entry = find(window, name);
    ASSERT_NE(entry, nullptr) << name;
    OT_WAIT_FOR(entry->isVisible());
    EXPECT_EQ(entry->property("symbol").toString(), symbol) << name;
    EXPECT_EQ(entry->property("destructive").toBool(), std::string(name) == "moveToTrash") << name;
  }
  EXPECT_EQ(find(window, "showInFileViewer")->property("text").toString(), "Show in Files");
  screenshot(window, "shell-light-project-menu.png");
  click(window, find(window, "showInFileViewer"));
  OT_WAIT_FOR(!f.opener.revealed.empty());
  EXPECT_EQ(f.opener.revealed.back(), project.url);
  OT_WAIT_FOR(std::ranges::none_of(findAll(window, "moveToTrash"), &QQuickItem::isVisible));
  auto& sidebar = *static_cast<ProjectSidebarModel*>(f.model->sidebar());
  sidebar.requestTrash(QString::fromStdString(project.id.toString()));
  QQuickItem* confirm = nullptr;
  for (QQuickItem* button : findAll(window, "confirmationConfirm"))
    if (button->property("text").toString() == "Move to Trash") confirm = button;
  ASSERT_NE(confirm, nullptr);
  OT_WAIT_FOR(confirm->isVisible());
  EXPECT_TRUE(confirm->property("isDestructive").toBool());
  const QImage shot = screenshot(window, "shell-light-trash-confirmation.png");
  const QPointF centre = confirm->mapToScene(QPointF(6, confirm->height() / 2));
  const QColor fill = shot.pixelColor(centre.toPoint());
  // The destructive fill, a red that white words read on at 4.5:1 and more.
  EXPECT_GT(fill.red(), 180);
  EXPECT_LT(fill.green(), 60);
  EXPECT_LT(fill.blue(), 60);
  f.model->contentDisappeared();
}

// Fault: "Move Project to Trash?" and "Remove from Recent Projects?" did not say which project,
// after a menu that had closed over two projects. Each question, asked from the project's own
// menu, names its project in its message, in both schemes.
TEST(ProjectMenu, EachConfirmationNamesItsProject) {
  application();
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    MainWindowFixture f(true);
    f.defaults.setValue(appearanceModeKey, QString::fromLatin1(mode));
    f.makeModel();
    f.model->store().createProject("Harbour wall", f.root / "Projects");
    const OrvaleProject garden = f.model->store().createProject("Garden bench", f.root / "Projects");
    QQmlApplicationEngine engine;
    QQuickWindow* window = openMainWindow(engine, f);
    ASSERT_NE(window, nullptr);
    struct Case {
      const char* entry;
      const char* confirm;
      QString message;
    };
    const Case cases[] = {
        {"moveToTrash", "Move to Trash",
         "The folder of the project \u201cGarden bench\u201d moves to Trash. Linked media files stay where they are."},
        {"removeFromRecents", "Remove from Recents",
         "This only removes the project \u201cGarden bench\u201d from the sidebar. Its folder stays where it is."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      QQuickItem* actions = nullptr;
      for (QQuickItem* button : findAll(window, "projectActions"))
        if (button->isVisible() && button->parentItem()->property("project").toMap().value("name") == "Garden bench")
          actions = button;
      ASSERT_NE(actions, nullptr);
      click(window, actions);
      QQuickItem* entry = nullptr;
      OT_WAIT_FOR((entry = [&]() -> QQuickItem* {
        for (QQuickItem* item : findAll(window, c.entry))
          if (item->isVisible()) return item;
        return nullptr;
      }()));
      click(window, entry);
      QQuickItem* message = nullptr;
      OT_WAIT_FOR((message = [&]() -> QQuickItem* {
        for (QQuickItem* item : findAll(window, "confirmationMessage"))
          if (item->isVisible() && item->property("text").toString().contains("sidebar") ==
                                       (std::string(c.entry) == "removeFromRecents"))
            return item;
        return nullptr;
      }()));
      // As a person reads it: the joiners that keep the name on one line left out.
      const QString shown = message->property("text")
                                .toString()
                                .remove(QChar(theme::kWordJoiner))
                                .remove(QChar(theme::kZeroWidthSpace))
                                .replace(QChar(theme::kNoBreakSpace), u' ');
      EXPECT_EQ(shown.toStdString(), c.message.toStdString());
      screenshot(window, QString("shell-%1-confirmation-%2.png").arg(mode, c.entry));
      QQuickItem* cancel = nullptr;
      for (QQuickItem* button : findAll(window, "confirmationCancel"))
        if (button->isVisible()) cancel = button;
      ASSERT_NE(cancel, nullptr);
      click(window, cancel);
      OT_WAIT_FOR(!message->isVisible());
    }
    EXPECT_EQ(f.model->store().projects().size(), 2u);
    EXPECT_NE(f.model->store().project(garden.id), nullptr);
    f.model->contentDisappeared();
  }
}

}  // namespace
}  // namespace ot
