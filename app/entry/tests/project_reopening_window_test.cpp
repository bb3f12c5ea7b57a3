// Which project the main window shows when it opens again after Ctrl+Q: the one it showed at the
// quit, chosen in the sidebar, even when another project was opened or made after it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "app/entry/tests/main_window_fixture.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_project_reopening_tests"); }

// The name of the project whose sidebar row is marked selected; empty when none is.
std::string selectedRowName(QQuickWindow* window) {
  for (QQuickItem* button : testing::findItems(window, "projectButton")) {
    const QVariantMap project = button->parentItem()->property("project").toMap();
    if (button->isVisible() && project.value("isSelected").toBool()) return project.value("name").toString().toStdString();
  }
  return {};
}

QQuickItem* rowNamed(QQuickWindow* window, const QString& name) {
  for (QQuickItem* button : testing::findItems(window, "projectButton"))
    if (button->isVisible() && button->parentItem()->property("project").toMap().value("name").toString() == name)
      return button;
  return nullptr;
}

class ProjectReopening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { application(); }
};

// Fault: after Ctrl+Q with "Orbit" shown, the next start showed the project made last.
TEST_F(ProjectReopening, TheProjectShownAtQuitIsShownAtTheNextStart) {
  MainWindowFixture f(true);
  {
    ProjectStore earlier(f.defaults, [&] { return std::optional(f.root / "Support"); });
    earlier.createProject("Orbit", f.root / "Projects");
    earlier.createProject("DSKill2", f.root / "Projects");  // the most recent
  }
  f.makeModel();
  {
    QQmlApplicationEngine qml;
    QQuickWindow* window = testing::openMainWindow(qml, f);
    ASSERT_NE(window, nullptr);
    OT_WAIT_FOR(selectedRowName(window) == "DSKill2");
    OT_WAIT_FOR(rowNamed(window, "Orbit") != nullptr);
    testing::clickItem(window, rowNamed(window, "Orbit"));
    OT_WAIT_FOR(selectedRowName(window) == "Orbit");
    ASSERT_TRUE(testing::quitWithCtrlQ(window)) << "Ctrl+Q did not quit";
    f.model->contentDisappeared();
  }

  // The next start: a new window over the same user defaults, its store loading the recents.
  f.makeModel();
  QQmlApplicationEngine qml;
  QQuickWindow* window = testing::openMainWindow(qml, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(!selectedRowName(window).empty());
  EXPECT_EQ(selectedRowName(window), "Orbit");
  ASSERT_NE(f.model->workspaceModel(), nullptr);
  EXPECT_EQ(f.model->workspaceModel()->projectName().toStdString(), "Orbit");
  // The recents keep their order: the sidebar does not move the chosen project.
  ASSERT_EQ(f.model->store().projects().size(), 2u);
  EXPECT_EQ(f.model->store().projects()[0].name, "DSKill2");
  f.model->contentDisappeared();
}

// A shown project that is no longer among the recents gives way to the first of them.
TEST_F(ProjectReopening, AShownProjectNoLongerRecentGivesWayToTheFirst) {
  MainWindowFixture f(true);
  {
    ProjectStore earlier(f.defaults, [&] { return std::optional(f.root / "Support"); });
    const OrvaleProject orbit = earlier.createProject("Orbit", f.root / "Projects");
    earlier.createProject("Harbour", f.root / "Projects");
    f.defaults.setValue(QString::fromLatin1(shownProjectKey), QString::fromStdString(orbit.id.toString()));
    earlier.removeFromRecents(orbit.id);
  }
  f.makeModel();
  QQmlApplicationEngine qml;
  QQuickWindow* window = testing::openMainWindow(qml, f);
  ASSERT_NE(window, nullptr);
  OT_WAIT_FOR(!selectedRowName(window).empty());
  EXPECT_EQ(selectedRowName(window), "Harbour");
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
