// The processing workflow on fake neighbours: per-project state, runs and their endings, the
// training request and run, stop/pause/reset, restore, import and media actions.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "app/common/file_error.h"
#include "app/platform/host_info.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/project_workspace_processing.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/decision_artifacts.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ot::testing;
using Kind = ProjectStore::ProcessingActivity::Kind;
using Case = ProjectProcessState::Case;

// Runs the real workflow and a real project store on a temporary folder, with fakes for the
// services around them. A test starts an action, ends or feeds the fake run by hand, then pumps
// until the condition it waits for holds before it checks state, activity and telemetry.
class ProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    // The random part of the name keeps test processes that run at the same time out of each
    // other's files.
    root = fs::temp_directory_path() / ("ot-processing-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    fs::create_directories(root / "Media");
    // The store asks this callback for its support folder, so its data stays under the test's
    // root.
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    // Marks the local processing advisory as already seen, so it does not come between a test and
    // its start. The advisory's own test removes the value again.
    defaults.setValue(localProcessingAdvisoryVersionKey, 1);
    a = makeProject("A");
    b = makeProject("B");
    authorization.context = context(ReconstructionOutcome::normal);
    // Built last: it takes a reference to the store and pointers to the fakes, which have to be in
    // place by then.
    processing = std::make_unique<ProjectWorkspaceProcessing>(*store, services());
  }
  void TearDown() override {
    // The workflow refers to the store, so it goes first, and the files are removed once neither
    // object is left to use them.
    processing.reset();
    store.reset();
    fs::remove_all(root);
  }
  // Each call hands out pointers to the same fakes. A test that builds a second workflow therefore
  // goes on with the run lists and recordings of the first, and its run indexes continue from
  // there.
  ProjectWorkspaceProcessing::Services services() {
    ProjectWorkspaceProcessing::Services s;
    s.reconstruction = &reconstruction;
    s.authorization = &authorization;
    s.engine = &engine;
    s.media = mediaServices;
    s.telemetry = &telemetry;
    s.defaults = &defaults;
    s.host = &host;
    s.urlOpener = &opener;
    s.cloudBaseURL = QUrl("https://studio.example");
    // Reads the member at call time, so the workflow sees a clock that stands still unless a test
    // changes it.
    s.clock = [this] { return clock; };
    // Moves the item into a folder under the root instead of the system's Trash. A refusal returns
    // before anything is touched, so a refused item remains where it was and is not recorded.
    s.trash = [this](const fs::path& item) {
      if (refuseTrash) return false;
      fs::create_directories(root / "Trash");
      fs::rename(item, root / "Trash" / item.filename());
      trashed.push_back(item);
      return true;
    };
    return s;
  }
  // Returns the project as it stands after its one photo was saved. The result is a copy, so a
  // test that saves other sources has to assign the new copy to see them.
  OrvaleProject makeProject(const std::string& name) {
    OrvaleProject project = store->createProject(name, root);
    fs::path photo = root / "Media" / (name + ".jpg");
    std::ofstream(photo) << "jpeg";
    return store->saveSources(project.id, {CaptureSource::make(CaptureSourceKind::imageFile, name + ".jpg", photo)});
  }
  static port::TrainingContext context(std::optional<ReconstructionOutcome> outcome) {
    return testing::trainableContext(outcome);
  }
  std::optional<ProjectStore::ProcessingActivity> activity() const { return store->processingActivity(); }
  // Runs a reconstruction of the shown project to its normal ending.
  void reconstructShown(std::size_t runIndex = 0) {
    processing->startReconstruction(false);
    // The index counts the reconstructions started in the whole test. A test that has already
    // started one has to pass 1 to reach the next.
    auto run = reconstruction.runs.at(runIndex);
    ReconstructionResult result;
    result.promotedOutputURL = processing->currentProject().url / "Reconstruction/GLOMAP/sparse";
    run->finish(result);
    // A fatal failure here returns from this helper but not from the test that called it.
    ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  }
  // Names run from splat_1000.ply in steps of 1000, so the newest export has the highest number.
  // Files of the same name are overwritten, which lets a test refill a folder after a prune.
  void writeExports(const OrvaleProject& project, int count) {
    const fs::path folder = trainingExportsURL(project.url);
    fs::create_directories(folder);
    for (int i = 1; i <= count; ++i) std::ofstream(folder / ("splat_" + std::to_string(i * 1000) + ".ply")) << "ply";
  }
  std::size_t exportCount(const OrvaleProject& project) {
    std::size_t n = 0;
    std::error_code error;
    // With the error_code overload a missing folder gives an empty range instead of an exception,
    // so a project without exports counts as 0.
    for (const auto& entry : fs::directory_iterator(trainingExportsURL(project.url), error)) {
      n += entry.path().extension() == ".ply";
    }
    return n;
  }

  fs::path root;
  MemorySettings defaults;
  FixedHost host;
  RecordingUrlOpener opener;
  FakeReconstruction reconstruction;
  FakeAuthorization authorization;
  FakeEngine engine;
  // Held by shared_ptr because the services take it that way. The reference below binds to the
  // same object and so has to be declared after it.
  std::shared_ptr<FakeMedia> mediaServices = std::make_shared<FakeMedia>();
  FakeMedia& media = *mediaServices;
  RecordingTelemetry telemetry;
  Timestamp clock = Timestamp{} + std::chrono::hours(24 * 365 * 50);
  std::unique_ptr<ProjectStore> store;
  // Declared after the store and the fakes, so it is destroyed before them even when TearDown did
  // not get to run.
  std::unique_ptr<ProjectWorkspaceProcessing> processing;
  // Snapshots from SetUp; changes made through the store do not appear in them.
  OrvaleProject a, b;
  bool refuseTrash = false;
  // Paths that reached the Trash, in order; refused ones are missing.
  std::vector<fs::path> trashed;
};

// ---- Per-project state ---------------------------------------------------------------------------

TEST_F(ProcessingTest, UpdatesOfAnotherProjectStayInItsEntryUntilShown) {
  processing->showProject(a);
  // Attached after the project is shown, so the signals of the switch itself are not counted.
  QSignalSpy spy(processing.get(), &ProjectWorkspaceProcessing::shownStateChanged);
  // The update goes to the entry of a project that is not on screen: no signal is sent, the shown
  // text stays, and asking for B by its id gives the new text.
  processing->updateReconstructionState(b.id, [](ReconstructionWorkspaceState& s) { s.processDetail = "B's"; });
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  EXPECT_EQ(processing->reconstructionState(b.id).processDetail, "B's");
}

// A run belongs to the project that started it, not to the one on screen. An event that arrives
// while B is shown lands in A's entry, and returning to A shows it at once.
TEST_F(ProcessingTest, SwitchingAwayFromARunningReconstructionAndBackShowsItsLiveState) {
  processing->showProject(a);
  processing->startReconstruction(false);
  auto run = reconstruction.runs.at(0);
  run->event({0.3, "Matching photos"});
  ASSERT_TRUE(pump([&] { return processing->reconstructionState().processDetail == "Matching photos"; }));
  processing->showProject(b);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  run->event({0.5, "Solving the scene"});
  ASSERT_TRUE(pump([&] { return processing->reconstructionState(a.id).processDetail == "Solving the scene"; }));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  processing->showProject(a);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Solving the scene");
  EXPECT_DOUBLE_EQ(processing->reconstructionState().processProgress, 0.5);
  // Coming back also restores A's step; otherwise the running reconstruction would be hidden
  // behind another one.
  EXPECT_EQ(processing->selectedStep(), PipelineStep::reconstruct);
}

// ---- Reconstruction ------------------------------------------------------------------------------

// Fault: each line the tool's mapper printed was a change of its own, hundreds a second, and the
// main thread re-evaluated every view for each: the window froze while the scene was built.
TEST_F(ProcessingTest, EventsThatCameWhileTheMainThreadWasBusyAreAnnouncedAsOneChange) {
  processing->showProject(a);
  processing->startReconstruction(false);
  auto run = reconstruction.runs.at(0);
  // The announcements that carry the run's events, by the detail each showed.
  std::vector<std::string> announced;
  // Collects the details in the order they were announced. A repeated announcement with the same
  // detail is folded into one, so the list counts changes a viewer could see.
  QObject::connect(processing.get(), &ProjectWorkspaceProcessing::shownStateChanged, processing.get(), [&] {
    const std::string& detail = processing->reconstructionState().processDetail;
    if (detail == "Starting reconstruction") return;  // the start's own
    if (announced.empty() || announced.back() != detail) announced.push_back(detail);
  });
  // Progress runs from just above 0.5 to 0.5 + 0.4 * 500 / 500 = 0.9, and the subprocess fraction
  // ends at 1. Both grow with each event, so the final values prove that the last one was applied.
  constexpr int kEvents = 500;
  for (int i = 1; i <= kEvents; ++i) {
    ReconstructionSubprocessProgress step;
    step.id = "mapper";
    step.stage = ReconstructionProcessStage::solving;
    step.completedUnitCount = i;
    step.fraction = double(i) / kEvents;
    run->event({0.5 + 0.4 * i / kEvents, "Registered " + std::to_string(i), std::nullopt, step});
  }
  // The main thread runs none of its queued calls until the run has handed over every event.
  while (!run->isIdle()) std::this_thread::yield();
  // Now the queued calls run. By this point all 500 events are waiting, so a call that announced
  // each one separately would leave up to 500 entries in the list.
  settle();
  EXPECT_EQ(announced, std::vector<std::string>{"Registered " + std::to_string(kEvents)});
  // Every event was applied, in order: the state is the last one's.
  const auto& state = processing->reconstructionState();
  EXPECT_EQ(state.processDetail, "Registered " + std::to_string(kEvents));
  EXPECT_DOUBLE_EQ(state.processProgress, 0.9);
  ASSERT_TRUE(state.processSubprocess.has_value());
  EXPECT_EQ(state.processSubprocess->completedUnitCount, kEvents);

  // An event on its own still shows on its own.
  run->event({0.95, "Checking the result"});
  ASSERT_TRUE(pump([&] { return processing->reconstructionState().processDetail == "Checking the result"; }));
  // One entry for the burst and one for the single event: batching must not swallow or delay an
  // event that comes alone.
  EXPECT_EQ(announced.size(), 2u);
}

// Runs the same project four times, once per outcome, which also shows that each ending releases
// enough for the next start to be accepted.
TEST_F(ProcessingTest, ReconstructionOutcomesSettleStateAndTelemetry) {
  std::size_t index = 0;
  for (auto outcome : {ReconstructionOutcome::normal, ReconstructionOutcome::usablePartial,
                       ReconstructionOutcome::notRecommended, ReconstructionOutcome::unsafe}) {
    // Emptied per round, so that exactly one ending is expected each time.
    telemetry.ended.clear();
    processing->showProject(a);
    processing->startReconstruction(false);
    EXPECT_EQ(activity()->kind, Kind::reconstructing);
    EXPECT_EQ(processing->reconstructionState().processDetail, "Starting reconstruction");
    ReconstructionResult result;
    result.outcome = outcome;
    result.promotedOutputURL = a.url / "Reconstruction/GLOMAP/sparse";
    reconstruction.runs.at(index++)->finish(result);
    ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
    EXPECT_EQ(processing->reconstructionState().processDetail, reconstructionOutcomeDetail(outcome));
    EXPECT_FALSE(activity());
    EXPECT_FALSE(processing->activeReconstructionProjectID());
    ASSERT_EQ(telemetry.ended.size(), 1u);
    // An outcome that needs review or is unsafe still counts as a completed run; the difference
    // travels in the outcome property.
    EXPECT_EQ(telemetry.ended[0].event, "reconstruction_completed");
    EXPECT_EQ(telemetry.ended[0].properties,
              (port::TelemetryProperties{{"outcome", std::string(rawValue(outcome))}}));
  }
  // Read after the fourth run: a plain start uses automatic matching, a 1200-pixel image limit and
  // no resource budget.
  EXPECT_EQ(reconstruction.lastMode, ReconstructionMatchingMode::automatic);
  EXPECT_EQ(reconstruction.lastOptions->featureSettings.maxImageSize, 1200);
  EXPECT_FALSE(reconstruction.lastOptions->resourceBudgetEnabled);
}

// Three runs end early in three ways, and the text tells them apart: stopped by the user,
// cancelled without a stop, and failed with a message of its own.
TEST_F(ProcessingTest, CancelledRunsSayWhetherTheUserStoppedThem) {
  processing->showProject(a);
  processing->startReconstruction(false);
  reconstruction.runs.at(0);
  processing->stopReconstruction();
  processing->stopReconstruction();  // a second press changes nothing more
  EXPECT_EQ(processing->reconstructionState().processDetail, "Stopping reconstruction");
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  // The stop flag is still set when the cancellation arrives, and that is what selects this text
  // over "Ready to reconstruct".
  EXPECT_EQ(processing->reconstructionState().processDetail, "Reconstruction stopped");
  EXPECT_EQ(processing->reconstructionState().processState.kase, Case::idle);
  EXPECT_FALSE(activity());
  ASSERT_EQ(telemetry.ended.size(), 1u);
  // Telemetry has no separate event for a stop: it is reported as failed, with the stage in which
  // it ended.
  EXPECT_EQ(telemetry.ended[0].event, "reconstruction_failed");
  EXPECT_EQ(telemetry.ended[0].properties, (port::TelemetryProperties{{"failure_stage", "reconstruction"}}));

  processing->startReconstruction(false);
  // The same kind of ending, but nobody pressed stop, so the state returns to its resting text.
  reconstruction.runs.at(1)->fail(CancellationError());
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");

  processing->startReconstruction(false);
  reconstruction.runs.at(2)->fail(std::runtime_error("The feature extractor failed."));
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_EQ(processing->reconstructionState().processDetail, "The feature extractor failed.");
  EXPECT_EQ(processing->reconstructionState().processState.kase, Case::failed);
}

TEST_F(ProcessingTest, StartRefusalsAndMissingTools) {
  processing->showProject(a);
  // The activity is one for the whole application, so B's training blocks a reconstruction of A.
  // The refusal is silent: A's state still equals the initial one.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, b.id));
  processing->startReconstruction(false);
  EXPECT_FALSE(processing->hasProcessTask());
  EXPECT_EQ(processing->reconstructionState(), ReconstructionWorkspaceState::initial());
  store->endProcessingActivity(b.id);

  // Only its own frames folder: nothing to reconstruct.
  const fs::path frames = a.url / "Media/Frames/clip-frames";
  // A folder under the project's own Media/Frames holds frames taken from a video. With no source
  // besides it, the start is refused.
  fs::create_directories(frames);
  processing->showProject(store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "f", frames)}));
  processing->startReconstruction(false);
  EXPECT_FALSE(processing->hasProcessTask());

  processing->showProject(b);
  // Unlike the refusals above, a missing tool is told to the user, and the activity is not left
  // behind.
  reconstruction.hasTool = false;
  processing->startReconstruction(false);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Reconstruction tools are missing from this build.");
  EXPECT_FALSE(activity());
}

// Fault: a run replaced by a new launch ends later and must not touch the new run.
TEST_F(ProcessingTest, ASupersededRunsLateEndingLeavesTheNewRunAlone) {
  processing->showProject(a);
  processing->startReconstruction(false);
  auto first = reconstruction.runs.at(0);
  // A clear (as an import does) drops the first run; a new run starts for the same project.
  processing->clearReconstructionTask();
  // The test gives the activity back by hand after the clear; while it is still recorded, the
  // second start would be refused.
  store->endProcessingActivity(a.id);
  processing->updateReconstructionState(a.id, [](ReconstructionWorkspaceState& s) { s = {}; });
  processing->startReconstruction(false);
  auto second = reconstruction.runs.at(1);
  // The old run's ending arrives (its telemetry still ends) and must change nothing else.
  ASSERT_TRUE(pump([&] { return telemetry.ended.size() == 1; }));
  // The telemetry record may arrive before the rest of the old run's ending. Letting the queue run
  // dry gives a wrong ending its chance to do damage before the checks look.
  settle();
  EXPECT_TRUE(processing->hasProcessTask());
  EXPECT_EQ(processing->activeReconstructionProjectID(), a.id);
  EXPECT_EQ(activity()->kind, Kind::reconstructing);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Starting reconstruction");
  // The old run's telemetry still ends.
  ASSERT_EQ(telemetry.ended.size(), 1u);
  EXPECT_EQ(telemetry.ended[0].event, "reconstruction_failed");
  // The new run still reaches the state, so the old ending did not detach it.
  second->event({0.4, "Matching photos"});
  ASSERT_TRUE(pump([&] { return processing->reconstructionState().processDetail == "Matching photos"; }));
}

// The training counterpart of the case above. Beyond the task and the activity, the control that
// pauses and cancels the engine must also still be the new run's.
TEST_F(ProcessingTest, ASupersededTrainingRunKeepsItsHandsOffTheNewOne) {
  processing->showProject(a);
  reconstructShown();
  processing->requestTraining(false);
  auto first = engine.runs.at(0);
  // Drop the first run (as a media change of this project does) and start another.
  processing->clearTrainingTask();
  store->endProcessingActivity(a.id);
  // The state still says that a training is running, so it is put back to its initial value before
  // the second request.
  processing->updateTrainingState(a.id, [](TrainingWorkspaceState& s) { s = TrainingWorkspaceState::initial(); });
  processing->requestTraining(false);
  auto second = engine.runs.at(1);
  // With the reconstruction's record gone, the next ending to appear is the first training's, and
  // index 0 below refers to it.
  telemetry.ended.erase(telemetry.ended.begin());  // the reconstruction's
  ASSERT_TRUE(pump([&] { return telemetry.ended.size() == 1; }));
  settle();
  EXPECT_EQ(telemetry.ended[0].event, "training_failed");
  EXPECT_TRUE(processing->hasTrainingTask());
  EXPECT_TRUE(processing->hasTrainingControl());
  EXPECT_EQ(processing->activeTrainingProjectID(), a.id);
  EXPECT_EQ(activity()->kind, Kind::training);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Starting training");
  // Ending the second run normally proves that it is still held: its result settles the state,
  // which a dropped run's would not.
  second->finish({});
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
}

// ---- Full auto -------------------------------------------------------------------------------------

TEST_F(ProcessingTest, FullAutoRunsMediaReconstructAndTrainToThePreview) {
  processing->showProject(a);
  // The primary action depends on the selected step; with the media step selected it starts full
  // auto.
  processing->setSelectedStep(PipelineStep::media);
  ASSERT_TRUE(processing->canRunFullAuto());
  processing->performPrimaryAction();
  EXPECT_TRUE(processing->isFullAutoRunning());
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 1; }));
  EXPECT_EQ(processing->fullAutoStage(), FullAutoStage::reconstruct);
  // The project has a photo and no video, so no frames are extracted and no message is shown.
  EXPECT_EQ(processing->frameExtractionMessage(), "");
  ReconstructionResult result;
  result.promotedOutputURL = a.url / "Reconstruction/GLOMAP/sparse";
  reconstruction.runs.at(0)->finish(result);
  // No training is requested by the test. The reconstruction's result has to lead into it, with
  // the activity changing from reconstructing to training.
  ASSERT_TRUE(pump([&] { return engine.runs.size() == 1; }));
  EXPECT_EQ(processing->fullAutoStage(), FullAutoStage::train);
  EXPECT_EQ(activity()->kind, Kind::training);
  ASSERT_EQ(authorization.appended.size(), 1u);
  // A normal outcome needs no prompt, but the start is still recorded, marked as automatic and not
  // as a manual request.
  EXPECT_EQ(authorization.appended[0].kind, ReconstructionTrainingAuthorizationKind::automaticNormal);
  EXPECT_EQ(authorization.appended[0].requestMode, ReconstructionTrainingRequestMode::automatic);
  writeExports(a, 1);
  engine.runs.at(0)->finish({trainingExportsURL(a.url) / "splat_1000.ply"});
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::preview);
  EXPECT_FALSE(processing->isFullAutoRunning());
  EXPECT_FALSE(activity());
  // Compared as a whole list, so an ending that is reported twice or in the wrong order fails too.
  std::vector<std::string> ended;
  for (const auto& record : telemetry.ended) ended.push_back(record.event);
  EXPECT_EQ(ended, (std::vector<std::string>{"reconstruction_completed", "training_completed"}));
}

// Covers both sides of the frame threshold. A 100-second video plans 200 frames and is content
// with 180, so 179 existing frames lead to an extraction and 180 do not.
TEST_F(ProcessingTest, FullAutoExtractsShortVideosAndStopsQuietly) {
  const fs::path clip = root / "clip.mov";
  std::ofstream(clip) << "movie";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip)});
  media.durations[clip.string()] = 100;
  media.frameCounts[clip.string()] = 179;  // threshold 180
  processing->showProject(a);
  processing->setSelectedStep(PipelineStep::media);
  processing->startFullAuto();
  auto extraction = media.extractions.at(0);
  EXPECT_EQ(media.extractionLimits[0], 200);
  // The message is put together from the event's count, total and unit: 3, 40 and "candidate
  // frames".
  extraction->event({3, 40, "candidate frames"});
  ASSERT_TRUE(pump([&] { return processing->frameExtractionMessage() == "3 of 40 candidate frames"; }));
  processing->stopAllProcessing();
  ASSERT_TRUE(pump([&] { return !processing->hasFullAutoTask(); }));
  EXPECT_EQ(processing->frameExtractionMessage(), "Full auto stopped");
  // A stop by the user is not an error, so no alert may open even though the extraction ended by
  // cancellation.
  EXPECT_FALSE(processing->isShowingError());
  EXPECT_FALSE(activity());

  media.frameCounts[clip.string()] = 180;
  processing->startFullAuto();
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 1; }));
  // Still the one extraction from the first attempt: the frames on hand were enough and the
  // reconstruction started directly.
  EXPECT_EQ(media.extractions.size(), 1u);
  EXPECT_EQ(processing->frameExtractionMessage(), "Frames ready");
}

TEST_F(ProcessingTest, FullAutoFailsOnAnUnreadableVideo) {
  const fs::path clip = root / "zero.mov";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "zero.mov", clip)});
  // A duration of 0 plans no frames. Full auto has to end there with an alert instead of starting
  // a reconstruction without images.
  media.durations[clip.string()] = 0;
  processing->showProject(a);
  processing->setSelectedStep(PipelineStep::media);
  processing->startFullAuto();
  ASSERT_TRUE(pump([&] { return !processing->hasFullAutoTask(); }));
  EXPECT_EQ(processing->frameExtractionMessage(), "Could not prepare media");
  EXPECT_TRUE(processing->isShowingError());
  EXPECT_EQ(processing->errorMessage(), "The video could not be read.");
  // The failure has to give the activity back as well, or no project could process afterwards.
  EXPECT_FALSE(activity());
  EXPECT_FALSE(processing->isFullAutoRunning());
}

// A video the readers refuse gives no frames: full auto goes on with the rest of the media, and
// the reconstruction's staging names it as left out.
TEST_F(ProcessingTest, FullAutoGoesOnPastAVideoTheReadersRefuse) {
  const fs::path loop = root / "loop.mp4", clip = root / "clip.mov";
  // The refused video comes first, so the one after it is reached only if full auto carries on
  // past the refusal.
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "loop.mp4", loop),
                                CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip)});
  media.refused.insert(loop.string());
  media.durations[clip.string()] = 100;
  media.frameCounts[clip.string()] = 180;  // enough already
  processing->showProject(a);
  processing->setSelectedStep(PipelineStep::media);
  processing->startFullAuto();
  // The wait also ends when an error is shown, so a failure is reported with its message instead
  // of running into the time limit.
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 1 || processing->isShowingError(); }));
  EXPECT_EQ(reconstruction.runs.size(), 1u);
  EXPECT_FALSE(processing->isShowingError()) << processing->errorMessage();
  EXPECT_EQ(media.extractions.size(), 0u);
}

// Fault: a manual request on B must not end A's full auto or its activity.
TEST_F(ProcessingTest, AManualRequestOnAnotherProjectLeavesFullAutoAlone) {
  processing->showProject(a);
  processing->setSelectedStep(PipelineStep::media);
  processing->startFullAuto();
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 1; }));
  authorization.context.reset();  // B has no reconstruction: its request ends "its" full auto
  // The request names B while A is on screen and its full auto is running. Both are checked
  // afterwards: A keeps its task and activity, and B remembers the reconstruct step, since it has
  // nothing to train on.
  processing->requestTraining(false, b);
  EXPECT_TRUE(processing->isFullAutoRunning());
  EXPECT_EQ(processing->fullAutoProjectID(), a.id);
  ASSERT_TRUE(activity());
  EXPECT_EQ(activity()->projectID, a.id);
  EXPECT_EQ(processing->rememberedStep(b.id), PipelineStep::reconstruct);
}

// Full auto of A waiting at its automatic prompt after a usable-partial reconstruction.
class FullAutoPromptTest : public ProcessingTest {
 protected:
  void SetUp() override {
    ProcessingTest::SetUp();
    // Set before the reconstruction finishes, because the training gate looks at the context then.
    // A partial result makes it ask, where the fixture's normal one would start training at once.
    authorization.context = context(ReconstructionOutcome::usablePartial);
    processing->showProject(a);
    processing->setSelectedStep(PipelineStep::media);
    processing->startFullAuto();
    ReconstructionResult result;
    result.promotedOutputURL = a.url / "Reconstruction/GLOMAP/sparse";
    reconstruction.runs.at(0)->finish(result);
    ASSERT_TRUE(pump([&] { return processing->pendingTrainingPrompt().has_value(); }));
    ASSERT_EQ(processing->pendingTrainingPrompt()->requestMode, ReconstructionTrainingRequestMode::automatic);
    // Full auto keeps the activity while it waits for the answer. The two tests below check that
    // it is released on each way out. A fatal failure here skips the test body.
    ASSERT_TRUE(activity());
  }
  // Nothing is held any more: a reconstruction starts in A, and after it in B.
  void expectReconstructionsStartAgain() {
    // Two starts are tried because a leftover could hold either the project or the whole
    // application. A is stopped before B starts, since one activity at a time is allowed.
    EXPECT_FALSE(processing->isFullAutoRunning());
    EXPECT_FALSE(processing->fullAutoProjectID());
    EXPECT_FALSE(activity());
    EXPECT_TRUE(processing->canStartReconstruction());
    processing->startReconstruction(false);
    ASSERT_TRUE(processing->hasProcessTask());
    ASSERT_TRUE(activity());
    EXPECT_EQ(activity()->projectID, a.id);
    processing->stopReconstruction();
    ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
    EXPECT_FALSE(activity());
    processing->showProject(b);
    EXPECT_TRUE(processing->canStartReconstruction());
    processing->startReconstruction(false);
    ASSERT_TRUE(processing->hasProcessTask());
    EXPECT_EQ(activity()->projectID, b.id);
  }
};

TEST_F(FullAutoPromptTest, DismissingThePromptThenStoppingGivesTheActivityBack) {
  processing->dismissTrainingPrompt();
  EXPECT_FALSE(processing->pendingTrainingPrompt());
  EXPECT_EQ(processing->selectedStep(), PipelineStep::train);  // where "Start Training" asks again
  // No task is running at this point, so no ending will arrive to clean up. The stop itself has to
  // give the activity back.
  processing->stopAllProcessing();  // "Stop Full Auto"
  EXPECT_FALSE(processing->hasTrainingTask());
  expectReconstructionsStartAgain();
}

TEST_F(FullAutoPromptTest, StoppingAtThePromptThenReviewingGivesTheActivityBack) {
  // Copied first: stopping full auto clears the pending prompt, and a reference into it would no
  // longer be valid.
  const port::TrainingPrompt prompt = *processing->pendingTrainingPrompt();
  processing->performPrimaryAction();
  EXPECT_FALSE(processing->pendingTrainingPrompt());  // full auto's prompt went with it
  // The answer comes for a prompt that is already gone. It may move to the train step but must not
  // claim anything again.
  processing->reviewTrainingPrompt(prompt);
  EXPECT_EQ(processing->selectedStep(), PipelineStep::train);
  EXPECT_FALSE(processing->hasTrainingTask());
  expectReconstructionsStartAgain();
}

// ---- Training request ------------------------------------------------------------------------------

TEST_F(ProcessingTest, TheGateDecidesBetweenStartPromptAndDecline) {
  using K = ReconstructionTrainingAuthorizationKind;
  // A row gives the reconstruction's outcome and the confirmation setting, and expects one of
  // three results: a start at once, a prompt, or neither. The authorization kind is set only for
  // rows that start.
  struct Row {
    std::optional<ReconstructionOutcome> outcome;
    bool confirm;
    bool startsAtOnce;
    bool prompts;
    std::optional<K> kind;
    std::string detail;
  };
  // The setting matters for the partial outcome alone in these rows: switched off, it starts at
  // once under a kind that says so; switched on, it prompts. The normal outcome starts even with
  // the setting on, and without an outcome there is nothing to train.
  const Row rows[] = {
      {ReconstructionOutcome::normal, true, true, false, K::manualNormal, "Starting training"},
      {ReconstructionOutcome::usablePartial, false, true, false, K::usablePartialConfirmationDisabled,
       "Starting training"},
      {ReconstructionOutcome::usablePartial, true, false, true, std::nullopt, "Ready to train"},
      {ReconstructionOutcome::unsafe, true, false, true, std::nullopt, "Ready to train"},
      {std::nullopt, true, false, false, std::nullopt,
       "This reconstruction does not contain a structurally usable training dataset."},
  };
  std::size_t index = 0;
  for (const Row& row : rows) {
    // A new workflow per row leaves no prompt, task or state from the previous one, while the
    // fakes keep their history.
    processing = std::make_unique<ProjectWorkspaceProcessing>(*store, services());
    authorization.appended.clear();
    defaults.setValue(confirmPartialReconstructionsKey, row.confirm);
    authorization.context = context(row.outcome);
    processing->showProject(a);
    processing->requestTraining(false);
    EXPECT_EQ(processing->hasTrainingTask(), row.startsAtOnce);
    EXPECT_EQ(processing->pendingTrainingPrompt().has_value(), row.prompts);
    EXPECT_EQ(processing->trainingState().trainingDetail, row.detail);
    if (row.kind) {
      ASSERT_EQ(authorization.appended.size(), 1u);
      EXPECT_EQ(authorization.appended[0].kind, *row.kind);
      // The record keeps the setting as it was at the start, and marks that no user confirmed this
      // one.
      EXPECT_EQ(authorization.appended[0].confirmationPreferenceEnabled, row.confirm);
      EXPECT_FALSE(authorization.appended[0].wasUserConfirmed);
      // Advances only in rows that start a run, so it stays in step with the engine's list: the
      // first two rows take runs 0 and 1.
      engine.runs.at(index++)->finish({});
      ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
    }
    store->endProcessingActivity(a.id);
  }
}

// A second request replaces the pending prompt with one that has a new id. Answers are matched by
// that id, so a late click on the old prompt cannot start a training the user was asked about
// under other conditions.
TEST_F(ProcessingTest, PromptAnswersCountOnlyForTheirPrompt) {
  authorization.context = context(ReconstructionOutcome::notRecommended);
  processing->showProject(a);
  processing->requestTraining(false);
  ASSERT_TRUE(processing->pendingTrainingPrompt());
  const port::TrainingPrompt first = *processing->pendingTrainingPrompt();
  processing->requestTraining(false);
  const port::TrainingPrompt second = *processing->pendingTrainingPrompt();
  ASSERT_NE(first.id, second.id);
  processing->confirmTrainingPrompt(first);
  EXPECT_TRUE(processing->pendingTrainingPrompt());
  EXPECT_FALSE(processing->hasTrainingTask());
  // Answered with the pending prompt itself, as the workspace does.
  processing->confirmTrainingPrompt(*processing->pendingTrainingPrompt());
  ASSERT_EQ(authorization.appended.size(), 1u);
  // The kind names what was overridden, and the confirmation is recorded, unlike the starts that
  // needed no prompt.
  EXPECT_EQ(authorization.appended[0].kind, ReconstructionTrainingAuthorizationKind::notRecommendedOverride);
  EXPECT_TRUE(authorization.appended[0].wasUserConfirmed);
  EXPECT_TRUE(processing->hasTrainingTask());
  // The prompt was answered with a confirmation, so a review that arrives later must not undo the
  // start.
  processing->reviewTrainingPrompt(second);  // already answered
  EXPECT_TRUE(processing->hasTrainingTask());
}

// The popover dismissed: the prompt goes, nothing starts, and its answer no longer counts.
TEST_F(ProcessingTest, ADismissedPromptIsDroppedAndItsAnswerIgnored) {
  authorization.context = context(ReconstructionOutcome::usablePartial);
  processing->showProject(a);
  processing->requestTraining(false);
  ASSERT_TRUE(processing->pendingTrainingPrompt());
  const port::TrainingPrompt prompt = *processing->pendingTrainingPrompt();
  // Attached after the prompt appeared, so it counts the dismissals alone. The first sends one
  // signal; the second has nothing to drop and sends none.
  QSignalSpy pending(processing.get(), &ProjectWorkspaceProcessing::pendingChanged);
  processing->dismissTrainingPrompt();
  EXPECT_FALSE(processing->pendingTrainingPrompt());
  EXPECT_EQ(pending.count(), 1);
  processing->dismissTrainingPrompt();
  EXPECT_EQ(pending.count(), 1);
  // The copy still carries a valid-looking id, but no prompt is pending under it, so nothing is
  // started or recorded.
  processing->confirmTrainingPrompt(prompt);
  EXPECT_FALSE(processing->hasTrainingTask());
  EXPECT_TRUE(authorization.appended.empty());
  EXPECT_EQ(processing->trainingState().trainingState, ProjectProcessState::idle());
}

TEST_F(ProcessingTest, AResumeKeepsAValidSavedAuthorization) {
  processing->showProject(a);
  // The id is random, so finding the same one in the record below proves that the saved
  // authorization was used and not a new one made.
  const auto saved = [&] {
    ReconstructionTrainingAuthorization auth;
    auth.id = Uuid::random();
    auth.requestMode = ReconstructionTrainingRequestMode::manual;
    auth.reconstructionRunID = "run-1";
    auth.datasetRelativePath = "Reconstruction/GLOMAP";
    return auth;
  }();
  // The status on disk is what a resume reads: stopped at 69,000 of 70,000 steps, together with
  // the authorization it was started under.
  engine.statuses[a.url.string()] = {.state = VrennaTrainingStatus::State::stopped, .checkpointStep = 69'000,
                                     .totalSteps = 70'000, .reconstructionTrainingAuthorization = saved};
  // This flag turns the next request into a resume instead of a fresh start.
  processing->updateTrainingState(a.id, [](TrainingWorkspaceState& s) { s.trainingCanRecover = true; });
  processing->requestTraining(false);
  engine.runs.at(0);
  ASSERT_EQ(authorization.appended.size(), 1u);
  EXPECT_EQ(authorization.appended[0].id, saved.id);
  ASSERT_EQ(engine.options.size(), 1u);
  // The resumed run keeps the goal of 70,000 steps, and dense initialization is off because the
  // run continues from a checkpoint; a fresh run has it on.
  EXPECT_EQ(engine.options[0].totalTrainSteps, 70'000);
  EXPECT_FALSE(engine.options[0].denseInitializationEnabled);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Resuming training");
}

// Fault: a failed append must give back everything the start claimed.
TEST_F(ProcessingTest, AFailedAuthorizationRecordReleasesTheStart) {
  processing->showProject(a);
  // The record is written before the engine is bound. When it fails, no control may have been made
  // and no telemetry begun, and the project and activity claimed for the start must be free again.
  authorization.appendFails = true;
  processing->requestTraining(false);
  EXPECT_FALSE(activity());
  EXPECT_FALSE(processing->activeTrainingProjectID());
  EXPECT_FALSE(processing->hasTrainingTask());
  EXPECT_FALSE(processing->hasTrainingControl());
  EXPECT_TRUE(engine.controls.empty());
  EXPECT_TRUE(telemetry.begun.empty());
  EXPECT_EQ(processing->trainingState().trainingState.kase, Case::failed);
  EXPECT_EQ(processing->trainingState().trainingDetail, "The decision report could not be written.");
}

// ---- Training run ----------------------------------------------------------------------------------

TEST_F(ProcessingTest, TrainingOutcomesAndTheirTelemetry) {
  // A row ends the run in one way and expects the text, the state and the telemetry event that
  // follow from it.
  struct Row {
    std::function<void(TrainingRun&)> end;
    std::string detail;
    Case state;
    std::string event;
  };
  // The runner's own cancellation sets the state to idle, because a stop was asked for. A plain
  // CancellationError leaves text and state untouched, as for a dropped run, yet still ends
  // telemetry and frees the activity. Only the run that finished reports completion.
  const Row rows[] = {
      {[](TrainingRun& r) { r.finish({}); }, "Training complete", Case::complete, "training_completed"},
      {[](TrainingRun& r) { r.fail(VrennaTrainingRunnerError::cancelled()); },
       "Training stopped before an export was saved", Case::idle, "training_failed"},
      {[](TrainingRun& r) {
         r.fail(VrennaTrainingRunnerError::trainingFailed());
       },
       "Training stopped before finishing.", Case::failed, "training_failed"},
      {[](TrainingRun& r) { r.fail(CancellationError()); }, "Starting training", Case::running, "training_failed"},
  };
  // Each row starts exactly one run, so the row's index is also the run's index in the engine's
  // list.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    processing = std::make_unique<ProjectWorkspaceProcessing>(*store, services());
    telemetry.ended.clear();
    processing->showProject(a);
    processing->requestTraining(false);
    EXPECT_EQ(activity()->kind, Kind::training);
    rows[i].end(*engine.runs.at(i));
    ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
    EXPECT_EQ(processing->trainingState().trainingDetail, rows[i].detail) << i;
    EXPECT_EQ(processing->trainingState().trainingState.kase, rows[i].state) << i;
    EXPECT_FALSE(activity()) << i;
    EXPECT_FALSE(processing->hasTrainingControl());
    ASSERT_EQ(telemetry.ended.size(), 1u);
    EXPECT_EQ(telemetry.ended[0].event, rows[i].event);
    processing->updateTrainingState(a.id, [](TrainingWorkspaceState& s) { s = TrainingWorkspaceState::initial(); });
  }
}

// Fault: a failure's developer text ("cannot create a temporary file for ...") reached the
// status lines; each says what happened to which file instead.
TEST_F(ProcessingTest, FailuresAreToldInTheUsersWords) {
  const fs::path file = a.url / "Reconstruction/decision.json";
  // The exception carries both the parts for the user's sentence (error code, action, file) and
  // the developer's text. The same failure is sent through each place where one can surface.
  const auto full = std::make_exception_ptr(
      FileError(ENOSPC, FileAction::save, file, "cannot create a temporary file for " + file.string()));
  const std::string said = "The file \u201cdecision.json\u201d couldn\u2019t be saved because there isn\u2019t enough space.";
  processing->showProject(a);
  processing->startReconstruction(false);
  reconstruction.runs.at(0)->fail(FileError(ENOSPC, FileAction::save, file, "cannot create a temporary file"));
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_EQ(processing->reconstructionState().processDetail, said);

  // First place: the authorization cannot be recorded, so the request fails before the engine is
  // asked for anything.
  authorization.appendError = full;
  processing->requestTraining(false);
  EXPECT_EQ(processing->trainingState().trainingDetail, said) << "recording the authorization";
  authorization.appendError = nullptr;

  // Second place: the engine refuses to bind. Again no run is started, which is why the next
  // request below gets run 0.
  engine.bindFailure = full;
  processing->requestTraining(false);
  EXPECT_EQ(processing->trainingState().trainingDetail, said) << "binding the engine";
  engine.bindFailure = nullptr;

  processing->requestTraining(false);
  engine.runs.at(0)->fail(FileError(ENOSPC, FileAction::save, file, "cannot create a temporary file"));
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_EQ(processing->trainingState().trainingDetail, said) << "the training run";

  // The reconstruction failed at the top of this test, so its state is set to complete by hand
  // before the reset is tried.
  processing->updateReconstructionState(a.id, [](ReconstructionWorkspaceState& s) { s.processState = ProjectProcessState::complete(); });
  engine.removalError = full;
  processing->requestTrainingReset();
  processing->confirmTrainingReset();
  ASSERT_TRUE(pump([&] { return !processing->hasRestartTrainingTask(); }));
  // The reset puts its own words in front and then uses the same sentence as the others.
  EXPECT_EQ(processing->trainingState().trainingDetail, "Could not reset training: " + said);
  EXPECT_FALSE(activity());
}

TEST_F(ProcessingTest, TheEngineIsLetGoOnAWorkerWhenTheTrainingEnds) {
  // The last reference to the control closes the engine library, whose teardown takes a good
  // part of a second: never on the main thread.
  auto released = std::make_shared<std::promise<std::thread::id>>();
  // The future receives the id of the thread on which the control was let go, so the test can
  // compare it with its own.
  auto releasedOn = released->get_future();
  engine.controlReleased = released;
  // Drops the test's own reference, leaving the promise to the engine fake.
  released.reset();
  processing->showProject(a);
  processing->requestTraining(false);
  engine.runs.at(0)->finish({});
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_FALSE(processing->hasTrainingControl());
  // The release may come after the task is already gone. The limit of 30 seconds turns a control
  // that is never released into a failure instead of a hang.
  ASSERT_EQ(releasedOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(releasedOn.get(), std::this_thread::get_id());
}

TEST_F(ProcessingTest, EngineMissingAndBindingFailures) {
  processing->showProject(a);
  // A missing engine is noticed before the start is claimed: there is a message, but no activity
  // remains and no telemetry ending is recorded.
  engine.available = false;
  processing->requestTraining(false);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Vrenna is missing from this build.");
  EXPECT_FALSE(activity());
  engine.available = true;
  // Here the engine exists but cannot be loaded. The error's own text reaches the status line
  // unchanged.
  engine.bindError = VrennaTrainingRunnerError::engineLoadFailed("Vrenna event ABI mismatch. Rebuild the bundled Vrenna engine.");
  processing->updateTrainingState(a.id, [](TrainingWorkspaceState& s) { s = TrainingWorkspaceState::initial(); });
  processing->requestTraining(false);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Vrenna event ABI mismatch. Rebuild the bundled Vrenna engine.");
  EXPECT_EQ(processing->trainingState().trainingProgress, 0);
  EXPECT_FALSE(activity());
  // One ending for two attempts: the failed binding had begun its telemetry and has to end it, the
  // missing engine had not.
  ASSERT_EQ(telemetry.ended.size(), 1u);
  EXPECT_EQ(telemetry.ended[0].event, "training_failed");
}

TEST_F(ProcessingTest, TrainingOptionsFollowTheSettings) {
  processing->showProject(a);
  processing->trainingSettings().quality = TrainingQualityPreset::high;
  // With the quality boost off, the photometric and structure-aware options stay off and the
  // refinement strategy is the standard one, which leaves the preset's 12,000 steps and 1.5
  // million splats.
  processing->trainingSettings().usesQualityBoost = false;
  processing->trainingSettings().powerMode = VrennaTrainingPowerMode::cool;
  const auto options = processing->makeTrainingOptions(a, false);
  EXPECT_EQ(options.totalTrainSteps, 12'000);
  EXPECT_EQ(options.maxSplats, 1'500'000);
  EXPECT_FALSE(options.photometricISPEnabled || options.photometricISPLocalGridEnabled ||
               options.structureAwareRefineEnabled);
  EXPECT_EQ(options.refinementStrategy, port::VrennaTrainingRefinementStrategy::standard);
  EXPECT_TRUE(options.denseInitializationEnabled);
  EXPECT_EQ(options.powerMode, VrennaTrainingPowerMode::cool);
  // The image bonus counts the shown project's images only.
  EXPECT_EQ(processing->resolvedTrainingRunSettings(b.id).trainingIterations, 12'000);

  // When resuming, the goal has to lie beyond the checkpoint. At 69,000 steps the preset's 12,000
  // is already passed and the goal becomes 70,000; at 3,000 or 0 the preset's goal still holds.
  for (const auto& [checkpoint, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {69'000, 70'000}, {3'000, 12'000}, {0, 12'000}}) {
    engine.statuses[a.url.string()] = {.state = VrennaTrainingStatus::State::stopped, .checkpointStep = checkpoint};
    EXPECT_EQ(processing->makeTrainingOptions(a, true).totalTrainSteps, expected) << checkpoint;
  }
}

// ---- Stop, pause, reset ------------------------------------------------------------------------------

TEST_F(ProcessingTest, PauseResumeAndStopReachTheEngineAndTheStore) {
  processing->showProject(a);
  processing->requestTraining(false);
  auto run = engine.runs.at(0);
  auto control = engine.controls.at(0);
  processing->toggleTrainingPause();
  EXPECT_EQ(processing->trainingState().trainingDetail, "Paused");
  // The pause is also written to the store's activity, so others who look at the activity see it.
  EXPECT_TRUE(activity()->isPaused);
  // Changes the setting during the pause. Resuming returns to full power, so the setting reads
  // power again afterwards and not the cool mode chosen here.
  processing->trainingSettings().powerMode = VrennaTrainingPowerMode::cool;
  processing->toggleTrainingPause();
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training");
  EXPECT_FALSE(activity()->isPaused);
  EXPECT_EQ(processing->trainingSettings().powerMode, VrennaTrainingPowerMode::power);
  // Paused once more, so that the stop has a pause to lift in the store.
  processing->toggleTrainingPause();
  processing->stopTraining();
  EXPECT_FALSE(activity()->isPaused);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Stopping \u2014 keeping the latest saved export");
  processing->toggleTrainingPause();  // stopping: no effect
  processing->stopTraining();
  // Three toggles reached the engine and the fourth, made while stopping, did not. The stop sends
  // no extra resume, and two stops make one cancel.
  EXPECT_EQ(control->paused, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(control->cancels, 1);
  run->fail(VrennaTrainingRunnerError::cancelled());
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training stopped before an export was saved");
}

TEST_F(ProcessingTest, ResetWhileRunningWaitsThenRemovesTheOutputs) {
  processing->showProject(a);
  // A finished reconstruction gives the project a training context, which the reset is expected to
  // keep.
  reconstructShown();
  processing->requestTraining(false);
  auto run = engine.runs.at(0);
  // The request only opens the confirmation; nothing is stopped or removed until it is confirmed.
  processing->requestTrainingReset();
  EXPECT_TRUE(processing->isConfirmingTrainingRestart());
  processing->confirmTrainingReset();
  EXPECT_EQ(processing->trainingState().trainingDetail, "Stopping current training");
  EXPECT_TRUE(processing->hasRestartTrainingTask());
  // The test does not end the run itself. The reset has to cancel it and wait for its ending,
  // since the outputs must not be removed while the engine may still write them.
  ASSERT_TRUE(pump([&] { return !processing->hasRestartTrainingTask(); }));
  EXPECT_EQ(engine.removed.size(), 1u);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Ready to train");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::train);
  EXPECT_FALSE(activity());
  // The authorization belonged to the removed training and goes with it. The context describes the
  // reconstruction and stays, so a new training can be requested at once.
  EXPECT_FALSE(processing->trainingAuthorization(a.id));
  EXPECT_TRUE(processing->trainingContext(a.id));
  (void)run;

  engine.removalFails = true;
  // This time no training runs, and the removal fails. The reason reaches the text and the
  // activity is given back all the same.
  processing->confirmTrainingReset();
  ASSERT_TRUE(pump([&] { return !processing->hasRestartTrainingTask(); }));
  EXPECT_EQ(processing->trainingState().trainingDetail, "Could not reset training: Permission denied");
  EXPECT_FALSE(activity());
}

// Fault: a media change of A must not stop B's training.
TEST_F(ProcessingTest, AddingMediaToOneProjectLeavesAnotherProjectsTrainingRunning) {
  processing->showProject(b);
  // B's training is started while B is shown, and then A comes on screen, so "the shown project"
  // and "the training project" differ when the reset runs.
  processing->requestTraining(false);
  auto run = engine.runs.at(0);
  processing->showProject(a);
  // Adding media is refused while B's activity is recorded, but the removal and clear
  // confirmations of the workspace run this reset whatever else is running.
  processing->resetPipelineAfterMediaChange();
  settle();
  EXPECT_TRUE(processing->hasTrainingTask());
  EXPECT_TRUE(processing->hasTrainingControl());
  EXPECT_EQ(processing->activeTrainingProjectID(), b.id);
  // Both ends are checked: the control received no cancel, and the run saw no cancellation by
  // another route.
  EXPECT_EQ(engine.controls.at(0)->cancels, 0);
  EXPECT_FALSE(run->sawCancellation());
  EXPECT_EQ(activity()->projectID, b.id);
  EXPECT_EQ(processing->trainingState(b.id).trainingState.kase, Case::running);
  // B's run still ends normally, so its task was not merely left behind without an owner.
  run->finish({});
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  EXPECT_EQ(processing->trainingState(b.id).trainingDetail, "Training complete");
}

// ---- Saved exports and restore ---------------------------------------------------------------------

// Fault: opening or switching to a project deletes all but three of its exports.
TEST_F(ProcessingTest, SwitchingToAProjectKeepsAllItsExports) {
  // Five exports are two more than the three a running training keeps, so a prune would be visible
  // in the count.
  writeExports(b, 5);
  processing->showProject(a);
  // Gives B a finished model, which lets the restore go as far as the exports instead of asking
  // for a reconstruction.
  reconstruction.modelCounts[finalSparseOutputURL(b).string()] = std::pair<std::int64_t, std::int64_t>{10, 500};
  processing->showProject(b);
  settle();
  EXPECT_EQ(exportCount(b), 5u);
  EXPECT_EQ(processing->trainingState().trainingCheckpoints.size(), 5u);
  EXPECT_EQ(processing->trainingState().trainingDetail, "Training complete");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::preview);
  // Selecting the train step is another way to refresh the exports, and it must not delete either.
  processing->selectStep(static_cast<int>(PipelineStep::train));
  EXPECT_EQ(exportCount(b), 5u);
  EXPECT_EQ(engine.prunes, 0);
}

// Restores two projects from what is on disk. A has a model and a readable report and continues at
// training; B has a report that cannot be parsed and is sent back to reconstruction.
TEST_F(ProcessingTest, RestoreFollowsTheDecisionReportAndModel) {
  reconstruction.modelCounts[finalSparseOutputURL(a).string()] = std::pair<std::int64_t, std::int64_t>{10, 500};
  ReconstructionDecisionReport report;
  report.runID = "run-1";
  report.outcome = ReconstructionOutcome::usablePartial;
  fs::create_directories(ReconstructionDecisionArtifactStore::decisionReportURL(a.url).parent_path());
  // The report's outcome, not the model alone, decides the text: a partial outcome gives "ready
  // for review" instead of "complete".
  writeDecisionReport(ReconstructionDecisionArtifactStore::decisionReportURL(a.url).parent_path(), report);
  processing->showProject(a);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Partial reconstruction ready for review");
  EXPECT_EQ(processing->reconstructionState().processOutputURL, finalSparseOutputURL(a));
  EXPECT_EQ(processing->selectedStep(), PipelineStep::train);

  std::ofstream(ReconstructionDecisionArtifactStore::decisionReportURL(b.url)) << "";
  fs::create_directories(ReconstructionDecisionArtifactStore::decisionReportURL(b.url).parent_path());
  // The report exists but is not valid JSON. It must not be treated like a missing report, because
  // the outcome it recorded, which could have been unsafe, is unknown.
  std::ofstream(ReconstructionDecisionArtifactStore::decisionReportURL(b.url)) << "{ not json";
  processing->showProject(b);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Reconstruction decision could not be verified");
  EXPECT_EQ(processing->trainingState().trainingDetail, "Run reconstruction again before training");
  // Without a verified decision there is no context, so training cannot be started from this
  // model.
  EXPECT_FALSE(processing->trainingContext(b.id));
}

// ---- Import -------------------------------------------------------------------------------------------

TEST_F(ProcessingTest, ImportShowsProgressReplacesTheSourcesAndEndsImported) {
  processing->showProject(a);
  CapturePreviewItem photo;
  // Selects the project's one photo, which the import is about to replace, to see that the
  // inspector does not hold on to it.
  photo.id = a.sources[0].path;
  photo.sourcePath = a.sources[0].path;
  processing->setSelectedMediaItem(photo);
  processing->importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, root / "dataset"});
  EXPECT_EQ(activity()->kind, Kind::importing);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Importing COLMAP dataset");
  auto run = reconstruction.imports.at(0);
  // An import's event gives the text first and the progress second, the reverse of a
  // reconstruction's event.
  run->event({"Finding COLMAP sparse model", 0.18});
  ASSERT_TRUE(pump([&] { return processing->reconstructionState().processDetail == "Finding COLMAP sparse model"; }));
  EXPECT_DOUBLE_EQ(processing->reconstructionState().processProgress, 0.18);
  const fs::path images = a.url / "Reconstruction/GLOMAP/images";
  fs::create_directories(images);
  // The file has to exist on disk: the import's ending brings it into the project's media folder,
  // and it is looked for there at the end.
  std::ofstream(images / "0001.jpg") << "imported photo";
  run->finish({a.url / "Reconstruction/GLOMAP/sparse", images, 1});
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Imported dataset \u00b7 Ready to inspect");
  EXPECT_FALSE(activity());
  const OrvaleProject saved = *store->project(a.id);
  // One source afterwards: the imported images replace the old photo and are not added to it.
  ASSERT_EQ(saved.sources.size(), 1u);
  EXPECT_EQ(saved.sources[0].displayName, "Imported COLMAP Images");
  // The photos stay linked where a later reconstruction (which replaces "Reconstruction/GLOMAP")
  // does not take them away.
  EXPECT_EQ(saved.sources[0].path, (a.url / "Media/ReviewedImages").string());
  // The inspector's photo is no longer one of the project's.
  EXPECT_FALSE(processing->selectedMediaItem());
  // The import's record comes with the model it installs (the import's own test), never after it.
  EXPECT_FALSE(readImportedDatasetRecord(a.url));
  // Plays the part of a later reconstruction that clears its folder. The photo must still be
  // readable through the source's path.
  fs::remove_all(a.url / "Reconstruction");
  EXPECT_TRUE(fs::exists(a.url / "Media/ReviewedImages/0001.jpg"));
}

// Fault: the stop control must reach the transfer.
TEST_F(ProcessingTest, StoppingAnImportEndsItQuietly) {
  processing->showProject(a);
  processing->importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, root / "dataset"});
  auto run = reconstruction.imports.at(0);
  // The same stop serves imports and reconstructions. The fake transfer has to notice it, because
  // clearing the state alone would let the copying go on.
  processing->stopReconstruction();
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_TRUE(run->sawCancellation());
  EXPECT_FALSE(processing->isShowingError());
  EXPECT_FALSE(activity());
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  // The sources are replaced when an import succeeds; after a stop they are the ones from before.
  EXPECT_EQ(store->project(a.id)->sources, a.sources);
}

// A refused import leaves the project as it was, on the step it showed; the alert names what failed.
TEST_F(ProcessingTest, ImportErrorsShowTheAlertAndLeaveTheProjectAsItWas) {
  processing->showProject(a);
  const PipelineStep shown = processing->selectedStep();
  // The import switches to the reconstruct step. If that step were already shown, the check that
  // the old step comes back would prove nothing.
  ASSERT_NE(shown, PipelineStep::reconstruct);
  processing->importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, root / "dataset"});
  EXPECT_EQ(processing->selectedStep(), PipelineStep::reconstruct);
  reconstruction.imports.at(0)->fail(std::runtime_error("No source image folder was found for this COLMAP dataset."));
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_TRUE(processing->isShowingError());
  EXPECT_EQ(processing->errorMessage(), "No source image folder was found for this COLMAP dataset.");
  EXPECT_EQ(processing->errorTitle(), "Dataset Not Imported");
  // A failed import goes back to idle and not to failed, since the project itself is unchanged.
  // The alert carries the reason.
  EXPECT_EQ(processing->reconstructionState().processState.kase, Case::idle);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  EXPECT_EQ(processing->selectedStep(), shown);
  EXPECT_EQ(store->project(a.id)->sources, a.sources);
  EXPECT_FALSE(activity());
  // Other failures keep the general title.
  processing->showError("Something else.");
  EXPECT_EQ(processing->errorTitle(), "Project Error");
}

// The steps read an imported model at once, as when the project is opened again: the training
// context is resolved when the import ends, not at the next switch back to the project.
TEST_F(ProcessingTest, AnImportResolvesTheTrainingContextWhenItEnds) {
  // There is no context when the project is shown. It is supplied only after the import has begun,
  // so it can be found only by resolving again at the end.
  authorization.context.reset();
  processing->showProject(a);
  ASSERT_FALSE(processing->hasTrainableContext());
  processing->importCOLMAPDataset({port::COLMAPDatasetSource::Kind::folder, root / "dataset"});
  authorization.context = context(std::nullopt);
  // Emptied so that the count below covers what the import's ending resolves: exactly one call,
  // made without a report.
  authorization.resolvedReports.clear();
  const fs::path images = a.url / "Reconstruction/GLOMAP/images";
  fs::create_directories(images);
  std::ofstream(images / "0001.jpg") << "imported photo";
  reconstruction.imports.at(0)->finish({a.url / "Reconstruction/GLOMAP/sparse", images, 1});
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_TRUE(processing->hasTrainableContext());
  ASSERT_EQ(authorization.resolvedReports.size(), 1u);
  EXPECT_FALSE(authorization.resolvedReports[0]);  // an import leaves no decision report
  EXPECT_EQ(processing->trainingState().trainingDetail, "Ready to train");
}

// ---- Media ---------------------------------------------------------------------------------------------

TEST_F(ProcessingTest, AddingMediaResetsTheWorkflowAndReportsItsKind) {
  processing->showProject(a);
  // A finished reconstruction first, so that adding media has something to reset.
  reconstructShown();
  const fs::path folder = root / "photos";
  fs::create_directories(folder);
  processing->linkMediaFolder(folder);
  EXPECT_EQ(processing->reconstructionState().processDetail, "Ready to reconstruct");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::media);
  ASSERT_EQ(telemetry.tracked.size(), 1u);
  EXPECT_EQ(telemetry.tracked[0].second.at("media_kind"), "imageFolder");
  const fs::path p1 = root / "1.jpg", clip = root / "c.mov";
  // A photo and a video added together are reported as "mixed" in one record, not as one record
  // per source.
  processing->addMediaSources({CaptureSource::make(CaptureSourceKind::imageFile, "1.jpg", p1),
                               CaptureSource::make(CaptureSourceKind::video, "c.mov", clip)});
  EXPECT_EQ(telemetry.tracked[1].second.at("media_kind"), "mixed");

  // A folder holding a COLMAP model goes to the import and links nothing.
  reconstruction.datasetFolders.insert((root / "colmap").string());
  processing->linkMediaFolder(root / "colmap");
  EXPECT_EQ(telemetry.tracked.size(), 2u);
  EXPECT_EQ(activity()->kind, Kind::importing);
}

// Answers at once from a list the test sets, calling back before present returns. The titles count
// how often a panel was opened, including the times it was cancelled.
class AnsweringPanel final : public OpenPanelPresenter {
 public:
  std::vector<fs::path> answer;
  std::vector<std::string> titles;
  void present(const OpenPanelRequest& request, std::function<void(std::vector<fs::path>)> done) override {
    titles.push_back(request.title);
    done(answer);
  }
};

TEST_F(ProcessingTest, TheAddActionsAskTheirPanelAndLinkTheChoice) {
  AnsweringPanel panel;
  auto s = services();
  // The panel has to be in the services before the workflow is built, so this test makes its own
  // instead of using the fixture's.
  s.panels = &panel;
  processing = std::make_unique<ProjectWorkspaceProcessing>(*store, s);
  processing->showProject(a);
  // Deliberately out of order. The sources keep the order of the choice behind the existing photo,
  // so 3.jpg is at index 1 and the list has 1 + 3 = 4 entries.
  panel.answer = {root / "3.jpg", root / "1.jpg", root / "2.jpg"};
  processing->addPhotos();
  const auto sources = store->project(a.id)->sources;
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[1].path, (root / "3.jpg").string());
  EXPECT_EQ(sources[3].kind, CaptureSourceKind::imageFile);
  EXPECT_EQ(telemetry.tracked.back().second.at("media_kind"), "imageFile");
  panel.answer = {root / "clip.mov"};
  processing->addVideo();
  EXPECT_EQ(telemetry.tracked.back().second.at("media_kind"), "video");
  panel.answer = {};
  // An empty answer means cancelled. The panel's title is recorded but nothing is linked or
  // tracked.
  processing->addMediaFolder();  // cancelled: nothing happens
  EXPECT_EQ(telemetry.tracked.size(), 2u);
  EXPECT_EQ(panel.titles, (std::vector<std::string>{"Choose Photos", "Choose Video", "Choose Folder"}));
  // While any project is processing the panels do not even open.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, b.id));
  processing->addPhotos();
  EXPECT_EQ(panel.titles.size(), 3u);
}

// Fault: a cancelled replacement must keep the old frames.
TEST_F(ProcessingTest, ACancelledReplacementKeepsTheOldFrames) {
  const fs::path clip = root / "clip.mov";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip)});
  processing->showProject(a);
  const fs::path frames = videoFramesFolderPath(clip, a.url);
  fs::create_directories(frames);
  std::ofstream(frames / "frame_00001.jpg") << "old frame bytes";
  // The fake reports one existing frame, so the extraction asks before it replaces anything.
  media.frameCounts[clip.string()] = 1;
  CapturePreviewItem item{"id", clip.string(), clip, clip, "clip.mov", CapturePreviewItemKind::video};
  processing->extractFrames(item, VideoFrameExtractionPreset::balanced, std::nullopt);
  ASSERT_TRUE(processing->pendingFrameReplacement());
  EXPECT_EQ(processing->pendingFrameReplacement()->existingFrameCount, 1);
  // The question alone claims no activity; other work may start while it is open.
  EXPECT_FALSE(activity());
  processing->confirmFrameReplacement();
  EXPECT_EQ(processing->frameExtractionMessage(), "Replacing frames");
  media.extractions.at(0);
  // Cancelled after the extraction started but before it delivered. The old bytes are compared,
  // not just the file's existence, because a half-done replacement could leave a file of the same
  // name.
  processing->cancelFrameExtraction();
  EXPECT_EQ(processing->frameExtractionMessage(), "Cancelling frame extraction...");
  ASSERT_TRUE(pump([&] { return !processing->hasFrameExtractionTask(); }));
  EXPECT_EQ(processing->frameExtractionMessage(), "Frame extraction cancelled");
  std::ifstream in(frames / "frame_00001.jpg");
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "old frame bytes");
  EXPECT_FALSE(activity());

  // A cancelled first extraction leaves no half-made folder.
  fs::remove_all(frames);
  // With no frames reported there is nothing to ask about, and the extraction starts directly.
  media.frameCounts[clip.string()] = 0;
  processing->extractFrames(item, VideoFrameExtractionPreset::balanced, std::nullopt);
  media.extractions.at(1);
  // The folder stands for what a real extraction would have begun to write. After the cancel it
  // has to be gone, or it would look like a set of extracted frames.
  fs::create_directories(frames);
  processing->cancelFrameExtraction();
  ASSERT_TRUE(pump([&] { return !processing->hasFrameExtractionTask(); }));
  EXPECT_FALSE(fs::exists(frames));
}

// Fault: skipping one image deleted every saved export with the "Training" folder.
TEST_F(ProcessingTest, SkippingAnImageMovesTheExportsToTheTrash) {
  const fs::path photos = root / "photos";
  fs::create_directories(photos);
  std::ofstream(photos / "a.jpg") << "a";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::imageFolder, "photos", photos)});
  processing->showProject(a);
  writeExports(a, 2);
  // An output beside the exports that may be deleted, so the test can tell what is moved from what
  // is removed.
  std::ofstream(trainingStatusURL(a)) << "{}";
  CapturePreviewItem skipped;
  // The item is identified by the image's path, while its source is the folder. The selection
  // therefore has to be dropped by item, since the source stays in the project.
  skipped.id = (photos / "a.jpg").string();
  skipped.sourcePath = photos.string();
  processing->setSelectedMediaItem(skipped);
  processing->excludeReconstructionImage(photos / "a.jpg");
  // The grid no longer lists the skipped image: the inspector lets it go.
  EXPECT_FALSE(processing->selectedMediaItem());
  // One entry: the exports folder is moved as a whole, and it must be moved before the rest of the
  // training folder is deleted around it.
  EXPECT_EQ(trashed, std::vector<fs::path>{trainingExportsURL(a.url)});
  EXPECT_TRUE(fs::exists(root / "Trash/exports/splat_2000.ply"));
  EXPECT_FALSE(fs::exists(a.url / "Training"));
  EXPECT_EQ(store->project(a.id)->sources[0].excludedPaths, std::vector<std::string>{(photos / "a.jpg").string()});
  EXPECT_EQ(processing->reconstructionState().processDetail, "Applying skipped image");
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
  EXPECT_EQ(processing->reconstructionState().processDetail, "Image skipped for training");
  // Without the skipped image the model is written to the training input folder, and from here on
  // that copy is the output that training uses.
  EXPECT_EQ(processing->reconstructionState().processOutputURL, trainingInputDatasetFolder(a.url) / "sparse");
  EXPECT_EQ(processing->selectedStep(), PipelineStep::reconstruct);
  EXPECT_FALSE(activity());

  // When the Trash refuses, the exports stay and the rest of the outputs go.
  refuseTrash = true;
  writeExports(a, 2);
  std::ofstream(trainingStatusURL(a)) << "{}";
  fs::create_directories(trainingInputDatasetFolder(a.url));
  std::ofstream(photos / "b.jpg") << "b";
  processing->excludeReconstructionImage(photos / "b.jpg");
  EXPECT_EQ(exportCount(a), 2u);
  EXPECT_FALSE(fs::exists(trainingStatusURL(a)));
  EXPECT_FALSE(fs::exists(trainingInputDatasetFolder(a.url)));
  ASSERT_TRUE(pump([&] { return !processing->hasProcessTask(); }));
}

// ---- Advisory -----------------------------------------------------------------------------------------

TEST_F(ProcessingTest, TheWorkloadEstimateCountsPhotosFramesAndViews) {
  processing->showProject(a);
  std::vector<CaptureSource> sources;
  // At two frames per second, capped at 600, these give 200, 400, 600 and 1 image. The video
  // without a known duration counts as the fifth video but adds neither images nor seconds.
  std::vector<std::pair<std::string, double>> clips{{"v100", 100}, {"v200", 200}, {"v1000", 1000}, {"v02", 0.2}};
  for (const auto& [name, duration] : clips) {
    sources.push_back(CaptureSource::make(CaptureSourceKind::video, name, root / name));
    media.durations[(root / name).string()] = duration;
  }
  sources.push_back(CaptureSource::make(CaptureSourceKind::video, "missing", root / "missing"));
  OrvaleProject project = a;
  project.sources = sources;
  const auto workload = processing->estimateLocalProcessingWorkload(project, {}, 0, {});
  EXPECT_EQ(workload.estimatedImageCount, 200 + 400 + 600 + 1);
  EXPECT_EQ(workload.videoCount, 5);
  EXPECT_DOUBLE_EQ(workload.totalVideoDurationSeconds, 1300.2);
  EXPECT_EQ(workload.physicalMemoryBytes, 16ull << 30);

  std::vector<CapturePreviewItem> items;
  // 50 photos and 120 frames already taken from a video, told apart by the generated flag.
  for (int i = 0; i < 50; ++i) items.push_back({"p" + std::to_string(i)});
  for (int i = 0; i < 120; ++i) {
    CapturePreviewItem frame{"f" + std::to_string(i)};
    frame.isGeneratedFrame = true;
    items.push_back(frame);
  }
  project.sources = {CaptureSource::make(CaptureSourceKind::video, "v30", root / "v30")};
  // 30 seconds would plan 60 frames, but 120 exist. The larger number is used, not the sum, so the
  // estimate is 50 + 120 = 170.
  media.durations[(root / "v30").string()] = 30;
  EXPECT_EQ(processing->estimateLocalProcessingWorkload(project, items, 0, {}).estimatedImageCount, 170);
  // A known number of 900 is higher than the 170 counted, and takes its place.
  EXPECT_EQ(processing->estimateLocalProcessingWorkload(project, items, 900, {}).estimatedImageCount, 900);
}

TEST_F(ProcessingTest, TheAdvisoryIsShownOnceAndItsAnswersDecide) {
  // Undoes the fixture's setting, so this test sees the state of a first use.
  defaults.remove(localProcessingAdvisoryVersionKey);
  host.memory = 16ull << 30;
  media.snapshot = [](const std::vector<CaptureSource>&) {
    CaptureMediaSnapshot snapshot;
    for (int i = 0; i < 300; ++i) snapshot.items.push_back({"p" + std::to_string(i)});
    snapshot.totalItemCount = 300;
    return snapshot;
  };
  processing->showProject(a);
  // The estimate is based on the listed media, so the request waits until the 300 items have
  // arrived.
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().items.size() == 300; }));
  processing->requestLocalProcessing(LocalProcessingAction::reconstruction);
  ASSERT_TRUE(pump([&] { return processing->pendingLocalProcessingAdvisory().has_value(); }));
  // Recorded when the advisory is shown and not when it is answered, so closing the application in
  // between does not bring it back.
  EXPECT_EQ(defaults.value(localProcessingAdvisoryVersionKey).toInt(), 1);
  EXPECT_FALSE(processing->hasProcessTask());
  // Choosing the cloud opens the service's page and drops the local request: no process may start
  // as well.
  processing->useCloudForLocalProcessing();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].toString(), "https://studio.example/splat-gen?mode=create");
  EXPECT_FALSE(processing->hasProcessTask());
  // The advisory has been seen, so the same request now starts directly without asking again.
  processing->requestLocalProcessing(LocalProcessingAction::reconstruction);
  EXPECT_TRUE(processing->hasProcessTask());
}

// ---- Queries ----------------------------------------------------------------------------------------------

TEST_F(ProcessingTest, StepStatesAndPredicates) {
  // Without a context training has to wait, and the hint says for what, while the photo in the
  // project makes media complete and reconstruction ready.
  authorization.context.reset();
  processing->showProject(a);
  EXPECT_EQ(processing->stepState(PipelineStep::media), PipelineStepState::complete);
  EXPECT_EQ(processing->stepState(PipelineStep::reconstruct), PipelineStepState::ready);
  EXPECT_EQ(processing->stepState(PipelineStep::train), PipelineStepState::waiting);
  EXPECT_EQ(processing->stageHint(PipelineStep::train), "Finish reconstruction first.");
  EXPECT_EQ(processing->trainingActionTitle(), "Start Training");
  // Another project's activity disables both starts here; they come back as soon as it ends.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::reconstructing, b.id));
  EXPECT_FALSE(processing->canStartReconstruction());
  EXPECT_FALSE(processing->canRunFullAuto());
  store->endProcessingActivity(b.id);
  EXPECT_TRUE(processing->canStartReconstruction());
  authorization.context = context(ReconstructionOutcome::unsafe);
  reconstructShown();
  // An unsafe result stays on the reconstruct step so it is seen. Training remains possible, but
  // under a title that says what it is, and by the user's own step forward.
  EXPECT_EQ(processing->selectedStep(), PipelineStep::reconstruct);
  EXPECT_EQ(processing->stepState(PipelineStep::reconstruct), PipelineStepState::complete);
  EXPECT_EQ(processing->stepState(PipelineStep::train), PipelineStepState::ready);
  EXPECT_EQ(processing->trainingActionTitle(), "Train Anyway");
  EXPECT_TRUE(processing->canAdvanceToNextStep());
  processing->advanceToNextStep();
  EXPECT_EQ(processing->selectedStep(), PipelineStep::train);
  // Training has no finished result yet, so there is nothing to go on to.
  EXPECT_FALSE(processing->canAdvanceToNextStep());
  // The identity joins the project's id and the cleaned path, so two spellings of one file give
  // the same value.
  EXPECT_EQ(processing->splatViewIdentity(a.url / "Training/Vrenna/exports/../exports/x.ply"),
            a.id.toString() + ":" + (a.url / "Training/Vrenna/exports/x.ply").string());
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {
// Exports are pruned while this project's run is active: at its start and at each saved
// checkpoint, never by a refresh of a project whose training is not running here.
TEST_F(ProcessingTest, ARunningTrainingKeepsTheNewestThreeExports) {
  processing->showProject(a);
  // Five exports before the start. Beginning the run prunes them to the newest three, 3000 to
  // 5000.
  writeExports(a, 5);
  processing->requestTraining(false);
  auto run = engine.runs.at(0);
  EXPECT_EQ(exportCount(a), 3u);
  // Writes 1000 to 6000 again, so six files are there when the checkpoint event arrives and 4000
  // to 6000 are kept.
  writeExports(a, 6);
  VrennaTrainingEvent saved;
  saved.kind = VrennaTrainingEventKind::checkpointSaved;
  saved.step = 6000;
  run->event(saved);
  ASSERT_TRUE(pump([&] { return processing->trainingState().trainingDetail == "Saved export"; }));
  EXPECT_EQ(exportCount(a), 3u);
  EXPECT_EQ(processing->trainingState().trainingCheckpoints.size(), 3u);
  EXPECT_EQ(processing->trainingState().latestGaussianSplatCheckpointURL,
            trainingExportsURL(a.url) / "splat_6000.ply");
  run->finish({});
  ASSERT_TRUE(pump([&] { return !processing->hasTrainingTask(); }));
  writeExports(a, 5);  // 1000 ... 5000 beside the kept 6000
  processing->selectStep(static_cast<int>(PipelineStep::train));
  // Both ways of refreshing are tried after the run has ended. Neither may prune, so the five
  // rewritten files and the 6000 make six.
  processing->pollTrainingCheckpoints();
  EXPECT_EQ(exportCount(a), 6u);
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

// ---- Workspace teardown and the small media operations -------------------------------------------

// Fault: a run cancelled by the workspace's teardown is no longer held, so its ending settled
// nothing and the store kept the application-wide activity for good.
TEST_F(ProcessingTest, TeardownCancelsTheRunsAndGivesTheActivityBack) {
  processing->showProject(a);
  processing->startReconstruction(false);
  auto run = reconstruction.runs.at(0);
  ASSERT_TRUE(activity());
  // After this the run is no longer held, so the teardown itself has to give the activity back
  // instead of leaving it to the ending.
  processing->tearDownWorkspace();
  EXPECT_FALSE(processing->hasProcessTask());
  EXPECT_FALSE(processing->activeReconstructionProjectID());
  EXPECT_FALSE(activity());
  // The cancelled run's late ending changes nothing.
  run->finish(ReconstructionResult{});
  // The condition never holds, so the loop runs for its full time and a late ending has the chance
  // to arrive before the check.
  pump([] { return false; }, 100);
  EXPECT_FALSE(activity());
  // Another project can process again.
  processing->showProject(b);
  processing->startReconstruction(false);
  ASSERT_TRUE(activity());
  // A start in B succeeds only if the application-wide activity really is free.
  EXPECT_EQ(activity()->projectID, b.id);
}

// The three calls name an image folder, an unknown path and a video. Only the video's call may
// delete, and it removes the extracted frames and not the source.
TEST_F(ProcessingTest, RemovingExtractedFramesTouchesOnlyAVideosFolder) {
  const fs::path clip = root / "clip.mov";
  const fs::path folder = root / "Media";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip),
                                CaptureSource::make(CaptureSourceKind::imageFolder, "Media", folder)});
  processing->showProject(a);
  const fs::path frames = videoFramesFolderPath(clip, a.url);
  fs::create_directories(frames);
  std::ofstream(frames / "frame_00001.jpg") << "frame";
  // The image folder is one of the project's sources, but its pictures belong to the user and were
  // not extracted from anything.
  processing->removeExtractedFrames(folder.string());
  EXPECT_TRUE(fs::exists(frames));
  processing->removeExtractedFrames("/not/a/source");
  EXPECT_TRUE(fs::exists(frames));
  processing->removeExtractedFrames(clip.string());
  EXPECT_FALSE(fs::exists(frames));
  // Nothing to delete is no failure.
  processing->removeExtractedFrames(clip.string());
}

TEST_F(ProcessingTest, ASwitchClearsTheSelectionAPendingReplacementAndTheSnapshot) {
  const fs::path clip = root / "clip.mov";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip)});
  // Each project lists one item per source; b's listing waits until it is let go.
  std::atomic<bool> release{false};
  media.snapshot = [&](const std::vector<CaptureSource>& sources) {
    CaptureMediaSnapshot snapshot;
    for (const CaptureSource& source : sources) {
      // Holds back listings of sources other than the clip until the release. The limit of 10,000
      // waits of 1 ms, about ten seconds, keeps a failed test from blocking for good.
      for (int i = 0; source.displayName != "clip.mov" && !release && i < 10000; ++i) std::this_thread::sleep_for(1ms);
      snapshot.items.push_back({source.path, source.path, source.path, source.path, source.displayName,
                                CapturePreviewItemKind::image});
    }
    snapshot.totalItemCount = static_cast<std::int64_t>(snapshot.items.size());
    return snapshot;
  };
  processing->showProject(a);
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().totalItemCount == 1; }));
  CapturePreviewItem item{"id", clip.string(), clip, clip, "clip.mov", CapturePreviewItemKind::video};
  // Existing frames make the extraction ask, which leaves a pending replacement for the switch to
  // clear.
  media.frameCounts[clip.string()] = 3;
  processing->setSelectedMediaItem(item);
  processing->extractFrames(item, VideoFrameExtractionPreset::balanced, std::nullopt);
  ASSERT_TRUE(processing->pendingFrameReplacement());
  // Kept to see it change: a new token tells a refresh for B from one that was begun for A.
  const Uuid token = processing->mediaRefreshToken();
  // Attached after the selection was made, so the one signal counted below is the clearing by the
  // switch.
  QSignalSpy selection(processing.get(), &ProjectWorkspaceProcessing::selectionChanged);
  processing->showProject(b);
  EXPECT_FALSE(processing->selectedMediaItem());
  EXPECT_FALSE(processing->pendingFrameReplacement());
  EXPECT_NE(processing->mediaRefreshToken(), token);
  EXPECT_EQ(selection.count(), 1);
  EXPECT_EQ(processing->restoredProjectID(), b.id);
  // The views of b never see a's items: nothing until b's own are listed.
  EXPECT_EQ(processing->mediaSnapshot(), CaptureMediaSnapshot{});
  // Lets B's listing finish. Its item has to be B's photo, which also shows that A's listing did
  // not take its place.
  release = true;
  ASSERT_TRUE(pump([&] { return processing->mediaSnapshot().totalItemCount == 1; }));
  EXPECT_EQ(processing->mediaSnapshot().items.at(0).displayName, "B.jpg");
}

}  // namespace
}  // namespace ot
