#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <unistd.h>

#include <QGuiApplication>

#include <filesystem>
#include <fstream>

#include "app/common/atomic_file.h"
#include "app/viewer/splat_view_workspace_model.h"
#include "cmake/test_main/qt_wait.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

TEST(SplatViewerCameraMode, TextsAndSpokenHints) {
  struct Row {
    std::string raw, title, symbol, hint, spoken;
  };
  const Row rows[] = {
      {"orbit", "Orbit", "rotate.3d", "Drag orbit  \u2022  Right-drag pan  \u2022  Scroll zoom  \u2022  Double-click focus",
       "Orbit controls. Drag orbit. Right-drag pan. Scroll zoom. Double-click focus"},
      {"fly", "Fly", "paperplane",
       "Drag look  \u2022  W A S D move  \u2022  Q E vertical  \u2022  Scroll forward  \u2022  Shift faster",
       "Fly controls. Drag look. W A S D move. Q E vertical. Scroll forward. Shift faster"},
      {"walk", "Walk", "figure.walk",
       "Drag look  \u2022  W A S D move  \u2022  Q E height  \u2022  Scroll forward  \u2022  Shift faster",
       "Walk controls. Drag look. W A S D move. Q E height. Scroll forward. Shift faster"},
  };
  const auto modes = allSplatViewerCameraModes();
  ASSERT_EQ(modes.size(), 3u);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(rawValue(modes[i]), rows[i].raw);
    EXPECT_EQ(title(modes[i]), rows[i].title);
    EXPECT_EQ(symbolName(modes[i]), rows[i].symbol);
    EXPECT_EQ(controlsHint(modes[i]), rows[i].hint);
    EXPECT_EQ(controlsHintAccessibilityLabel(modes[i]), rows[i].spoken);
    EXPECT_EQ(splatViewerCameraModeFromRawValue(rows[i].raw), modes[i]);
    EXPECT_EQ(int(controlMode(modes[i])), int(i));
  }
  EXPECT_FALSE(splatViewerCameraModeFromRawValue("Orbit"));
  EXPECT_FALSE(splatViewerCameraModeFromRawValue(""));
}

TEST(SanitizedUploadBaseName, Cases) {
  const QString letters130(130, QChar('a'));
  // A letter with a combining accent is one user-perceived character of two code units.
  QString accented;
  for (int i = 0; i < 125; ++i) accented += QStringLiteral("e\u0301");
  struct Case {
    QString input, expected;
  };
  const Case cases[] = {
      {QStringLiteral("  My/Scan:1.SOG "), QStringLiteral("My_Scan_1")},
      {QStringLiteral("a\\b\tc\nd\re"), QStringLiteral("a_b_c_d_e")},
      {QStringLiteral("   "), QStringLiteral("orvale-tamrik-splat")},
      {QStringLiteral(".sog"), QStringLiteral("orvale-tamrik-splat")},
      {QStringLiteral("garden.sog.sog"), QStringLiteral("garden.sog")},
      {QStringLiteral("garden.ply"), QStringLiteral("garden.ply")},
      {letters130, QString(120, QChar('a'))},
      {accented, accented.left(240)},
      {QString(119, QChar('a')) + QStringLiteral(" b"), QString(119, QChar('a'))},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedUploadBaseName(c.input), c.expected) << c.input.toStdString();
}

TEST(SplatTransformSlider, Maths) {
  using namespace splat_transform_slider;
  const double width = 218;  // a track of 200 points
  EXPECT_EQ(trackWidth(width), 200);
  EXPECT_EQ(trackWidth(10), 1);
  struct Case {
    double x;
    float angle;
  };
  for (const Case c : {Case{0, -180}, Case{9, -180}, Case{-40, -180}, Case{109, 0}, Case{209, 180}, Case{500, 180},
                       Case{59, -90}, Case{9.25, -180}, Case{9.3, -179}})
    EXPECT_EQ(angleAt(c.x, width), c.angle) << c.x;
  EXPECT_EQ(fraction(-180), 0);
  EXPECT_EQ(fraction(0), 0.5);
  EXPECT_EQ(fraction(180), 1);
  EXPECT_EQ(incremented(180), 180);
  EXPECT_EQ(decremented(-180), -180);
  EXPECT_EQ(incremented(45), 46);
  EXPECT_EQ(decremented(45), 44);
}

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "ot_viewer_workspace_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  return *app;
}

class WorkspaceModelTest : public ::testing::Test {
 protected:
  struct Panels final : SplatSavePanelPresenter {
    void present(const SplatSavePanelRequest& request, std::function<void(std::optional<fs::path>)> done) override {
      requests.push_back(request);
      done(answer);
    }
    std::optional<fs::path> answer;
    std::vector<SplatSavePanelRequest> requests;
  };
  struct Uploader final : SplatUploading {
    void uploadSplat(const fs::path& file, const std::string& fileName, const std::optional<std::string>& project,
                     std::function<void(double)>, CancellationToken cancel, std::function<void(SplatUploadOutcome)> done) override {
      calls.push_back({file, fileName, fs::exists(file)});
      EXPECT_FALSE(project);
      if (hold) {
        pending = std::move(done);
        token = cancel;
        return;
      }
      done(outcome);
    }
    struct Call {
      fs::path file;
      std::string name;
      bool existed;
    };
    std::vector<Call> calls;
    SplatUploadOutcome outcome;
    bool hold = false;
    std::function<void(SplatUploadOutcome)> pending;
    CancellationToken token;
  };

  void SetUp() override {
    application();
    root = fs::temp_directory_path() / ("ot-workspace-model-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    project = root / "Garden.orvaletamrik";
    fs::create_directories(project / "Reconstruction" / "GLOMAP");
    checkpoint = project / "Training" / "scan.ply";
    fs::create_directories(checkpoint.parent_path());
    std::ofstream(checkpoint) << "splat";
    model = std::make_unique<SplatViewWorkspaceModel>();
    model->setSavePanelPresenter(&panels);
    model->setUploader(&uploader);
    model->setUrlOpener(&opener);
    model->setTemporaryFolder(root / "tmp");
    model->setTelemetry([this](const std::string& event) { telemetry.push_back(event); });
    model->setExporter([this](const fs::path& input, const fs::path& output, SplatExportFormat format,
                              const std::optional<fs::path>& access, ExistingDestination existing) {
      exports.push_back({input, output, format, access, existing});
      if (exportError) throw std::runtime_error(*exportError);
      fs::create_directories(output.parent_path());
      fs::copy_file(input, output,
                    existing == ExistingDestination::replace ? fs::copy_options::overwrite_existing : fs::copy_options::none);
      return output;
    });
    model->setProjectPath(QString::fromStdString(project.string()));
    model->setCheckpointPath(QString::fromStdString(checkpoint.string()));
    model->setReduceMotion(true);
    model->setGpuProbe([this] { return gpu; });
  }
  void TearDown() override {
    model.reset();
    QCoreApplication::processEvents();
    fs::remove_all(root);
  }
  const GaussianSplatSceneTransform& shown() const {
    return *model->sceneTransformPreviewController()->pendingTransform();
  }
  void requestExport() { model->setExportRequestID(QString::number(++requests)); }
  // Exports the chosen format (none: the one selected) to out/FILE through the panel, and waits for the end.
  void exportTo(const char* file, const char* format = nullptr) {
    if (format) model->selectExportFormat(format);
    panels.answer = root / "out" / file;
    model->startExport();
    OT_WAIT_FOR(!model->isExporting());
  }
  void requestUpload() { model->setUploadRequestID(QString::number(++requests)); }

  struct ExportCall {
    fs::path input, output;
    SplatExportFormat format;
    std::optional<fs::path> access;
    ExistingDestination existing = ExistingDestination::keep;
  };
  fs::path root, project, checkpoint;
  Panels panels;
  Uploader uploader;
  RecordingUrlOpener opener;
  std::vector<std::string> telemetry;
  std::vector<ExportCall> exports;
  std::optional<std::string> exportError;
  std::optional<bool> gpu = true;  // the GPU probe's answer
  std::unique_ptr<SplatViewWorkspaceModel> model;
  int requests = 0;
};

TEST_F(WorkspaceModelTest, ToolbarAndPlayback) {
  model->appear();
  EXPECT_FALSE(model->isAutoPlaybackActive());  // reduced motion
  EXPECT_EQ(model->cameraModeName(), "orbit");
  EXPECT_EQ(model->groundGridTooltip(), "Show ground grid");
  model->toggleGroundGrid();
  EXPECT_TRUE(model->showsGroundGrid());
  EXPECT_EQ(model->groundGridTooltip(), "Hide ground grid");
  model->startCameraPathPlayback();
  EXPECT_TRUE(model->isAutoPlaybackActive());
  model->startCameraPathPlayback();  // "Auto" again keeps it on
  EXPECT_TRUE(model->isAutoPlaybackActive());
  model->selectCameraMode("walk");
  EXPECT_FALSE(model->isAutoPlaybackActive());
  EXPECT_EQ(model->cameraModeName(), "walk");
  EXPECT_EQ(model->controlsHintTitle(), "Walk");
  model->selectCameraMode("Fly");  // not a mode
  EXPECT_EQ(model->cameraModeName(), "walk");
  model->startCameraPathPlayback();
  const QString token = model->resetToken();
  model->resetView();
  EXPECT_FALSE(model->isAutoPlaybackActive());
  EXPECT_NE(model->resetToken(), token);
  model->startCameraPathPlayback();
  model->autoPlaybackStopped();
  EXPECT_FALSE(model->isAutoPlaybackActive());
  model->startCameraPathPlayback();
  model->toggleSceneTransformEditor();
  EXPECT_FALSE(model->isAutoPlaybackActive());
  EXPECT_TRUE(model->showsSceneTransformEditor());
  EXPECT_EQ(model->sceneTransformTooltip(), "Close scene transform");
  model->startCameraPathPlayback();  // "Auto" closes the editor
  EXPECT_FALSE(model->showsSceneTransformEditor());
  model->startCameraPathPlayback();
  model->disappear();
  EXPECT_FALSE(model->isAutoPlaybackActive());
}

TEST_F(WorkspaceModelTest, FirstAppearanceOfAProjectStartsTheTourOnce) {
  model->setReduceMotion(false);
  model->appear();
  EXPECT_TRUE(model->isAutoPlaybackActive());
  // Another workspace of the same project (another checkpoint, or shown again) does not.
  SplatViewWorkspaceModel again;
  again.setProjectPath(model->projectPath());
  again.appear();
  EXPECT_FALSE(again.isAutoPlaybackActive());
  // With reduced motion nothing starts, and a later appearance without it starts the tour once.
  SplatViewWorkspaceModel other;
  other.setProjectPath(QString::fromStdString((root / "Other.orvaletamrik").string()));
  other.setReduceMotion(true);
  other.appear();
  EXPECT_FALSE(other.isAutoPlaybackActive());
  other.disappear();
  other.setReduceMotion(false);
  other.appear();
  EXPECT_TRUE(other.isAutoPlaybackActive());
}

TEST_F(WorkspaceModelTest, EditorFlows) {
  const GaussianSplatSceneTransform saved{{10, -20, 30}, {0.5f, 0, 0}};
  GaussianSplatSceneTransformStore::save(project, saved);
  model->appear();
  EXPECT_EQ(model->savedSceneTransform(), saved);
  EXPECT_EQ(shown(), saved);

  model->toggleSceneTransformEditor();
  auto* editor = model->editor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->rotationX(), 10);
  EXPECT_EQ(editor->rotationY(), -20);
  EXPECT_EQ(editor->formattedTranslation(0), "0.5");
  editor->dragSlider(0, 500, 218);
  EXPECT_EQ(shown(), (GaussianSplatSceneTransform{{180, -20, 30}, {0.5f, 0, 0}}));
  editor->adjustSlider(0, 1);
  EXPECT_EQ(editor->rotationX(), 180);
  EXPECT_EQ(editor->sliderAccessibleValue(0), "180 degrees");
  editor->commitTranslation(1, "2.25");
  EXPECT_EQ(shown().translation, (Float3{0.5f, 2.25f, 0}));
  editor->commitTranslation(1, "not a number");
  EXPECT_EQ(editor->translationY(), 2.25);
  editor->commitTranslation(2, "0.12345");
  EXPECT_EQ(editor->formattedTranslation(2), "0.123");
  EXPECT_EQ(model->sceneTransform(), saved);  // live changes reach the viewer only

  // Cancel restores the saved transform; opening and closing clear the transform texts.
  editor->cancel();
  EXPECT_FALSE(model->showsSceneTransformEditor());
  EXPECT_EQ(shown(), saved);
  EXPECT_EQ(model->overlayStatusMessage(), "");

  // Reset then Cancel leaves the saved transform untouched.
  model->toggleSceneTransformEditor();
  model->editor()->reset();
  EXPECT_EQ(shown(), GaussianSplatSceneTransform{});
  model->toggleSceneTransformEditor();
  EXPECT_EQ(shown(), saved);
  EXPECT_EQ(GaussianSplatSceneTransformStore::load(project), saved);

  // Saving 10 degrees about x, then the identity.
  model->toggleSceneTransformEditor();
  model->editor()->reset();
  model->editor()->setRotation(0, 10);
  model->editor()->save();
  EXPECT_EQ(model->overlayStatusMessage(), "Scene transform saved");
  EXPECT_FALSE(model->overlayStatusIsError());
  EXPECT_FALSE(model->showsSceneTransformEditor());
  EXPECT_EQ(GaussianSplatSceneTransformStore::load(project).rotationDegrees, (Float3{10, 0, 0}));
  model->toggleSceneTransformEditor();
  EXPECT_EQ(model->overlayStatusMessage(), "");
  model->editor()->reset();
  model->editor()->save();
  EXPECT_EQ(model->overlayStatusMessage(), "Scene transform reset");
  EXPECT_FALSE(fs::exists(sceneTransformURL(project)));
  EXPECT_EQ(model->savedSceneTransform(), GaussianSplatSceneTransform{});
}

TEST_F(WorkspaceModelTest, ASaveThatFailsKeepsTheEditorOpenAndShowsTheError) {
  fs::remove_all(project / "Reconstruction");
  model->appear();
  model->toggleSceneTransformEditor();
  model->editor()->setRotation(1, 45);
  model->editor()->save();
  EXPECT_TRUE(model->showsSceneTransformEditor());
  EXPECT_TRUE(model->overlayStatusIsError());
  // In the user's words, naming the file and its folder, not the developer's account of it.
  const fs::path file = sceneTransformURL(project);
  EXPECT_EQ(model->overlayStatusMessage().toStdString(),
            "Couldn\u2019t save scene transform: The file \u201c" + file.filename().string() +
                "\u201d couldn\u2019t be saved in the folder \u201c" + file.parent_path().filename().string() + "\u201d.");
  EXPECT_EQ(shown().rotationDegrees, (Float3{0, 45, 0}));  // the live preview stays
  EXPECT_EQ(model->savedSceneTransform(), GaussianSplatSceneTransform{});
  // A save error wins over a later export success.
  requestExport();
  requestExport();
  exportTo("scan.ply", "ply");
  EXPECT_TRUE(model->overlayStatusMessage().startsWith(QStringLiteral("Couldn\u2019t save")));
  EXPECT_TRUE(model->overlayStatusIsError());
}

TEST_F(WorkspaceModelTest, ExportFlow) {
  model->setExportRequestID("first");  // the first value asks for nothing
  EXPECT_FALSE(model->isShowingExportSheet());
  model->setExportRequestID("second");
  EXPECT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(model->selectedExportFormatName(), "sog");
  model->selectExportFormat("lod");
  EXPECT_EQ(model->exportSheetFileName(), "scan-lod-meta.json");
  EXPECT_EQ(model->exportFormatRows()[5].toMap()["tag"].toString(), ".json");

  // A cancelled dialog changes nothing.
  model->startExport();
  ASSERT_EQ(panels.requests.size(), 1u);
  EXPECT_EQ(panels.requests[0].title, "Export LOD");
  EXPECT_EQ(panels.requests[0].message, "Export a PlayCanvas LOD package.");
  EXPECT_EQ(panels.requests[0].prompt, "Export");
  EXPECT_EQ(panels.requests[0].suggestedName, "scan-lod-meta.json");
  EXPECT_EQ(panels.requests[0].nameFilters, (std::vector<std::string>{"LOD (*.json)"}));
  EXPECT_TRUE(exports.empty());
  EXPECT_TRUE(model->isShowingExportSheet());

  // A failure stays in the sheet and the badge.
  exportError = "Error: the converter ran out of memory";
  panels.answer = root / "out" / "scan-lod-meta.json";
  model->startExport();
  EXPECT_TRUE(model->isExporting());
  EXPECT_EQ(model->exportStatusMessage(), "Exporting LOD...");
  requestExport();  // ignored while the export runs
  EXPECT_EQ(model->selectedExportFormatName(), "lod");
  OT_WAIT_FOR(!model->isExporting());
  EXPECT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(model->exportStatusMessage(), "Error: the converter ran out of memory");
  EXPECT_TRUE(model->exportStatusIsError());
  EXPECT_EQ(model->overlayStatusMessage(), "Error: the converter ran out of memory");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].input, checkpoint);
  EXPECT_EQ(exports[0].access, project);
  EXPECT_EQ(exports[0].format, SplatExportFormat::lod);

  // Opening again chooses SOG and clears the error; a success closes the sheet and reveals.
  requestExport();
  EXPECT_EQ(model->selectedExportFormatName(), "sog");
  EXPECT_EQ(model->exportStatusMessage(), "");
  exportError.reset();
  exportTo("garden.sog");
  EXPECT_FALSE(model->isShowingExportSheet());
  EXPECT_EQ(model->overlayStatusMessage(), "Exported garden.sog");
  EXPECT_FALSE(model->overlayStatusIsError());
  EXPECT_EQ(opener.revealed, (std::vector<fs::path>{root / "out" / "garden.sog"}));
}

// The window's own save dialog (no presenter injected) answers through finishSavePanel: a
// file URL, or the bare path Qt's drawn dialog gives for a typed name. The format's extension
// is added to a name without it; an answer that is no file here is refused in the sheet.
TEST_F(WorkspaceModelTest, TheWindowDialogsAnswers) {
  model->setSavePanelPresenter(nullptr);
  const QString out = QString::fromStdString((root / "out").string());
  // The panels answer with places in folders that exist; one that does not is refused, not made.
  for (const char* folder : {"C# work", "Why?", "Ünï 日本"}) fs::create_directories(root / "out" / folder);
  struct Case {
    const char* format;
    QUrl answer;
    std::optional<fs::path> written;  // none: nothing is written
    bool refused;                     // the sheet says why
  };
  const Case cases[] = {
      {"sog", QUrl(), std::nullopt, false},  // cancelled
      {"sog", QUrl::fromLocalFile(out + "/garden.sog"), root / "out" / "garden.sog", false},
      {"sog", QUrl(out + "/typed.sog"), root / "out" / "typed.sog", false},
      {"sog", QUrl(out + "/Typed.SOG"), root / "out" / "Typed.SOG", false},
      {"ply", QUrl(out + "/dunes at dusk"), root / "out" / "dunes at dusk.ply", false},
      // The index gets its format's whole suffix, the name its readers know.
      {"lod", QUrl::fromLocalFile(out + "/scan"), root / "out" / "scan-lod-meta.json", false},
      {"sogMeta", QUrl::fromLocalFile(out + "/side-one"), root / "out" / "side-one-meta.json", false},
      {"sog", QUrl("sftp://example.invalid/home/ada/garden.sog"), std::nullopt, true},
      {"sog", QUrl("garden.sog"), std::nullopt, true},
      // Any name a file URL carries is the file's name, "#", "?" and "%" included.
      {"ply", QUrl::fromLocalFile(out + "/C# work/Scan #2"), root / "out" / "C# work" / "Scan #2.ply", false},
      {"ply", QUrl::fromLocalFile(out + "/Why?/what? 100%25"), root / "out" / "Why?" / "what? 100%25.ply", false},
      {"ply", QUrl::fromLocalFile(out + "/Ünï 日本/.hidden"), root / "out" / "Ünï 日本" / ".hidden.ply", false},
      // A path read as a URL without being encoded lost what followed its "#" or "?": that is
      // no answer, never the shorter path's file.
      {"ply", QUrl(out + "/C# work/Scan"), std::nullopt, true},
      {"ply", QUrl(out + "/Why?/what"), std::nullopt, true},
      {"ply", QUrl::fromLocalFile(out + "/not made/scan"), std::nullopt, true},
  };
  requestExport();  // the first value asks for nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toString().toStdString());
    requestExport();
    model->selectExportFormat(c.format);
    QStringList shown;
    QObject::connect(model.get(), &SplatViewWorkspaceModel::savePanelRequested, model.get(),
                     [&](const QString& title) { shown << title; }, Qt::SingleShotConnection);
    exports.clear();
    model->startExport();
    ASSERT_EQ(shown.size(), 1);
    model->finishSavePanel(c.answer);
    OT_WAIT_FOR(!model->isExporting());
    if (c.written) {
      ASSERT_EQ(exports.size(), 1u);
      EXPECT_EQ(exports[0].output, *c.written);
      EXPECT_TRUE(fs::is_regular_file(*c.written));
      EXPECT_FALSE(model->isShowingExportSheet());
    } else {
      EXPECT_TRUE(exports.empty());
      EXPECT_TRUE(model->isShowingExportSheet());
    }
    EXPECT_EQ(model->exportStatusIsError(), c.refused);
    if (c.refused) {
      const bool missingFolder = c.answer.path().contains("/not made/");
      EXPECT_TRUE(model->exportStatusMessage().contains(missingFolder ? "does not exist" : "not a file on this computer"))
          << model->exportStatusMessage().toStdString();
    }
  }
}

// Fault: an export replaced a file already at its destination without asking.
// The person is asked once, whichever panel chose; declining writes nothing, confirming replaces
// it, and only a confirmed export may replace; a folder is never replaced.
TEST_F(WorkspaceModelTest, AsksBeforeAnExportReplacesAFile) {
  const fs::path taken = root / "out" / "garden.sog";
  fs::create_directories(taken.parent_path());
  std::ofstream(taken) << "keep me";
  const auto content = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  requestExport();
  requestExport();
  panels.answer = taken;
  model->startExport();
  ASSERT_TRUE(model->isAskingToReplace());
  EXPECT_EQ(model->replaceQuestionTitle(), "Replace “garden.sog”?");
  EXPECT_EQ(model->replaceQuestionMessage(),
            "A file with that name is already in the folder “" + QString::fromStdString((root / "out").string()) +
                "”. Replacing it overwrites what it holds.");
  EXPECT_FALSE(model->isExporting());
  EXPECT_TRUE(exports.empty());
  model->declineReplace();
  EXPECT_FALSE(model->isAskingToReplace());
  EXPECT_TRUE(exports.empty());
  EXPECT_TRUE(model->isShowingExportSheet());
  EXPECT_EQ(content(taken), "keep me");

  model->startExport();
  ASSERT_TRUE(model->isAskingToReplace());
  model->confirmReplace();
  EXPECT_FALSE(model->isAskingToReplace());
  OT_WAIT_FOR(!model->isExporting());
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].existing, ExistingDestination::replace);
  EXPECT_EQ(content(taken), "splat");
  EXPECT_EQ(model->overlayStatusMessage(), "Exported garden.sog");

  // A free name is exported without a question, and may replace nothing.
  requestExport();
  exportTo("new.sog");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[1].existing, ExistingDestination::keep);

  // A folder of that name: refused with its reason, nothing asked.
  fs::create_directories(root / "out" / "folder.sog");
  requestExport();
  exportTo("folder.sog");
  EXPECT_FALSE(model->isAskingToReplace());
  EXPECT_EQ(exports.size(), 2u);
  EXPECT_EQ(model->exportStatusMessage(), "“folder.sog” is a folder. Choose another name for the export.");

  // Closing the sheet while asked answers no.
  std::ofstream(root / "out" / "again.sog") << "keep me too";
  panels.answer = root / "out" / "again.sog";
  model->startExport();
  ASSERT_TRUE(model->isAskingToReplace());
  model->cancelExportSheet();
  EXPECT_FALSE(model->isAskingToReplace());
  model->confirmReplace();
  QCoreApplication::processEvents();
  EXPECT_EQ(exports.size(), 2u);
  EXPECT_EQ(content(root / "out" / "again.sog"), "keep me too");
}

TEST_F(WorkspaceModelTest, UploadFlow) {
  requestUpload();
  requestUpload();
  ASSERT_TRUE(model->isShowingUploadSheet());
  EXPECT_EQ(model->uploadDraftName(), "Garden");
  QCoreApplication::processEvents();
  EXPECT_EQ(telemetry, std::vector<std::string>{"publish_opened"});
  model->setUploadDraftName("  ");
  EXPECT_FALSE(model->canUpload());
  model->setUploadDraftName("Garden");

  uploader.hold = true;
  model->startUpload();
  EXPECT_EQ(model->uploadStatusMessage(), "Preparing Garden.sog...");
  OT_WAIT_FOR(!uploader.calls.empty());
  EXPECT_EQ(model->uploadStatusMessage(), "Uploading Garden.sog...");
  EXPECT_EQ(uploader.calls[0].name, "Garden");
  EXPECT_TRUE(uploader.calls[0].existed);
  EXPECT_EQ(uploader.calls[0].file.filename(), "Garden.sog");
  EXPECT_EQ(uploader.calls[0].file.parent_path().parent_path(), root / "tmp" / "OrvaleTamrikSplatUpload");
  EXPECT_EQ(exports.at(0).format, SplatExportFormat::sog);
  // A request for either sheet opens nothing while the upload runs.
  requestExport();
  EXPECT_FALSE(model->isShowingExportSheet());
  uploader.pending({SplatUploadOutcome::Kind::uploaded, {}});
  EXPECT_EQ(model->overlayStatusMessage(), "Uploaded Garden.sog");
  EXPECT_FALSE(model->isShowingUploadSheet());
  EXPECT_TRUE(fs::is_empty(root / "tmp" / "OrvaleTamrikSplatUpload"));

  // The workspace leaving the screen cancels the account call: both texts clear.
  requestUpload();
  model->startUpload();
  OT_WAIT_FOR(uploader.calls.size() == 2);
  model->disappear();
  EXPECT_TRUE(uploader.token.isCancelled());
  uploader.pending({SplatUploadOutcome::Kind::cancelled, {}});
  EXPECT_EQ(model->uploadStatusMessage(), "");
  EXPECT_EQ(model->overlayStatusMessage(), "");
  EXPECT_FALSE(model->isUploading());
  EXPECT_TRUE(fs::is_empty(root / "tmp" / "OrvaleTamrikSplatUpload"));
}

TEST_F(WorkspaceModelTest, UploadErrorsAndSogCheckpoints) {
  // Without an account the upload is refused before anything is converted.
  UnavailableSplatUploader unavailable;
  model->setUploader(&unavailable);
  requestUpload();
  requestUpload();
  model->startUpload();
  EXPECT_FALSE(model->isUploading());
  EXPECT_EQ(model->uploadStatusMessage(), kUploadUnavailableMessage);
  EXPECT_TRUE(model->isShowingUploadSheet());
  EXPECT_TRUE(exports.empty());

  // An upload that fails after the conversion shows its error; the error outlives a later save.
  uploader.outcome = {SplatUploadOutcome::Kind::failed, "The service refused the file."};
  model->setUploader(&uploader);
  model->setUploadDraftName("  My/Scan:1.SOG ");
  model->startUpload();
  OT_WAIT_FOR(!model->isUploading());
  EXPECT_EQ(model->uploadStatusMessage(), "The service refused the file.");
  EXPECT_TRUE(model->isShowingUploadSheet());
  EXPECT_EQ(exports.at(0).output.filename(), "My_Scan_1.sog");
  model->toggleSceneTransformEditor();
  model->editor()->setRotation(0, 5);
  model->editor()->save();
  EXPECT_EQ(model->overlayStatusMessage(), "The service refused the file.");
  EXPECT_TRUE(fs::is_empty(root / "tmp" / "OrvaleTamrikSplatUpload"));

  // A SOG checkpoint (any case) goes up as it is, without conversion or staging.
  const fs::path sog = project / "Training" / "scan.SOG";
  std::ofstream(sog) << "sog";
  model->setCheckpointPath(QString::fromStdString(sog.string()));
  uploader.outcome = {};
  requestUpload();
  model->startUpload();
  OT_WAIT_FOR(!model->isUploading());
  ASSERT_EQ(uploader.calls.size(), 2u);
  EXPECT_EQ(uploader.calls[1].file, sog);
  EXPECT_EQ(exports.size(), 1u);
  EXPECT_EQ(model->uploadStatusMessage(), "Uploaded Garden.sog");
  EXPECT_EQ(model->overlayStatusMessage(), "Scene transform saved");  // a transform text wins over an upload text
}

// The badge tells the last transfer's outcome: a failed SOG upload is cleared by a following
// export that succeeds, and a failed export by a following upload.
TEST_F(WorkspaceModelTest, ANewTransferClearsThePreviousOutcome) {
  UnavailableSplatUploader unavailable;
  model->setUploader(&unavailable);
  requestUpload();
  requestUpload();
  model->startUpload();
  OT_WAIT_FOR(!model->isUploading());
  ASSERT_TRUE(model->overlayStatusIsError());
  model->cancelUploadSheet();

  requestExport();
  exportTo("scan.ply", "ply");
  EXPECT_EQ(model->overlayStatusMessage(), "Exported scan.ply");
  EXPECT_FALSE(model->overlayStatusIsError());

  exportError = "Error: SOG compression of 43,687 splats needs a GPU with WebGPU support.";
  requestExport();
  exportTo("scan.sog");
  ASSERT_TRUE(model->overlayStatusIsError());
  model->cancelExportSheet();
  exportError.reset();
  model->setUploader(&uploader);
  requestUpload();
  model->startUpload();
  OT_WAIT_FOR(!model->isUploading());
  EXPECT_EQ(model->overlayStatusMessage(), "Uploaded Garden.sog");
  EXPECT_FALSE(model->overlayStatusIsError());
}

// A failure stays on the badge after its sheet has closed, until dismissed; the dismissal takes
// the texts under it too, and leaves a running transfer's text alone.
TEST_F(WorkspaceModelTest, TheBadgesFailureStaysUntilDismissed) {
  requestExport();
  requestExport();
  exportTo("scan.ply", "ply");
  exportError = "Error: The output folder does not exist.";
  requestExport();
  exportTo("scan.sog");
  model->cancelExportSheet();
  EXPECT_FALSE(model->isShowingExportSheet());
  EXPECT_TRUE(model->overlayStatusIsError());
  model->dismissOverlayStatus();
  EXPECT_TRUE(model->overlayStatusMessage().isEmpty());
  EXPECT_FALSE(model->overlayStatusIsError());

  exportError.reset();
  uploader.hold = true;
  model->setUploader(&uploader);
  requestUpload();
  model->startUpload();
  OT_WAIT_FOR(!uploader.calls.empty());
  model->dismissOverlayStatus();
  EXPECT_EQ(model->overlayStatusMessage(), "Uploading Garden.sog...");
  uploader.pending({SplatUploadOutcome::Kind::failed, "The service refused the file."});
  EXPECT_EQ(model->overlayStatusMessage(), "The service refused the file.");
}

// The export sheet asks whether the GPU formats can be written here: without a GPU voxels are
// offered disabled with the reason, and cannot be chosen or exported; a GPU, or a probe that
// could not answer, offers them as usual.
TEST_F(WorkspaceModelTest, WithoutAGpuVoxelsAreOfferedDisabledWithTheReason) {
  const struct {
    std::optional<bool> answer;
    bool offered;
  } cases[] = {{false, false}, {true, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? (*c.answer ? "gpu" : "no gpu") : "no answer");
    gpu = c.answer;
    model = std::make_unique<SplatViewWorkspaceModel>();
    model->setSavePanelPresenter(&panels);
    model->setExporter([this](const fs::path& input, const fs::path& output, SplatExportFormat format,
                              const std::optional<fs::path>& access, ExistingDestination existing) {
      exports.push_back({input, output, format, access, existing});
      return output;
    });
    std::atomic<int> probes = 0;
    model->setGpuProbe([this, &probes] {
      ++probes;
      return gpu;
    });
    model->setCheckpointPath(QString::fromStdString(checkpoint.string()));
    QSignalSpy answered(model.get(), &SplatViewWorkspaceModel::exportAvailabilityChanged);
    exports.clear();
    panels.answer = root / "out" / "scan.voxel.json";
    requestExport();
    requestExport();
    // Chosen before the probe has answered, voxels stay chosen only where they can be written.
    model->selectExportFormat("voxel");
    EXPECT_EQ(model->selectedExportFormatName(), "voxel");
    EXPECT_TRUE(model->unavailableExportFormats().isEmpty());
    OT_WAIT_FOR(answered.count() == 1);
    EXPECT_EQ(model->unavailableExportFormats().contains("voxel"), !c.offered);
    // The answer is kept: the next opening of the sheet does not ask again.
    model->cancelExportSheet();
    requestExport();
    model->selectExportFormat("voxel");
    EXPECT_EQ(probes.load(), 1);
    if (c.offered) {
      EXPECT_TRUE(model->unavailableExportFormats().isEmpty());
      EXPECT_EQ(model->selectedExportFormatName(), "voxel");
      continue;
    }
    EXPECT_EQ(model->unavailableExportFormats().value("voxel").toString().toStdString(), kNoGpuForFormatMessage);
    EXPECT_EQ(model->unavailableExportFormats().size(), 1);
    EXPECT_EQ(model->selectedExportFormatName(), "sog");
    model->selectExportFormat("voxel");
    EXPECT_EQ(model->selectedExportFormatName(), "sog");
    model->selectExportFormat("lod");
    EXPECT_EQ(model->selectedExportFormatName(), "lod");
    EXPECT_TRUE(exports.empty());
  }
}

}  // namespace
}  // namespace ot
