// What the reconstruct step says in the application's main window under a real X server, before
// any run, after a stop and after a failure: each must read as what happened. The processing
// object runs on fake run services, so the test decides how each run ends. Screenshots dark and
// light in build/screenshots.
#include <QColor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/tool_tip_probe.h"
#include "app/platform/app_folders.h"
#include "app/processing/neighbour_services.h"
#include "app/reconstruction/records/failure_cause.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/runner_error.h"
#include "cmake/test_main/small_filesystem.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "app/ui/training/training_views.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_status_tests"); }

// Entered before main(), while the program has one thread: the small disk of a test below.
const testing::SmallFilesystemNamespace privateMounts;

class ReconstructStatus : public ::testing::Test {
 protected:
  // Before the fixture's members, which need the application.
  static void SetUpTestSuite() { application(); }
  void SetUp() override {
    TamrikTheme::instance()->setReduceMotion(true);
    ProjectWorkspaceProcessing::Services services = fakes.services();
    services.media = media;  // real snapshots of the project's photos
    adjust(services);
    f.makeModel(true, services);
    window = testing::openMainWindow(qml, f, 1440);
    ASSERT_NE(window, nullptr);

    testing::writeSamplePhotos(f.root / "Walk", photoCount(), "Walk_");
    ASSERT_NO_FATAL_FAILURE(testing::openFolderProject(f, "Walk", f.root / "Walk", workspace));
    OT_WAIT_FOR(workspace->mediaTotalCount() == photoCount());
    workspace->selectWorkflowStep(1);
    OT_WAIT_FOR(shown("calmTitle") && shown("reconstructionStageTitle"));
  }
  void TearDown() override {
    if (f.model) f.model->contentDisappeared();
  }
  // Changes the processing neighbours before the window's model is made.
  virtual void adjust(ProjectWorkspaceProcessing::Services&) {}
  // The photos of the project's one folder, named in the order they were taken.
  virtual int photoCount() const { return 6; }

  QQuickItem* item(const char* name) {
    const QList<QQuickItem*> found = ot::testing::findItems(window, name);
    for (QQuickItem* one : found) {
      if (one->isVisible()) return one;
    }
    return found.value(0);
  }
  bool shown(const char* name) {
    QQuickItem* one = item(name);
    return one && one->isVisible();
  }
  // The shown text of that item, empty when it does not show.
  std::string text(const char* name) {
    QQuickItem* one = item(name);
    return one && one->isVisible() ? one->property("text").toString().toStdString() : std::string();
  }
  // Whether the text of that item shows whole once its layout has settled.
  bool laidOutWhole(const char* name) {
    return ot::testing::waitFor([&] { return !item(name)->property("truncated").toBool(); });
  }
  // The marks on the journey track's dots that show: "checkmark" or "xmark", in step order.
  QStringList journeyMarks() {
    QStringList marks;
    for (QQuickItem* mark : ot::testing::findItems(window, "journeyMark")) {
      if (mark->isVisible()) marks << mark->property("name").toString();
    }
    return marks;
  }
  void click(const char* name) {
    OT_WAIT_FOR(shown(name) && item(name)->isEnabled());
    ot::testing::clickItem(window, item(name));
  }
  // A reconstruction solved, and the train stage shown, ready to start.
  void reachTheTrainStage() {
  fakes.authorization.context = testing::trainableContext(ReconstructionOutcome::normal);
  click("reconstructionStartButton");
  OT_WAIT_FOR(fakes.reconstruction.runs.size() == 1);
  ReconstructionResult result;
  result.promotedOutputURL = fs::path(workspace->projectPath().toStdString()) / "Reconstruction/GLOMAP/sparse";
  fakes.reconstruction.runs.at(0)->finish(result);
  OT_WAIT_FOR(workspace->processState() == "complete");
  workspace->selectWorkflowStep(2);
  OT_WAIT_FOR(workspace->stageContent() == "training");
  }

  // Before the window's model, which uses it until its end.
  std::unique_ptr<port::ReconstructionServices> ownReconstruction;
  MainWindowFixture f{true};
  testing::FakeNeighbours fakes;
  std::shared_ptr<CaptureMediaServices> media = std::make_shared<CaptureMediaServices>();
  QQmlApplicationEngine qml;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

TEST_F(ReconstructStatus, NotYetRunStoppedAndFailedEachReadAsWhatHappened) {
  testing::FakeReconstruction& reconstruction = fakes.reconstruction;

  // Before any run: ready, nothing on the track ticked, no finished time.
  EXPECT_EQ(text("calmTitle"), "Ready to reconstruct");
  // The stage lists the project's photos in the background.
  OT_WAIT_FOR(text("calmDetail") == "Start the reconstruction to turn 6 photos into a scene.");
  EXPECT_TRUE(journeyMarks().isEmpty());
  EXPECT_EQ(text("reconstructionStageTitle"), "Ready");
  EXPECT_FALSE(shown("reconstructionTimeText"));
  testing::shootLightAndDark(window, "status-not-yet-run");

  // A run, stopped while it connects the photos: stopped, not ready and not finished.
  click("reconstructionStartButton");
  OT_WAIT_FOR(reconstruction.runs.size() == 1);
  reconstruction.runs.at(0)->event({0.3, "Matching photos"});
  OT_WAIT_FOR(text("calmTitle") == "Connecting your photos");
  // Late in a long run on the panel's clock: the estimate, from the run's own progress (12m 45s for
  // 85 %: about two minutes to go), shows whole beside the elapsed time.
  reconstruction.runs.at(0)->event({0.85, "Matching photos"});
  auto* panel = item("reconstructionProgressPanel")->property("model").value<ReconstructionProgressPanelModel*>();
  ASSERT_NE(panel, nullptr);
  OT_WAIT_FOR(panel->inputs().startedAt.has_value());
  const Timestamp started = *panel->inputs().startedAt;
  panel->setClock([started] { return started + std::chrono::seconds(12 * 60 + 45); });
  panel->tick();
  OT_WAIT_FOR(text("reconstructionTimeText") == "Elapsed 12m 45s \u00b7 About 2 min left");
  EXPECT_TRUE(laidOutWhole("reconstructionTimeText"));
  testing::shootLightAndDark(window, "status-running-estimate");
  click("reconstructionStopButton");
  OT_WAIT_FOR(workspace->processState() == "idle" && text("calmTitle") == "Reconstruction stopped");
  EXPECT_EQ(text("calmDetail"), "No scene was built. Start the reconstruction again when you\u2019re ready.");
  EXPECT_TRUE(journeyMarks().isEmpty());
  EXPECT_EQ(text("reconstructionStageTitle"), "Stopped");
  EXPECT_TRUE(text("reconstructionTimeText").starts_with("Stopped after ")) << text("reconstructionTimeText");
  testing::shootLightAndDark(window, "status-stopped");

  // A run that finds no usable solve, as six frames of a short walk give: the failure in the
  // person's words, the track marked as failed, the candidate's id nowhere on screen.
  click("reconstructionStartButton");
  OT_WAIT_FOR(reconstruction.runs.size() == 2);
  reconstruction.runs.at(1)->event({0.3, "Matching photos"});
  reconstruction.runs.at(1)->fail(ReconstructionRunnerError::automaticReconstructionFailed(
      {"protected-quality-sequence-global-first-v1: Could not build the scene."}));
  OT_WAIT_FOR(workspace->processState() == "failed");
  OT_WAIT_FOR(text("calmTitle") == "We couldn\u2019t build the scene");
  const std::string detail = text("calmDetail");
  for (const char* words : {"Too few photos", "overlap", "longer or slower video", "add photos"})
    EXPECT_NE(detail.find(words), std::string::npos) << words << " in: " << detail;
  // Fault: it advised to "extract more frames", which no choice allows: the run had already taken
  // the densest frames the video's choices give (a 3 s clip: 6).
  for (const char* words : {"protected-", "solve", "Automatic", "more frames"})
    EXPECT_EQ(detail.find(words), std::string::npos) << words << " in: " << detail;
  EXPECT_EQ(journeyMarks(), QStringList{"xmark"});
  EXPECT_EQ(item("journeyFill")->property("color").value<QColor>(), TamrikTheme::instance()->systemRed());
  EXPECT_EQ(text("reconstructionStageTitle"), "Couldn\u2019t build the scene");
  EXPECT_TRUE(text("reconstructionTimeText").starts_with("Failed after ")) << text("reconstructionTimeText");
  // The calm detail holds the whole sentence within its two lines.
  EXPECT_TRUE(laidOutWhole("calmDetail"));
  testing::shootLightAndDark(window, "status-failed");
}

// The real reconstruction runs over the fake structure-from-motion tool, whose scripts decide
// how each run fails.
class ReconstructFailureCause : public ReconstructStatus {
 protected:
  void adjust(ProjectWorkspaceProcessing::Services& services) override {
    const AppFolders tools(f.root / "install", f.root / "Support");
    fs::create_directories(tools.toolsFolder());
    fs::create_symlink(OT_FAKE_COLMAP, tools.toolsFolder() / "colmap");
    fs::create_directories(scripts);
    ownReconstruction = std::make_unique<ToolReconstructionServices>(tools);
    services.reconstruction = ownReconstruction.get();
  }
  void script(const std::string& subcommand, const std::string& text) {
    writeFileAtomically(scripts / (subcommand + ".script"), text);
  }

  fs::path scripts = f.root / "fake-tool";
  environment::ScopedOverride scriptsFolder{"FAKE_COLMAP_DIR", scripts.string()};
};

// A crash, a full disk, a lack of memory and photos that hold no scene each read as what
// happened, in the person's words, where the failed run is told.
TEST_F(ReconstructFailureCause, EachFailureReadsAsItsCause) {
  const std::string project = workspace->projectPath().toStdString();
  struct Case {
    const char* name;
    std::string extractor, mapper;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"crash", "@database\n@signal SEGV\n", "",
       "The reconstruction tool stopped unexpectedly while reading image detail."},
      {"disk", "@database\n@err F1227 sqlite3: database or disk is full\n@exit 1\n", "",
       "Out of disk space in " + visibleFolder(fs::path(project) / "Reconstruction" / ".x").string() + "."},
      // The installed tool reports its failed database writes and ends with a success status.
      {"disk-carried-on", "@database\n@err SQLite error [./src/base/database.cc, line 989]: database or disk is full\n",
       "", "Out of disk space in " + (fs::path(project) / "Reconstruction").string() + "."},
      {"memory", "@database\n", "@signal KILL\n", "The computer ran out of memory while building the scene."},
      {"photos", "@database\n", "@exit 1\n", "Too few photos, or too little overlap between them"},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("feature_extractor", c.extractor);
    script("mapper", c.mapper);
    script("global_mapper", c.mapper);
    ASSERT_TRUE(ot::testing::waitFor([&] { return shown("reconstructionStartButton"); }));
    click("reconstructionStartButton");
    ++runs;
    OT_WAIT_FOR(workspace->processState() == "failed");
    OT_WAIT_FOR(text("calmTitle") == "We couldn\u2019t build the scene");
    const std::string detail = text("calmDetail");
    EXPECT_TRUE(detail.starts_with(c.said)) << detail;
    EXPECT_EQ(detail.find("Too few photos") != std::string::npos, std::string(c.name) == "photos") << detail;
    EXPECT_TRUE(laidOutWhole("calmDetail"));
    EXPECT_EQ(journeyMarks(), QStringList{"xmark"});
    testing::shootLightAndDark(window, QString("status-failed-") + c.name);
  }
  EXPECT_EQ(runs, cases.size());
}

// The projects' location on a disk of 4 MiB, which the tool fills without a word: the
// application's own copy of the tool's database is what fails, and the window tells the full
// disk and names the folder, for a few photos and for a sequence whose candidates share their
// matching (there it read "The file “database.db” couldn’t be saved because there isn’t enough
// space.", a file the person never made).
class ReconstructOnASmallDisk : public ReconstructFailureCause, public ::testing::WithParamInterface<int> {
 protected:
  int photoCount() const override { return GetParam(); }
  void adjust(ProjectWorkspaceProcessing::Services& services) override {
    ReconstructFailureCause::adjust(services);
    disk = testing::SmallFilesystem::mount(f.root / "Projects", 4u << 20, whyNot);
  }
  std::optional<testing::SmallFilesystem> disk;
  std::string whyNot;
};

TEST_P(ReconstructOnASmallDisk, AFilledDiskReadsAsAFullDiskNamingTheFolder) {
  if (!disk) GTEST_SKIP() << "no small filesystem can be mounted here: " << whyNot;
  const fs::path project = workspace->projectPath().toStdString();
  ASSERT_TRUE(project.string().starts_with(disk->folder().string())) << project;
  script("feature_extractor", "@database\n");
  script("sequential_matcher", "@fill\n");
  script("exhaustive_matcher", "@fill\n");
  click("reconstructionStartButton");
  OT_WAIT_FOR(workspace->processState() == "failed");
  OT_WAIT_FOR(text("calmTitle") == "We couldn\u2019t build the scene");
  EXPECT_EQ(text("calmDetail"),
            "Out of disk space in " + (project / "Reconstruction").string() + ". Free some space there and try again.");
  EXPECT_TRUE(laidOutWhole("calmDetail"));
  testing::shootLightAndDark(window, QString("status-failed-small-disk-%1").arg(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Photos, ReconstructOnASmallDisk, ::testing::Values(6, 30),
                         [](const auto& info) { return std::to_string(info.param) + "Photos"; });

// The train stage after a solved reconstruction: the quality drop-up shows its last row, Custom,
// whole above the footer, and a click on Start while it is open starts the run.
TEST_F(ReconstructStatus, TheQualityDropUpShowsWholeAndStartStartsWithItOpen) {
  ASSERT_NO_FATAL_FAILURE(reachTheTrainStage());
  click("qualityFooterButton");
  OT_WAIT_FOR(shown("qualityRow_custom"));
  QTest::qWait(300);  // the drop-up's opening
  const QRectF custom = item("qualityRow_custom")->mapRectToScene(
      QRectF(0, 0, item("qualityRow_custom")->width(), item("qualityRow_custom")->height()));
  // The drop-up stands on the footer's top edge, above its controls.
  QQuickItem* footerButton = item("qualityFooterButton");
  const QRectF button = footerButton->mapRectToScene(QRectF(0, 0, footerButton->width(), footerButton->height()));
  EXPECT_LE(custom.bottom(), button.top()) << "the Custom row ends at " << custom.bottom() << ", the footer's controls start at "
                                           << button.top();
  EXPECT_LE(custom.bottom(), window->height());
  // Fault: the button's tooltip, shown above it, covered "Custom / Splats and steps".
  // The pointer stays on the button past the tooltip's delay: no tooltip covers the drop-up.
  QTest::mouseMove(window, ot::testing::centreOf(footerButton) + QPoint(1, 0));
  QTest::qWait(1200);
  const QRectF dropUp = ot::testing::sceneRect(item("qualityDropUp"));
  for (QObject* shown : ot::testing::shownToolTips(window)) {
    const QRectF tip = ot::testing::toolTipRect(shown);
    EXPECT_FALSE(tip.intersects(dropUp)) << "a tooltip at " << tip.y() << " covers the drop-up";
  }
  testing::shootLightAndDark(window, "status-quality-drop-up");

  // Start, with the drop-up still open: one click starts the run.
  ASSERT_TRUE(shown("startButton"));
  ot::testing::clickItem(window, item("startButton"));
  EXPECT_TRUE(ot::testing::waitFor([&] { return fakes.engine.runs.size() == 1; }))
      << "the first click only closed the drop-up";
}

// Fault: Escape left the training preset menu open; only a click elsewhere closed it. Escape
// closes either drop-up of the train stage, and the custom-values drawer, and nothing starts.
TEST_F(ReconstructStatus, EscapeClosesTheTrainStagesMenus) {
  ASSERT_NO_FATAL_FAILURE(reachTheTrainStage());
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  struct Case {
    const char* button;  // what opens it
    const char* shows;   // an item of it that shows while it is open
    const char* shot;
  };
  for (const Case& c : {Case{"qualityFooterButton", "qualityRow_custom", "status-quality-drop-up-escape"},
                        Case{"powerFooterButton", "powerDropUp", "status-power-drop-up-escape"},
                        Case{"qualityRow_custom", "advancedDrawer", "status-custom-drawer-escape"}}) {
    SCOPED_TRACE(c.button);
    if (std::string(c.button) == "qualityRow_custom") click("qualityFooterButton");
    click(c.button);
    OT_WAIT_FOR(shown(c.shows));
    QTest::keyClick(window, Qt::Key_Escape);
    OT_WAIT_FOR(!shown(c.shows));
    EXPECT_FALSE(shown("qualityRow_custom"));
    EXPECT_FALSE(item("dropUpChrome")->property("open").toBool());
    testing::shootLightAndDark(window, c.shot);
  }
  EXPECT_EQ(workspace->stageContent(), "training");
  EXPECT_EQ(fakes.engine.runs.size(), 0u);
}

// The platform's quit key quits from the window, as the menu's "Quit Orvale Tamrik" does.
TEST_F(ReconstructStatus, TheQuitKeyQuits) {
  // The engine would end the test program: its quit request is only counted here.
  QObject::disconnect(&qml, &QQmlEngine::quit, nullptr, nullptr);
  QSignalSpy quits(&qml, &QQmlEngine::quit);
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const QKeySequence quit(QKeySequence::Quit);
  ASSERT_FALSE(quit.isEmpty());
  EXPECT_EQ(quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
  QTest::keySequence(window, quit);
  EXPECT_TRUE(ot::testing::waitFor([&] { return quits.count() == 1; }));
}

}  // namespace
}  // namespace ot
