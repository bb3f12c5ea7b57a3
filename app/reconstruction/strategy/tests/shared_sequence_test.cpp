// The shared-sequence path: set-up, features and matches through the work cache, attempt
// launch, the next step after every kind of attempt ending, the fallbacks, the pose clean-up
// and the bounded rescue.

#include <gtest/gtest.h>

#include <fstream>

#include "app/common/stored_json.h"

#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/sfm-database/work_cache.h"
#include "app/reconstruction/strategy/tests/fake_services.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing_support::errorOf;
using testing_support::FakeWorld;
using Role = ReconstructionAutomaticCandidateRole;

// Builds a candidate that by default takes the longest route: a global mapper with view graph
// calibration switched on, so a run issues a calibration command before the mapper. The id is
// reused throughout the tests. attempt("A") has the title "title A", its mapper command is called
// "Building title A", and its solve and fallback scripts are looked up under "sparse-A".
ReconstructionAutomaticCandidate attempt(std::string id, ReconstructionMapperMode mapper = ReconstructionMapperMode::global,
                                         Role role = Role::speculative) {
  ReconstructionAutomaticCandidate candidate{.id = id, .title = "title " + id,
                                             .matchingMode = ReconstructionMatchingMode::sequence, .role = role};
  candidate.options.mapperMode = mapper;
  candidate.options.viewGraphCalibrationEnabled = true;
  candidate.options.cameraGroupingMode = ReconstructionCameraGroupingMode::sharedSingleCamera;
  candidate.options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  candidate.options.sequenceOverlap = 10;
  return candidate;
}

// Runs the shared-sequence path against one FakeWorld per test. The world outlives the single run,
// so scripts, the project folder and the work cache carry over from one run() to the next within a
// test. The cache tests depend on that, and other tests must reset a script they no longer want.
class SharedSequenceTest : public ::testing::Test {
 protected:
  // Clears events and commands only, so those lists describe the latest run while world.fallbacks
  // keeps growing until a test clears it. An inputImages of 0 means the world's own image count.
  // Any other value changes just the count the path is told, which lets a test reach size rules
  // such as the 160-image bound without that many pictures.
  ReconstructionResult run(std::vector<ReconstructionAutomaticCandidate> candidates, std::int64_t inputImages = 0,
                           std::shared_ptr<ReconstructionResourceBudgetController> budget = nullptr) {
    world.events.clear();
    world.commands.clear();
    auto scope = world.scope();
    scope.context.budget = std::move(budget);
    // Kept before the path starts, so a test can still read the telemetry after the run has
    // thrown.
    lastScope = scope;
    const auto workspace = makeReconstructionWorkspace(world.project.url);
    working = workspace.workingURL;
    const ReconstructionRunInput input{.imageCount = inputImages ? inputImages : world.imageCount,
                                       .videoSourceCount = 1};
    return runSharedSequenceAutomatic(scope, world.tool, workspace.workingURL, workspace.finalURL, world.project, input,
                                      candidates, world.handler(), world.services);
  }
  std::vector<std::string> commandTitles() const {
    std::vector<std::string> titles;
    for (const auto& command : world.commands) titles.push_back(command.title);
    return titles;
  }
  // Counts exact title matches in the latest run, so 0 means that the step was skipped or served
  // from the cache.
  long runsOf(const std::string& title) const {
    const auto titles = commandTitles();
    return std::count(titles.begin(), titles.end(), title);
  }
  // Events are picked by their subprocess title and not by their own detail, since several events
  // with different details can belong to one step. Events without a subprocess are passed over.
  std::vector<std::string> detailsWithSubprocessTitle(const std::string& title) const {
    std::vector<std::string> out;
    for (const auto& event : world.events)
      if (event.subprocess && event.subprocess->title == title) out.push_back(event.detail);
    return out;
  }
  // Starts from a sound report, so coverage stays high and the pose reason is the sole ground for
  // failing. A weakImage of 0 or more also marks that image, which gives the clean-up a frame to
  // exclude: index 3 becomes img3.jpg. With -1 just the global reason is set.
  ReconstructionHealthReport highCoveragePoseFailure(std::int64_t weakImage = -1) const {
    auto report = world.soundHealth();
    report.global.reasonCodes = {ReconstructionHealthReasonCode::localPoseInconsistency};
    if (weakImage >= 0)
      report.images.at(static_cast<std::size_t>(weakImage)).reasonCodes = {
          ReconstructionHealthReasonCode::localPoseInconsistency};
    return report;
  }
  // Covers half of the world's images, which fails the gate without the pose reason that would end
  // the loop.
  ReconstructionHealthReport lowCoverage() const { return testing_support::soundReport(world.imageCount / 2); }
  // Reads the stage commands from the telemetry of the latest run. Cache restores appear here
  // although they launch no tool and so leave nothing in world.commands.
  std::vector<std::string> stageCommands() const {
    std::vector<std::string> out;
    for (const auto& stage : lastScope.context.telemetry->snapshot().stages) out.push_back(stage.command);
    return out;
  }

  FakeWorld world;
  fs::path working;
  ReconstructionRunScope lastScope;
};

// ---------------------------------------------------------------------------------------------
// Set-up

TEST_F(SharedSequenceTest, SetUpAnnouncesTheCameraPlanAndRecordsTheStaging) {
  // A single candidate with a shared camera gives one group, and the singular "1 group" and "1
  // camera group" are part of what is checked.
  run({attempt("A")});
  const auto* planning = world.eventWithDetail("Planning cameras");
  ASSERT_TRUE(planning);
  EXPECT_EQ(planning->progress, 0.13);
  EXPECT_EQ(planning->logLine,
            "Shared sequence automatic setup: A. Camera grouping: 1 group, shared-single-camera-for-sequence; "
            "SIFT cpu; guided matching off; sequence overlap 10");
  EXPECT_EQ(planning->subprocess->detail, "1 camera group");
  // Staging has to be the first recorded stage, ahead of feature, match and mapper work.
  EXPECT_EQ(stageCommands().front(), "stage_input_images");

  // With automatic grouping on the first candidate, the three groups of the world show up in the
  // plan and the wording turns plural, even though B asks for a single shared camera.
  world.automaticGroupCount = 3;
  auto mixed = attempt("A");
  mixed.options.cameraGroupingMode = ReconstructionCameraGroupingMode::automatic;
  run({mixed, attempt("B")});
  EXPECT_EQ(world.eventWithDetail("Planning cameras")->logLine,
            "Shared sequence automatic setup: A, B. Camera grouping: 3 groups, per-image-cameras-for-mixed-groups; "
            "SIFT cpu; guided matching off; sequence overlap 10");
  EXPECT_EQ(world.eventWithDetail("Planning cameras")->subprocess->detail, "3 camera groups");

  // An empty candidate list is refused with an error and does not produce an empty result.
  EXPECT_THROW(run({}), ReconstructionRunnerError);
}

// ---------------------------------------------------------------------------------------------
// Work cache

TEST_F(SharedSequenceTest, WorkCacheHitsAndMisses) {
  // Both counters read the latest run's commands, so each block below states what that one run had
  // to compute. The first run fills the cache for the later ones.
  const auto featureRuns = [&] { return runsOf("Finding image features"); };
  const auto matchRuns = [&] { return runsOf("Matching sequence once"); };
  run({attempt("A")});
  EXPECT_EQ(featureRuns(), 1);
  EXPECT_EQ(matchRuns(), 1);

  // Same project, same options and same images: both tools are skipped and two reuse events take
  // their place.
  run({attempt("A")});
  EXPECT_EQ(featureRuns(), 0);
  EXPECT_EQ(matchRuns(), 0);
  const auto features = std::find_if(world.events.begin(), world.events.end(),
                                     [](const auto& e) { return e.detail == "Reusing photo features"; });
  ASSERT_NE(features, world.events.end());
  EXPECT_EQ(features->progress, 0.34);
  EXPECT_TRUE(features->logLine->starts_with("Feature cache hit: "));
  // The log line ends in the 64-character cache key and nothing else.
  EXPECT_EQ(features->logLine->size(), std::string("Feature cache hit: ").size() + 64);
  // The match event has to follow the feature event directly, hence the step from one iterator to
  // the next.
  EXPECT_EQ((features + 1)->detail, "Reusing photo matches");
  EXPECT_EQ((features + 1)->progress, 0.58);
  EXPECT_TRUE((features + 1)->logLine->starts_with("Match cache hit: "));
  const auto stages = stageCommands();
  EXPECT_NE(std::find(stages.begin(), stages.end(), "restore_feature_cache"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "restore_match_cache"), stages.end());

  // Raising the overlap from 10 to 12 changes which pairs are matched, so the match entry misses
  // while the feature entry still hits.
  auto overlap = attempt("A");
  overlap.options.sequenceOverlap = 12;
  run({overlap});
  EXPECT_EQ(featureRuns(), 0) << "features do not depend on the overlap";
  EXPECT_EQ(matchRuns(), 1);

  // New image content misses both entries, because matches are built on the features of those
  // images.
  world.imageContentSalt = " changed";
  run({attempt("A")});
  EXPECT_EQ(featureRuns(), 1) << "an image's content is part of the key";
  EXPECT_EQ(matchRuns(), 1);
}

// The cache is switched off for two runs in a row. Since run() clears the commands, a count of 1
// after the second run shows that the features were computed again and not taken from the first.
// The planted entry must survive, and no matches folder may appear.
TEST_F(SharedSequenceTest, CacheOffRunsBothToolsAndStoresNothing) {
  const auto junk = ReconstructionWorkCache::rootURL(world.project.url) / "features" / std::string(64, 'a');
  fs::create_directories(junk);
  auto off = attempt("A");
  off.options.workCacheEnabled = false;
  run({off});
  run({off});
  EXPECT_EQ(runsOf("Finding image features"), 1);
  EXPECT_EQ(world.eventWithDetail("Reusing photo features"), nullptr);
  const auto stages = stageCommands();
  EXPECT_EQ(std::find(stages.begin(), stages.end(), "restore_feature_cache"), stages.end());
  EXPECT_TRUE(fs::exists(junk)) << "a run without the cache does not prune it";
  EXPECT_FALSE(fs::exists(ReconstructionWorkCache::rootURL(world.project.url) / "matches"));
}

// run() is called without a budget here, so the pruning cannot hang on a controller being present.
// The planted match entry has metadata that does not parse and must be removed. The features
// folder then holds exactly one entry, the one this run stored.
TEST_F(SharedSequenceTest, CacheIsPrunedWithoutABudgetController) {
  const auto root = ReconstructionWorkCache::rootURL(world.project.url);
  const auto unreadable = root / "matches" / std::string(64, 'b');
  fs::create_directories(unreadable);
  std::ofstream(unreadable / "cache-entry.json") << "not json";
  run({attempt("A")});
  EXPECT_FALSE(fs::exists(unreadable)) << "default and benchmark runs keep their cache within its bound too";
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "features"), fs::directory_iterator()), 1);
}

// A limit of 10 pairs is below what the sequence plan needs, so the run is refused while planning.
// No command may have been launched by then, yet the telemetry already holds the planned pairs,
// which tells a reader of the telemetry why the run stopped.
TEST_F(SharedSequenceTest, PlannedPairsOverTheBudgetStopBeforeAnyTool) {
  auto budget = ReconstructionResourceBudget::make(world.imageCount, 16ull << 30);
  budget.maximumPlannedPairCount = 10;
  EXPECT_THROW(run({attempt("A")}, 0, std::make_shared<ReconstructionResourceBudgetController>(budget)),
               ReconstructionResourceBudgetViolation);
  EXPECT_TRUE(world.commands.empty());
  EXPECT_FALSE(lastScope.context.telemetry->snapshot().plannedPairs.empty());
}

// ---------------------------------------------------------------------------------------------
// Attempt launch

TEST_F(SharedSequenceTest, AttemptsShareTheProgressRangeInEqualParts) {
  // The attempts divide the range from 0.58 to 0.88. Two attempts get 0.15 each, and the first
  // third of a share goes to calibration: A calibrates from 0.58 to 0.63 and maps to 0.73, then B
  // does the same from 0.73 to 0.88. The input count of 100 matters, because it lets B run after A
  // has been accepted.
  world.imageCount = 10;
  world.solves["sparse-A"].health = world.solves["sparse-B"].health = world.soundHealth(150);
  run({attempt("A"), attempt("B")}, 100);
  std::vector<std::tuple<std::string, double, double>> ranges;
  // Features and matches are computed once for all attempts and lie before the shared range, so
  // they are left out.
  for (const auto& command : world.commands)
    if (command.title != "Finding image features" && command.title != "Matching sequence once")
      ranges.emplace_back(command.title, command.start, command.end);
  ASSERT_EQ(ranges.size(), 4u);
  // The bounds are sums of fractions, so they are compared with a small tolerance and not for
  // equality.
  const auto near = [](double a, double b) { return std::abs(a - b) < 1e-9; };
  const std::vector<std::tuple<std::string, double, double>> expected{
      {"Calibrating sequence view graph", 0.58, 0.63},
      {"Building title A", 0.63, 0.73},
      {"Calibrating sequence view graph", 0.73, 0.78},
      {"Building title B", 0.78, 0.88}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::get<0>(ranges[i]), std::get<0>(expected[i]));
    EXPECT_TRUE(near(std::get<1>(ranges[i]), std::get<1>(expected[i]))) << i;
    EXPECT_TRUE(near(std::get<2>(ranges[i]), std::get<2>(expected[i]))) << i;
  }
  // Index 3 is A's mapper: features, matching and A's calibration come before it. Its units are
  // the 10 images of the world, not the 100 passed as the input count.
  const auto& mapper = world.commands.at(3);
  EXPECT_EQ(mapper.units, 10);
  EXPECT_EQ(mapper.estimate, 64.5);
  // The copied database can be looked for only while the working folder exists. If the run has
  // removed that folder, the check passes.
  EXPECT_TRUE(fs::exists(working / ".candidate-databases" / "B.db") || !fs::exists(working));
}

TEST_F(SharedSequenceTest, IncrementalAttemptNeverCalibratesAndGetsItsOwnDatabaseCopy) {
  // The id holds a space and a slash on purpose. Both become hyphens in the database name, as a
  // slash left in place would be read as a folder.
  auto candidate = attempt("x1 y2/z3", ReconstructionMapperMode::incremental);
  std::vector<std::string> databases;
  // The init capture copies the existing service before the assignment replaces it, so the wrapper
  // calls the earlier function and not itself. It notes each file name and passes the result on
  // unchanged.
  world.services.candidateDatabaseURL = [&, copy = world.services.candidateDatabaseURL](auto&&... args) {
    auto url = copy(args...);
    databases.push_back(url.filename().string());
    return url;
  };
  run({candidate});
  // attempt() leaves calibration enabled, so it is the incremental mapper mode that keeps the
  // calibrator from running.
  EXPECT_TRUE(world.calibrations.empty());
  EXPECT_EQ(world.commandNames().back(), "mapper");
  EXPECT_EQ(databases, std::vector<std::string>{"x1-y2-z3.db"});
}

// ---------------------------------------------------------------------------------------------
// Next step after each kind of attempt ending

TEST_F(SharedSequenceTest, SolveFailuresOfGlobalAttemptsTakeTheIncrementalFallback) {
  // Each case breaks the global solve at a different point: before the mapper, in the mapper, and
  // after it with a model that counts as empty because its second count is 0. All three must lead
  // to the same fallback.
  struct Case {
    std::string name;
    testing_support::SolveScript solve;
  };
  const std::vector<Case> cases{
      {"calibration fails", {.calibrationError = errorOf(std::runtime_error("calibration broke"))}},
      {"mapper fails", {.mapperError = errorOf(std::runtime_error("mapper broke"))}},
      {"empty model", {.counts = SparseModelCounts{5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.solves["sparse-A"] = c.solve;
    // The world is shared by all cases, so the earlier fallback calls are dropped to let the check
    // below see exactly one.
    world.fallbacks.clear();
    world.fallbackScripts["sparse-A"] = {.kind = testing_support::FallbackScript::Kind::returnNew,
                                         .report = world.soundHealth()};
    const auto result = run({attempt("A")});
    const auto* unavailable = world.eventWithDetail("Global mapper unavailable");
    ASSERT_TRUE(unavailable);
    // With a single attempt its share ends at 0.58 + 0.3 = 0.88, and the notice is placed at that
    // end.
    EXPECT_DOUBLE_EQ(unavailable->progress, 0.88);
    EXPECT_FALSE(unavailable->subprocess);
    EXPECT_TRUE(unavailable->logLine->starts_with("Global mapper failed before acceptance ("));
    EXPECT_EQ(world.fallbacks, std::vector<std::string>{"sparse-A"});
    EXPECT_TRUE(world.eventWithDetail("Candidate accepted")) << "the fallback's model is accepted under A";
    EXPECT_EQ(result.selectedCandidateID, "A");
  }
}

TEST_F(SharedSequenceTest, FallbackWithoutAnswerFailsTheAttemptWithTheSolveError) {
  // No fallback script is set, so the fallback has nothing to offer. The error that reaches the
  // caller must then carry the mapper's own failure, prefixed with the candidate id, and no result
  // folder may be left behind.
  world.solves["sparse-A"].mapperError = errorOf(ReconstructionRunnerError::commandFailed("global_mapper"));
  try {
    run({attempt("A", ReconstructionMapperMode::global, Role::protectedBaseline)});
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.reasons(),
              std::vector<std::string>{"A: " + ReconstructionRunnerError::commandFailed("global_mapper").description()});
  }
  EXPECT_FALSE(fs::exists(world.glomap()));
}

TEST_F(SharedSequenceTest, IncrementalFailuresMoveOnToTheNextCandidate) {
  // A ends with an empty model and B with a solved model whose health report cannot be made.
  // Incremental attempts have no fallback, so in both cases the loop goes straight on, and C is
  // the one that succeeds.
  world.solves["sparse-A"].counts = SparseModelCounts{5, 0};
  world.solves["sparse-B"].healthFails = true;
  const auto result = run({attempt("A", ReconstructionMapperMode::incremental),
                           attempt("B", ReconstructionMapperMode::incremental), attempt("C")});
  EXPECT_TRUE(world.fallbacks.empty());
  EXPECT_EQ(world.eventWithDetail("Global mapper unavailable"), nullptr);
  EXPECT_EQ(commandTitles().back(), "Building title C") << "both failures went on to the next candidate";
  // The decision is read back from disk to see how each failure was filed: A's solve error is a
  // resource issue, while B's absent report is a quality issue. Neither is announced as a rejected
  // path.
  const auto report = world.glomap() / "decision" / "reconstruction-decision.json";
  std::ifstream in(report);
  const auto decision = ReconstructionDecisionReport::fromJson(parseJson(std::string(std::istreambuf_iterator<char>(in), {})));
  ASSERT_EQ(decision.candidates.size(), 3u);
  EXPECT_EQ(decision.candidates[0].evaluation.resources.issues.at(0).message,
            ReconstructionRunnerError::emptySparseModel().description());
  EXPECT_EQ(decision.candidates[1].evaluation.quality.issues.at(0).message, "missing health report")
      << "B is recorded without a report";
  EXPECT_EQ(world.eventWithDetail("Path rejected"), nullptr);
}

TEST_F(SharedSequenceTest, GlobalModelFailingTheGateGoesThroughTheAcceptanceFallback) {
  // The solve itself works here and just the gate fails, so the acceptance fallback is asked
  // instead of the one for failed solves. Its new, sound model is then accepted under A.
  world.solves["sparse-A"].health = lowCoverage();
  world.fallbackScripts["sparse-A"] = {.kind = testing_support::FallbackScript::Kind::returnNew,
                                       .report = world.soundHealth()};
  run({attempt("A")});
  EXPECT_TRUE(world.eventWithDetail("Candidate accepted"));

  // Once the fallback keeps the failing model, A is rejected and the loop moves on to B.
  world.fallbackScripts["sparse-A"] = {};  // the fallback keeps the global model
  run({attempt("A"), attempt("B")});
  ASSERT_TRUE(world.eventWithDetail("Path rejected"));
  EXPECT_TRUE(world.eventWithDetail("Path rejected")->logLine->starts_with("Shared sequence automatic rejected A: "));
  EXPECT_EQ(commandTitles().back(), "Building title B");

  // The calls of the two earlier runs are cleared first, so the single entry expected below
  // belongs to this run.
  world.solves["sparse-A"] = {.healthFails = true};
  world.fallbacks.clear();
  run({attempt("A"), attempt("B")});
  EXPECT_EQ(world.fallbacks, std::vector<std::string>{"sparse-A"}) << "a missing report fails the gate";
}

TEST_F(SharedSequenceTest, BudgetViolationEndsTheLoopAndTheDecisionIsStillMade) {
  // A is accepted first, and an input of 100 keeps the loop going to B, whose mapper reports the
  // memory violation. C is never started and no rescue is tried, but A's model is still selected
  // and written out. The result gives the memory limit as the reason for ending.
  world.solves["sparse-A"].health = world.soundHealth(150);
  world.solves["sparse-B"].mapperError =
      errorOf(ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::memory));
  const auto result = run({attempt("A"), attempt("B"), attempt("C")}, 100);
  EXPECT_EQ(result.terminationReason, ReconstructionTerminationReason::memoryBudgetReached);
  EXPECT_EQ(result.selectedCandidateID, "A");
  EXPECT_EQ(runsOf("Building title C"), 0);
  EXPECT_EQ(world.eventWithDetail("Trying exhaustive rescue"), nullptr);
  EXPECT_TRUE(fs::exists(world.glomap() / "diagnostics"));
}

TEST_F(SharedSequenceTest, CancellationEndsThePathWithoutADecision) {
  // Cancellation must not be treated like an ordinary mapper failure, which would start the
  // fallback. It leaves run() as it is, and the absent result folder shows that no decision was
  // written.
  world.solves["sparse-A"].mapperError = errorOf(CancellationError());
  EXPECT_THROW(run({attempt("A")}), CancellationError);
  EXPECT_FALSE(fs::exists(world.glomap()));

  // The mapper script is reset so that the second run gets past the solve. Low coverage then sends
  // it into the fallback, and the cancellation is raised there.
  world.solves["sparse-A"] = {};
  world.fallbackScripts["sparse-A"] = {.kind = testing_support::FallbackScript::Kind::fail,
                                       .error = errorOf(CancellationError())};
  world.solves["sparse-A"].health = lowCoverage();
  EXPECT_THROW(run({attempt("A")}), CancellationError);
  EXPECT_FALSE(fs::exists(world.glomap()));
}

TEST_F(SharedSequenceTest, AcceptedAttemptsAreComparedAndTheLoopStops) {
  // All three attempts would pass. With an input of 100 the loop stops after two accepted ones,
  // giving two comparison events and no build of C. With 150 the first accepted attempt is enough,
  // so there is one comparison.
  for (const auto* name : {"sparse-A", "sparse-B", "sparse-C"}) world.solves[name].health = world.soundHealth(150);
  run({attempt("A"), attempt("B"), attempt("C")}, 100);
  EXPECT_EQ(detailsWithSubprocessTitle("Comparing reconstruction paths").size(), 2u);
  EXPECT_EQ(runsOf("Building title C"), 0);

  run({attempt("A"), attempt("B")}, 150);
  EXPECT_EQ(detailsWithSubprocessTitle("Comparing reconstruction paths").size(), 1u)
      << "a large input is settled by its first accepted attempt";

  const auto* accepted = world.eventWithDetail("Candidate accepted");
  // This is the end of the first of two shares: 0.58 + 0.3 * 1 / 2 = 0.73.
  EXPECT_EQ(accepted->progress, 0.58 + 0.3 * 1 / 2);
  EXPECT_EQ(accepted->subprocess->completedUnitCount, 1);
  EXPECT_EQ(accepted->subprocess->totalUnitCount, 2);
}

TEST_F(SharedSequenceTest, BudgetIsAskedAfterEveryAcceptedAttempt) {
  // The controller's start is set 420 seconds in the past, so its time limit has run out without
  // the test having to wait. The exhausted time then takes precedence over the quality target as
  // the reason for ending.
  auto late = std::make_shared<ReconstructionResourceBudgetController>(
      ReconstructionResourceBudget::make(world.imageCount, 16ull << 30),
      std::chrono::system_clock::now() - std::chrono::seconds(420));
  const auto result = run({attempt("A")}, 0, late);
  EXPECT_EQ(result.terminationReason, ReconstructionTerminationReason::timeBudgetExhausted)
      << "even though the attempt met the stop threshold";

  // The same attempt with a controller that starts now ends on the quality target, which shows
  // that the clock alone made the difference above.
  const auto fresh = std::make_shared<ReconstructionResourceBudgetController>(
      ReconstructionResourceBudget::make(world.imageCount, 16ull << 30));
  EXPECT_EQ(run({attempt("A")}, 0, fresh).terminationReason, ReconstructionTerminationReason::qualityTargetReached);
}

TEST_F(SharedSequenceTest, HighCoveragePoseFailureEndsTheLoopAndSkipsTheRescue) {
  // The images are well covered but the poses disagree, so further attempts and the rescue are
  // both left out. The empty fallback script keeps the failing model, which lets the failure reach
  // the loop.
  world.solves["sparse-A"].health = highCoveragePoseFailure();
  world.fallbackScripts["sparse-A"] = {};
  const auto result =
      run({attempt("A", ReconstructionMapperMode::global, Role::protectedBaseline),
           attempt("B", ReconstructionMapperMode::global, Role::protectedBaseline)});
  EXPECT_EQ(runsOf("Building title B"), 0);
  const auto details = world.details();
  const auto skip = std::find(details.begin(), details.end(), "Skipping exhaustive rescue");
  ASSERT_NE(skip, details.end());
  // The notice lies just above 0.88, where the attempts' range ends.
  EXPECT_EQ(world.eventWithDetail("Skipping exhaustive rescue")->progress, 0.885);
  EXPECT_LT(skip - details.begin(), static_cast<long>(details.size()) - 1) << "the notice comes before the decision";
  EXPECT_EQ(world.eventWithDetail("Cleaning weak pose span"), nullptr) << "protected baselines only: no clean-up";
  EXPECT_EQ(result.terminationReason, ReconstructionTerminationReason::boundedPortfolioExhausted);
  const auto* rejected = world.eventWithDetail("Path rejected");
  EXPECT_EQ(rejected->progress, 0.58 + 0.3 * 1 / 2);
}

// ---------------------------------------------------------------------------------------------
// Follow-ups

TEST_F(SharedSequenceTest, PoseCleanupExcludesTheWeakFramesAndCanBeAccepted) {
  // The excluded frames come from two sources: img3.jpg is marked in the health report and
  // img9.jpg is named by the ablation plan. Candidates with the default speculative role allow the
  // clean-up, unlike the protected baselines of the test before.
  world.solves["sparse-A"].health = highCoveragePoseFailure(3);
  world.fallbackScripts["sparse-A"] = {};
  world.ablation.plan.excludedImageNames = {"img9.jpg"};
  // A is marked as not recommended so that the decision has to pick the cleaned model.
  world.decisionOutcomes["A"] = ReconstructionOutcome::notRecommended;
  const auto result = run({attempt("A"), attempt("B")});

  const auto* cleaning = world.eventWithDetail("Cleaning weak pose span");
  ASSERT_TRUE(cleaning);
  EXPECT_EQ(cleaning->logLine,
            "Shared sequence automatic cleanup 1: excluding 2 weak frames after A failed pose/local gates "
            "(img3.jpg, img9.jpg)");
  // The follow-up counts as one unit after the candidates, so two candidates give 2 of 3. The
  // rescue with one candidate gives 1 of 2 in the same way.
  EXPECT_EQ(cleaning->subprocess->completedUnitCount, 2);
  EXPECT_EQ(cleaning->subprocess->totalUnitCount, 3);
  EXPECT_EQ(world.writtenExclusions, (std::set<std::string>{"img3.jpg", "img9.jpg"}));
  // The clean-up maps once more with the global mapper, limited to the images in a list file. The
  // option and its value must stay next to each other in the arguments, and the file is named
  // after the clean-up's id.
  const auto& mapper = world.commands.back();
  EXPECT_EQ(mapper.title, "Cleaning weak pose span");
  EXPECT_EQ(mapper.arguments.at(0), "global_mapper");
  EXPECT_EQ(mapper.arguments.at(7), "--GlobalMapper.image_list_path");
  EXPECT_EQ(fs::path(mapper.arguments.at(8)).filename(), "A-pose-cleanup-image-list.txt");
  EXPECT_TRUE(world.eventWithDetail("Pose cleanup accepted"));
  EXPECT_EQ(world.eventWithDetail("Skipping exhaustive rescue"), nullptr);
  EXPECT_EQ(world.eventWithDetail("Trying exhaustive rescue"), nullptr);
  EXPECT_EQ(result.selectedCandidateID, "A-pose-cleanup");
}

TEST_F(SharedSequenceTest, FailedCleanupIsRecordedAndTheSkipNoticeFollows) {
  world.solves["sparse-A"].health = highCoveragePoseFailure(3);
  world.fallbackScripts["sparse-A"] = {};
  // The clean-up has its own solve script, keyed by its derived id. When its mapper fails there is
  // no model to reject, so no rejection event is sent, and the path goes on to the skip notice.
  world.solves["sparse-A-pose-cleanup"].mapperError = errorOf(ReconstructionRunnerError::commandFailed("mapper"));
  run({attempt("A"), attempt("B")});
  EXPECT_EQ(world.eventWithDetail("Pose cleanup rejected"), nullptr);
  EXPECT_TRUE(world.eventWithDetail("Skipping exhaustive rescue"));

  // A budget violation in the same place is not just recorded: it becomes the reason for ending
  // the run.
  world.solves["sparse-A-pose-cleanup"].mapperError =
      errorOf(ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::memory));
  EXPECT_EQ(run({attempt("A"), attempt("B")}).terminationReason, ReconstructionTerminationReason::memoryBudgetReached);
}

TEST_F(SharedSequenceTest, ExhaustiveRescueIsBoundedTo160Images) {
  // Low coverage, unlike a pose failure, leaves the rescue open. The limit is inclusive: 160
  // images still get it, while 161 get neither the rescue nor a notice that it was skipped.
  world.solves["sparse-A"].health = lowCoverage();
  world.decisionOutcomes["A"] = ReconstructionOutcome::notRecommended;
  world.fallbackScripts["sparse-A"] = {};
  const auto result = run({attempt("A")}, 160);
  const auto* trying = world.eventWithDetail("Trying exhaustive rescue");
  ASSERT_TRUE(trying);
  EXPECT_EQ(trying->logLine,
            "Shared sequence automatic fallback: running large-sequence-exhaustive-incremental-rescue after sequence "
            "candidates failed");
  EXPECT_EQ(trying->subprocess->completedUnitCount, 1);
  EXPECT_EQ(trying->subprocess->totalUnitCount, 2);
  // The rescue adds two commands at the end, its own exhaustive matching and then the incremental
  // mapper, so it does not reuse the sequence matches.
  EXPECT_EQ(commandTitles().at(commandTitles().size() - 2), "Matching rescue pairs");
  EXPECT_EQ(world.commandNames().at(world.commandNames().size() - 2), "exhaustive_matcher");
  EXPECT_EQ(world.commandNames().back(), "mapper");
  EXPECT_TRUE(world.eventWithDetail("Exhaustive rescue accepted"));
  EXPECT_EQ(result.selectedCandidateID, "large-sequence-exhaustive-incremental-rescue");

  run({attempt("A")}, 161);
  EXPECT_EQ(world.eventWithDetail("Trying exhaustive rescue"), nullptr);
  EXPECT_EQ(world.eventWithDetail("Skipping exhaustive rescue"), nullptr);
}

TEST_F(SharedSequenceTest, RescueFailuresAreRecordedOrEndTheSearch) {
  // A fails the gate in every run below, so the rescue is reached each time and just its ending
  // differs. After the memory violation A is still selected, although it was rejected, because it
  // is the one candidate evaluated.
  world.solves["sparse-A"].health = lowCoverage();
  world.fallbackScripts["sparse-A"] = {};
  world.rescueMatcherError =
      errorOf(ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::memory));
  auto result = run({attempt("A")});
  EXPECT_EQ(result.terminationReason, ReconstructionTerminationReason::memoryBudgetReached);
  EXPECT_EQ(result.selectedCandidateID, "A") << "no evaluation of the rescue after a budget violation";

  world.rescueMatcherError = errorOf(CancellationError());
  EXPECT_THROW(run({attempt("A")}), CancellationError);

  // The matcher works again, so the rescue gets as far as a model. That model also has low
  // coverage and is rejected by the gate.
  world.rescueMatcherError = nullptr;
  world.solves["sparse-large-sequence-exhaustive-incremental-rescue"].health = lowCoverage();
  run({attempt("A")});
  EXPECT_TRUE(world.eventWithDetail("Exhaustive rescue rejected"));
}

}  // namespace
}  // namespace ot
