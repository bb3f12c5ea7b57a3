// The viewer workspace in a real window (X11, OpenGL on Mesa) on a generated project: toolbar,
// controls hint, scene transform editor, error badge, export and upload sheets, in both schemes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/platform/settings.h"
#include "app/viewer/splat_export_bridge.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/shell/theme/tests/contrast.h"
#include "app/ui/shell/theme/tests/line_breaks.h"
#include "app/ui/shell/theme/unbroken_name.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/preview_model.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "app/viewer/tests/export_fixture.h"
#include "app/viewer/tests/quick_fixture.h"
#include "cmake/test_main/drawn_panels.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"
#include "cmake/test_main/small_filesystem.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

QGuiApplication& application() { return testing::viewerQuickApplication(); }

// Entered before main(), while the program has one thread: the small disk of a test below.
const testing::SmallFilesystemNamespace privateMounts;

struct AnsweringPanels final : SplatSavePanelPresenter {
  void present(const SplatSavePanelRequest& request, std::function<void(std::optional<fs::path>)> done) override {
    requests.push_back(request);
    done(answer);
  }
  std::optional<fs::path> answer;
  std::vector<SplatSavePanelRequest> requests;
};

struct HoldingUploader final : SplatUploading {
  void uploadSplat(const fs::path& file, const std::string&, const std::optional<std::string>&, std::function<void(double)>,
                   CancellationToken cancel, std::function<void(SplatUploadOutcome)> done) override {
    files.push_back(file);
    token = cancel;
    pending = std::move(done);
  }
  std::vector<fs::path> files;
  CancellationToken token;
  std::function<void(SplatUploadOutcome)> pending;
};

class WorkspaceWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    application();
    useViewerViews();
    root = fs::temp_directory_path() / ("ot-workspace-window-" + std::to_string(::getpid()) + (GetParam() ? "-dark" : "-light"));
    fs::remove_all(root);
    project = root / "Garden.orvaletamrik";
    fs::create_directories(project / "Reconstruction" / "GLOMAP");
    checkpoint = project / "Exports" / "scan.ply";
    fs::create_directories(checkpoint.parent_path());
    testing::writeSeededSplatPLY(checkpoint, checkpointSplats());

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine.get());
    component.setData(QByteArray(R"(
      import QtQuick
      import OrvaleTamrik.Viewer
      import OrvaleTamrik.Theme
      Window {
        width: 1100; height: 720; visible: true
        color: TamrikTheme.windowBackground
        Component.onCompleted: TamrikTheme.dark = DARK
        SplatViewWorkspaceView {
          objectName: "workspace"
          anchors.fill: parent
          anchors.margins: 12
          projectPath: "PROJECT"
          checkpointPath: "CHECKPOINT"
          reduceMotion: true
        }
      })")
                          .replace("DARK", GetParam() ? "true" : "false")
                          .replace("PROJECT", QByteArray::fromStdString(project.string()))
                          .replace("CHECKPOINT", QByteArray::fromStdString(checkpoint.string())),
                      QUrl("qrc:/workspace.qml"));
    object.reset(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QQuickItem* view = testing::findItem(window, "workspace");
    model = qvariant_cast<SplatViewWorkspaceModel*>(view->property("model"));
    ASSERT_TRUE(model);
    auto* preview = qvariant_cast<QQuickItem*>(view->property("preview"));
    auto* previewModel = qvariant_cast<GaussianSplatPreviewModel*>(preview->property("model"));
    OT_WAIT_FOR(previewModel->hasDisplayedSplat());
    model->setSavePanelPresenter(&panels);
    model->setUrlOpener(&opener);
    model->setUploader(&uploader);
    model->setTemporaryFolder(root / "tmp");
    model->setTelemetry([](const std::string&) {});
    model->setSettings(&settings);
  }
  virtual std::int64_t checkpointSplats() const { return 3000; }
  void TearDown() override {
    object.reset();
    engine.reset();
    fs::remove_all(root);
  }
  QString name(const char* what) const {
    return QString("viewer_workspace_%1_%2.png").arg(what, GetParam() ? "dark" : "light");
  }
  void click(const char* objectName) { testing::clickItem(window, testing::findItem(window, objectName)); }
  // The text an item shows as a person reads it: the joiners that keep names on one line left out.
  QString shownText(const char* objectName) {
    return testing::findItem(window, objectName)
        ->property("text")
        .toString()
        .remove(QChar(theme::kWordJoiner))
        .remove(QChar(theme::kZeroWidthSpace))
        .replace(QChar(theme::kNoBreakSpace), u' ');
  }

  fs::path root, project, checkpoint;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<QObject> object;
  QQuickWindow* window = nullptr;
  SplatViewWorkspaceModel* model = nullptr;
  AnsweringPanels panels;
  RecordingUrlOpener opener;
  HoldingUploader uploader;
  MemorySettings settings;

  // Opens the export sheet afresh with `format` chosen.
  void openExportSheet(const char* request, const QString& format) {
    model->setExportRequestID(request);
    QTest::qWait(100);
    ASSERT_TRUE(model->isShowingExportSheet());
    QQuickItem* row = testing::findItem(window, "formatRow_" + format);
    // The rows at the foot of the scrolling list: their top part is in view.
    QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, 8)).toPoint());
    QTest::qWait(40);
    ASSERT_EQ(model->selectedExportFormatName(), format);
  }
  void answerReplaceQuestion(const char* button) {
    OT_WAIT_FOR(testing::findItem(window, "confirmationConfirm") && testing::findItem(window, "confirmationConfirm")->isVisible());
    click(button);
    QTest::qWait(100);
  }
};

TEST_P(WorkspaceWindow, ToolbarEditorAndSheets) {
  // The viewer with its toolbar and the orbit hint.
  const QImage first = testing::screenshot(window, name("toolbar"));
  EXPECT_TRUE(testing::findItem(window, "controlsHint")->isVisible());
  click("modeButton_fly");
  EXPECT_EQ(model->cameraModeName(), "fly");
  click("groundGridButton");
  EXPECT_TRUE(model->showsGroundGrid());

  // The editor with the transform axes; a dragged slider previews in the viewer.
  click("sceneTransformButton");
  ASSERT_TRUE(model->showsSceneTransformEditor());
  QQuickItem* slider = testing::findItem(window, "rotationSliderY");
  const QPointF right = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, {}, right.toPoint());
  QTest::qWait(50);
  const double x = slider->mapFromScene(QPointF(right.toPoint())).x();
  EXPECT_EQ(model->editor()->rotationY(), splat_transform_slider::angleAt(x, slider->width()));
  EXPECT_GT(model->editor()->rotationY(), 45);
  testing::screenshot(window, name("editor"));

  // A save into a project without its reconstruction folder: the error badge, the editor open.
  fs::remove_all(project / "Reconstruction");
  click("saveButton");
  EXPECT_TRUE(model->showsSceneTransformEditor());
  EXPECT_TRUE(testing::findItem(window, "statusBadge")->isVisible());
  EXPECT_TRUE(model->overlayStatusIsError());
  testing::screenshot(window, name("error"));
  click("cancelButton");
  EXPECT_FALSE(model->showsSceneTransformEditor());

  // The export sheet opens with SOG; choosing LOD shows its file name.
  model->setExportRequestID("a");
  model->setExportRequestID("b");
  QTest::qWait(100);
  ASSERT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(model->selectedExportFormatName(), "sog");
  testing::screenshot(window, name("export_sheet"));
  // The LOD row sits at the foot of the scrolling list: its top part is in view.
  QQuickItem* lod = testing::findItem(window, "formatRow_lod");
  QTest::mouseClick(window, Qt::LeftButton, {}, lod->mapToScene(QPointF(lod->width() / 2, 8)).toPoint());
  QTest::qWait(40);
  EXPECT_EQ(model->selectedExportFormatName(), "lod");
  EXPECT_EQ(testing::findItem(window, "exportFileName")->property("text").toString(), "scan-lod-meta.json");
  testing::screenshot(window, name("export_sheet_lod"));

  // Without an injected picker the window's own save dialog asks; cancelling it changes nothing.
  model->setSavePanelPresenter(nullptr);
  click("exportButton");
  auto* dialog = object->findChild<QObject*>("exportSaveDialog");
  ASSERT_TRUE(dialog);
  OT_WAIT_FOR(dialog->property("visible").toBool());
  EXPECT_EQ(dialog->property("title").toString(), "Export LOD \u2014 Export a PlayCanvas LOD package.");
  EXPECT_TRUE(dialog->property("selectedFile").toUrl().toLocalFile().endsWith("/scan-lod-meta.json"));
  testing::screenshot(window, name("save_dialog"));
  QMetaObject::invokeMethod(dialog, "reject");
  OT_WAIT_FOR(!dialog->property("visible").toBool());
  EXPECT_TRUE(model->isShowingExportSheet());
  EXPECT_FALSE(model->isExporting());
  model->setSavePanelPresenter(&panels);

  // An export through the picker with the real conversion script: the file is revealed.
  click("formatRow_ply");
  panels.answer = root / "Exported" / "garden.ply";
  click("exportButton");
  OT_WAIT_FOR(!model->isExporting());
  EXPECT_EQ(model->overlayStatusMessage(), "Exported garden.ply");
  EXPECT_FALSE(model->isShowingExportSheet());
  EXPECT_EQ(opener.revealed, std::vector<fs::path>{root / "Exported" / "garden.ply"});
  EXPECT_EQ(readSplatPLY(root / "Exported" / "garden.ply").splats, readSplatPLY(checkpoint).splats);

  // The upload sheet; the conversion is stood in for so the flow's texts can be watched.
  model->setExporter([](const fs::path& input, const fs::path& output, SplatExportFormat, const std::optional<fs::path>&, ExistingDestination) {
    fs::copy_file(input, output);
    return output;
  });
  model->setUploadRequestID("a");
  model->setUploadRequestID("b");
  QTest::qWait(100);
  ASSERT_TRUE(model->isShowingUploadSheet());
  EXPECT_EQ(model->uploadDraftName(), "Garden");
  testing::screenshot(window, name("upload_sheet"));
  QStringList texts;
  QObject::connect(model, &SplatViewWorkspaceModel::statusChanged, model, [&] {
    if (texts.isEmpty() || texts.back() != model->uploadStatusMessage()) texts << model->uploadStatusMessage();
  });
  click("uploadButton");
  OT_WAIT_FOR(uploader.pending);
  testing::screenshot(window, name("uploading"));
  std::exchange(uploader.pending, nullptr)({SplatUploadOutcome::Kind::uploaded, {}});
  EXPECT_EQ(texts, (QStringList{"Preparing Garden.sog...", "Uploading Garden.sog...", "Uploaded Garden.sog"}));
  EXPECT_EQ(model->overlayStatusMessage(), "Uploaded Garden.sog");
  EXPECT_FALSE(model->isShowingUploadSheet());

  // Return does nothing while the name is blank; Escape closes the sheet.
  model->setUploadRequestID("blank");
  QTest::qWait(100);
  model->setUploadDraftName("  ");
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_FALSE(model->isUploading());
  EXPECT_TRUE(uploader.pending == nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::qWait(100);
  EXPECT_FALSE(model->isShowingUploadSheet());

  // A cancelled upload (the workspace leaves the screen) clears both texts.
  model->setUploadRequestID("c");
  click("uploadButton");
  OT_WAIT_FOR(uploader.pending);
  model->disappear();
  EXPECT_TRUE(uploader.token.isCancelled());
  std::exchange(uploader.pending, nullptr)({SplatUploadOutcome::Kind::cancelled, {}});
  EXPECT_EQ(model->uploadStatusMessage(), "");
  EXPECT_EQ(model->overlayStatusMessage(), "Exported garden.ply");
  EXPECT_TRUE(fs::is_empty(root / "tmp" / "OrvaleTamrikSplatUpload"));
  (void)first;
}

// Fault: only the index was asked about, so chunk folders of an earlier package whose index was
// gone were found only after the whole conversion ("...was not replaced: nothing was exported").
// The question comes before the conversion and names every file the export replaces; declining
// writes nothing; confirming replaces the earlier package whole. The badge's tooltip names the
// folder the export went to, and the next save panel of that format opens there.
TEST_P(WorkspaceWindow, AMultiFileExportAsksAboutEveryFileItReplaces) {
  const fs::path exported = root / "Exported";
  for (const char* chunk : {"scan-0_0", "scan-0_1"}) {
    fs::create_directories(exported / chunk);
    writeFileAtomically(exported / chunk / "meta.json", "{}");
  }
  writeFileAtomically(exported / "notes.txt", "not the export's");
  const auto before = testing::filesBelow(exported);
  openExportSheet("a", "lod");
  panels.answer = exported / "scan-lod-meta.json";
  click("exportButton");
  answerReplaceQuestion("confirmationCancel");
  EXPECT_FALSE(model->isExporting());
  EXPECT_FALSE(model->isAskingToReplace());
  EXPECT_EQ(testing::filesBelow(exported), before);
  EXPECT_TRUE(model->isShowingExportSheet());

  click("exportButton");
  OT_WAIT_FOR(model->isAskingToReplace());
  EXPECT_FALSE(model->isExporting());  // asked before the conversion starts
  EXPECT_EQ(model->replaceQuestionTitle(), "Replace 2 folders of “scan-lod-meta.json”?");
  EXPECT_EQ(model->replaceQuestionMessage(),
            "The folder “" + QString::fromStdString(exported.string()) + "” already holds 2 folders that this export writes: scan-0_0, scan-0_1. Replacing them "
            "overwrites what they hold.");
  EXPECT_EQ(shownText("confirmationMessage"), model->replaceQuestionMessage());
  testing::screenshot(window, name("replace_question"));
  answerReplaceQuestion("confirmationConfirm");
  OT_WAIT_FOR(!model->isExporting());
  ASSERT_EQ(model->overlayStatusMessage(), "Exported scan-lod-meta.json");
  // The package as an export into an empty folder writes it, beside the file that is not its.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(exported)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "scan-0_0", "scan-lod-meta.json"}));
  EXPECT_GT(fs::file_size(exported / "scan-0_0" / "meta.json"), 2u);

  // The badge names the folder in its tooltip.
  QTest::mouseMove(window, testing::centreOf(testing::findItem(window, "statusBadge")));
  auto* tooltip = object->findChild<QObject*>("statusBadgeToolTip");
  ASSERT_TRUE(tooltip);
  OT_WAIT_FOR(tooltip->property("visible").toBool());
  EXPECT_EQ(tooltip->property("text").toString(), "Saved in " + QString::fromStdString(exported.string()));
  testing::screenshot(window, name("badge_tooltip"));

  // The window's own save panel opens where the last LOD went; a format not exported yet opens
  // in the documents folder.
  model->setSavePanelPresenter(nullptr);
  openExportSheet("b", "lod");
  click("exportButton");
  auto* dialog = object->findChild<QObject*>("exportSaveDialog");
  OT_WAIT_FOR(dialog->property("visible").toBool());
  EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(exported.string())));
  EXPECT_EQ(dialog->property("selectedFile").toUrl().toLocalFile(), QString::fromStdString((exported / "scan-lod-meta.json").string()));
  QMetaObject::invokeMethod(dialog, "reject");
  OT_WAIT_FOR(!dialog->property("visible").toBool());
  model->setSavePanelPresenter(&panels);
  panels.answer.reset();
  openExportSheet("c", "ply");
  click("exportButton");
  ASSERT_FALSE(panels.requests.empty());
  EXPECT_EQ(panels.requests.back().folder, std::nullopt);
  openExportSheet("d", "lod");
  click("exportButton");
  EXPECT_EQ(panels.requests.back().folder, exported);
}

// The names of the items in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fault: "scan 1" and "scan_1" named their companions alike: exporting "scan_1-meta.json" beside
// "scan 1-meta.json" asked to replace 5 files that were the other export's, and on Replace
// "scan 1-meta.json" showed this scene. Such an export asks nothing and leaves the other whole.
TEST_P(WorkspaceWindow, AnExportBesideOneOfAlikeNameLeavesItsFilesAlone) {
  testing::writeSeededSplatPLY(root / "other.ply", 300, 3, 0);
  const fs::path exported = root / "Exported";
  SplatExportBridge().exportSplat(root / "other.ply", exported / "scan 1-meta.json", SplatExportFormat::sogMeta);
  const auto before = testing::filesBelow(exported);

  openExportSheet("a", "sogMeta");
  panels.answer = exported / "scan_1-meta.json";
  click("exportButton");
  EXPECT_FALSE(model->isAskingToReplace()) << model->replaceQuestionTitle().toStdString();
  OT_WAIT_FOR(!model->isExporting() && !model->isAskingToReplace());
  ASSERT_EQ(model->overlayStatusMessage(), "Exported scan_1-meta.json");
  auto after = testing::filesBelow(exported);
  for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  // The new export's own files carry its own name.
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) {
      EXPECT_TRUE(name.starts_with("scan_1-")) << name;
    }
  }
  EXPECT_GT(after.size(), before.size());
}

// An index whose own name is another's companions' (its name has nothing to make safe) is
// named in the question, which names every file it would replace.
TEST_P(WorkspaceWindow, TheQuestionNamesAnotherIndexThatUsesTheFiles) {
  testing::writeSeededSplatPLY(root / "other.ply", 300, 3, 0);
  const fs::path exported = root / "Exported";
  const std::string taken = companionNamePrefix(SplatExportFormat::sogMeta, "scan 1-meta.json") + "meta.json";
  SplatExportBridge().exportSplat(root / "other.ply", exported / taken, SplatExportFormat::sogMeta);
  const auto before = testing::filesBelow(exported);
  QStringList images;
  for (const auto& name : namesIn(exported))
    if (name != taken) images << QString::fromStdString(name);

  openExportSheet("a", "sogMeta");
  panels.answer = exported / "scan 1-meta.json";
  click("exportButton");
  OT_WAIT_FOR(model->isAskingToReplace());
  EXPECT_EQ(model->replaceQuestionTitle(), "Replace 5 files of “scan 1-meta.json”?");
  EXPECT_EQ(model->replaceQuestionMessage(),
            "The folder “" + QString::fromStdString(exported.string()) + "” already holds 5 files that this export writes: " + images.join(", ") +
                ". Replacing them overwrites what they hold. “" + QString::fromStdString(taken) +
                "” in that folder uses some of them too, and would then show this export.");
  testing::screenshot(window, name("replace_another_index"));
  answerReplaceQuestion("confirmationCancel");
  EXPECT_EQ(testing::filesBelow(exported), before);
}

// Fault: replacing an export written with the earlier companion names (the person's name raw,
// "scan 1-means_l.webp") asked about its index alone and left those images behind. They are
// asked about by name and removed with the rest: the folder then holds the new export alone.
TEST_P(WorkspaceWindow, ReplacingAnExportOfEarlierNamesTakesItsFilesToo) {
  testing::writeSeededSplatPLY(root / "earlier.ply", 300, 3, 0);
  const fs::path alone = root / "Alone";
  SplatExportBridge().exportSplat(checkpoint, alone / "scan 1-meta.json", SplatExportFormat::sogMeta);
  const std::string now = companionNamePrefix(SplatExportFormat::sogMeta, "scan 1-meta.json");
  // The person's name raw, then made safe for URLs without the index's digest.
  const std::pair<const char*, std::string> earlierNaming[] = {{"Raw", "scan 1-"}, {"Safe", "scan_1-"}};
  for (const auto& [folderName, earlier] : earlierNaming) {
    SCOPED_TRACE(earlier);
    const fs::path exported = root / folderName;
    SplatExportBridge().exportSplat(root / "earlier.ply", exported / "scan 1-meta.json", SplatExportFormat::sogMeta);
    // The same export as the earlier version named it.
    std::string index = readFile(exported / "scan 1-meta.json");
    for (std::size_t at; (at = index.find(now)) != std::string::npos;) index.replace(at, now.size(), earlier);
    writeFileAtomically(exported / "scan 1-meta.json", index);
    QStringList earlierNames{"scan 1-meta.json"};
    for (const auto& name : namesIn(exported))
      if (name.starts_with(now)) {
        fs::rename(exported / name, exported / (earlier + name.substr(now.size())));
        earlierNames << QString::fromStdString(earlier + name.substr(now.size()));
      }
    ASSERT_EQ(earlierNames.size(), 6);
    std::sort(earlierNames.begin() + 1, earlierNames.end());

    openExportSheet(folderName, "sogMeta");
    panels.answer = exported / "scan 1-meta.json";
    click("exportButton");
    OT_WAIT_FOR(model->isAskingToReplace());
    EXPECT_EQ(model->replaceQuestionTitle(), "Replace 6 files of “scan 1-meta.json”?");
    EXPECT_EQ(model->replaceQuestionMessage(), "The folder “" + QString::fromStdString(exported.string()) +
                                                   "” already holds 6 files that this export writes: " +
                                                   earlierNames.join(", ") + ". Replacing them overwrites what they hold.");
    EXPECT_EQ(shownText("confirmationMessage"), model->replaceQuestionMessage());
    // Fault: the names broke at their hyphens ("scan 1-" / "means_l.webp"): each stays on one line.
    QQuickItem* message = testing::findItem(window, "confirmationMessage");
    OT_WAIT_FOR(message->isVisible() && message->width() > 0);
    const QString shown = message->property("text").toString();
    const auto starts = testing::lineStarts(shown, message->property("font").value<QFont>(), message->width());
    EXPECT_GE(starts.size(), 2u) << "the question fits one line: no break to judge";
    for (const QString& file : model->replaceQuestionNames())
      EXPECT_EQ(testing::breakInside(shown, file, starts), -1) << file.toStdString();
    if (std::string(folderName) == "Raw") testing::screenshot(window, name("replace_earlier_names"));
    answerReplaceQuestion("confirmationConfirm");
    OT_WAIT_FOR(!model->isExporting());
    ASSERT_EQ(model->overlayStatusMessage(), "Exported scan 1-meta.json");
    EXPECT_EQ(namesIn(exported), namesIn(alone));
  }
}

// Fault: the question broke a file name wider than its line inside it ("...final-v2.s" / "og”?")
// and a long folder inside one of its folders' names. A name wider than the line is shortened in
// its middle and drawn on one line with its quotes; the folder breaks only after a "/".
TEST_P(WorkspaceWindow, TheReplaceQuestionBreaksNoNameInside) {
  const std::string file = "my-long-scene-name-2026-12-29-final-v2-with-every-change-kept.sog";
  const fs::path folder = root / "exports-of-the-garden-scan-2026" / "another-rather-long-folder-name-here";
  fs::create_directories(folder);
  writeFileAtomically(folder / file, "earlier");
  openExportSheet("a", "sog");
  panels.answer = folder / file;
  click("exportButton");
  OT_WAIT_FOR(model->isAskingToReplace());
  OT_WAIT_FOR(testing::findItem(window, "confirmationTitle")->isVisible());
  const auto linesOf = [&](const char* name) {
    QQuickItem* text = testing::findItem(window, name);
    const QString shown = text->property("text").toString();
    return std::pair(shown, testing::lineStarts(shown, text->property("font").value<QFont>(), text->width()));
  };
  // The title: the name, however shortened, and its quotes on one line.
  const auto [title, titleStarts] = linesOf("confirmationTitle");
  const qsizetype open = title.indexOf(u'“'), close = title.indexOf(u'”');
  ASSERT_TRUE(open >= 0 && close > open) << title.toStdString();
  for (const qsizetype start : titleStarts)
    EXPECT_FALSE(start > open && start <= close + 1) << "the name breaks at " << start << ": " << title.toStdString();
  EXPECT_TRUE(title.contains(u'\u2026')) << "a name wider than the line is drawn whole?";
  // The message: the folder breaks only after a "/".
  const auto [message, messageStarts] = linesOf("confirmationMessage");
  const qsizetype folderOpen = message.indexOf(u'“'), folderClose = message.indexOf(u'”');
  ASSERT_TRUE(folderOpen >= 0 && folderClose > folderOpen) << message.toStdString();
  EXPECT_FALSE(messageStarts.empty());
  for (const qsizetype start : messageStarts) {
    if (start <= folderOpen || start > folderClose + 1) continue;
    EXPECT_EQ(QString(message.mid(0, start)).remove(QChar(theme::kZeroWidthSpace)).back(), u'/')
        << "the folder breaks inside a name at " << start << ": " << message.toStdString();
  }
  testing::screenshot(window, name("replace_long_names"));
  answerReplaceQuestion("confirmationCancel");
}

// Fault: a confirmed replace that failed part-way (a full disk) left old and new files mixed. On
// a file system too small for both, the replace fails for space; the badge says so and the folder
// holds the earlier export as it was.
TEST_P(WorkspaceWindow, AReplaceThatRunsOutOfSpaceKeepsTheEarlierExport) {
  testing::writeSeededSplatPLY(root / "earlier.ply", 300, 3, 0);
  const fs::path measured = root / "measured";
  SplatExportBridge().exportSplat(root / "earlier.ply", measured / "old" / "scan-meta.json", SplatExportFormat::sogMeta);
  SplatExportBridge().exportSplat(checkpoint, measured / "new" / "scan-meta.json", SplatExportFormat::sogMeta);
  const auto oldSize = testing::pagedSize(measured / "old"), newSize = testing::pagedSize(measured / "new");
  ASSERT_GT(newSize, 4 * oldSize);
  std::string whyNot;
  const auto small = testing::SmallFilesystem::mount(root / "small", oldSize + newSize / 2, whyNot);
  if (!small) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  SplatExportBridge().exportSplat(root / "earlier.ply", small->folder() / "scan-meta.json", SplatExportFormat::sogMeta);
  const auto before = testing::filesBelow(small->folder());

  openExportSheet("a", "sogMeta");
  panels.answer = small->folder() / "scan-meta.json";
  click("exportButton");
  OT_WAIT_FOR(model->isAskingToReplace());
  EXPECT_EQ(model->replaceQuestionTitle(), "Replace 6 files of “scan-meta.json”?");
  answerReplaceQuestion("confirmationConfirm");
  OT_WAIT_FOR(!model->isExporting());
  EXPECT_TRUE(model->overlayStatusIsError());
  EXPECT_TRUE(model->overlayStatusMessage().contains("because there isn\u2019t enough space"))
      << model->overlayStatusMessage().toStdString();
  EXPECT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(testing::filesBelow(small->folder()), before);
  testing::screenshot(window, name("replace_out_of_space"));
}

// Fault: an export to a drive mounted read-only left the badge reading "Read-only file system:
// <path>." in the system red, at 4.00:1 (light) and 4.17:1 (dark) on the badge. The badge says in
// words which folder and why, in a red that reads at 4.5:1 or more on the badge as drawn, and the
// sheet that stays open says the same.
TEST_P(WorkspaceWindow, AFailedExportSaysWhyInARedThatReads) {
  std::string whyNot;
  const auto drive = testing::SmallFilesystem::mountReadOnly(root / "Drive", whyNot);
  if (!drive) GTEST_SKIP() << "no read-only filesystem can be mounted here: " << whyNot;
  openExportSheet("a", "sog");
  panels.answer = drive->folder() / "scan.sog";
  click("exportButton");
  OT_WAIT_FOR(!model->isExporting() && model->overlayStatusIsError());
  const QString said =
      "The export couldn\u2019t be saved in the folder \u201cDrive\u201d because the volume is read only. Choose another "
      "folder, or try again.";
  EXPECT_EQ(model->overlayStatusMessage().toStdString(), said.toStdString());
  EXPECT_EQ(model->exportStatusMessage().toStdString(), said.toStdString());
  EXPECT_TRUE(model->isShowingExportSheet());
  testing::screenshot(window, name("export_read_only_sheet"));
  model->cancelExportSheet();
  QQuickItem* badge = testing::findItem(window, "statusBadge");
  OT_WAIT_FOR(badge->isVisible() && !model->isShowingExportSheet());
  QTest::qWait(200);  // the sheet's closing
  const QImage shot = testing::screenshot(window, name("export_read_only_badge"));
  QQuickItem* label = testing::findItem(window, "statusBadgeMessage");
  EXPECT_EQ(label->property("text").toString().toStdString(), said.toStdString());
  const QColor red = label->property("color").value<QColor>();
  // The badge's own fill, beside its first line, where no letter is drawn.
  const QPointF beside = badge->mapToScene(QPointF(10, 3));
  const QColor fill = shot.pixelColor(beside.toPoint());
  EXPECT_GE(testing::contrastRatio(red, fill), 4.5) << red.name().toStdString() << " on " << fill.name().toStdString();
  // And as drawn: the strongest of the label's pixels on that fill.
  const QRect area = testing::sceneRect(label).toAlignedRect();
  double strongest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, testing::contrastRatio(shot.pixelColor(x, y), fill));
  EXPECT_GE(strongest, 4.5) << "on " << fill.name().toStdString();
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(std::min(red.hue(), 360 - red.hue()), 12) << "no longer red";
  EXPECT_TRUE(fs::is_empty(drive->folder()));
}

// How a person answers the save panel that Qt Quick draws itself (no desktop panels here), and
// the file that is written, below the documents folder the panel opens in; none: the export
// fails and the sheet says why.
struct SavePanelAnswer {
  const char* name;
  std::function<void(QQuickWindow*)> act;
  const char* written;
};

void goInto(QQuickWindow* window, const char* folder) {
  testing::doubleClickItem(window, testing::panelRow(window, folder));
  // The folder's listing has come when its name is the panel's current folder.
  QTest::qWait(200);
}

const SavePanelAnswer savePanelAnswers[] = {
    {"suggested_name", [](QQuickWindow*) {}, "scan.sog"},
    {"typed_name", [](QQuickWindow* window) { testing::typeFileName(window, "Dunes.sog"); }, "Dunes.sog"},
    {"typed_name_without_extension", [](QQuickWindow* window) { testing::typeFileName(window, "Dunes at dusk"); },
     "Dunes at dusk.sog"},
    {"other_folder", [](QQuickWindow* window) { goInto(window, "Scans"); }, "Scans/scan.sog"},
    {"typed_then_other_folder",
     [](QQuickWindow* window) {
       testing::typeFileName(window, "Pier.sog");
       goInto(window, "Scans");
     },
     "Scans/Pier.sog"},
    {"empty_folder_typed_name",
     [](QQuickWindow* window) {
       goInto(window, "Empty");
       testing::typeFileName(window, "Night.sog");
     },
     "Empty/Night.sog"},
    // "Taken.sog" is a folder: nothing can be written under that name.
    {"folder_in_the_way", [](QQuickWindow* window) { testing::typeFileName(window, "Taken"); }, nullptr},
};

// Fault: Qt's drawn save panel answers a typed name as a bare path, which the workspace took
// for a cancel (the panel closed, nothing was written, nothing was said), and it emptied the
// name and disabled its button in every other folder.
TEST_P(WorkspaceWindow, TheSavePanelSavesWhereAndAsThePersonChose) {
  const fs::path documents = root / "Home" / "Documents";
  fs::create_directories(documents / "Scans");
  std::ofstream(documents / "Scans" / "notes.txt") << "notes";
  fs::create_directories(documents / "Empty");
  fs::create_directories(documents / "Taken.sog");
  const environment::ScopedOverride home("HOME", (root / "Home").string());
  const environment::ScopedOverride userFolders("XDG_CONFIG_HOME", (root / "config").string());
  model->setSavePanelPresenter(nullptr);
  model->setExporter([](const fs::path& input, const fs::path& output, SplatExportFormat, const std::optional<fs::path>&, ExistingDestination) {
    fs::copy_file(input, output);
    return output;
  });
  model->setExportRequestID("first");
  for (const SavePanelAnswer& answer : savePanelAnswers) {
    SCOPED_TRACE(answer.name);
    // Each answer starts in the documents folder, not where the one before saved.
    settings.remove("viewer/lastExportFolder/sog");
    model->setExportRequestID(answer.name);
    QTest::qWait(100);
    ASSERT_TRUE(model->isShowingExportSheet());
    click("exportButton");
    OT_WAIT_FOR(testing::panelRow(window, "Scans") && testing::panelButton(window, "Export"));
    answer.act(window);
    testing::screenshot(window, name((std::string("save_panel_") + answer.name).c_str()));
    testing::clickItem(window, testing::panelButton(window, "Export"));
    OT_WAIT_FOR(!testing::openPanel(window));
    OT_WAIT_FOR(!model->isExporting());
    if (answer.written) {
      const fs::path written = documents / answer.written;
      EXPECT_TRUE(fs::is_regular_file(written)) << written;
      EXPECT_EQ(model->overlayStatusMessage(), "Exported " + QString::fromStdString(written.filename().string()));
      EXPECT_FALSE(model->isShowingExportSheet());
      ASSERT_FALSE(opener.revealed.empty());
      EXPECT_EQ(opener.revealed.back(), written);
    } else {
      EXPECT_TRUE(model->isShowingExportSheet());
      EXPECT_FALSE(model->exportStatusMessage().isEmpty());
      EXPECT_TRUE(model->overlayStatusIsError());
      EXPECT_TRUE(fs::is_empty(documents / "Taken.sog"));
    }
    testing::screenshot(window, name((std::string("save_panel_") + answer.name + "_result").c_str()));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, WorkspaceWindow, ::testing::Values(true, false));

// A scene of a trained capture's size (43,687 splats of degree-3 colour) on a machine without a
// WebGPU adapter: the export sheet's default, SOG, is compressed on the processor.
class CaptureWorkspaceWindow : public WorkspaceWindow {
 protected:
  std::int64_t checkpointSplats() const override { return 43687; }
};

TEST_P(CaptureWorkspaceWindow, ExportsSogOnTheProcessor) {
  model->setExportRequestID("a");
  model->setExportRequestID("b");
  QTest::qWait(100);
  ASSERT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(model->selectedExportFormatName(), "sog");
  panels.answer = root / "Exported" / "capture.sog";
  click("exportButton");
  OT_WAIT_FOR(model->isExporting());
  testing::screenshot(window, name("exporting_sog"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isExporting(); }, 240000));
  EXPECT_EQ(model->overlayStatusMessage(), "Exported capture.sog");
  EXPECT_FALSE(model->overlayStatusIsError());
  EXPECT_FALSE(model->isShowingExportSheet());
  testing::screenshot(window, name("exported_sog"));
  EXPECT_EQ(opener.revealed, std::vector<fs::path>{root / "Exported" / "capture.sog"});
  std::ifstream sog(root / "Exported" / "capture.sog", std::ios::binary);
  char magic[2] = {};
  sog.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");  // a zip bundle
}

INSTANTIATE_TEST_SUITE_P(Schemes, CaptureWorkspaceWindow, ::testing::Values(true, false));

}  // namespace
}  // namespace ot
