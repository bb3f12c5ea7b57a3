// The pure state arithmetic: transitions and their texts, event merging, timing samples,
// restored states and frame budgets.
#include <gtest/gtest.h>

#include "app/processing/processing_state.h"

namespace ot {
namespace {

using namespace std::chrono_literals;
// Fixed point 50 years of 365 days (438,000 hours) after the clock's epoch. Every time in these
// tests is this value plus an offset, so no result depends on when they run.
const Timestamp t0 = Timestamp{} + std::chrono::hours(24 * 365 * 50);

// Each row applies one transition to a copy of the same mid-run state and compares the whole
// visible outcome. The starting values are chosen to differ from the defaults, so a field that
// should be cleared but is not shows up as 0.5, true or a leftover subprocess record.
TEST(ProcessingTransitions, ReconstructionRowsSetTheirFieldsAndTexts) {
  ReconstructionWorkspaceState running;
  running.processState = ProjectProcessState::running(PipelineStep::reconstruct);
  running.processProgress = 0.5;
  running.processOutputURL = "/p/out";
  running.isStoppingProcess = true;
  running.processSubprocess = ReconstructionSubprocessProgress{"a"};

  struct Row {
    const char* name;
    // A std::function lets bare transition functions and lambdas that bind extra arguments, such
    // as a reason or a time, share one column.
    std::function<void(ReconstructionWorkspaceState&)> change;
    ProjectProcessState state;
    double progress;
    std::string detail;
    bool stopping;
  };
  const auto reconstruct = PipelineStep::reconstruct;
  // An expected 0.5 or a stopping flag of true equals the starting value. "stopping" and "failed"
  // keep the 0.5 that was reached, while "tools missing" and "skip failed" fall to 0. In the rows
  // that end with the flag true, the table cannot tell whether the transition set it or left it
  // alone.
  const Row rows[] = {
      {"starting", [](auto& s) { transition::markReconstructionStarting(s, t0); },
       ProjectProcessState::running(reconstruct), 0.08, "Starting reconstruction", false},
      {"stopping", transition::markReconstructionStopping, ProjectProcessState::running(reconstruct), 0.5,
       "Stopping reconstruction", true},
      {"cancelled after stop", [](auto& s) { transition::markReconstructionCancelled(s, true, t0); },
       ProjectProcessState::idle(), 0, "Reconstruction stopped", false},
      {"cancelled", [](auto& s) { transition::markReconstructionCancelled(s, false, t0); },
       ProjectProcessState::idle(), 0, "Ready to reconstruct", false},
      {"failed", [](auto& s) { transition::markReconstructionFailed(s, "COLMAP failed.", t0); },
       ProjectProcessState::failed(reconstruct), 0.5, "COLMAP failed.", false},
      {"tools missing", transition::markReconstructionToolsMissing, ProjectProcessState::failed(reconstruct), 0,
       "Reconstruction tools are missing from this build.", true},
      {"unverified", transition::markReconstructionDecisionUnverified, ProjectProcessState::complete(), 1.0,
       "Reconstruction decision could not be verified", false},
      {"skipping", [](auto& s) { transition::markApplyingSkippedImage(s, t0); },
       ProjectProcessState::running(reconstruct), 0.96, "Applying skipped image", false},
      {"skip failed", [](auto& s) { transition::markSkippedImageFailed(s, "No model.", t0); },
       ProjectProcessState::failed(reconstruct), 0, "No model.", true},
      {"import failed", [](auto& s) { transition::markCOLMAPImportFailed(s, "No images.", t0); },
       ProjectProcessState::failed(reconstruct), 0.5, "No images.", true},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row keeps the rows independent of their order.
    ReconstructionWorkspaceState s = running;
    row.change(s);
    EXPECT_EQ(s.processState, row.state) << row.name;
    EXPECT_DOUBLE_EQ(s.processProgress, row.progress) << row.name;
    EXPECT_EQ(s.processDetail, row.detail) << row.name;
    EXPECT_EQ(s.isStoppingProcess, row.stopping) << row.name;
    // No row expects a subprocess record to survive, so the record set on the starting state has
    // to be dropped by every transition in the table.
    EXPECT_FALSE(s.processSubprocess) << row.name;
  }
  // The output path and start time are checked outside the table because they matter for two
  // transitions: a new start forgets the old output and stamps its time, while an unverified
  // decision counts as complete but offers no output.
  ReconstructionWorkspaceState s = running;
  transition::markReconstructionStarting(s, t0);
  EXPECT_FALSE(s.processOutputURL);
  EXPECT_EQ(s.processStartedAt, t0);
  s = running;
  transition::markReconstructionDecisionUnverified(s);
  EXPECT_FALSE(s.processOutputURL);
  EXPECT_FALSE(s.processStartedAt);
}

// The starting state has the pause, the recovery offer, a power mode and step 900 set at once, so
// each transition has something to clear and a forgotten field is noticed.
TEST(ProcessingTransitions, TrainingRowsSetTheirFieldsAndTexts) {
  TrainingWorkspaceState running;
  running.trainingState = ProjectProcessState::running(PipelineStep::train);
  running.trainingProgress = 0.4;
  running.trainingIsPaused = true;
  running.trainingCanRecover = true;
  running.activeTrainingPowerMode = VrennaTrainingPowerMode::cool;
  running.trainingStep = 900;

  TrainingWorkspaceState s = running;
  transition::markTrainingStopping(s);
  EXPECT_EQ(s.trainingDetail, "Stopping \u2014 keeping the latest saved export");
  // A stop pressed during a pause has to lift the pause as well, otherwise the state would say
  // both paused and stopping.
  EXPECT_FALSE(s.trainingIsPaused);
  EXPECT_TRUE(s.trainingIsStopping);

  s = running;
  transition::markTrainingPaused(s, false);
  EXPECT_EQ(s.trainingDetail, "Training");
  transition::markTrainingPaused(s, true);
  EXPECT_EQ(s.trainingDetail, "Paused");
  EXPECT_TRUE(s.trainingIsPaused);

  s = running;
  transition::markTrainingResetting(s);
  EXPECT_EQ(s.trainingDetail, "Stopping current training");
  EXPECT_TRUE(s.trainingIsStopping);
  // Nothing runs in the initial state, so a reset has nothing to wait for: the text differs and
  // the stopping flag stays off, unlike the reset of a running training just above.
  s = TrainingWorkspaceState::initial();
  transition::markTrainingResetting(s);
  EXPECT_EQ(s.trainingDetail, "Resetting training");
  EXPECT_FALSE(s.trainingIsStopping);

  s = running;
  transition::markTrainingResetFailed(s, "Permission denied", t0);
  EXPECT_EQ(s.trainingDetail, "Could not reset training: Permission denied");
  EXPECT_EQ(s.trainingState, ProjectProcessState::failed(PipelineStep::train));
  // A failed reset drops progress to 0, whereas a failed run further down keeps the 0.4 it had
  // reached.
  EXPECT_EQ(s.trainingProgress, 0);

  s = running;
  transition::markTrainingFailed(s, "Training stopped before finishing.", t0);
  EXPECT_EQ(s.trainingState, ProjectProcessState::failed(PipelineStep::train));
  EXPECT_DOUBLE_EQ(s.trainingProgress, 0.4);
  // The three flags are joined so that one left true fails the check; a failed run is neither
  // paused, stopping nor recoverable.
  EXPECT_FALSE(s.trainingIsPaused || s.trainingIsStopping || s.trainingCanRecover);
  EXPECT_FALSE(s.activeTrainingPowerMode);

  s = running;
  transition::markTrainingEngineMissing(s);
  EXPECT_EQ(s.trainingDetail, "Vrenna is missing from this build.");
  s = running;
  transition::markReadyToTrainLatest(s);
  EXPECT_EQ(s.trainingDetail, "Ready to train the latest reconstruction");
  EXPECT_FALSE(s.trainingCanRecover);
  s = running;
  transition::markTrainingDatasetUnusable(s);
  EXPECT_EQ(s.trainingState, ProjectProcessState::idle());
  EXPECT_EQ(s.trainingDetail, "This reconstruction does not contain a structurally usable training dataset.");
  s = running;
  // The list gets an entry first, since an empty list would pass the check below whatever the
  // transition did.
  s.trainingCheckpoints.push_back({"/x.ply"});
  transition::markTrainingNeedsNewReconstruction(s);
  EXPECT_EQ(s.trainingDetail, "Run reconstruction again before training");
  EXPECT_TRUE(s.trainingCheckpoints.empty());
  EXPECT_EQ(s.trainingStep, 0);
}

TEST(ProcessingEvents, ProgressNeverGoesBackAndSubprocessRecordsMerge) {
  ReconstructionWorkspaceState s;
  std::vector<double> shown;
  // The middle value is lower than the one before it. The bar holds at 0.30 while the text still
  // follows the newest event, so the shown values are 0.30, 0.30 and 0.40.
  for (double p : {0.30, 0.25, 0.40}) {
    applyReconstructionEvent(s, {p, "step " + std::to_string(p)});
    shown.push_back(s.processProgress);
    EXPECT_EQ(s.processDetail, "step " + std::to_string(p));
  }
  EXPECT_EQ(shown, (std::vector<double>{0.30, 0.30, 0.40}));

  ReconstructionSubprocessProgress first{"cmd-1", ReconstructionProcessStage::features, "Features", "a", 0.6, 6, 10,
                                         t0, t0, 12.0};
  applyReconstructionEvent(s, {0.5, "x", std::nullopt, first});
  // Same id as the first record, so the two merge field by field. The fraction is lower, the start
  // is later, and the completed count and the estimate are absent, which gives each merge rule a
  // case of its own.
  ReconstructionSubprocessProgress lower{"cmd-1", ReconstructionProcessStage::matching, "Matching", "b", 0.2,
                                         std::nullopt, 20, t0 + 5s, t0 + 9s, std::nullopt};
  applyReconstructionEvent(s, {0.5, "y", std::nullopt, lower});
  // This has to be an ASSERT: reading through an empty optional in the lines below would be
  // undefined.
  ASSERT_TRUE(s.processSubprocess);
  // The higher fraction and the first start time win, title, detail, total and update time come
  // from the newer record, and the absent values fall back to the older 6 units and 12 seconds.
  EXPECT_DOUBLE_EQ(s.processSubprocess->fraction, 0.6);
  EXPECT_EQ(s.processSubprocess->startedAt, t0);
  EXPECT_EQ(s.processSubprocess->title, "Matching");
  EXPECT_EQ(s.processSubprocess->detail, "b");
  EXPECT_EQ(s.processSubprocess->updatedAt, t0 + 9s);
  EXPECT_EQ(s.processSubprocess->completedUnitCount, 6);
  EXPECT_EQ(s.processSubprocess->totalUnitCount, 20);
  EXPECT_EQ(s.processSubprocess->estimatedDurationSeconds, 12.0);
  // A different id means a different command, so nothing is merged: its fraction of 0.1 stands
  // although the record before it had 0.6.
  ReconstructionSubprocessProgress other{"cmd-2", ReconstructionProcessStage::solving, "Solving", "c", 0.1};
  applyReconstructionEvent(s, {0.5, "z", std::nullopt, other});
  EXPECT_EQ(*s.processSubprocess, other);
  // An event without a subprocess record updates the rest and leaves the last record in place.
  applyReconstructionEvent(s, {0.5, "no subprocess"});
  EXPECT_EQ(*s.processSubprocess, other);
}

TEST(ProcessingEvents, FinishedRunsShowTheirOutcome) {
  const std::pair<ReconstructionOutcome, const char*> rows[] = {
      {ReconstructionOutcome::normal, "Reconstruction complete"},
      {ReconstructionOutcome::usablePartial, "Partial reconstruction ready for review"},
      {ReconstructionOutcome::notRecommended, "Reconstruction needs review"},
      {ReconstructionOutcome::unsafe, "Reconstruction is unsafe to train"},
  };
  for (const auto& [outcome, text] : rows) {
    ReconstructionWorkspaceState s;
    transition::markReconstructionStarting(s, t0);
    ReconstructionResult result;
    result.outcome = outcome;
    result.promotedOutputURL = "/p/Reconstruction/GLOMAP/sparse";
    // The finish comes 60 seconds after the start, so the check on the start time proves that
    // finishing does not overwrite it.
    applyReconstructionFinished(s, result, t0 + 60s);
    EXPECT_EQ(s.processDetail, text);
    EXPECT_EQ(s.processState, ProjectProcessState::complete());
    EXPECT_DOUBLE_EQ(s.processProgress, 1.0);
    EXPECT_EQ(s.processStartedAt, t0);
    EXPECT_EQ(s.processOutputURL, result.promotedOutputURL);
  }
}

TEST(ProcessingEvents, TrainingEventsArriveOutOfOrder) {
  using Kind = VrennaTrainingEventKind;
  TrainingWorkspaceState s;
  VrennaTrainingPreview first, stale;
  // The two previews hold different points, which lets the checks below tell which one was
  // applied.
  first.points.push_back({{1, 2, 3}});
  stale.points.push_back({{4, 5, 6}});
  // Builds an event from the fields these checks vary. A 0 for step, total or views stands for
  // "not given": later events pass 0 and the recorded 8000 steps and 12 views have to survive.
  auto event = [](Kind kind, std::optional<double> progress, std::string detail, std::int64_t step,
                  std::int64_t total, std::int64_t views, std::int64_t splats,
                  std::optional<VrennaTrainingPreview> preview = std::nullopt) {
    VrennaTrainingEvent e;
    e.kind = kind;
    e.progress = progress;
    e.detail = std::move(detail);
    e.step = step;
    e.totalSteps = total;
    e.trainViewCount = views;
    e.splatCount = splats;
    e.preview = std::move(preview);
    return e;
  };
  applyTrainingEvent(s, event(Kind::trainingStep, 0.2, "Step 10", 10, 8000, 12, 500, first), t0);
  EXPECT_EQ(s.trainingStep, 10);
  EXPECT_EQ(s.trainingDetail, "Step 10");
  // Step 5 after step 10: dropped whole, its preview included.
  applyTrainingEvent(s, event(Kind::trainingStep, 0.1, "Step 5", 5, 0, 0, 0, stale), t0 + 1s);
  EXPECT_EQ(*s.trainingPreview, first);
  EXPECT_EQ(s.trainingDetail, "Step 10");
  // No step: preview and a higher progress still apply; a lower progress does not.
  applyTrainingEvent(s, event(Kind::previewUpdated, 0.15, "", 0, 0, 0, 0, stale), t0 + 2s);
  EXPECT_EQ(*s.trainingPreview, stale);
  EXPECT_DOUBLE_EQ(s.trainingProgress, 0.2);
  // Step 12 is newer than 10, so the saved export is accepted and the call returns true. The text
  // is a fixed one; the event's own detail is not shown.
  EXPECT_TRUE(applyTrainingEvent(s, event(Kind::checkpointSaved, 0.3, "ignored", 12, 0, 0, 0), t0 + 3s));
  EXPECT_EQ(s.trainingDetail, "Saved export");
  applyTrainingEvent(s, event(Kind::started, std::nullopt, "Starting", 0, 0, 0, 0), t0 + 4s);
  EXPECT_EQ(s.trainingDetail, "Saved export");  // steps were recorded
  EXPECT_EQ(s.trainingTotalSteps, 8000);
  EXPECT_EQ(s.trainingViewCount, 12);
}

// Two samples are offered per row and the count tells whether the second was kept. 50 more steps
// within 2 seconds is enough, as is 1 more step after 5 seconds, but 30 steps in 2 seconds is not.
// Without a gain in steps nothing is added, even after 9 seconds.
TEST(ProcessingEvents, TimingSamplesAreBounded) {
  struct Row {
    std::int64_t a, b;
    std::chrono::seconds gap;
    std::size_t samples;
  };
  for (const Row& row : {Row{100, 130, 2s, 1}, Row{100, 150, 2s, 2}, Row{100, 101, 5s, 2}, Row{100, 100, 9s, 1},
                         Row{100, 90, 9s, 1}}) {
    std::vector<TrainingTimingSample> samples;
    recordTrainingTimingSample(samples, row.a, 10, t0);
    recordTrainingTimingSample(samples, row.b, -4, t0 + row.gap);
    EXPECT_EQ(samples.size(), row.samples) << row.a << " " << row.b;
    if (samples.size() == 2) {
      // The second call passes -4 splats, which has to be stored as 0.
      EXPECT_EQ(samples[1].splatCount, 0);
    }
  }
  std::vector<TrainingTimingSample> samples;
  // The samples are 100 steps and 5 seconds apart, so each one qualifies and only the bounds can
  // limit the list. The newest 180 of them begin at i = 221, 1105 seconds after t0, which is
  // inside the 1200-second window that opens at 800 seconds.
  for (int i = 1; i <= 400; ++i) recordTrainingTimingSample(samples, i * 100, 1, t0 + std::chrono::seconds(i * 5));
  EXPECT_EQ(samples.size(), 180u);
  EXPECT_GE(samples.front().date, t0 + std::chrono::seconds(400 * 5 - 1200));
}

// The step is a number that ends the file's stem: digits followed by a letter, as in "a9000b",
// give 0. Twenty digits do not fit 64 bits and also give 0 instead of a wrapped value.
TEST(ProcessingRestore, StepsFromFileNamesAndRestoredStates) {
  for (const auto& [name, step] : std::vector<std::pair<std::string, std::int64_t>>{
           {"/e/splat_12000.ply", 12000}, {"/e/splat.ply", 0}, {"/e/12.ply", 12}, {"/e/a9000b.ply", 0},
           {"/e/x99999999999999999999.ply", 0}}) {
    EXPECT_EQ(checkpointStepFromFileName(name), step) << name;
  }
  VrennaTrainingStatus stopped{.state = VrennaTrainingStatus::State::stopped, .checkpointStep = 8000, .totalSteps = 30000};
  TrainingWorkspaceState s;
  s.trainingIsPaused = true;
  // The file name says 9000 and the status 8000. The file's step is shown, and with the status
  // total of 30000 the progress is 9000 / 30000 = 0.3.
  applyRestoredSavedExport(s, "/e/splat_9000.ply", stopped);
  EXPECT_EQ(s.trainingState, ProjectProcessState::idle());
  EXPECT_EQ(s.trainingStep, 9000);
  EXPECT_EQ(s.trainingTotalSteps, 30000);
  EXPECT_DOUBLE_EQ(s.trainingProgress, 0.3);
  EXPECT_EQ(s.trainingDetail, "Saved export available \u2014 start a fresh run");
  EXPECT_FALSE(s.trainingIsPaused);

  // This status carries no total, so the total has to come from the export's step of 45000; a
  // complete run must not show more steps than its total.
  VrennaTrainingStatus complete{.state = VrennaTrainingStatus::State::complete};
  applyRestoredTrainingComplete(s, "/e/splat_45000.ply", complete);
  EXPECT_EQ(s.trainingStep, 45000);
  EXPECT_EQ(s.trainingTotalSteps, 45000);
  EXPECT_EQ(s.trainingDetail, "Training complete");
  // Without a status the total returns to 30000, even though the state still held 45000. Progress
  // is 1.0 and not 7000 / 30000, because the run counts as finished.
  applyTrainingCompleteFromExport(s, "/e/splat_7000.ply");
  EXPECT_EQ(s.trainingTotalSteps, 30000);
  EXPECT_DOUBLE_EQ(s.trainingProgress, 1.0);
}

// "x/.." has to be resolved before comparing, the folder is not inside itself, and "exports-old"
// must not pass just because its name begins with "exports".
TEST(ProcessingRestore, ExportsFolderMembership) {
  const std::filesystem::path project = "/p/Scan.orvaletamrik";
  EXPECT_TRUE(isInsideTrainingExports(project / "Training/Vrenna/exports/a.ply", project));
  EXPECT_TRUE(isInsideTrainingExports(project / "Training/Vrenna/x/../exports/a.ply", project));
  EXPECT_FALSE(isInsideTrainingExports(project / "Training/Vrenna/exports", project));
  EXPECT_FALSE(isInsideTrainingExports(project / "Training/Vrenna/exports-old/a.ply", project));
}

// The plan is two frames per second, capped at 600 and at least 1 for a video with some length:
// 0.3 seconds gives 0.6, raised to 1. The threshold is nine tenths rounded down, so 600 gives 540
// and 1 gives 0. A duration of zero or NaN plans nothing.
TEST(ProcessingFullAuto, FrameBudgetPerVideo) {
  struct Row {
    double duration;
    std::int64_t planned, threshold;
  };
  for (const Row& row : {Row{100, 200, 180}, Row{1000, 600, 540}, Row{0.3, 1, 0}, Row{200, 400, 360},
                         Row{0, 0, 0}, Row{std::nan(""), 0, 0}}) {
    EXPECT_EQ(plannedVideoFrameCount(row.duration), row.planned) << row.duration;
    EXPECT_EQ(preparedVideoFrameThreshold(row.duration), row.threshold) << row.duration;
  }
}

}  // namespace
}  // namespace ot
