/*
 * Runs runTrainingJob from start to finish against a stub engine that plays back a text script
 * found in the dataset folder. The fixture builds a temporary project, replaces the job's three
 * services with lambdas that read and record fixture fields, and binds an engine control. A test
 * sets those fields and writes the script first, then calls run or failure and checks the status
 * file, the exports, the log and the recorded events. The stub leaves stub-seen.txt in the folder
 * it trained on, which is how the tests tell which dataset the job chose.
 */
#include "app/training/vrenna_training_job.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/common/environment.h"
#include "app/training/tests/training_test_support.h"
#include "app/training/vrenna_training_exports.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using training_test::engineVariables;
using training_test::FakeHostInfo;
using training_test::readText;
using training_test::stubEngine;
using training_test::TempFolder;
using training_test::writeText;
using State = VrennaTrainingStatus::State;

class TrainingJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell or left by another test would otherwise reach the engine,
    // since variables that are already set can win over the options.
    for (const auto& [name, value] : engineVariables()) environment::unset(name);
    project_.url = folder_ / "Scene.orvaletamrik";
    makeDataset(reconstruction());
    services_.host = {.info = &info_, .profileFile = folder_ / "runtime-profile.json"};
    // Notes which folder the job asked about, so a test can check that it was the model under
    // sparse/0.
    services_.readSparseModelCounts = [this](const fs::path& folder) {
      countedFolder_ = folder;
      return counts_;
    };
    // The real preparation has its own tests; here the dataset trains as it is.
    services_.prepareTrainingInputDataset = [](const OrvaleProject&, const fs::path& source, const fs::path&) {
      return source;
    };
    // Records the source folder and the budget before choosing an outcome, so both can be checked
    // even when seeding fails. denseFailure_ is tested first and wins over denseBuilds_; with
    // neither a failure nor a refusal, a complete dataset with its own init.ply is built.
    services_.prepareDenseInitialization = [this](const fs::path&, const fs::path& dataset,
                                                  std::optional<std::int64_t> budget,
                                                  const CancellationToken&) -> std::optional<DenseInitializationResult> {
      denseSource_ = dataset;
      denseBudget_ = budget;
      if (denseFailure_) throw std::runtime_error("no database");
      if (!denseBuilds_) return std::nullopt;
      const auto folder = denseInitializationFolderURL(project_.url) / "input-dataset";
      makeDataset(folder);
      writeText(folder / "init.ply", "dense");
      // The engine reads its script from the dataset it trains on, so the dense folder needs a
      // copy of the one given for the reconstruction.
      script(folder, script_);
      return DenseInitializationResult{.datasetURL = folder, .densePointCount = 4321};
    };
    control_ = bindTrainingEngine(stubEngine("full"), services_.host);
  }

  fs::path reconstruction() const { return project_.url / "Reconstruction" / "GLOMAP"; }
  fs::path exports() const { return trainingExportsURL(project_.url); }
  static void makeDataset(const fs::path& folder) {
    writeText(folder / "images" / "a.png", "x");
    writeText(folder / "sparse" / "0" / "images.bin", "x");
    writeText(folder / "sparse" / "0" / "points3D.bin", "x");
  }
  static void script(const fs::path& dataset, const std::string& text) { writeText(dataset / "stub-script.txt", text); }
  // Keeps the text as well as writing it, because the dense service copies script_ into the folder
  // it builds during the run. Call this before run.
  void script(const std::string& text) {
    script_ = text;
    script(reconstruction(), text);
  }
  std::optional<VrennaTrainingStatus> status() const { return readTrainingStatus(trainingStatusURL(project_)); }

  VrennaTrainingResult run(bool resume, const VrennaTrainingOptions& options = {},
                           const CancellationToken& cancellation = {}) {
    return runTrainingJob(project_, control_, resume, options,
                          [this](const VrennaTrainingEvent& event) {
                            // onEvent_ runs with mutex_ held, so a handler must not lock it again.
                            // Tests read events_ without the lock, but only once run has returned.
                            std::lock_guard lock(mutex_);
                            events_.push_back(event);
                            if (onEvent_) onEvent_(event);
                          },
                          cancellation, services_);
  }
  // Turns the outcome into one string to compare. An exception of another type gets the "other: "
  // prefix, so it can't pass for a runner error with the same text, and a run that ends normally
  // gives "succeeded".
  std::string failure(bool resume, const VrennaTrainingOptions& options = {}) {
    try {
      run(resume, options);
    } catch (const VrennaTrainingRunnerError& error) {
      return error.description();
    } catch (const std::exception& error) {
      return std::string("other: ") + error.what();
    }
    return "succeeded";
  }

  FakeHostInfo info_{16, 10};
  TempFolder folder_;
  OrvaleProject project_;
  VrennaTrainingJobServices services_;
  std::shared_ptr<VrennaTrainingControl> control_;
  // Enough for the job to accept the reconstruction; tests lower or clear it to have the dataset
  // refused.
  std::optional<SparseModelCounts> counts_ = SparseModelCounts{.imageCount = 3, .pointCount = 100};
  fs::path countedFolder_, denseSource_;
  std::optional<std::int64_t> denseBudget_;
  bool denseBuilds_ = true, denseFailure_ = false;
  std::string script_;
  std::mutex mutex_;
  std::vector<VrennaTrainingEvent> events_;
  std::function<void(const VrennaTrainingEvent&)> onEvent_;
};

TEST_F(TrainingJobTest, CompletedFreshRun) {
  // An event line holds the kind, the step, the total steps, the splat count and then the detail
  // text. An export line writes a file of that name for that step and also raises a checkpoint
  // event.
  std::string text = "event 0 0 0 0 Training started.\n";
  for (int step = 100; step <= 600; step += 100) text += "export export_" + std::to_string(step) + ".ply " + std::to_string(step) + "\n";
  text += "event 6 600 600 0 Training complete.\nresult 0\n";
  script(text);
  // A leftover starting cloud that a fresh run must not pick up; its removal is checked below.
  writeText(reconstruction() / "init.ply", "stale");
  std::vector<State> seenStates;
  onEvent_ = [&](const VrennaTrainingEvent& event) {
    if (event.kind == VrennaTrainingEventKind::checkpointSaved) {
      // The status file must already describe this checkpoint when the caller's handler gets the
      // event, and the state must still be running.
      seenStates.push_back(status()->state);
      // The saved file, or the newest export when pruning took it already.
      EXPECT_TRUE(status()->checkpointPath == event.detail ||
                  status()->checkpointPath == (exports() / "export_600.ply").string());
      EXPECT_EQ(status()->checkpointStep, event.step);
      // Holding up the handler lets the engine export ahead of it, so an early checkpoint's file
      // may be pruned before its event is handled.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow view
    }
  };
  LogCapture log;
  const auto result = run(false, {.totalTrainSteps = 600});
  EXPECT_EQ(result.outputURL, exports() / "export_600.ply");
  EXPECT_EQ(seenStates, std::vector<State>(6, State::running));
  // The final status is the last write, after every checkpoint's.
  const auto final = status();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->state, State::complete);
  EXPECT_EQ(final->checkpointPath, (exports() / "export_600.ply").string());
  EXPECT_EQ(final->checkpointStep, 600);
  EXPECT_EQ(final->totalSteps, 600);
  // Six exports were written and three are left after pruning.
  EXPECT_EQ(latestTrainingExport(exports()).size(), 3u);
  EXPECT_FALSE(fs::exists(reconstruction() / "init.ply"));
  EXPECT_EQ(countedFolder_, reconstruction() / "sparse" / "0");
  EXPECT_TRUE(log.contains("Vrenna training started project=" + project_.url.string() +
                           " resume=false start_iter=0 dense_init_points=0"));
  EXPECT_TRUE(log.contains("Vrenna checkpoint saved step=100 path=" + (exports() / "export_100.ply").string()));
  EXPECT_TRUE(log.contains("Vrenna training complete project=" + project_.url.string()));
  // One start event, six checkpoints and one completion.
  ASSERT_EQ(events_.size(), 8u);
  EXPECT_EQ(events_.back().kind, VrennaTrainingEventKind::completed);
}

TEST_F(TrainingJobTest, ResumeFromTheNewestExport) {
  // The step is taken from the file name: export_2000.ply makes the run start at 2000.
  writeText(exports() / "export_2000.ply", "newest");
  script("event 0 0 0 0 Training started.\nresult 0\n");
  // Keeps only the first status seen, because the completed run overwrites the file.
  std::optional<VrennaTrainingStatus> atStart;
  onEvent_ = [&](const VrennaTrainingEvent&) {
    if (!atStart) atStart = status();
    // The newest export has been copied to init.ply by the time events arrive, so the engine
    // continues from those splats.
    EXPECT_EQ(readText(reconstruction() / "init.ply"), "newest");
  };
  run(true, {.totalTrainSteps = 4000});
  ASSERT_TRUE(atStart);
  EXPECT_EQ(atStart->state, State::running);
  EXPECT_EQ(atStart->checkpointPath, (exports() / "export_2000.ply").string());
  EXPECT_EQ(atStart->checkpointStep, 2000);
  // The space on each side makes the match exact; start=20000 would not pass.
  EXPECT_NE(readText(reconstruction() / "stub-seen.txt").find(" start=2000 "), std::string::npos);
  EXPECT_FALSE(fs::exists(reconstruction() / "init.ply"));  // the resume copy goes after a completed run
}

TEST_F(TrainingJobTest, ResumeWithoutExport) {
  // With no export to resume from, the run begins at step 0, and this old cloud must be removed
  // rather than used as the starting point.
  writeText(reconstruction() / "init.ply", "stale");
  script("event 0 0 0 0 Training started.\nresult 0\n");
  std::optional<VrennaTrainingStatus> atStart;
  onEvent_ = [&](const VrennaTrainingEvent&) {
    if (!atStart) atStart = status();
  };
  LogCapture log;
  run(true, {.denseInitializationEnabled = true});
  EXPECT_FALSE(fs::exists(reconstruction() / "init.ply"));
  EXPECT_TRUE(denseSource_.empty());  // no dense seeds on resume
  EXPECT_FALSE(atStart->checkpointPath);
  EXPECT_EQ(atStart->checkpointStep, 0);
  EXPECT_TRUE(log.contains("resume=true start_iter=0 dense_init_points=0"));
}

TEST_F(TrainingJobTest, AuthorizationFromTheStatusFileOnResume) {
  const auto custom = project_.url / "Custom" / "data";
  makeDataset(custom);
  script(custom, "result 0\n");
  // run is called without an authorization in its options, so the dataset path can only come from
  // the status file, where it is relative to the project folder.
  const ReconstructionTrainingAuthorization authorization{.id = Uuid::random(), .datasetRelativePath = "Custom/data"};
  writeTrainingStatus({.state = State::stopped, .reconstructionTrainingAuthorization = authorization}, project_);
  run(true);
  EXPECT_TRUE(fs::exists(custom / "stub-seen.txt"));
  // The job writes the status anew and has to carry the authorization over, or the next resume
  // would lose the dataset choice.
  EXPECT_EQ(status()->reconstructionTrainingAuthorization, authorization);

  // An unreadable status file: the reconstruction output folder.
  writeText(trainingStatusURL(project_), "{");
  script("result 0\n");
  run(true);
  EXPECT_TRUE(fs::exists(reconstruction() / "stub-seen.txt"));
  EXPECT_FALSE(status()->reconstructionTrainingAuthorization);
}

TEST_F(TrainingJobTest, NoUsableReconstruction) {
  const ReconstructionTrainingAuthorization outside{.id = Uuid::random(), .datasetRelativePath = "../elsewhere"};
  // The reconstruction on disk is still intact here, so the refusal comes from the authorization
  // alone; the job does not fall back to the default folder.
  EXPECT_EQ(failure(false, {.authorization = outside}), "Run reconstruction first.");
  struct Case {
    std::string name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"zero points", [&] { counts_ = SparseModelCounts{.imageCount = 3, .pointCount = 0}; }},
      {"no model", [&] { counts_ = std::nullopt; }},
      {"unreadable model", [&] { services_.readSparseModelCounts = [](const fs::path&) -> std::optional<SparseModelCounts> {
         throw std::runtime_error("corrupt");
       }; }},
      {"no images", [&] { fs::remove_all(reconstruction() / "images"); }},
      {"no points file", [&] { fs::remove(reconstruction() / "sparse" / "0" / "points3D.bin"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    EXPECT_EQ(failure(false), "Run reconstruction first.");
    // The refusal has to come before anything is written: no status that claims a run, and no
    // empty exports folder.
    EXPECT_FALSE(fs::exists(trainingStatusURL(project_)));
    EXPECT_FALSE(fs::exists(exports()));
  }
}

TEST_F(TrainingJobTest, TrainsOnThePreparedInput) {
  const auto input = trainingInputDatasetFolder(project_.url);
  // Stands in for a preparation that builds a separate dataset. Only the destination gets a script
  // and a fresh model, so the run depends on the job training on the returned folder and not on
  // the source.
  services_.prepareTrainingInputDataset = [&](const OrvaleProject&, const fs::path& source, const fs::path& destination) {
    EXPECT_EQ(source, reconstruction());
    EXPECT_EQ(destination, input);
    makeDataset(destination);
    writeText(destination / "init.ply", "stale");
    script(destination, "result 0\n");
    return destination;
  };
  writeText(reconstruction() / "init.ply", "stale");
  run(false);
  EXPECT_TRUE(fs::exists(input / "stub-seen.txt"));
  EXPECT_FALSE(fs::exists(reconstruction() / "stub-seen.txt"));
  // A fresh run clears the old starting cloud from both the source and the prepared folder.
  EXPECT_FALSE(fs::exists(input / "init.ply"));
  EXPECT_FALSE(fs::exists(reconstruction() / "init.ply"));
}

TEST_F(TrainingJobTest, DenseSeeds) {
  script("event 0 0 0 0 Training started.\nresult 0\n");
  LogCapture log;
  run(false, {.denseInitializationEnabled = true, .maxSplats = 3});
  // The seed budget is half of maxSplats, rounded down: 3 gives 1. Further down, 1 would give 0
  // and is raised to 1, 3,000,000 gives 1,500,000, and no limit gives no budget.
  EXPECT_EQ(denseBudget_, 1);
  // Stops the test before the indexing below if events are missing. The two seeding events come
  // from the job itself and precede the engine's first one.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[0].detail, "Preparing dense training seeds");
  EXPECT_DOUBLE_EQ(*events_[0].progress, 0.03);
  EXPECT_EQ(events_[1].detail, "Dense seeds ready");
  EXPECT_DOUBLE_EQ(*events_[1].progress, 0.05);
  EXPECT_EQ(events_[2].detail, "Training started.");
  const auto denseDataset = denseInitializationFolderURL(project_.url) / "input-dataset";
  EXPECT_TRUE(fs::exists(denseDataset / "stub-seen.txt"));
  EXPECT_EQ(readText(denseDataset / "init.ply"), "dense");  // a completed fresh run keeps its seeds
  EXPECT_TRUE(log.contains("dense_init_points=4321"));

  // events_ grows across runs, so it is emptied wherever a later check counts positions from the
  // start.
  events_.clear();
  run(false, {.denseInitializationEnabled = true, .maxSplats = 1});
  EXPECT_EQ(denseBudget_, 1);
  run(false, {.denseInitializationEnabled = true, .maxSplats = 3000000});
  EXPECT_EQ(denseBudget_, 1500000);
  run(false, {.denseInitializationEnabled = true});
  EXPECT_EQ(denseBudget_, std::nullopt);

  // Failing seeds are skipped; the run goes on from the reconstruction.
  denseFailure_ = true;
  events_.clear();
  // With the old marker gone, finding one afterwards proves that this run trained on the
  // reconstruction.
  fs::remove(reconstruction() / "stub-seen.txt");
  run(false, {.denseInitializationEnabled = true});
  EXPECT_TRUE(log.contains("Dense initialization skipped project=" + project_.url.string() + " error=no database"));
  EXPECT_TRUE(log.contains("dense_init_points=0"));
  EXPECT_TRUE(fs::exists(reconstruction() / "stub-seen.txt"));
  EXPECT_NE(events_[1].detail, "Dense seeds ready");

  // No seeds built: no second event.
  denseFailure_ = false;
  denseBuilds_ = false;
  events_.clear();
  run(false, {.denseInitializationEnabled = true});
  EXPECT_EQ(events_[0].detail, "Preparing dense training seeds");
  EXPECT_EQ(events_[1].detail, "Training started.");
}

TEST_F(TrainingJobTest, StoppedByTheUser) {
  std::string text;
  for (int step = 100; step <= 500; step += 100) text += "export e_" + std::to_string(step) + ".ply " + std::to_string(step) + "\n";
  // wait_cancel holds the stub until a cancel request arrives, so result 2 is reported only after
  // the handler below has acted.
  text += "wait_cancel\nevent 10 0 0 0 Training stopped.\nresult 2\n";
  script(text);
  onEvent_ = [&](const VrennaTrainingEvent& event) {
    // Cancelling on the last checkpoint means all five exports exist by then, which makes
    // e_500.ply the expected survivor.
    if (event.step == 500) control_->cancel();
  };
  LogCapture log;
  // A user's stop also leaves the job as an exception; only the text and the stopped state tell it
  // from a failure.
  EXPECT_EQ(failure(false, {.totalTrainSteps = 1000}), "Training stopped.");
  const auto stopped = status();
  EXPECT_EQ(stopped->state, State::stopped);
  EXPECT_EQ(stopped->checkpointPath, (exports() / "e_500.ply").string());
  EXPECT_EQ(stopped->checkpointStep, 500);
  EXPECT_EQ(stopped->totalSteps, 1000);
  EXPECT_LE(latestTrainingExport(exports()).size(), 3u);
  EXPECT_TRUE(log.contains("Vrenna training stopped project=" + project_.url.string() + " checkpoint=" +
                           (exports() / "e_500.ply").string()));
}

TEST_F(TrainingJobTest, FailedRun) {
  // The checkpoint event names a file that was never written. The step is still logged, but the
  // path becomes unknown and the status must not point at a missing file.
  script("event 5 100 1000 0 " + (exports() / "gone_100.ply").string() + "\nevent 7 0 0 0 Out of memory\nresult 1\n");
  LogCapture log;
  EXPECT_EQ(failure(false), "Training stopped before finishing.");
  EXPECT_EQ(status()->state, State::failed);
  EXPECT_FALSE(status()->checkpointPath);
  EXPECT_TRUE(log.contains("Vrenna checkpoint saved step=100 path=unknown"));
  EXPECT_TRUE(log.contains("Vrenna training failed project=" + project_.url.string() +
                           " error=Training stopped before finishing. checkpoint=none"));
}

TEST_F(TrainingJobTest, CallerCancelledBeforeTheEngineStarts) {
  script("result 0\n");
  CancellationSource source;
  source.cancel();
  // Cancelling through the caller's token gives CancellationError, whereas a cancel through the
  // control ends as a runner error.
  EXPECT_THROW(run(false, {}, source.token()), CancellationError);
  // The running status is already on disk when the cancellation takes effect, and the missing
  // stub-seen.txt shows that the engine never began.
  EXPECT_EQ(status()->state, State::running);
  EXPECT_FALSE(fs::exists(reconstruction() / "stub-seen.txt"));
}

}  // namespace
}  // namespace ot
