// A walk through the project workspace in the application's main window under a real X
// server: the signed-in account stand-in, a temporary Application Support, fake open panels,
// the processing object on fake run services with the real media services (real snapshots and
// thumbnails). Screenshots dark and light in build/screenshots.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <QSet>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/media/tests/test_video.h"
#include "app/processing/neighbour_services.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_walk_tests"); }

// 40 distinct photos, linked again under other names up to `count` files.
void writePhotoFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    if (i < 40) {
      QImage image(320, 240, QImage::Format_RGB32);
      QPainter painter(&image);
      QLinearGradient gradient(0, 0, 320, 240);
      gradient.setColorAt(0, QColor::fromHsv((i * 9) % 360, 160, 220));
      gradient.setColorAt(1, QColor::fromHsv((i * 9 + 120) % 360, 200, 90));
      painter.fillRect(image.rect(), gradient);
      painter.setBrush(QColor(250, 250, 240));
      painter.drawEllipse(QPoint(60 + i * 5, 120), 30, 30);
      painter.end();
      image.save(QString::fromStdString(file.string()), "JPG", 85);
    } else {
      fs::create_hard_link(folder / ("IMG_" + std::to_string(1000 + i % 40) + ".jpg"), file);
    }
  }
}

// The first visible item of that name whose `property` reads `value`, or null.
QQuickItem* visibleWith(QQuickWindow* window, const QString& name, const char* property, const QVariant& value) {
  for (QQuickItem* item : ot::testing::findItems(window, name)) {
    if (item->isVisible() && item->property(property) == value) return item;
  }
  return nullptr;
}

// A tile of the grid in view showing a video or a photo, or null (rows just outside the view
// are made ahead of the scroll).
QQuickItem* tileOfKind(QQuickWindow* window, const QString& kind) {
  const QList<QQuickItem*> lists = ot::testing::findItems(window, "mediaRows");
  if (lists.isEmpty()) return nullptr;
  const QRectF view = lists.first()->mapRectToScene(QRectF(0, 0, lists.first()->width(), lists.first()->height()));
  for (QQuickItem* tile : ot::testing::findItems(window, "mediaTile")) {
    if (!tile->isVisible() || tile->property("item").toMap().value("isVideo").toBool() != (kind == "video")) continue;
    if (view.contains(ot::testing::centreOf(tile))) return tile;
  }
  return nullptr;
}

bool waitLong(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// The real media services, except that reading a video's length can be made to wait at a gate
// the walk opens: full auto's media phase then stays on screen until it has been shot.
class GatedMedia final : public port::MediaServices {
 public:
  double videoDurationSeconds(const fs::path& video) override {
    {
      std::unique_lock lock(mutex_);
      waiting_ = closed_;
      // The limit only keeps a failed walk from hanging for ever; the walk opens the gate.
      changed_.wait_for(lock, std::chrono::minutes(2), [&] { return !closed_; });
      waiting_ = false;
    }
    return real_.videoDurationSeconds(video);
  }
  std::optional<std::string> videoRefusal(const fs::path& video) override { return real_.videoRefusal(video); }
  std::int64_t countExtractedFrames(const fs::path& video, const fs::path& projectFolder) override {
    return real_.countExtractedFrames(video, projectFolder);
  }
  VideoFrameExtractionResult extractVideoKeyframes(const CapturePreviewItem& item, const fs::path& projectFolder,
                                 VideoFrameExtractionPreset preset, std::optional<std::int64_t> maxFrameCount,
                                 const VideoFrameExtractionProgressHandler& progress,
                                 const CancellationToken& token) override {
    return real_.extractVideoKeyframes(item, projectFolder, preset, maxFrameCount, progress, token);
  }
  CaptureMediaSnapshot makeSnapshot(const std::vector<CaptureSource>& sources, const fs::path& projectFolder,
                                    const CancellationToken& token) override {
    return real_.makeSnapshot(sources, projectFolder, token);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  // Whether a reading waits at the closed gate now.
  bool isWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  CaptureMediaServices real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool waiting_ = false;
};

// Whether anything of the window shows in the sidebar's strip of the picture: a cover that
// hides the window paints it in one colour.
bool showsTheWindowBehind(QQuickWindow* window) {
  const QImage image = window->grabWindow();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < 200 && x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size() > 8;
}

// The button of that name on the header row of the group titled `group`, when the header is in
// view, or null.
QQuickItem* headerButton(QQuickWindow* window, const QString& group, const QString& name) {
  QQuickItem* title = visibleWith(window, "groupTitle", "text", group);
  const QList<QQuickItem*> lists = ot::testing::findItems(window, "mediaRows");
  if (!title || lists.isEmpty()) return nullptr;
  const QRectF view = lists.first()->mapRectToScene(QRectF(0, 0, lists.first()->width(), lists.first()->height()));
  if (!view.contains(ot::testing::centreOf(title))) return nullptr;
  for (QQuickItem* button : ot::testing::findItems(window, name)) {
    if (button->isVisible() && std::abs(ot::testing::centreOf(button).y() - ot::testing::centreOf(title).y()) < 30)
      return button;
  }
  return nullptr;
}

TEST(MainWindowWalk, FullAutoThroughTheWorkspace) {
  application();
  MainWindowFixture f(true);
  f.defaults.setValue(appearanceModeKey, "dark");
  // The large-dataset advisory has not been shown yet, on a machine of 24 GiB.
  f.defaults.setValue(localProcessingAdvisoryVersionKey, 0);
  testing::FixedHost host;
  host.memory = 24ull << 30;
  testing::FakeNeighbours fakes;
  testing::FakeReconstruction& reconstruction = fakes.reconstruction;
  testing::FakeAuthorization& authorization = fakes.authorization;
  testing::FakeEngine& engine = fakes.engine;
  // The real media services: real snapshots, thumbnails and frame extraction.
  const auto gatedMedia = std::make_shared<GatedMedia>();
  GatedMedia& media = *gatedMedia;
  ProjectWorkspaceProcessing::Services services = fakes.services();
  services.media = gatedMedia;
  services.host = &host;
  authorization.context = testing::trainableContext(ReconstructionOutcome::normal);
  f.model.reset();
  auto support = std::optional(f.root / "Support");
  f.model = std::make_unique<MainWindowModel>(*f.account, *f.diagnostics, *f.updates, f.defaults,
                                              [support] { return support; }, &f.panels, &f.opener, services);
  QQmlApplicationEngine qml;
  QQuickWindow* window = loadMainWindow(qml, *f.model);
  ASSERT_NE(window, nullptr);
  window->resize(1440, 900);
  f.model->contentAppeared();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto shot = [&](const std::string& name) { ot::testing::screenshot(window, QString::fromStdString(name + ".png")); };
  // The same state in both appearances; the walk goes on in `after`.
  auto shootBoth = [&](const std::string& name, bool after) {
    for (bool dark : {!after, after}) {
      TamrikTheme::instance()->setDark(dark);
      shot(name + (dark ? "-dark" : "-light"));
    }
  };
  // Both appearances, the walk staying in the one it is in.
  auto shootBothStaying = [&](const std::string& name) { shootBoth(name, TamrikTheme::instance()->dark()); };
  auto click = [&](QQuickItem* item) { ot::testing::clickItem(window, item); };
  // Whether an item of that name is on screen.
  auto shown = [&](const char* name) {
    for (QQuickItem* one : ot::testing::findItems(window, name)) {
      if (one->isVisible()) return true;
    }
    return false;
  };
  // The first visible item of that name, else the first, else null; waits ask again.
  auto item = [&](const char* name) -> QQuickItem* {
    const QList<QQuickItem*> found = ot::testing::findItems(window, name);
    for (QQuickItem* one : found) {
      if (one->isVisible()) return one;
    }
    return found.value(0);
  };

  // A second project with three photos of its own, for the switch during a run.
  writePhotoFolder(f.root / "Pier", 3);
  OrvaleProject harbour = f.model->store().createProject("Harbour", f.root / "Projects");
  harbour = f.model->store().saveSources(
      harbour.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "Pier", (f.root / "Pier").string())});

  // "Garden" from the new-project sheet.
  f.model->beginCreatingProject();
  OT_WAIT_FOR(shown("projectNameField") && shown("createNewProject"));
  f.model->sheet().setProjectName("Garden");
  OT_WAIT_FOR(item("projectNameField")->property("text").toString() == "Garden");
  EXPECT_TRUE(showsTheWindowBehind(window)) << "the window stays in sight behind the sheet";
  shootBothStaying("walk-new-project-sheet");
  f.model->sheet().create();
  ProjectWorkspaceModel* workspace = nullptr;
  OT_WAIT_FOR((workspace = f.model->workspaceModel()) && workspace->isRestoredForCurrentProject());
  const OrvaleProject garden = workspace->currentProject();
  shootBothStaying("walk-empty-project");

  // A folder of 420 photos (hard links to 40) and a 10 s video: the grid fills with thumbnails.
  writePhotoFolder(f.root / "Shots", 420);
  f.panels.answers.push_back({f.root / "Shots"});
  workspace->addMediaFolder();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 420);
  const fs::path video = f.root / "Clips" / "Walk.mp4";
  fs::create_directories(video.parent_path());
  testing::writeTestVideo(video, {.width = 320, .height = 180, .fps = 30, .frameCount = 300});
  f.panels.answers.push_back({video});
  workspace->addVideo();
  OT_WAIT_FOR(workspace->mediaTotalCount() == 421);
  OT_WAIT_FOR(tileOfKind(window, "image"));
  QTest::qWait(1500);  // thumbnails arrive
  shootBoth("walk-media-grid", true);

  // A photo, then the video (its folder group collapsed to reach it): play one second.
  click(tileOfKind(window, "image"));
  OT_WAIT_FOR(workspace->selectedMediaItemId().endsWith(".jpg"));
  OT_WAIT_FOR(shown("photoPreview"));
  shootBothStaying("walk-photo-selected");
  click(headerButton(window, "Shots", "collapseButton"));
  OT_WAIT_FOR(tileOfKind(window, "video"));
  click(tileOfKind(window, "video"));
  OT_WAIT_FOR(workspace->selectedMediaItemId().endsWith("Walk.mp4"));
  OT_WAIT_FOR(shown("playButton"));
  QObject* player = item("videoPlayback")->property("controller").value<QObject*>();
  ASSERT_NE(player, nullptr);
  OT_WAIT_FOR(player->property("duration").toDouble() > 9.5);
  click(item("playButton"));
  OT_WAIT_FOR(player->property("isPlaying").toBool());
  OT_WAIT_FOR(player->property("currentTime").toDouble() > 0.3);
  shootBothStaying("walk-video-playing");
  click(item("playButton"));
  OT_WAIT_FOR(!player->property("isPlaying").toBool());

  // Its frames, extracted for real: the frames group.
  click(item("extractButton"));
  ASSERT_TRUE(waitLong([&] { return shown("framesLine"); }));
  ASSERT_TRUE(waitLong([&] { return !workspace->isExtractingFramesForSelection(); }));
  const int withFrames = workspace->mediaTotalCount();
  EXPECT_GT(withFrames, 421);
  shootBoth("walk-frames-group", false);

  // Denser frames from the options: "Replace Frames?" names the frames there are; "Cancel"
  // keeps them.
  click(item("frameOptionsDisclosure"));
  OT_WAIT_FOR(shown("presetChip"));
  click(ot::testing::findItems(window, "presetChip").last());
  OT_WAIT_FOR(shown("extractButton") &&
              item("extractButton")->property("text").toString() == "Replace Frames");
  shootBothStaying("walk-frame-options");
  click(item("extractButton"));
  OT_WAIT_FOR(workspace->isConfirmingFrameReplacement());
  OT_WAIT_FOR(shown("dialogCancel"));
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Replace Frames?");
  EXPECT_TRUE(item("dialogMessage")->property("text").toString().contains(QString::number(withFrames - 421)));
  shootBoth("walk-replace-frames", true);
  click(item("dialogCancel"));
  OT_WAIT_FOR(!workspace->isConfirmingFrameReplacement());
  EXPECT_EQ(workspace->mediaTotalCount(), withFrames);

  // Run Full Auto: the advisory first, its summary with the video's duration and this machine.
  ASSERT_TRUE(workspace->primaryAction().value("isEnabled").toBool());
  click(item("primaryAction"));
  OT_WAIT_FOR(workspace->hasPendingAdvisory());
  OT_WAIT_FOR(shown("advisoryContinueLocally"));
  const QString summary = item("workloadSummary")->property("text").toString();
  EXPECT_TRUE(summary.contains("of video") && summary.contains("24 GB computer")) << summary.toStdString();
  EXPECT_TRUE(showsTheWindowBehind(window)) << "the workspace stays in sight behind the sheet";
  shootBoth("walk-advisory", true);
  // The media phase, held at the video's length until it has been shot.
  media.close();
  click(item("advisoryContinueLocally"));
  OT_WAIT_FOR(!workspace->hasPendingAdvisory());
  ASSERT_TRUE(waitLong([&] { return media.isWaiting(); }));
  OT_WAIT_FOR(workspace->showsFullAutoStrip());
  EXPECT_EQ(workspace->fullAutoStatusText(), "Extracting useful video frames");
  EXPECT_EQ(workspace->primaryAction().value("title").toString(), "Stop");
  QTest::mouseMove(window, QPoint(1100, 122));  // over the strip: no tile's tooltip in the shot
  shootBothStaying("walk-full-auto-media");
  media.open();

  // Media, then the reconstruction with its events.
  OT_WAIT_FOR(reconstruction.runs.size() == 1);
  reconstruction.runs.at(0)->event({0.4, "Matching photos"});
  OT_WAIT_FOR(workspace->showsFullAutoStrip() && workspace->processDetail() == "Matching photos");
  EXPECT_EQ(workspace->fullAutoStatusText(), "Solving cameras and scene structure");
  EXPECT_NEAR(workspace->fullAutoOverallProgress(), 0.38, 1e-9);
  EXPECT_TRUE(workspace->isProcessing());
  EXPECT_EQ(workspace->primaryAction().value("title").toString(), "Stop");
  shootBothStaying("walk-full-auto-reconstruct");

  // Away to Harbour while the reconstruction runs, and back: the run went on meanwhile. Its
  // restore is caught midway to see "Loading Harbour" in place of the stage.
  bool sawSwitching = false;
  authorization.duringResolve = [&] {
    QQuickItem* text = item("switchingText");
    sawSwitching = text && text->isVisible() && text->property("text").toString() == "Loading Harbour";
    // Nothing queued may run inside the restore, so these shots do not wait for the event loop;
    // a first frame and a pause let the busy indicator fade in as a person would see it.
    window->grabWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const bool dark = TamrikTheme::instance()->dark();
    for (bool shotDark : {!dark, dark}) {
      TamrikTheme::instance()->setDark(shotDark);
      ot::testing::screenshotNow(window, shotDark ? "walk-switching-dark.png" : "walk-switching-light.png");
    }
  };
  workspace->setProject(*f.model->store().project(harbour.id));
  authorization.duringResolve = nullptr;
  EXPECT_TRUE(sawSwitching);
  OT_WAIT_FOR(workspace->projectName() == "Harbour" && workspace->isRestoredForCurrentProject());
  OT_WAIT_FOR(workspace->mediaTotalCount() == 3);
  EXPECT_FALSE(workspace->showsFullAutoStrip());
  reconstruction.runs.at(0)->event({0.6, "Solving the scene"});
  QTest::qWait(200);
  EXPECT_NE(workspace->processDetail(), "Solving the scene");
  shootBothStaying("walk-other-project-during-run");
  workspace->setProject(*f.model->store().project(garden.id));
  OT_WAIT_FOR(workspace->projectName() == "Garden" && workspace->isRestoredForCurrentProject());
  EXPECT_EQ(workspace->processDetail(), "Solving the scene");
  EXPECT_TRUE(workspace->showsFullAutoStrip());
  EXPECT_TRUE(workspace->isProcessing());

  // The reconstruction ends; training runs with its events.
  ReconstructionResult result;
  result.promotedOutputURL = fs::path(workspace->projectPath().toStdString()) / "Reconstruction/GLOMAP/sparse";
  reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(engine.runs.size() == 1);
  VrennaTrainingEvent step;
  step.kind = VrennaTrainingEventKind::trainingStep;
  step.step = 4000;
  step.totalSteps = 8000;
  step.splatCount = 420'000;
  step.progress = 0.5;
  step.detail = "Training";
  engine.runs.at(0)->event(step);
  OT_WAIT_FOR(workspace->trainingStep() == 4000);
  EXPECT_NEAR(workspace->fullAutoOverallProgress(), 0.825, 1e-9);
  TamrikTheme::instance()->setDark(false);
  f.defaults.setValue(appearanceModeKey, "light");
  shootBothStaying("walk-full-auto-train");

  // Pause keeps the bar usable.
  workspace->togglePause();
  OT_WAIT_FOR(workspace->isTrainingPaused());
  EXPECT_FALSE(workspace->isProcessing());
  shootBothStaying("walk-training-paused");
  workspace->togglePause();

  // Complete: the Inspect stage with its export control and the menu open.
  const fs::path exports = trainingExportsURL(fs::path(workspace->projectPath().toStdString()));
  fs::create_directories(exports);
  std::ofstream(exports / "splat_8000.ply") << "ply";
  engine.runs.at(0)->finish({exports / "splat_8000.ply"});
  OT_WAIT_FOR(!workspace->isFullAutoActive() && workspace->selectedStep() == 3);
  OT_WAIT_FOR(workspace->showsExportControl());
  workspace->toggleSplatExportMenu();
  shootBothStaying("walk-inspect-menu");
  workspace->closeSplatExportMenu();

  // "Reset Training?" from the train stage; confirmed, the outputs go and Start comes back.
  workspace->selectWorkflowStep(2);
  OT_WAIT_FOR(workspace->stageContent() == "training");
  workspace->requestTrainingRestart();
  OT_WAIT_FOR(workspace->isConfirmingTrainingRestart());
  OT_WAIT_FOR(shown("dialogAction"));
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Reset Training?");
  shootBoth("walk-reset-training", false);
  click(item("dialogAction"));
  ASSERT_TRUE(waitLong([&] { return workspace->trainingState() == "idle" && !workspace->isRestartingTraining(); }));
  EXPECT_FALSE(fs::exists(exports / "splat_8000.ply"));

  // The footer's quality drop-up, closed by its backdrop; its custom choice opens the drawer.
  OT_WAIT_FOR(shown("qualityFooterButton"));
  QObject* stage = item("trainingStage")->property("view").value<QQuickItem*>()->property("model").value<QObject*>();
  click(item("qualityFooterButton"));
  OT_WAIT_FOR(stage->property("activeFooterDropUp").toString() == "quality");
  OT_WAIT_FOR(shown("qualityRow_custom"));
  QTest::mouseMove(window, QPoint(700, 160));  // no tooltip over the panel
  shootBoth("walk-quality-drop-up", true);
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(700, 160));
  OT_WAIT_FOR(stage->property("activeFooterDropUp").toString().isEmpty());
  click(item("qualityFooterButton"));
  OT_WAIT_FOR(shown("qualityRow_custom"));
  click(item("qualityRow_custom"));
  OT_WAIT_FOR(stage->property("showsDrawer").toBool());
  OT_WAIT_FOR(shown("customValuesSwitch"));
  shootBoth("walk-custom-drawer", false);
  EXPECT_TRUE(workspace->showsTrainingAdvancedOptions());
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::qWait(200);

  // A second run from the media step goes straight to training (the scene is solved); "Stop
  // Full Auto?" asks first, "Cancel" changes nothing, and the stop keeps the solved scene.
  workspace->selectWorkflowStep(0);
  OT_WAIT_FOR(workspace->primaryAction().value("title").toString() == "Run Full Auto");
  click(item("primaryAction"));
  ASSERT_TRUE(waitLong([&] { return engine.runs.size() == 2 || workspace->hasPendingAdvisory(); }));
  if (workspace->hasPendingAdvisory()) workspace->continueLocalProcessing();
  OT_WAIT_FOR(engine.runs.size() == 2);
  engine.runs.at(1)->event(step);
  OT_WAIT_FOR(workspace->isFullAutoActive() && workspace->primaryAction().value("title").toString() == "Stop");
  click(item("primaryAction"));
  OT_WAIT_FOR(shown("dialogCancel"));
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Stop Full Auto?");
  shootBoth("walk-stop-full-auto", true);
  click(item("dialogCancel"));
  OT_WAIT_FOR(!shown("dialogCancel"));
  EXPECT_TRUE(workspace->isFullAutoActive());
  click(item("primaryAction"));
  OT_WAIT_FOR(shown("dialogAction"));
  click(item("dialogAction"));
  OT_WAIT_FOR(!workspace->isFullAutoActive());
  engine.runs.at(1)->fail(VrennaTrainingRunnerError::cancelled());
  ASSERT_TRUE(waitLong([&] { return workspace->trainingState() != "running"; }));
  EXPECT_EQ(workspace->processState(), "complete");

  // The media step again, a fresh grid: "Remove Media?" from a photo's menu removes it.
  workspace->selectWorkflowStep(0);
  OT_WAIT_FOR(workspace->stageContent() == "media" && tileOfKind(window, "image"));
  QQuickItem* photo = tileOfKind(window, "image");
  const int listed = workspace->mediaTotalCount();
  const QString photoName = photo->property("item").toMap().value("displayName").toString();
  QTest::mouseClick(window, Qt::RightButton, {}, ot::testing::centreOf(photo));
  OT_WAIT_FOR(shown("tileRemove"));
  click(item("tileRemove"));
  OT_WAIT_FOR(workspace->isConfirmingMediaItemRemoval());
  OT_WAIT_FOR(shown("dialogAction"));
  EXPECT_TRUE(item("dialogMessage")->property("text").toString().contains(photoName));
  shootBoth("walk-remove-media", true);
  click(item("dialogAction"));
  OT_WAIT_FOR(workspace->mediaTotalCount() == listed - 1);

  // "Remove Source?" for the video: its frames go with it.
  OT_WAIT_FOR(!shown("dialogCancel"));
  QTest::qWait(300);  // the dialog's overlay fades
  click(headerButton(window, "Shots", "collapseButton"));
  QQuickItem* removeVideo = nullptr;
  OT_WAIT_FOR((removeVideo = headerButton(window, "Walk.mp4", "removeSourceButton")));
  click(removeVideo);
  OT_WAIT_FOR(workspace->isConfirmingSourceRemoval());
  OT_WAIT_FOR(shown("dialogAction"));
  EXPECT_EQ(item("dialogTitle")->property("text").toString(), "Remove Source?");
  EXPECT_TRUE(item("dialogMessage")->property("text").toString().contains("Walk.mp4"));
  shootBoth("walk-remove-source", false);
  click(item("dialogAction"));
  OT_WAIT_FOR(workspace->mediaTotalCount() == 419);

  // "Clear Media?" from the media step; Escape cancels.
  workspace->requestClearMedia();
  OT_WAIT_FOR(shown("dialogCancel"));
  shootBothStaying("walk-clear-media");
  QTest::keyClick(window, Qt::Key_Escape);
  OT_WAIT_FOR(!workspace->isConfirmingClearMedia());
  EXPECT_EQ(workspace->mediaTotalCount(), 419);

  // A folder where the project's manifest goes: the next change cannot be saved, and says so.
  const fs::path manifest = fs::path(workspace->projectPath().toStdString()) / std::string(projectManifestName);
  fs::remove(manifest);
  fs::create_directories(manifest / "in-the-way");
  workspace->requestClearMedia();
  OT_WAIT_FOR(shown("dialogAction"));
  click(item("dialogAction"));
  OT_WAIT_FOR(workspace->isShowingError());
  OT_WAIT_FOR(shown("projectErrorOK"));
  EXPECT_EQ(workspace->errorMessage(),
            QString::fromUtf8("The file \u201cproject.json\u201d couldn\u2019t be saved in the folder "
                              "\u201cGarden.orvaletamrik\u201d."));
  EXPECT_EQ(item("projectErrorMessage")->property("text").toString(), workspace->errorMessage());
  shootBoth("walk-project-error", true);
  click(item("projectErrorOK"));
  OT_WAIT_FOR(!workspace->isShowingError());
  EXPECT_EQ(workspace->mediaTotalCount(), 419);
  fs::remove_all(manifest);
  f.model->contentDisappeared();
}

}  // namespace
}  // namespace ot
