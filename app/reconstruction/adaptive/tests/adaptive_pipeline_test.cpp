/*
 * Runs the adaptive pipeline without COLMAP, by replacing its services with lambdas over the
 * fixture's state. A test stages image paths, queues one MapperRun for each solve it expects, and
 * calls run(). The fake tool logs the commands and turns each queued entry into a marker file or
 * an exception; the fake model readers then take counts and health from that marker. The tests
 * compare the command log, the events, the files in the workspace and the manifest. The checkpoint
 * test skips run() and drives the staged import directly with batches it makes itself.
 */
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"
#include "app/reconstruction/adaptive/adaptive_pipeline.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/tests/health_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing_support::soundReport;

// Fixed hardware figures keep results that depend on the host the same on every machine. 8 GiB
// falls in the lowest memory tier of rescueBatchPairLimit, which goes up to 10 GiB.
class FixedHost final : public HostInfo {
 public:
  // The operand is widened before the shift, because 8 << 30 doesn't fit a 32-bit int.
  std::uint64_t physicalMemoryBytes() const override { return std::uint64_t{8} << 30; }
  int processorCount() const override { return 4; }
  int activeProcessorCount() const override { return 4; }
  int performanceCoreCount() const override { return 4; }
  std::string machineModel() const override { return "test"; }
  ThermalState thermalState() const override { return ThermalState::nominal; }
};

// What one mapper run does: write a model described by a health report (or by none), leave an
// empty model, fail as the tool fails, or be stopped.
struct MapperRun {
  // model is the default, so an entry that names just a report scripts a successful solve.
  enum class Kind { model, empty, fail, cancel, budget } kind = Kind::model;
  // Without a report the marker still has usable counts (5 images, 100 points), but computing its
  // health throws.
  std::optional<ReconstructionHealthReport> report;
};

// A stand-in for the tool and the model files: mapper runs follow a script; a written model is a
// marker file naming its health report.
class AdaptivePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test its own folder, also when several test
    // processes run at once.
    workspace_ = fs::temp_directory_path() / ("ot-adaptive-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(workspace_);
    fs::create_directories(workspace_ / "images");
    services_.runTool = [this](const ToolCommand& command) { runTool(command); };
    // Answers with a path even when no model was written there; whether one exists is decided by
    // readModelCounts.
    services_.resolveModel = [](const fs::path& root) -> std::optional<fs::path> { return root / "0"; };
    // The marker holds three numbers: images, points and an index into reports_. This reader needs
    // the first two; a missing marker means no model.
    services_.readModelCounts = [](const fs::path& root) -> std::optional<SparseModelCounts> {
      if (!fs::exists(root / "0" / "model")) return std::nullopt;
      std::ifstream in(root / "0" / "model");
      SparseModelCounts counts;
      in >> counts.imageCount >> counts.pointCount;
      return counts;
    };
    services_.computeHealth = [this](const fs::path& root) -> ReconstructionHealthReport {
      std::ifstream in(root / "0" / "model");
      // report starts at -1 so that a missing marker, where the extraction fails and leaves the
      // values alone, ends in the same error as a marker that names no report.
      std::int64_t images = 0, points = 0, report = -1;
      in >> images >> points >> report;
      if (report < 0) throw std::runtime_error("no health");
      return reports_.at(static_cast<std::size_t>(report));
    };
    services_.countVerifiedPairs = [](const fs::path&) { return std::optional<std::int64_t>(0); };
    services_.notePlannedPairs = [this](const ReconstructionPairPlan& plan) {
      // The plan is stored before the limit is checked, so a rejected plan can still be inspected.
      // The limit is inclusive: with a budget of 5, a plan of 5 pairs passes and one of 6 throws.
      plans_.push_back(plan);
      if (pairBudget_ && plan.pairCount > *pairBudget_)
        throw ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::pairCount);
    };
    services_.recordStage = [this](const ReconstructionStageObservation& o) { stages_.push_back(o.command); };
    services_.fileDigest = [](const fs::path&) { return std::string("digest"); };
    services_.captureSnapshot = [this](const fs::path&, const fs::path&,
                                       const ReconstructionObservationSnapshotConfiguration& c) { snapshot_ = c; };
    services_.makeRetrievalProvider = [](const fs::path&, const std::vector<fs::path>&, const fs::path&) {
      return std::shared_ptr<const DatasetLocalBOWRetrievalProvider>();
    };
    services_.describeImages = [this](const std::vector<fs::path>& urls) {
      // Counted so that tests can prove the descriptors are computed once per run and reused by
      // the rescue.
      ++describeCalls_;
      std::vector<ReconstructionImageDescriptor> list;
      for (std::size_t i = 0; i < urls.size(); ++i)
        list.push_back({.name = urls[i].filename().string(), .index = static_cast<std::int64_t>(i)});
      return list;
    };
    services_.level = [](const fs::path&, const fs::path&) { return AdaptiveLevelingOutcome{true, "Leveled by 3.0°"}; };
    services_.thermalState = [] { return std::string("nominal"); };
    // A plain pointer to a fixture member, valid for as long as the fixture lives.
    services_.host = &host_;
    // The fake tool treats just the "mapper" command as a solve, so the mode has to be one that
    // issues it.
    options_.mapperMode = ReconstructionMapperMode::incremental;
  }
  void TearDown() override { fs::remove_all(workspace_); }

  // Appends to the staged list without clearing it, so a second call in one test needs staged_
  // reset first. The image files themselves are not created; only their paths are used.
  void stage(int count) {
    staged_.directoryURL = workspace_ / "images";
    for (int i = 0; i < count; ++i) staged_.images.push_back({.url = workspace_ / "images" / ("img" + std::to_string(i) + ".jpg")});
  }

  void runTool(const ToolCommand& command) {
    // Logged as "subcommand | title" and before any scripted failure, so failed solves are counted
    // too.
    commands_.push_back(command.arguments.front() + " | " + command.title);
    if (command.arguments.front() != "mapper") return;
    // Leaves this function but not the pipeline: a solve the test did not script is marked as a
    // failure and writes no model.
    ASSERT_FALSE(mapperRuns_.empty()) << "no mapper run scripted";
    const auto run = mapperRuns_.front();
    // Removed before the exceptions below, so that the next solve takes the next entry even after
    // a failure.
    mapperRuns_.pop_front();
    using K = MapperRun::Kind;
    if (run.kind == K::fail) throw ReconstructionRunnerError::commandFailed("mapper");
    if (run.kind == K::cancel) throw CancellationError();
    if (run.kind == K::budget) throw ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::time);
    fs::path output;
    // The bound i + 1 < size keeps the read of the value after the flag inside the list.
    for (std::size_t i = 0; i + 1 < command.arguments.size(); ++i)
      if (command.arguments[i] == "--output_path") output = command.arguments[i + 1];
    // An ofstream doesn't create folders. It closes when this function returns, so the readers
    // called later find the whole line.
    fs::create_directories(output / "0");
    std::ofstream out(output / "0" / "model");
    if (run.kind == K::empty) {
      // Three images but zero points: the tool ends normally and still leaves a model that can't
      // be used.
      out << "3 0 -1";
    } else if (run.report) {
      reports_.push_back(*run.report);
      // The index is taken after the push. The first report of 14 images gives "14 100 0".
      // reports_ is never cleared, so markers of earlier solves stay valid.
      out << run.report->global.registeredImageCount << " 100 " << reports_.size() - 1;
    } else {
      out << "5 100 -1";
    }
  }

  ReconstructionAttemptResult run() {
    return runAdaptiveSparse(workspace_ / "colmap", workspace_, workspace_ / "database.db", staged_, cameraPlan_,
                             workspace_ / "sparse", options_,
                             [this](const ReconstructionEvent& e) { events_.push_back(e); }, services_);
  }
  std::vector<std::string> details() const {
    std::vector<std::string> list;
    for (const auto& e : events_) list.push_back(e.detail);
    return list;
  }
  std::int64_t countCommands(const std::string& prefix) const {
    // rfind with position 0 matches at the start alone, so "mapper" counts every solve and "mapper
    // | Rebuilding" just those with such a title.
    return std::count_if(commands_.begin(), commands_.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; });
  }
  ReconstructionRunManifest manifest() const {
    // Reads the file, not the state in memory, so it throws when the run wrote no manifest.
    return ReconstructionRunManifest::fromJson(parseJson(readFile(workspace_ / "reconstruction-plan.json")));
  }

  fs::path workspace_;
  FixedHost host_;
  AdaptiveSparseServices services_;
  StagedReconstructionImages staged_;
  ReconstructionCameraGroupPlan cameraPlan_{.featureExtractorStrategy = "per-camera"};
  ReconstructionRunOptions options_;
  std::deque<MapperRun> mapperRuns_;
  std::vector<ReconstructionHealthReport> reports_;
  std::vector<std::string> commands_;
  std::vector<ReconstructionEvent> events_;
  std::vector<ReconstructionPairPlan> plans_;
  std::vector<std::string> stages_;
  std::optional<ReconstructionObservationSnapshotConfiguration> snapshot_;
  // Unset means no limit on planned pairs.
  std::optional<std::int64_t> pairBudget_;
  int describeCalls_ = 0;
};

TEST_F(AdaptivePipelineTest, AHealthyFirstSolveIsKept) {
  stage(14);
  mapperRuns_ = {{.report = soundReport(14)}};
  const auto result = run();
  EXPECT_EQ(result.outputURL, workspace_ / "sparse");
  ASSERT_TRUE(result.healthReport);
  EXPECT_TRUE(fs::exists(workspace_ / "sparse" / "0" / "model"));
  // The whole log is compared, so an extra command, a missing one or a changed order fails. A
  // healthy first solve must start neither repair nor rescue.
  EXPECT_EQ(commands_, (std::vector<std::string>{"matches_importer | Matching selected views",
                                                 "view_graph_calibrator | Calibrating view graph",
                                                 "mapper | Building scene"}));
  EXPECT_EQ(details(), (std::vector<std::string>{"Planning view pairs", "View pairs planned", "Leveling scene",
                                                 "Scene leveled", "Reconstruction complete"}));
  EXPECT_EQ(events_[1].logLine, "Adaptive matching plan: " + std::to_string(plans_[0].pairCount) + " pairs");
  EXPECT_EQ(stages_, std::vector<std::string>{"adaptive_pair_planner"});
  ASSERT_TRUE(snapshot_);
  EXPECT_EQ(snapshot_->matchingMode, "adaptiveSparse");
  // Comes from cameraPlan_ in the fixture, which shows that the camera plan reaches the snapshot.
  EXPECT_EQ(snapshot_->cameraGroupingStrategy, "per-camera");
  EXPECT_EQ(snapshot_->colmapToolSHA256, "digest");
  EXPECT_TRUE(fs::exists(workspace_ / "matches-adaptive.txt"));
  const auto m = manifest();
  ASSERT_EQ(m.attempts.size(), 1u);
  EXPECT_EQ(m.attempts[0].name, "initial-adaptive");
  EXPECT_TRUE(m.attempts[0].finishedAt);
  EXPECT_TRUE(m.attempts[0].health);
  // This attempt uses every staged image, so the manifest names no image list.
  EXPECT_FALSE(m.attempts[0].imageListFileName);
  EXPECT_TRUE(m.finalHealth);
  EXPECT_EQ(m.attempts[0].pairCount, plans_[0].pairCount);
}

TEST_F(AdaptivePipelineTest, TargetedRepairReplacesAWeakerFirstAttempt) {
  stage(30);
  auto weak = soundReport(30);
  // Three images with 2 triangulated observations each become the weak frames. Excluding them
  // leaves 30 - 3 = 27 images, the size of the second scripted report.
  for (int i = 0; i < 3; ++i) weak.images[static_cast<std::size_t>(i)].triangulatedObservationCount = 2;
  weak.global.overallHealthScore = 0.6;
  options_.viewGraphCalibrationEnabled = false;
  mapperRuns_ = {{.report = weak}, {.report = soundReport(27)}};
  const auto result = run();
  // Exclusions but no bridge pairs: only the repaired solve, on the reduced image list.
  EXPECT_EQ(countCommands("matches_importer"), 1);
  EXPECT_EQ(countCommands("mapper | Rebuilding repaired scene"), 1);
  EXPECT_EQ(readFile(workspace_ / "images-repair.txt").find("img0.jpg\n"), std::string::npos);
  // With no bridge pairs the match list is still written, as a single newline, and no second
  // import runs.
  EXPECT_EQ(readFile(workspace_ / "matches-repair.txt"), "\n");
  const auto announce = std::find_if(events_.begin(), events_.end(), [](const auto& e) { return e.detail == "Repairing weak areas"; });
  ASSERT_NE(announce, events_.end());
  EXPECT_EQ(announce->logLine, "Starting targeted repair pass: 3 weak frames");
  // The repaired model is kept although it has fewer images than the first (27 against 30), so the
  // choice can't rest on the registered count alone.
  EXPECT_EQ(result.healthReport->global.registeredImageCount, 27);
  const auto m = manifest();
  ASSERT_EQ(m.attempts.size(), 2u);
  EXPECT_EQ(m.attempts[1].name, "targeted-repair");
  EXPECT_EQ(m.attempts[1].index, 2);
  EXPECT_EQ(m.attempts[1].imageListFileName, "images-repair.txt");
  EXPECT_EQ(m.attempts[1].excludedImageNames, (std::vector<std::string>{"img0.jpg", "img1.jpg", "img2.jpg"}));
  EXPECT_EQ(m.attempts[1].health->registeredImageCount, 27);
}

TEST_F(AdaptivePipelineTest, AFailedFirstSolveStartsTheRescueEvenWhenItIsOff) {
  stage(14);  // the adaptive plan leaves four pairs (gaps 11 and 13) for the rescue
  options_.adaptiveRescueEnabled = false;
  mapperRuns_ = {{.kind = MapperRun::Kind::fail}, {.report = soundReport(14)}};
  // The switch governs the rescue of a weak model. Here there is no model at all, so the rescue
  // runs regardless.
  const auto result = run();
  ASSERT_TRUE(result.healthReport);
  EXPECT_TRUE(fs::exists(workspace_ / "matches-rescue-2.txt"));
  EXPECT_TRUE(fs::exists(workspace_ / "rescue-stage-plan-2.json"));
  EXPECT_TRUE(fs::exists(workspace_ / "matches-rescue-2-stage-1-batch-1.txt"));
  EXPECT_TRUE(fs::exists(workspace_ / "matches-rescue-2-checkpoint-1.txt"));
  // No image is excluded, so no reduced image list is written.
  EXPECT_FALSE(fs::exists(workspace_ / "images-rescue-2.txt"));
  const auto announce = std::find_if(events_.begin(), events_.end(), [](const auto& e) { return e.detail == "Trying a broader match pass"; });
  ASSERT_NE(announce, events_.end());
  // Of 14 images, 14 - 11 = 3 pairs lie 11 apart and 14 - 13 = 1 pair lies 13 apart, which gives
  // the 4 pairs. They fit one batch, hence "1/1" below.
  EXPECT_EQ(announce->logLine, "Starting bounded exhaustive rescue (no-usable-first-model): 4 rescue pairs");
  EXPECT_EQ(countCommands("mapper | Rebuilding rescue scene after bounded fill - 4 pairs"), 1);
  EXPECT_EQ(countCommands("matches_importer | Adding bounded fill 1/1"), 1);
  const auto m = manifest();
  ASSERT_EQ(m.attempts.size(), 2u);
  EXPECT_TRUE(m.attempts[0].finishedAt);
  // A failed solve is recorded as finished but has no health, since there was no model to measure.
  EXPECT_FALSE(m.attempts[0].health);
  EXPECT_EQ(m.attempts[1].name, "staged-rescue-bounded-fill");
  EXPECT_EQ(m.attempts[1].index, 2);
  EXPECT_EQ(m.attempts[1].matchListFileName, "matches-rescue-2-checkpoint-1.txt");
  // The reason for the rescue follows the colon, so the recorded plan tells why it was made.
  EXPECT_EQ(plans_.back().retrievalProvider, "bounded-exhaustive-rescue:no-usable-first-model");
  EXPECT_EQ(describeCalls_, 1);  // the rescue plans from the first plan's descriptors
}

TEST_F(AdaptivePipelineTest, EveryCheckpointFailingEndsWithTheSolveError) {
  stage(14);
  // The second solve ends without an exception from the tool but has zero points, and must still
  // count as a failed checkpoint.
  mapperRuns_ = {{.kind = MapperRun::Kind::fail}, {.kind = MapperRun::Kind::empty}};
  try {
    run();
    FAIL() << "no error";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::commandFailed);
  }
  // A run that ends in an error leaves no manifest, while the checkpoint's match list stays
  // because it is written before the solve.
  EXPECT_FALSE(fs::exists(workspace_ / "reconstruction-plan.json"));
  EXPECT_TRUE(fs::exists(workspace_ / "matches-rescue-2-checkpoint-1.txt"));
}

TEST_F(AdaptivePipelineTest, StopsInACheckpointSolveEndTheRun) {
  for (const auto kind : {MapperRun::Kind::cancel, MapperRun::Kind::budget}) {
    // stage() appends, so without this reset the second round would plan 28 images, each name
    // twice.
    staged_ = {};
    stage(14);
    // The first failure leads into the rescue, and the stop comes in its checkpoint. Unlike a
    // failed command, which a checkpoint absorbs, cancellation and a spent budget must reach the
    // caller.
    mapperRuns_ = {{.kind = MapperRun::Kind::fail}, {.kind = kind}};
    if (kind == MapperRun::Kind::cancel)
      EXPECT_THROW(run(), CancellationError);
    else
      EXPECT_THROW(run(), ReconstructionResourceBudgetViolation);
    EXPECT_FALSE(fs::exists(workspace_ / "reconstruction-plan.json"));
  }
}

TEST_F(AdaptivePipelineTest, AWeakModelIsRescuedOnlyWhenEnabled) {
  stage(14);
  auto weak = soundReport(12);  // 12 of 14 registered: weak
  // Repair is off as well, so that a second solve could come from the rescue alone.
  options_.adaptiveRepairEnabled = false;
  options_.adaptiveRescueEnabled = false;
  // One scripted solve is enough: a second would hit the assertion in runTool.
  mapperRuns_ = {{.report = weak}};
  EXPECT_EQ(run().healthReport->global.registeredImageCount, 12);
  EXPECT_EQ(countCommands("mapper"), 1);

  options_.adaptiveRescueEnabled = true;
  // Cleared for the second run in the same workspace, whereas describeCalls_ keeps counting and so
  // reaches 2.
  commands_.clear();
  mapperRuns_ = {{.report = weak}, {.report = soundReport(14)}};
  const auto result = run();
  EXPECT_EQ(result.healthReport->global.registeredImageCount, 14);
  EXPECT_EQ(manifest().attempts.back().name, "staged-rescue-small-set-all-pairs");
  EXPECT_EQ(describeCalls_, 2);  // once per run
}

TEST_F(AdaptivePipelineTest, PairBudgetAndLevelingFailures) {
  stage(14);
  // 14 images have 14 * 13 / 2 = 91 pairs, and the plan leaves out four of them, so its 87 pairs
  // exceed 5. The throw comes before the match list is written and before any solve, so no mapper
  // run is scripted.
  pairBudget_ = 5;
  EXPECT_THROW(run(), ReconstructionResourceBudgetViolation);
  EXPECT_FALSE(fs::exists(workspace_ / "matches-adaptive.txt"));

  pairBudget_.reset();
  services_.level = [](const fs::path&, const fs::path&) -> AdaptiveLevelingOutcome { throw std::runtime_error("no gravity"); };
  events_.clear();
  mapperRuns_ = {{.kind = MapperRun::Kind::empty}, {.report = soundReport(14)}};
  EXPECT_NO_THROW(run());
  // Exact comparison of doubles works here because the value is a constant passed through, not a
  // computed one.
  const auto level = std::find_if(events_.begin(), events_.end(), [](const auto& e) { return e.progress == 0.97; });
  ASSERT_NE(level, events_.end());
  EXPECT_EQ(level->detail, "Checking scene level");
  // The text of the exception goes into the log line and the run carries on: leveling is optional
  // for the result.
  EXPECT_EQ(level->logLine, "Scene auto-level skipped: no gravity");
  EXPECT_EQ(events_.back().detail, "Reconstruction complete");
}

TEST_F(AdaptivePipelineTest, CheckpointRules) {
  stage(40);
  // The context points at the fixture's members and copies nothing, so the change to options_
  // below still takes effect.
  const AdaptiveAttemptContext context{.tool = workspace_ / "colmap", .workspace = workspace_,
                                       .database = workspace_ / "database.db", .staged = &staged_,
                                       .options = &options_, .services = &services_};
  options_.viewGraphCalibrationEnabled = false;
  // Every pair in these batches is the same one. The import keeps duplicates, so 3 batches of 10
  // count as 30 imported pairs.
  auto batchesOf = [](const std::string& stage, int count, int pairsEach) {
    std::vector<ReconstructionRescueImportBatch> batches;
    for (int b = 1; b <= count; ++b)
      batches.push_back({.stageIndex = 1, .stageName = stage, .batchIndex = b, .batchCount = count,
                         .pairs = std::vector<ReconstructionImagePair>(static_cast<std::size_t>(pairsEach),
                                                                       {"img0.jpg", "img20.jpg", ReconstructionPairKind::expandedTemporal, 1})});
    return batches;
  };
  auto weak = soundReport(30);  // of 40: still weak
  // With a report: one checkpoint after the stage's last batch.
  mapperRuns_ = {{.report = weak}};
  auto outcome = runStagedRescueImport(context, batchesOf("expanded-local-window", 3, 10), "bounded-local-exhaustive",
                                       2, 30, {}, std::nullopt, true);
  EXPECT_EQ(countCommands("mapper"), 1);
  ASSERT_EQ(outcome.manifestAttempts.size(), 1u);
  EXPECT_EQ(outcome.manifestAttempts[0].index, 2);
  EXPECT_EQ(outcome.importedPairs.size(), 30u);

  // Without one: after batches 1, 2 and 4; a failed checkpoint is recorded and numbered; a tie
  // goes to the later checkpoint.
  commands_.clear();
  // Three entries for three checkpoints: after batch 1, after batch 2, and after batch 4, which
  // also covers the pairs of batch 3.
  mapperRuns_ = {{.report = weak}, {.kind = MapperRun::Kind::fail}, {.report = weak}};
  outcome = runStagedRescueImport(context, batchesOf("bounded-fill", 4, 10), "no-usable-first-model", 3, 40, {"img5.jpg"},
                                  workspace_ / "images-rescue-3.txt", false);
  EXPECT_EQ(countCommands("mapper"), 3);
  ASSERT_EQ(outcome.manifestAttempts.size(), 3u);
  // Numbering starts at the given 3, so the checkpoints are attempts 3, 4 and 5. The failed one
  // keeps its number 4 and leaves no gap.
  EXPECT_EQ(outcome.manifestAttempts[1].index, 4);
  EXPECT_FALSE(outcome.manifestAttempts[1].health);
  EXPECT_TRUE(outcome.manifestAttempts[1].finishedAt);
  // The first number is the attempt the rescue began with, the second counts its checkpoints;
  // neither is the attempt index, which is 5 here.
  EXPECT_EQ(outcome.manifestAttempts[2].matchListFileName, "matches-rescue-3-checkpoint-3.txt");
  EXPECT_EQ(outcome.manifestAttempts[2].imageListFileName, "images-rescue-3.txt");
  // Attempts 3 and 5 have equal reports, and the later one, built on more pairs, is kept.
  EXPECT_EQ(outcome.keptAttempt->outputURL, workspace_ / "sparse-attempt-5");
  EXPECT_TRUE(fs::exists(workspace_ / "matches-rescue-3-stage-1-batch-4.txt"));

  // A checkpoint that is no longer weak ends the loop early.
  commands_.clear();
  mapperRuns_ = {{.report = soundReport(40)}};
  outcome = runStagedRescueImport(context, batchesOf("bounded-fill", 4, 10), "no-usable-first-model", 1, 40, {},
                                  std::nullopt, false);
  // 40 of 40 images after the first batch is no longer weak, so batches 2 to 4 are not imported
  // and 10 pairs remain the total.
  EXPECT_EQ(countCommands("matches_importer"), 1);
  EXPECT_EQ(outcome.importedPairs.size(), 10u);
}

TEST(AdaptiveAnnouncements, TextsAndCounts) {
  auto repair = announceTargetedRepairPass(0, 5);
  // A count of zero is left out of the text; with both counts present, as below, a middle dot
  // separates them.
  EXPECT_EQ(repair.logLine, "Starting targeted repair pass: 5 bridge pairs");
  EXPECT_EQ(repair.progress, 0.68);
  EXPECT_EQ(repair.subprocess->id, "repair-plan");
  EXPECT_EQ(repair.subprocess->stage, ReconstructionProcessStage::repair);
  repair = announceTargetedRepairPass(2, 3);
  EXPECT_EQ(repair.subprocess->detail, "2 weak frames \u00b7 3 bridge pairs");
  const auto rescue = announceBoundedRescuePass("small-set-all-pairs", 7, 1);
  EXPECT_EQ(rescue.logLine, "Starting bounded exhaustive rescue (small-set-all-pairs): 7 rescue pairs \u00b7 1 weak frames");
  // Higher than the 0.68 of the repair pass, so progress doesn't fall back when a rescue follows a
  // repair.
  EXPECT_EQ(rescue.progress, 0.78);
  EXPECT_EQ(rescue.subprocess->estimatedDurationSeconds, 10);
  // The estimate stays above zero even for an import with no pairs.
  EXPECT_EQ(adaptiveImportDurationEstimate(0), 25);
  EXPECT_EQ(adaptiveSolveDurationEstimate(1000), 2292);
}

}  // namespace
}  // namespace ot
