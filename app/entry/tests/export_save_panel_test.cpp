// The export's save panel in the application's main window under a real X server: a project
// with a trained splat on its Inspect step, the export sheet, and the save panel Qt Quick draws
// itself (no desktop panels here), driven with the pointer and the keyboard; the real conversion
// writes the file. Screenshots dark and light in build/screenshots.
#include <fstream>
#include <string>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_export_panel_tests"); }

class ExportSavePanel : public ::testing::TestWithParam<bool> {};

// Fault: a typed name or another folder was ignored: the panel closed without writing, or its
// button did nothing.
// The panel opens where the last export went: up through its breadcrumb bar until `folder` is
// listed, then into it.
void goUpThenInto(QQuickWindow* window, const QString& folder) {
  while (!testing::panelRow(window, folder)) {
    const QList<QQuickItem*> bars =
        testing::panelItems(window, [](QQuickItem* item) { return item->inherits("QQuickFolderBreadcrumbBar"); });
    ASSERT_FALSE(bars.isEmpty());
    testing::clickItem(window, qvariant_cast<QQuickItem*>(bars.first()->property("upButton")));
    QTest::qWait(100);
  }
  testing::doubleClickItem(window, testing::panelRow(window, folder));
}

TEST_P(ExportSavePanel, WritesTheSplatInTheFolderAndUnderTheNameThePersonChose) {
  const bool dark = GetParam();
  application();
  MainWindowFixture f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true);
  const fs::path documents = f.root / "Home" / "Documents";
  fs::create_directories(documents / "Scans");
  fs::create_directories(documents / "Empty");
  const environment::ScopedOverride home("HOME", (f.root / "Home").string());
  const environment::ScopedOverride userFolders("XDG_CONFIG_HOME", (f.root / "config").string());
  f.defaults.setValue(appearanceModeKey, dark ? "dark" : "light");
  testing::FakeNeighbours fakes;
  f.windowPanels = true;  // the window's own save panel answers
  f.makeModel(true, fakes.services());
  // A project whose training left a splat in its exports.
  const OrvaleProject project = f.model->store().createProject("Dunes", f.root / "Projects");
  fs::create_directories(trainingExportsURL(project.url));
  testing::writeSeededSplatPLY(trainingExportsURL(project.url) / "export_8000.ply", 2000);
  QQmlApplicationEngine engine;
  QQuickWindow* window = testing::openMainWindow(engine, f);
  ASSERT_NE(window, nullptr);
  static_cast<ProjectSidebarModel*>(f.model->sidebar())->chooseProject(QString::fromStdString(project.id.toString()));
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && !workspace->savedTrainingExportPath().isEmpty());
  workspace->selectWorkflowStep(3);
  SplatViewWorkspaceModel* viewer = nullptr;
  OT_WAIT_FOR((viewer = [&]() -> SplatViewWorkspaceModel* {
    for (QQuickItem* item : testing::visibleItems(window, [](QQuickItem* i) { return i->property("preview").isValid(); }))
      if (auto* model = qvariant_cast<SplatViewWorkspaceModel*>(item->property("model"))) return model;
    return nullptr;
  }()));
  // The file is revealed through the test's opener rather than the desktop's file viewer.
  viewer->setUrlOpener(&f.opener);
  const QString scheme = dark ? "dark" : "light";

  // Into another folder, with a name typed there and no extension: the PLY is written there.
  workspace->requestSplatExport();
  OT_WAIT_FOR(viewer->isShowingExportSheet());
  testing::clickItem(window, testing::findItem(window, "formatRow_ply"));
  ASSERT_EQ(viewer->selectedExportFormatName(), "ply");
  testing::clickItem(window, testing::findItem(window, "exportButton"));
  OT_WAIT_FOR(testing::panelRow(window, "Scans"));
  testing::doubleClickItem(window, testing::panelRow(window, "Scans"));
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::typeFileName(window, "Dunes at dusk");
  testing::screenshot(window, QString("export-save-panel-%1.png").arg(scheme));
  testing::clickItem(window, testing::panelButton(window, "Export"));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  const fs::path written = documents / "Scans" / "Dunes at dusk.ply";
  ASSERT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(readSplatPLY(written).splats, readSplatPLY(trainingExportsURL(project.url) / "export_8000.ply").splats);
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes at dusk.ply");
  ASSERT_FALSE(f.opener.revealed.empty());
  EXPECT_EQ(f.opener.revealed.back(), written);
  testing::screenshot(window, QString("export-saved-%1.png").arg(scheme));

  // An empty folder, the suggested name: written there under the checkpoint's name.
  workspace->requestSplatExport();
  OT_WAIT_FOR(viewer->isShowingExportSheet());
  testing::clickItem(window, testing::findItem(window, "formatRow_ply"));
  testing::clickItem(window, testing::findItem(window, "exportButton"));
  OT_WAIT_FOR(testing::panelButton(window, "Export"));
  goUpThenInto(window, "Empty");
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::clickItem(window, testing::panelButton(window, "Export"));
  OT_WAIT_FOR(!viewer->isExporting() && !viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_regular_file(documents / "Empty" / "export_8000.ply"));

  // A SOG into a folder made just now, under a typed name: converted and written there.
  fs::create_directories(documents / "For the web");
  workspace->requestSplatExport();
  OT_WAIT_FOR(viewer->isShowingExportSheet());
  testing::clickItem(window, testing::findItem(window, "formatRow_sog"));
  ASSERT_EQ(viewer->selectedExportFormatName(), "sog");
  testing::clickItem(window, testing::findItem(window, "exportButton"));
  OT_WAIT_FOR(testing::panelButton(window, "Export"));
  goUpThenInto(window, "For the web");
  OT_WAIT_FOR(!testing::panelRow(window, "Scans"));
  testing::typeFileName(window, "Dunes for the web");
  testing::clickItem(window, testing::panelButton(window, "Export"));
  // The SOG's conversion runs on the processor: more time than the other waits.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isExporting() && !viewer->isShowingExportSheet(); }, 120000));
  const fs::path sog = documents / "For the web" / "Dunes for the web.sog";
  ASSERT_TRUE(fs::is_regular_file(sog)) << viewer->overlayStatusMessage().toStdString();
  std::ifstream sogFile(sog, std::ios::binary);
  char magic[2] = {};
  sogFile.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK") << "a SOG file is a zip of its images and meta file";
  EXPECT_EQ(viewer->overlayStatusMessage(), "Exported Dunes for the web.sog");
  testing::screenshot(window, QString("export-saved-sog-%1.png").arg(scheme));
  f.model->contentDisappeared();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExportSavePanel, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace ot
