// The workspace model on the real processing object with fake neighbours: its lifecycle
// (appearance, switching, teardown), the view-only state of the output menu, and the derived
// values the body binds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/common/loading_pool.h"
#include "app/platform/settings.h"
#include "app/platform/url_opener.h"
#include "app/processing/tests/processing_fakes.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/reconstruction_output.h"
#include "app/ui/workspace/processing_stage_model.h"
#include "app/ui/workspace/workspace_model.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace ot::testing;
using Kind = ProjectStore::ProcessingActivity::Kind;

class WorkspaceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    root = fs::temp_directory_path() / ("ot-workspace-model-" + Uuid::random().toString());
    fs::create_directories(root / "Support");
    fs::create_directories(root / "Media");
    store = std::make_unique<ProjectStore>(defaults, [this] { return std::optional(root / "Support"); });
    a = makeProject("A");
    b = makeProject("B");
    ProjectWorkspaceProcessing::Services s = fakes.services();
    s.makeTimer = ticks.factory();
    s.defaults = &defaults;
    s.urlOpener = &opener;
    s.cloudBaseURL = QUrl("https://studio.example");
    model = std::make_unique<ProjectWorkspaceModel>(*store, s);
  }
  void TearDown() override {
    model.reset();
    store.reset();
    fs::remove_all(root);
  }
  OrvaleProject makeProject(const std::string& name) {
    OrvaleProject project = store->createProject(name, root);
    const fs::path photo = root / "Media" / (name + ".jpg");
    std::ofstream(photo) << "jpeg";
    return store->saveSources(project.id, {CaptureSource::make(CaptureSourceKind::imageFile, name + ".jpg", photo)});
  }
  std::optional<ProjectStore::ProcessingActivity> activity() const { return store->processingActivity(); }

  fs::path root;
  MemorySettings defaults;
  RecordingUrlOpener opener;
  FakeNeighbours fakes;
  ManualTimerClock ticks;
  FakeReconstruction& reconstruction = fakes.reconstruction;
  FakeAuthorization& authorization = fakes.authorization;
  FakeEngine& engine = fakes.engine;
  FakeMedia& media = fakes.media;
  std::unique_ptr<ProjectStore> store;
  std::unique_ptr<ProjectWorkspaceModel> model;
  OrvaleProject a, b;
};

TEST_F(WorkspaceModelTest, AppearanceRestoresAndTheBarFollows) {
  model->setProject(a);
  // Before the view appears nothing is restored: the switching view shows.
  EXPECT_FALSE(model->isRestoredForCurrentProject());
  EXPECT_EQ(model->projectName(), "A");
  model->restoreOnAppear();
  EXPECT_TRUE(model->isRestoredForCurrentProject());
  EXPECT_EQ(model->stageContent(), "media");
  EXPECT_EQ(model->stepStates(), (QVariantList{int(PipelineStepState::complete), int(PipelineStepState::ready),
                                               int(PipelineStepState::waiting), int(PipelineStepState::waiting)}));
  const QVariantMap action = model->primaryAction();
  EXPECT_EQ(action.value("title").toString(), "Run Full Auto");
  EXPECT_TRUE(action.value("isEnabled").toBool());
  EXPECT_FALSE(action.contains("confirmationTitle"));
  EXPECT_FALSE(model->isProcessing());

  // Another project's activity: "Run Full Auto" stays disabled, no strip.
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, b.id));
  EXPECT_FALSE(model->primaryAction().value("isEnabled").toBool());
  EXPECT_FALSE(model->showsFullAutoStrip());
  store->endProcessingActivity(b.id);

  model->selectWorkflowStep(1);
  EXPECT_EQ(model->stageContent(), "processing");
  model->selectWorkflowStep(2);
  EXPECT_EQ(model->stageContent(), "placeholder");
  EXPECT_EQ(model->placeholderTitle(), "Run reconstruction first");
  model->selectWorkflowStep(3);
  EXPECT_EQ(model->placeholderTitle(), "No splat yet");
  EXPECT_EQ(model->placeholderDetail(), "Finish training first.");
  EXPECT_FALSE(model->showsExportControl());
}

// The checkpoint poll runs only while the shown project is restored: nothing before the
// appearance, the exports listed at once when it comes and every 2 s while a training runs; a
// project left is no longer polled. Between its ticks the poll waits on its timer, not on one of
// the views' loading workers.
TEST_F(WorkspaceModelTest, CheckpointsArePolledOnlyWhileRestored) {
  using std::chrono::milliseconds;
  const fs::path exports = trainingExportsURL(a.url);
  fs::create_directories(exports);
  std::ofstream(exports / "splat_1000.ply") << "ply";
  model->setProject(a);
  settle();
  EXPECT_TRUE(model->workspaceTaskKey().isEmpty());
  EXPECT_TRUE(model->trainingCheckpoints().isEmpty());
  EXPECT_FALSE(ticks.nextDelay());
  model->restoreOnAppear();
  EXPECT_TRUE(model->workspaceTaskKey().contains(":restored:"));
  EXPECT_EQ(model->trainingCheckpoints().size(), 1);
  // An idle project is listed once more on the next turn, then no more.
  EXPECT_EQ(ticks.nextDelay(), milliseconds(0));
  ticks.advance(milliseconds(0));
  EXPECT_FALSE(ticks.nextDelay());

  model->processing()->updateTrainingState(a.id, [](TrainingWorkspaceState& s) {
    s.trainingState = ProjectProcessState::running(PipelineStep::train);
  });
  EXPECT_TRUE(model->workspaceTaskKey().endsWith(":running:active"));
  // Every tick lists the exports again while the training runs, the third as the first.
  for (int tick = 2; tick <= 4; ++tick) {
    SCOPED_TRACE(tick);
    std::ofstream(exports / ("splat_" + std::to_string(tick) + "000.ply")) << "ply";
    settle();
    // The views' other loads (the media listing and its check) may still be finishing; the poll
    // itself holds no worker, so the pool comes to rest.
    EXPECT_TRUE(pump([] { return LoadingPool::shared().runningCount() == 0; }))
        << LoadingPool::shared().runningCount() << " loads still running";
    EXPECT_EQ(ticks.nextDelay(), milliseconds(2000));
    ticks.advance(milliseconds(1999));
    EXPECT_EQ(model->trainingCheckpoints().size(), tick - 1);
    ticks.advance(milliseconds(1));
    EXPECT_EQ(model->trainingCheckpoints().size(), tick);
  }

  model->setProject(b);
  EXPECT_TRUE(model->workspaceTaskKey().startsWith(QString::fromStdString(b.id.toString())));
  std::ofstream(exports / "splat_5000.ply") << "ply";
  ticks.advance(milliseconds(5000));  // more than two ticks of the poll
  EXPECT_EQ(model->processing()->trainingState(a.id).trainingCheckpoints.size(), 4u);
  EXPECT_FALSE(ticks.nextDelay());

  model->tearDownWorkspace();
  EXPECT_TRUE(model->workspaceTaskKey().isEmpty());
}

// The views' loads run on the shared pool and nobody waits for them: a media snapshot still
// running when the workspace and the owner of its services are gone keeps the media services
// alive until it ends, and only then are they released.
TEST_F(WorkspaceModelTest, ALoadOutlivingTheServicesOwnerKeepsTheMediaServices) {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
  auto owned = std::make_shared<FakeMedia>();
  const std::weak_ptr<FakeMedia> services = owned;
  owned->snapshot = [&](const std::vector<CaptureSource>&) {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    return CaptureMediaSnapshot{};
  };
  {
    ProjectWorkspaceProcessing::Services s = fakes.services();
    s.media = std::move(owned);
    s.makeTimer = ticks.factory();
    auto workspace = std::make_unique<ProjectWorkspaceModel>(*store, std::move(s));
    ProcessingStageModel stage;
    workspace->setProject(a);
    workspace->restoreOnAppear();  // the workspace's media snapshot
    stage.setWorkspace(workspace.get());  // the processing stage's image list
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 2; }));
  }  // the stage, the workspace and the last services handle of the owner go mid-load
  EXPECT_FALSE(services.expired());
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  EXPECT_TRUE(pump([&] { return services.expired(); }, 30000));
}

TEST_F(WorkspaceModelTest, TheMenuClosesOnStepsSwitchesAndRequests) {
  model->setProject(a);
  model->restoreOnAppear();
  model->selectWorkflowStep(3);
  model->toggleSplatExportMenu();
  EXPECT_TRUE(model->isShowingSplatExportMenu());
  model->selectWorkflowStep(3);  // the Inspect step keeps it open
  EXPECT_TRUE(model->isShowingSplatExportMenu());
  const QString exportID = model->splatExportRequestID();
  model->requestSplatExport();
  EXPECT_FALSE(model->isShowingSplatExportMenu());
  EXPECT_NE(model->splatExportRequestID(), exportID);
  model->toggleSplatExportMenu();
  const QString uploadID = model->splatUploadRequestID();
  model->requestSplatUpload();
  EXPECT_FALSE(model->isShowingSplatExportMenu());
  EXPECT_NE(model->splatUploadRequestID(), uploadID);
  model->toggleSplatExportMenu();
  model->selectWorkflowStep(0);
  EXPECT_FALSE(model->isShowingSplatExportMenu());
  model->selectWorkflowStep(3);
  model->toggleSplatExportMenu();
  model->setProject(b);
  EXPECT_FALSE(model->isShowingSplatExportMenu());
  EXPECT_EQ(model->projectName(), "B");
  EXPECT_TRUE(model->isRestoredForCurrentProject());
}

TEST_F(WorkspaceModelTest, ASwitchClosesTheAdvisoryWithoutRunningIt) {
  defaults.setValue(localProcessingAdvisoryVersionKey, 0);
  media.snapshot = [](const std::vector<CaptureSource>&) {
    CaptureMediaSnapshot snapshot;
    for (int i = 0; i < 4000; ++i) {
      CapturePreviewItem item;
      item.id = std::to_string(i);
      snapshot.items.push_back(item);
    }
    snapshot.totalItemCount = 4000;
    return snapshot;
  };
  model->setProject(a);
  model->restoreOnAppear();
  ASSERT_TRUE(pump([&] { return model->mediaTotalCount() == 4000; }));
  model->runPrimaryAction();
  ASSERT_TRUE(pump([&] { return model->hasPendingAdvisory(); }));
  EXPECT_FALSE(model->advisorySummary().isEmpty());
  model->setProject(b);
  EXPECT_FALSE(model->hasPendingAdvisory());
  settle();
  EXPECT_FALSE(activity());
  EXPECT_FALSE(model->processing()->isFullAutoRunning());
}

TEST_F(WorkspaceModelTest, TeardownCancelsTheRunAndAppearanceStartsAfresh) {
  model->setProject(a);
  model->restoreOnAppear();
  model->startReconstruction();
  ASSERT_TRUE(pump([&] { return model->processState() == "running"; }));
  EXPECT_TRUE(model->isProcessing());
  ASSERT_TRUE(activity());
  auto run = reconstruction.runs.at(0);
  model->tearDownWorkspace();
  EXPECT_FALSE(activity());
  EXPECT_FALSE(model->processing());
  EXPECT_FALSE(model->isRestoredForCurrentProject());
  model->restoreOnAppear();
  EXPECT_EQ(model->processState(), "idle");
  EXPECT_EQ(model->processDetail(), "Ready to reconstruct");
}

// Fault: "Reconstruct Again" on a project made from an imported COLMAP dataset started at once,
// and the imported cameras were gone.
// A run that would replace the project's reconstruction asks first, naming an imported model as
// such; "Cancel" starts nothing, "Reconstruct Again" starts the run. A project without a
// reconstruction starts at once.
TEST_F(WorkspaceModelTest, AReconstructionThatWouldReplaceTheProjectsOneAsksFirst) {
  model->setProject(a);
  model->restoreOnAppear();
  model->startReconstruction();
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 1; }));
  EXPECT_FALSE(model->isConfirmingReconstructionReplacement());
  const fs::path output = reconstructionOutputDirectoryURL(a.url) / "sparse";
  fs::create_directories(output);
  ReconstructionResult result;
  result.promotedOutputURL = output;
  reconstruction.runs.at(0)->finish(result);
  ASSERT_TRUE(pump([&] { return model->processState() == "complete"; }));

  struct Case {
    std::optional<std::int64_t> importedImages;
    std::string title;
    std::string names;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Replace the Reconstruction?", "the project\u2019s current reconstruction"},
      {4, "Replace the Imported Model?", "imported from the COLMAP dataset (4 images)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.importedImages)
      writeImportedDatasetRecord(a.url, ImportedDatasetRecord{.imageCount = *c.importedImages, .modelFormat = "Binary"});
    model->startReconstruction();
    ASSERT_TRUE(pump([&] { return model->isConfirmingReconstructionReplacement(); }));
    EXPECT_EQ(model->reconstructionReplacementTitle().toStdString(), c.title);
    EXPECT_NE(model->reconstructionReplacementMessage().toStdString().find(c.names), std::string::npos)
        << model->reconstructionReplacementMessage().toStdString();
    model->dialogClosed("reconstructionReplacement");
    EXPECT_FALSE(model->isConfirmingReconstructionReplacement());
    settle();
    EXPECT_EQ(reconstruction.runs.size(), 1u) << "a run started without being confirmed";
    EXPECT_EQ(model->processState(), "complete");
  }

  model->startReconstruction();
  ASSERT_TRUE(pump([&] { return model->isConfirmingReconstructionReplacement(); }));
  model->replaceReconstruction();
  model->dialogClosed("reconstructionReplacement");
  ASSERT_TRUE(pump([&] { return reconstruction.runs.size() == 2; }));
  EXPECT_EQ(model->processState(), "running");
}

// The inspector's cancel stops whichever extraction its video is in: full auto's media stage
// when full auto extracts it, else the inspector's own extraction.
TEST_F(WorkspaceModelTest, TheInspectorsCancelStopsFullAutosExtractionOfItsVideo) {
  const fs::path clip = root / "clip.mov";
  std::ofstream(clip) << "movie";
  const CaptureSource source = CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip);
  a = store->saveSources(a.id, {source});
  media.durations[clip.string()] = 100;
  model->setProject(a);
  model->restoreOnAppear();
  CapturePreviewItem video;
  video.id = source.path + "|" + clip.string();
  video.sourcePath = source.path;
  video.url = clip;
  video.kind = CapturePreviewItemKind::video;
  model->processing()->setSelectedMediaItem(video);
  model->processing()->startFullAuto();
  auto extraction = media.extractions.at(0);
  ASSERT_TRUE(pump([&] { return model->isExtractingFramesForSelection(); }));
  model->cancelSelectedFrameExtraction();
  EXPECT_EQ(model->frameExtractionMessageForSelection(), "Cancelling frame extraction...");
  ASSERT_TRUE(pump([&] { return !model->processing()->hasFullAutoTask(); }));
  EXPECT_TRUE(extraction->sawCancellation());
  EXPECT_EQ(model->processing()->frameExtractionMessage(), "Full auto stopped");
  EXPECT_FALSE(model->processing()->isFullAutoRunning());
  EXPECT_FALSE(activity());

  // The inspector's own extraction of the same video.
  model->processing()->extractFrames(video, VideoFrameExtractionPreset::automatic, std::nullopt);
  auto own = media.extractions.at(1);
  ASSERT_TRUE(model->isExtractingFramesForSelection());
  model->cancelSelectedFrameExtraction();
  EXPECT_EQ(model->frameExtractionMessageForSelection(), "Cancelling frame extraction...");
  ASSERT_TRUE(pump([&] { return !model->processing()->hasFrameExtractionTask(); }));
  EXPECT_TRUE(own->sawCancellation());
  EXPECT_EQ(model->frameExtractionMessageForSelection(), "Frame extraction cancelled");
  EXPECT_FALSE(activity());
}

// The sheet's answer names the prompt it showed; one the workflow has since replaced counts
// for nothing.
TEST_F(WorkspaceModelTest, TheSheetsAnswerCountsOnlyForThePromptItShowed) {
  authorization.context = trainableContext(ReconstructionOutcome::notRecommended);
  model->setProject(a);
  model->restoreOnAppear();
  model->processing()->requestTraining(false);
  const QVariant shown = model->pendingTrainingPrompt();
  ASSERT_TRUE(shown.isValid());
  model->processing()->requestTraining(false);  // a newer prompt replaces the one on the sheet
  const QVariant pending = model->pendingTrainingPrompt();
  ASSERT_NE(shown.value<ReconstructionTrainingPrompt>().id, pending.value<ReconstructionTrainingPrompt>().id);
  model->continueTraining(shown);
  model->reviewReconstruction(shown);
  EXPECT_TRUE(model->hasPendingTrainingPrompt());
  EXPECT_FALSE(model->processing()->hasTrainingTask());
  model->continueTraining(pending);
  EXPECT_FALSE(model->hasPendingTrainingPrompt());
  EXPECT_TRUE(model->processing()->hasTrainingTask());
}

TEST_F(WorkspaceModelTest, RefusedFrameReplacementAndResetAreDroppedQuietly) {
  const fs::path clip = root / "clip.mov";
  std::ofstream(clip) << "video";
  a = store->saveSources(a.id, {CaptureSource::make(CaptureSourceKind::video, "clip.mov", clip.string())});
  media.frameCounts[clip.string()] = 120;
  media.snapshot = [clip](const std::vector<CaptureSource>&) {
    CaptureMediaSnapshot snapshot;
    CapturePreviewItem item{"clip", clip.string(), clip, clip, "clip.mov", CapturePreviewItemKind::video};
    snapshot.items.push_back(item);
    snapshot.totalItemCount = 1;
    return snapshot;
  };
  model->setProject(a);
  model->restoreOnAppear();
  ASSERT_TRUE(pump([&] { return model->mediaTotalCount() == 1; }));
  model->extractFrames(QStringLiteral("clip"), QStringLiteral("automatic"), QVariant());
  ASSERT_TRUE(model->isConfirmingFrameReplacement());
  EXPECT_EQ(model->replaceFramesMessage(), "120 extracted frames will be cleared and replaced.");
  ASSERT_TRUE(store->beginProcessingActivity(Kind::training, b.id));
  model->replaceFrames();
  EXPECT_FALSE(model->isConfirmingFrameReplacement());
  EXPECT_FALSE(model->processing()->hasFrameExtractionTask());
  EXPECT_FALSE(model->isShowingError());
  EXPECT_EQ(activity()->projectID, b.id);

  // Reset refusals: the reconstruction side is not complete, so nothing asks and nothing runs.
  model->requestTrainingRestart();
  EXPECT_FALSE(model->isConfirmingTrainingRestart());
  model->resetTraining();
  EXPECT_FALSE(model->isRestartingTraining());
  EXPECT_FALSE(model->isShowingError());
}

TEST_F(WorkspaceModelTest, TrainingChoicesReachTheRunAndOutliveSwitchesAndTeardowns) {
  model->setProject(a);
  EXPECT_EQ(model->selectedTrainingQuality(), "auto");
  EXPECT_EQ(model->selectedTrainingPowerMode(), "power");
  EXPECT_TRUE(model->usesQualityBoost());
  EXPECT_DOUBLE_EQ(model->advancedMaxSplatCount(), 1'000'000);
  EXPECT_DOUBLE_EQ(model->advancedTrainingIterations(), 8'000);
  model->restoreOnAppear();
  model->setSelectedTrainingQuality("max");
  model->setSelectedTrainingQuality("ultra");  // no preset: nothing changes
  model->setSelectedTrainingPowerMode("cool");
  model->setUsesAdvancedTrainingSettings(true);
  model->setAdvancedMaxSplatCount(2'000'000);
  EXPECT_EQ(model->processing()->trainingSettings().quality, TrainingQualityPreset::max);
  EXPECT_EQ(model->processing()->trainingSettings().powerMode, VrennaTrainingPowerMode::cool);
  EXPECT_EQ(model->processing()->resolvedTrainingRunSettings(a.id).maxSplatCount, 2'000'000);
  model->setProject(b);
  EXPECT_EQ(model->selectedTrainingQuality(), "max");
  model->tearDownWorkspace();
  model->restoreOnAppear();
  EXPECT_EQ(model->processing()->trainingSettings().quality, TrainingQualityPreset::max);
  EXPECT_TRUE(model->usesAdvancedTrainingSettings());
}

}  // namespace
}  // namespace ot
