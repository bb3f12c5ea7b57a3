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

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/ui/shell/sidebar_model.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_shell_window_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

QImage screenshot(QQuickWindow* window, const QString& fileName) {
  QTest::qWait(250);  // hover and layout animations settle
  const QImage shot = window->grabWindow();
  const QString folder = qEnvironmentVariable("OT_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  shot.save(folder + "/" + fileName);
  return shot;
}

// Items in visual order; delegates of a Repeater are no QObject children of the window.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems()) collect(child, name, found);
}
QList<QQuickItem*> findAll(QQuickWindow* window, const QString& name) {
  QList<QQuickItem*> found;
  collect(window->contentItem(), name, found);
  return found;
}
QQuickItem* find(QQuickWindow* window, const QString& name) {
  const QList<QQuickItem*> found = findAll(window, name);
  EXPECT_FALSE(found.isEmpty()) << name.toStdString();
  return found.value(0);
}

QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

void click(QQuickWindow* window, QQuickItem* item) {
  QTest::mouseMove(window, centreOf(item));
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
  QTest::qWait(50);
}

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
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  window->resize(1500, 900);
  f.model->contentAppeared();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  auto& sidebar = *static_cast<ProjectSidebarModel*>(f.model->sidebar());
  ASSERT_EQ(sidebar.projects().size(), 8);
  QTRY_VERIFY(!sidebar.projects().at(1).toMap()["sizeText"].toString().isEmpty());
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

}  // namespace
}  // namespace ot
