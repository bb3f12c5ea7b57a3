// A long training in the application's main window under a real X server, at 1280 x 720: the
// processing object on fake run services holds the training at step 190 of 8,000 for as long as
// the test looks. What cannot be used meanwhile is drawn unavailable and its help says why, and
// the percentage says what it counts. Screenshots light and dark in build/screenshots.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "app/entry/main_window.h"
#include "app/entry/tests/main_window_fixture.h"
#include "app/entry/tests/tool_tip_probe.h"
#include "app/media/capture/capture_media.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/training/vrenna_training_events.h"
#include "app/ui/shell/theme/tamrik_theme.h"
#include "cmake/test_main/qt_wait.h"
#include "cmake/test_main/quick_window.h"

namespace ot {
namespace {
namespace fs = std::filesystem;
using testing::MainWindowFixture;

QGuiApplication& application() { return testing::windowTestApplication("ot_entry_training_window_tests"); }

class TrainingWindow : public ::testing::Test {
 protected:
  TrainingWindow() : f((application(), true)) {
    fakes.authorization.context = testing::trainableContext(ReconstructionOutcome::normal);
    // The folder's photos are listed as the application lists them: a project whose media list
    // nothing has nothing to reconstruct from.
    fakes.media.snapshot = [](const std::vector<CaptureSource>& sources) {
      return makeCaptureMediaSnapshot(sources, std::nullopt, nullptr);
    };
    ProjectWorkspaceProcessing::Services services = fakes.services();
    // The run's clock is the test's: the speed the time left is told from is the test's to set.
    services.clock = [this] { return clock; };
    f.makeModel(true, services);
  }
  Timestamp clock = std::chrono::system_clock::now();
  ~TrainingWindow() override {
    if (fakes.engine.runs.size() > 0) fakes.engine.runs.at(0)->finish({});
    if (window) QTest::qWait(200);
    f.model.reset();
  }

  // Harbour (another project) and Garden, the one that trains, shown in a window of 1280 x 720
  // on its train step with the training held at step 190 of 8,000.
  void startTheLongTraining() {
    ASSERT_NO_FATAL_FAILURE(startTraining());
    // The event the engine's record of that step decodes to.
    reachStep(190);
    OT_WAIT_FOR(workspace->stageContent() == "training");
  }
  // The same, the training not at any step yet.
  void startTraining() {
    f.model->store().createProject("Harbour", f.root / "Projects");
    testing::writeSamplePhotos(f.root / "Shots", 3, "IMG_");
    window = testing::openMainWindow(engine, f, 1280);
    ASSERT_NE(window, nullptr);
    window->resize(1280, 720);
    testing::openFolderProject(f, "Garden", f.root / "Shots", workspace);
    workspace->startTraining();
    OT_WAIT_FOR(fakes.engine.runs.size() == 1);
  }
  // The engine reports the step `step` of 8,000 (the event its record decodes to).
  void reachStep(std::int64_t step) {
    orvale_vrenna_event record{};
    record.kind = static_cast<std::uint32_t>(VrennaTrainingEventKind::trainingStep);
    record.step = static_cast<std::uint64_t>(step);
    record.total_steps = 8000;
    record.splat_count = 120'000;
    fakes.engine.runs.at(0)->event(decodeEngineEvent(record));
    OT_WAIT_FOR(workspace->trainingStep() == step);
  }

  QQuickItem* item(const char* name) const { return testing::findItem(window, name); }
  // The visible project row of the sidebar named `name`.
  QQuickItem* projectRow(const QString& name) const {
    for (QQuickItem* row : testing::findItems(window, "projectButton"))
      if (row->isVisible() && row->parentItem()->property("project").toMap().value("name").toString() == name) return row;
    return nullptr;
  }
  // The text of the tooltip shown once the pointer rests on `target`.
  std::string toolTipOver(QQuickItem* target) {
    QObject* tip = testing::toolTipShownOver(window, target);
    return tip ? tip->property("text").toString().toStdString() : std::string();
  }

  // The texts of the window the shown tooltip lies on, joined.
  std::string coveredTexts() const {
    const QList<QObject*> tips = testing::shownToolTips(window);
    return tips.isEmpty() ? std::string("(no tooltip)") : testing::textsCoveredBy(window, tips.first()).join(" | ").toStdString();
  }
  MainWindowFixture f;
  testing::FakeNeighbours fakes;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  ProjectWorkspaceModel* workspace = nullptr;
};

// Fault: while a training ran, New, Open, the other project, the Reconstruct step and the Inspect
// step ignored clicks without a word (Inspect's tooltip read "Inspect: Ready"). Each is drawn
// unavailable, says why when the pointer rests on it, and a click changes nothing.
TEST_F(TrainingWindow, WhatATrainingLocksSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(startTheLongTraining());
  const auto panelsAsked = f.panels.requests.size();
  const std::string busy = "Finish the active processing job before switching projects";
  struct Case {
    const char* shot;
    QQuickItem* target;
    std::string help;
  };
  const Case cases[] = {
      {"training-locks-new", item("sidebarNew"), busy},
      {"training-locks-open", item("sidebarOpen"), busy},
      {"training-locks-other-project", projectRow("Harbour"), busy},
      {"training-locks-reconstruct", item("milestone1"), "Reconstruct: Ready\nUnavailable while processing"},
      {"training-locks-inspect", item("milestone3"), "Inspect: Waiting\nUnavailable while processing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    ASSERT_NE(c.target, nullptr);
    EXPECT_FALSE(c.target->isEnabled());
    EXPECT_EQ(toolTipOver(c.target), c.help);
    EXPECT_EQ(coveredTexts(), "");
    testing::shootWithToolTip(window, c.shot);
    testing::clickItem(window, c.target);
    QTest::qWait(200);
    EXPECT_EQ(workspace->projectName(), "Garden");
    EXPECT_EQ(workspace->stageContent(), "training");
    EXPECT_FALSE(f.model->isCreatingProject());
  }
  EXPECT_EQ(f.panels.requests.size(), panelsAsked);  // "Open" asked for no folder
}

// Fault: the percentage read "12%" at step 190 of 8,000 without saying that it counts the whole
// run (the views' loading before the first step and the export after the last). It keeps the
// run's share and says what it counts.
TEST_F(TrainingWindow, ThePercentageSaysWhatItCounts) {
  ASSERT_NO_FATAL_FAILURE(startTheLongTraining());
  OT_WAIT_FOR(item("percentText")->property("text").toString() == "12%");
  EXPECT_EQ(item("stepText")->property("text").toString(), "Step 190 / 8,000");
  EXPECT_EQ(toolTipOver(item("percentText")), "Of the whole run, loading the views and finishing included");
  EXPECT_EQ(coveredTexts(), "");
  testing::shootWithToolTip(window, "training-percent");
  // Fault: the tooltip alone said it; on screen "12%" stood unexplained beside the step counter.
  QQuickItem* caption = item("percentCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->isVisible());
  EXPECT_EQ(caption->property("text").toString(), "of the run");
  EXPECT_TRUE(testing::sceneRect(caption).intersects(QRectF(0, 0, window->width(), window->height())));
}

// Fault: at step 0 of 8,000 the panel read "8%" (the photos loaded) with nothing on screen to say
// what the run was doing. Until its first step it says that it prepares to train.
TEST_F(TrainingWindow, BeforeItsFirstStepTheTrainingSaysItPrepares) {
  ASSERT_NO_FATAL_FAILURE(startTraining());
  OT_WAIT_FOR(workspace->stageContent() == "training");
  orvale_vrenna_event record{};
  record.kind = static_cast<std::uint32_t>(VrennaTrainingEventKind::datasetLoaded);
  record.total_steps = 8000;
  fakes.engine.runs.at(0)->event(decodeEngineEvent(record));
  OT_WAIT_FOR(item("percentText")->property("text").toString() == "8%");
  EXPECT_EQ(item("stepText")->property("text").toString(), "Step 0 / 8,000");
  QQuickItem* note = item("trainingTimeRemaining");
  OT_WAIT_FOR(note->isVisible());
  EXPECT_EQ(note->property("text").toString(), "Preparing to train\u2026");
  testing::shootLightAndDark(window, "training-preparing");
  // The first step: the note goes, the step counter counts.
  reachStep(1);
  OT_WAIT_FOR(!note->isVisible());
}

// Fault: a training showed no time left at all, though its steps per second are known.
TEST_F(TrainingWindow, TheTimeLeftFollowsTheRecentSpeed) {
  ASSERT_NO_FATAL_FAILURE(startTheLongTraining());
  QQuickItem* remaining = item("trainingTimeRemaining");
  ASSERT_NE(remaining, nullptr);
  EXPECT_FALSE(remaining->isVisible());  // one step seen: no speed yet
  // 200 steps in 20 s: 10 a second, 7,610 steps to go.
  clock += std::chrono::seconds(20);
  reachStep(390);
  OT_WAIT_FOR(remaining->property("text").toString() == "About 13 min left");
  EXPECT_TRUE(remaining->isVisible());
  EXPECT_EQ(item("stepText")->property("text").toString(), "Step 390 / 8,000");
  // The steps slow down: the estimate follows.
  clock += std::chrono::seconds(100);
  reachStep(490);
  OT_WAIT_FOR(remaining->property("text").toString() == "About 50 min left");  // 300 steps in 120 s
  testing::shootLightAndDark(window, "training-time-left");
}

}  // namespace
}  // namespace ot
