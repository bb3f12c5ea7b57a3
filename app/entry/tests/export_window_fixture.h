#pragma once
// The main window on a project whose training left a splat, on its Inspect step, for the tests
// of exporting it through a save panel: the window's own panels answer, light or dark by the
// test's parameter.
#include <filesystem>
#include <optional>
#include <set>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot::testing {

class ExportWindowTest : public ::testing::TestWithParam<bool> {
 protected:
  // `programName`: the test program's, for its one application.
  explicit ExportWindowTest(const char* programName) : programName(programName) {}
  void SetUp() override {
    windowTestApplication(programName);
    f.emplace(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
    documents = f->root / "Home" / "Documents";
    std::filesystem::create_directories(documents);
    home.emplace("HOME", (f->root / "Home").string());
    userFolders.emplace("XDG_CONFIG_HOME", (f->root / "config").string());
    f->defaults.setValue(appearanceModeKey, GetParam() ? "dark" : "light");
    f->windowPanels = true;  // the window's own save panel answers
    f->makeModel(true, fakes.services());
    // A project whose training left a splat in its exports.
    project = f->model->store().createProject("Dunes", f->root / "Projects");
    splat = trainingExportsURL(project.url) / "export_8000.ply";
    std::filesystem::create_directories(splat.parent_path());
    writeSeededSplatPLY(splat, 2000);
    ASSERT_NO_FATAL_FAILURE(openInspectStep());
  }
  void TearDown() override {
    if (f && f->model) f->model->contentDisappeared();
  }
  QString scheme() const { return GetParam() ? "dark" : "light"; }

  // The application quit with Ctrl+Q and started again: a new main window over the same user
  // defaults, on the project's Inspect step.
  void quitAndStartAgain() {
    ASSERT_TRUE(quitWithCtrlQ(window)) << "Ctrl+Q did not quit";
    f->model->contentDisappeared();
    engine.reset();
    window = nullptr;
    workspace = nullptr;
    viewer = nullptr;
    viewerView = nullptr;
    f->makeModel(true, fakes.services());
    ASSERT_NO_FATAL_FAILURE(openInspectStep());
  }

  // The main window on the project's Inspect step, its viewer workspace found.
  void openInspectStep() {
    engine.emplace();
    window = openMainWindow(*engine, *f);
    ASSERT_NE(window, nullptr);
    static_cast<ProjectSidebarModel*>(f->model->sidebar())->chooseProject(QString::fromStdString(project.id.toString()));
    OT_WAIT_FOR((workspace = f->model->workspaceModel()) && !workspace->savedTrainingExportPath().isEmpty());
    workspace->selectWorkflowStep(3);
    OT_WAIT_FOR((viewer = [&]() -> SplatViewWorkspaceModel* {
      for (QQuickItem* item : visibleItems(window, [](QQuickItem* i) { return i->property("preview").isValid(); }))
        if (auto* model = qvariant_cast<SplatViewWorkspaceModel*>(item->property("model"))) {
          viewerView = item;
          return model;
        }
      return nullptr;
    }()));
    // The file is revealed through the test's opener rather than the desktop's file viewer.
    viewer->setUrlOpener(&f->opener);
  }

  // The export sheet for `format`, its Export button clicked: the save panel opens.
  void clickExportInSheet(const char* format) {
    workspace->requestSplatExport();
    OT_WAIT_FOR(viewer->isShowingExportSheet());
    clickItem(window, findItem(window, QString("formatRow_") + format));
    ASSERT_EQ(viewer->selectedExportFormatName(), format);
    clickItem(window, findItem(window, "exportButton"));
  }
  // The export sheet for `format`, its Export button clicked: Qt's drawn save panel is open.
  void openSavePanel(const char* format) {
    clickExportInSheet(format);
    OT_WAIT_FOR(panelButton(window, "Export"));
  }
  // The save panel's Export button clicked: the panel closes and any export it started ends.
  void clickExportAndWait() {
    clickItem(window, panelButton(window, "Export"));
    OT_WAIT_FOR(!openPanel(window));
    OT_WAIT_FOR(!viewer->isExporting());
  }
  // The folder the open panel shows.
  std::filesystem::path shownFolder() const {
    return std::filesystem::path(QDir::cleanPath(panelFolder(window).toLocalFile()).toStdString());
  }
  // Every regular file below the documents folder, relative to it.
  std::set<std::filesystem::path> documentFiles() const {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(documents))
      if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(documents));
    return files;
  }

  const char* programName;
  std::optional<MainWindowFixture> f;
  OrvaleProject project;
  std::filesystem::path documents, splat;
  std::optional<environment::ScopedOverride> home, userFolders;
  FakeNeighbours fakes;
  std::optional<QQmlApplicationEngine> engine;  // made once the application runs
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
  SplatViewWorkspaceModel* viewer = nullptr;
  QQuickItem* viewerView = nullptr;  // the viewer workspace's view, which holds its save panel
};

}  // namespace ot::testing
