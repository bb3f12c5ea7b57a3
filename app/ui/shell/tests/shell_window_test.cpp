// The signed-in main window with its sidebar and settings, in real windows (X11, OpenGL).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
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

// The project menu's entries carry their symbols, the trash entry in red; "Move to Trash" in its
// confirmation is drawn as a destructive button.
TEST(ProjectMenu, EntriesCarrySymbolsAndTrashIsDestructive) {
  application();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, QStringLiteral("light"));
  f.makeModel();
  const OrvaleProject project = f.model->store().createProject("Garden bench", f.root / "Projects");
  QQmlApplicationEngine engine;
  QQuickWindow* window = openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  click(window, find(window, "projectActions"));
  const std::pair<const char*, const char*> entries[] = {
      {"showInFinder", "folder"}, {"removeFromRecents", "sidebar.left"}, {"moveToTrash", "trash"}};
  for (const auto& [name, symbol] : entries) {
    QQuickItem* entry = find(window, name);
    ASSERT_NE(entry, nullptr) << name;
    OT_WAIT_FOR(entry->isVisible());
    EXPECT_EQ(entry->property("symbol").toString(), symbol) << name;
    EXPECT_EQ(entry->property("destructive").toBool(), std::string(name) == "moveToTrash") << name;
  }
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(700, 700));  // closes the menu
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
  EXPECT_GT(fill.red(), 200);
  EXPECT_LT(fill.green(), 120);
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
