// What a person meets exporting through the main window under a real X server, with the real
// conversion script: exports of many files into one folder, a scene the script cannot read, and
// an export cut short when the window goes.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/training/vrenna_training_exports.h"
#include "app/ui/shell/sidebar_model.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "app/viewer/tests/export_script_support.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_export_panel_tests"); }

// The main window on the Inspect step of a project whose training left `checkpoint` (written by
// the test through `write` in open()), its drawn save panel opening in Documents, and the runtime
// folder the export bridge works in under the test's root.
class ExportOutcomesWindow {
 public:
  ExportOutcomesWindow()
      : f(true, DesktopDiagnosticsConsent::denied, true, /*windowPanels=*/true),
        documents(f.root / "Home" / "Documents"),
        runtime(f.root / "runtime"),
        home("HOME", (f.root / "Home").string()),
        userFolders("XDG_CONFIG_HOME", (f.root / "config").string()),
        runtimeFolder("XDG_RUNTIME_DIR", (f.root / "runtime").string()) {
    application();
    fs::create_directories(documents);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  ~ExportOutcomesWindow() { closeWindow(); }

  template <class Write>
  void open(Write write) {
    f.windowPanels = true;
    f.makeModel(true, fakes.services());
    const OrvaleProject project = f.model->store().createProject("Dunes", f.root / "Projects");
    fs::create_directories(trainingExportsURL(project.url));
    checkpoint = trainingExportsURL(project.url) / "export_8000.ply";
    write(checkpoint);
    engine = std::make_unique<QQmlApplicationEngine>();
    window = testing::openMainWindow(*engine, f);
    ASSERT_NE(window, nullptr);
    static_cast<ProjectSidebarModel*>(f.model->sidebar())->chooseProject(QString::fromStdString(project.id.toString()));
    OT_WAIT_FOR((workspace = f.model->workspaceModel()) && !workspace->savedTrainingExportPath().isEmpty());
    workspace->selectWorkflowStep(3);
    OT_WAIT_FOR((viewer = [&]() -> SplatViewWorkspaceModel* {
      for (QQuickItem* item : testing::visibleItems(window, [](QQuickItem* i) { return i->property("model").isValid(); }))
        if (auto* model = qvariant_cast<SplatViewWorkspaceModel*>(item->property("model"))) return model;
      return nullptr;
    }()));
    viewer->setUrlOpener(&f.opener);
  }

  // Export as `formatRow` through the sheet and the drawn panel, under `name` typed (or the
  // suggested one), into Documents; returns once the conversion has started.
  void startExport(const char* formatRow, const QString& name = {}) {
    workspace->requestSplatExport();
    OT_WAIT_FOR(viewer->isShowingExportSheet());
    testing::clickItem(window, testing::findItem(window, formatRow));
    testing::clickItem(window, testing::findItem(window, "exportButton"));
    OT_WAIT_FOR(testing::panelButton(window, "Export"));
    if (!name.isEmpty()) testing::typeFileName(window, name);
    testing::clickItem(window, testing::panelButton(window, "Export"));
  }
  // Waits for the export's end (the conversion runs on the processor).
  void waitForExport() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer->isExporting(); }, 240000));
  }

  void closeWindow() {
    if (!engine) return;
    f.model->contentDisappeared();
    engine.reset();
    QCoreApplication::processEvents();
  }

  fs::path workFolders() const { return runtime / "OrvaleTamrikSplatExport"; }

  MainWindowFixture f;
  const fs::path documents, runtime;
  environment::ScopedOverride home, userFolders, runtimeFolder;
  testing::FakeNeighbours fakes;
  fs::path checkpoint;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
  SplatViewWorkspaceModel* viewer = nullptr;
};

// A checkpoint not of the engine's layout (x as a double), which the converter reads.
auto doubleXCheckpoint(std::int64_t splats) {
  return [splats](const fs::path& checkpoint) {
    const fs::path floats = checkpoint.parent_path() / "floats.tmp";
    testing::writeSeededSplatPLY(floats, splats, 7, 0);
    testing::writeWithDoubleX(floats, checkpoint);
    fs::remove(floats);
  };
}

std::map<std::string, std::string> filesBeside(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = readFile(entry.path());
  return files;
}

// Fault: on the converter's path the second sidecar export replaced the first one's images, and
// a name typed without the format's suffix became an index no reader opens ("first.json").
TEST(ExportOutcomesWindow, TwoSidecarExportsIntoOneFolderStayIntact) {
  ExportOutcomesWindow w;
  ASSERT_NO_FATAL_FAILURE(w.open(doubleXCheckpoint(1500)));
  w.startExport("formatRow_sogMeta", "first");
  w.waitForExport();
  ASSERT_TRUE(fs::is_regular_file(w.documents / "first-meta.json")) << w.viewer->exportStatusMessage().toStdString();
  EXPECT_EQ(w.viewer->overlayStatusMessage(), "Exported first-meta.json");
  const auto firstAlone = filesBeside(w.documents);
  testing::convertWithConverter(w.documents / "first-meta.json", w.f.root / "first-alone.ply");

  w.startExport("formatRow_sogMeta", "second");
  w.waitForExport();
  ASSERT_TRUE(fs::is_regular_file(w.documents / "second-meta.json")) << w.viewer->exportStatusMessage().toStdString();
  const auto both = filesBeside(w.documents);
  for (const auto& [name, bytes] : firstAlone) {
    ASSERT_TRUE(both.contains(name)) << name;
    EXPECT_TRUE(both.at(name) == bytes) << name << " changed by the second export";
  }
  for (const auto& [name, bytes] : both)
    EXPECT_TRUE(name.starts_with("first-") || name.starts_with("second-")) << name;
  EXPECT_FALSE(fs::exists(w.documents / "first.json"));
  testing::convertWithConverter(w.documents / "first-meta.json", w.f.root / "first-beside.ply");
  testing::convertWithConverter(w.documents / "second-meta.json", w.f.root / "second.ply");
  EXPECT_TRUE(readFile(w.f.root / "first-alone.ply") == readFile(w.f.root / "first-beside.ply"));
  EXPECT_EQ(testing::readFloatPly(w.f.root / "second.ply").count, 1500u);
}

// Fault: an ASCII PLY's text was read as float bytes and exported as other numbers, reported as
// a success. The sheet says why it cannot be exported, and nothing is written.
TEST(ExportOutcomesWindow, AnAsciiPlyGetsAMessage) {
  ExportOutcomesWindow w;
  w.open([](const fs::path& checkpoint) {
    std::string text = "ply\nformat ascii 1.0\ncomment Vertical axis: y\nelement vertex 2\n";
    for (const auto& name : testing::standardProperties(0)) text += "property float " + name + "\n";
    text += "end_header\n";
    for (const char* x : {"-0.801931", "nan"}) {
      text += x;
      for (int k = 1; k < 14; ++k) text += " 0.5";
      text += "\n";
    }
    writeFileAtomically(checkpoint, text);
  });
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  w.startExport("formatRow_sog");
  w.waitForExport();
  EXPECT_TRUE(w.viewer->exportStatusMessage().contains(
      "The splat file is an ASCII PLY file; only binary little-endian PLY files can be exported."))
      << w.viewer->exportStatusMessage().toStdString();
  EXPECT_TRUE(w.viewer->isShowingExportSheet());
  EXPECT_TRUE(fs::is_empty(w.documents));
  testing::shootLightAndDark(w.window, "export-ascii-refused");
}

// Whether a process whose command line names `text` still runs.
bool processNaming(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Fault: closing the application during an export left the conversion running detached, and the
// staged scene and the script's converted copy in the runtime folder for ever. The window going
// ends the conversion and leaves no temporary folder.
TEST(ExportOutcomesWindow, AStoppedExportLeavesNoTemporaryFolder) {
  ExportOutcomesWindow w;
  ASSERT_NO_FATAL_FAILURE(w.open(doubleXCheckpoint(300000)));
  w.startExport("formatRow_sog");
  // The converter's copy of the scene is being written in the script's temporary folder.
  const auto scriptFileWritten = [&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(w.workFolders(), error), end; !error && it != end; it.increment(error))
      if (it->path().parent_path().parent_path().filename() == "tmp" && it->is_regular_file(error)) return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(scriptFileWritten, 120000));
  ASSERT_TRUE(w.viewer->isExporting());
  const auto closing = std::chrono::steady_clock::now();
  w.closeWindow();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(8));
  EXPECT_TRUE(fs::is_empty(w.workFolders())) << fs::directory_iterator(w.workFolders())->path();
  EXPECT_FALSE(processNaming(w.workFolders().string())) << "the conversion runs on";
}

}  // namespace
}  // namespace ot
