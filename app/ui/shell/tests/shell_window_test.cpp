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

#include "cmake/test_main/qt_wait.h"

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/ui/shell/sidebar_model.h"
#include "cmake/test_main/quick_window.h"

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
  QQuickWindow* window = loadMainWindow(engine, *f.model);
  ASSERT_NE(window, nullptr);
  window->resize(1500, 900);
  f.model->contentAppeared();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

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

}  // namespace
}  // namespace ot
