// The run entry, dense video frames, the automatic strategy, the one-by-one candidate loop with
// its stop rules and conclusion, and the manual run.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/common/stored_json.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/strategy/tests/fake_services.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing_support::errorOf;
using testing_support::FakeWorld;

// A fixed machine whose only adjustable reading is the thermal state. Tests change it between runs
// to make the budget controller allow or refuse another candidate.
class FakeHost final : public HostInfo {
 public:
  std::uint64_t physicalMemoryBytes() const override { return 16ull << 30; }
  int processorCount() const override { return 4; }
  int activeProcessorCount() const override { return 4; }
  int performanceCoreCount() const override { return 4; }
  std::string machineModel() const override { return "test"; }
  ThermalState thermalState() const override { return thermal; }
  ThermalState thermal = ThermalState::nominal;
};

// Reads the decision back from the published folder, so a test checks what reached the disk and
// not just the returned result. Call it only after a run that published.
ReconstructionDecisionReport publishedReport(const FakeWorld& world) {
  std::ifstream in(world.glomap() / "decision" / "reconstruction-decision.json");
  return ReconstructionDecisionReport::fromJson(parseJson(std::string(std::istreambuf_iterator<char>(in), {})));
}

bool hasWorkingFolders(const FakeWorld& world) {
  const auto reconstruction = world.project.url / "Reconstruction";
  // A run that ends early may not have created the folder, and directory_iterator throws on a
  // missing path.
  if (!fs::exists(reconstruction)) return false;
  for (const auto& entry : fs::directory_iterator(reconstruction))
    if (entry.path().filename().string().starts_with(".GLOMAP-working-")) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Dense video frames

TEST(DenseVideoFrames, BudgetByDuration) {
  struct Case {
    double seconds;
    std::int64_t cap, target, threshold;
  };
  // The targets fit two frames per second limited by the cap, and the thresholds fit nine tenths
  // of the target rounded down: 151 s gives 302 and 271.8, so 271, while 400 s would give 800 and
  // is held at 600. 150 and 151 s sit on either side of a cap step. At 0.5 s the threshold drops
  // to 0, so no frame count can lie below it.
  for (const auto& c : std::vector<Case>{{100, 320, 200, 180},
                                         {150, 320, 300, 270},
                                         {151, 480, 302, 271},
                                         {400, 600, 600, 540},
                                         {0.5, 320, 1, 0}}) {
    const auto budget = denseVideoFrameBudget(c.seconds);
    EXPECT_EQ(budget.cap, c.cap) << c.seconds;
    EXPECT_EQ(budget.target, c.target) << c.seconds;
    EXPECT_EQ(budget.replacementThreshold, c.threshold) << c.seconds;
  }
  // With the 32 s expected for 200 frames further down, these values fit 8 s plus 0.12 s per
  // frame: 600 gives 80. For 33 frames that sum is 11.96, so the expected 12 pins the low end of
  // the estimate.
  EXPECT_EQ(denseVideoFrameEstimatedSeconds(33), 12);
  EXPECT_EQ(denseVideoFrameEstimatedSeconds(600), 80);
}

class DenseFramesTest : public ::testing::Test {
 protected:
  // Registers a video source without creating a file. The duration and the count of already
  // extracted frames are keyed by the bare file name, so names must be unique within a test.
  void addVideo(const std::string& name, double seconds, std::int64_t frames) {
    world.project.sources.push_back(
        CaptureSource::make(CaptureSourceKind::video, name, (world.root / name).string()));
    world.videoDurations[name] = seconds;
    world.extractedFrames[name] = frames;
  }
  void prepare() { prepareDenseVideoFrames(world.project, world.handler(), world.services, world.cancel.token()); }
  FakeWorld world;
};

// A video is extracted again only when its frame count is strictly below the threshold. For 100 s
// that is 180, so 179 frames are replaced and 180 are kept. A 10 s clip has target 20 and
// threshold 18, so 0 and 1 frames both fall short. The 0.5 s clip has threshold 0 and is left
// alone even with no frames, as are clips of zero or NaN length.
TEST_F(DenseFramesTest, ReextractsOnlyBelowTheThreshold) {
  addVideo("short.mov", 100, 179);
  addVideo("enough.mov", 100, 180);
  addVideo("empty.mov", 10, 0);
  addVideo("single.mov", 10, 1);
  addVideo("tiny.mov", 0.5, 0);
  addVideo("zero.mov", 0, 0);
  addVideo("unknown.mov", std::nan(""), 0);
  prepare();

  EXPECT_EQ(world.extractions, (std::vector<std::pair<std::string, std::int64_t>>{
                                   {"short.mov", 200}, {"empty.mov", 20}, {"single.mov", 20}}));
  std::vector<std::string> logs;
  // Only the announcement of a replacement carries a subprocess record. The progress events of the
  // extraction itself have none, so this filter leaves one log line per replaced video.
  for (const auto& event : world.events)
    if (event.subprocess) logs.push_back(*event.logLine);
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Automatic reconstruction replacing 179 extracted frames with dense video frames; target 200",
                      "Automatic reconstruction replacing 0 extracted frames with dense video frames; target 20",
                      "Automatic reconstruction replacing 1 extracted frame with dense video frames; target 20"}));
  const auto& first = world.events.front();
  EXPECT_EQ(first.progress, 0.02);
  EXPECT_EQ(first.subprocess->id, "dense-video-frames");
  EXPECT_EQ(first.subprocess->totalUnitCount, 200);
  EXPECT_EQ(first.subprocess->estimatedDurationSeconds, 32);
  EXPECT_EQ(world.events.at(1).logLine, "100 of 200") << "the extraction's progress reaches the handler";
}

TEST_F(DenseFramesTest, ErrorsEndTheStep) {
  addVideo("broken.mov", 100, 0);
  // With its duration entry gone, this video makes the step throw, unlike the NaN length above,
  // which is passed over. The second video has no frames and would need extraction, so an empty
  // extraction list proves that the step stopped at the first.
  world.videoDurations.erase("broken.mov");
  addVideo("later.mov", 100, 0);
  EXPECT_THROW(prepare(), std::runtime_error);
  EXPECT_TRUE(world.extractions.empty()) << "nothing after an unreadable video is prepared";

  FakeWorld second("extraction");
  second.project.sources.push_back(
      CaptureSource::make(CaptureSourceKind::video, "a.mov", (second.root / "a.mov").string()));
  // A 30 s clip with no frames on record needs extraction, so the step gets as far as the
  // extractor. The error must come out with its own type, not wrapped in another.
  second.videoDurations["a.mov"] = 30;
  second.extractionError = errorOf(VideoFrameExtractionError(VideoFrameExtractionErrorCode::cannotWriteFrame));
  EXPECT_THROW(prepareDenseVideoFrames(second.project, second.handler(), second.services, {}),
               VideoFrameExtractionError);

  // The unreadable video is still first in the list, so getting CancellationError here means that
  // cancellation is checked before the video's duration is read.
  world.cancel.cancel();
  EXPECT_THROW(prepare(), CancellationError);
}

TEST_F(DenseFramesTest, ManualModeNeverTouchesVideos) {
  addVideo("clip.mov", 100, 0);
  // Reading the duration is the first thing dense extraction needs from a video. The clip has no
  // frames and would qualify for extraction, so the run can finish only if manual mode skips the
  // step altogether.
  world.services.videoDurationSeconds = [](const fs::path&) -> double { throw std::logic_error("touched"); };
  runReconstruction(world.project, {}, ReconstructionMatchingMode::sequence, world.handler(), world.services);
  EXPECT_TRUE(world.extractions.empty());
}

// ---------------------------------------------------------------------------------------------
// Automatic strategy

ReconstructionRunInput unorderedInput(std::int64_t images) {
  // Two image folders in two directories are what the strategy reports as "unordered/mixed" in the
  // messages checked below.
  return {.imageCount = images, .imageFolderSourceCount = 2, .imageDirectoryCount = 2};
}

TEST(AutomaticStrategy, RefusesAblationsAndInputWithoutBaseline) {
  FakeWorld world;
  auto scope = world.scope();
  ReconstructionRunOptions ablation;
  ablation.pairGraphAblationMode = ReconstructionPairGraphAblationMode::weakTailExclusion;
  try {
    runAutomaticStrategy(scope, world.project, {}, ablation, world.handler(), world.services);
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::protectedBaselineAblationUnsupported);
  }
  // 121 is the first count past the upper limit, as the next test runs with 120; 0 is the lower
  // edge. Both leave the strategy without a protected baseline, and the error text carries the
  // profile and the count.
  for (const auto& input : {unorderedInput(121), unorderedInput(0)}) {
    try {
      runAutomaticStrategy(scope, world.project, input, {}, world.handler(), world.services);
      FAIL();
    } catch (const ReconstructionRunnerError& error) {
      EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::protectedBaselineUnavailable);
      EXPECT_EQ(error.text(), "unordered/mixed, " + std::to_string(input.imageCount) + " images");
    }
  }
  // The refusals come before the first progress event, so a caller sees the error alone.
  EXPECT_TRUE(world.events.empty());
}

TEST(AutomaticStrategy, AnnouncesTheProfileAndCopiesOnlyTheRunSwitches) {
  FakeWorld world;
  ReconstructionRunOptions seen;
  // The init-capture copies the original function before the assignment replaces it, so the
  // wrapper calls the fake and not itself. Index 5 is the position of the run options in
  // executeCandidate's parameter list and must follow any change to that signature.
  world.services.executeCandidate = [&, execute = world.services.executeCandidate](auto&&... args) {
    seen = std::get<5>(std::forward_as_tuple(args...));
    return execute(args...);
  };
  // Two of these are switches of the run and must reach the candidate. The mapper mode belongs to
  // the candidate's recipe, so the global value set here must be ignored.
  ReconstructionRunOptions options;
  options.workCacheEnabled = false;
  options.resourceBudgetEnabled = true;
  options.mapperMode = ReconstructionMapperMode::global;
  runAutomaticStrategy(world.scope(), world.project, unorderedInput(120), options, world.handler(), world.services);

  const auto& event = world.events.front();
  EXPECT_EQ(event.progress, 0.04);
  EXPECT_EQ(event.logLine,
            "Automatic SfM profile: unordered/mixed, 120 images. Candidates: protected-quality-exhaustive-incremental-v1");
  EXPECT_EQ(event.subprocess->detail, "Small-set reconstruction");
  EXPECT_FALSE(seen.workCacheEnabled);
  EXPECT_TRUE(seen.resourceBudgetEnabled);
  EXPECT_EQ(seen.mapperMode, ReconstructionMapperMode::incremental) << "the baseline's own settings stay";
  EXPECT_EQ(seen.acceptancePolicy, ReconstructionAcceptancePolicy::warn);
}

// ---------------------------------------------------------------------------------------------
// Candidate loop

ReconstructionAutomaticCandidate candidate(std::string id, ReconstructionAutomaticCandidateRole role =
                                                               ReconstructionAutomaticCandidateRole::speculative) {
  // The default role gives a list with no protected baseline, so a test that needs one must ask
  // for it. The fixed matching mode shows up in the executed list as "allPairs".
  return {.id = id, .title = "title " + id, .matchingMode = ReconstructionMatchingMode::allPairs, .role = role};
}

class CandidateLoopTest : public ::testing::Test {
 protected:
  ReconstructionResult run(std::vector<ReconstructionAutomaticCandidate> candidates, std::int64_t images,
                           bool withBudget = false) {
    // The image count is set in the fake world and in the run input, since both describe the same
    // capture and must agree.
    world.imageCount = images;
    // The scope reads the machine through this pointer. The host is a member of the fixture, so it
    // outlives the run.
    world.host = &host;
    return runAutomaticCandidates(world.scope(withBudget), world.project, unorderedInput(images), candidates,
                                  world.handler(), world.services);
  }
  // The pointers refer to elements of world.events, so they are valid only until the next run adds
  // events or a test clears the list.
  std::vector<const ReconstructionEvent*> eventsOf(const std::string& subprocessTitle) const {
    std::vector<const ReconstructionEvent*> out;
    for (const auto& event : world.events)
      if (event.subprocess && event.subprocess->title == subprocessTitle) out.push_back(&event);
    return out;
  }
  FakeWorld world;
  FakeHost host;
};

TEST_F(CandidateLoopTest, StopRulesAndTerminationReasons) {
  struct Case {
    std::string name;
    std::int64_t images;
    int candidates;
    double density;  // 200 meets the stop threshold, 150 does not
    std::optional<ReconstructionOutcome> outcome;
    bool budget;
    ThermalState thermal;
    std::size_t executed;
    ReconstructionTerminationReason reason;
  };
  using R = ReconstructionTerminationReason;
  // A density of 200 ends the loop after one candidate. At 150 the number of usable results
  // decides: one is enough for 150 images, while 100 images need two, so the third candidate is
  // not run. In the budget cases the first candidate runs whatever the thermal state; a refusal
  // only keeps further ones from starting, and the reason then names the budget.
  const std::vector<Case> cases{
      {"met threshold", 30, 3, 200, ReconstructionOutcome::normal, false, ThermalState::nominal, 1,
       R::qualityTargetReached},
      {"single below threshold", 30, 1, 150, ReconstructionOutcome::normal, false, ThermalState::nominal, 1,
       R::boundedPortfolioExhausted},
      {"large input, one usable is enough", 150, 3, 150, ReconstructionOutcome::usablePartial, false,
       ThermalState::nominal, 1, R::boundedPortfolioExhausted},
      {"small input needs two usable", 100, 3, 150, ReconstructionOutcome::usablePartial, false,
       ThermalState::nominal, 2, R::boundedPortfolioExhausted},
      {"budget refuses when serious", 100, 3, 150, ReconstructionOutcome::normal, true, ThermalState::serious, 1,
       R::thermalBudgetReached},
      {"budget refuses when critical", 100, 3, 150, ReconstructionOutcome::normal, true, ThermalState::critical, 1,
       R::timeBudgetExhausted},
      {"budget allows when nominal", 100, 3, 150, ReconstructionOutcome::normal, true, ThermalState::nominal, 2,
       R::boundedPortfolioExhausted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.events.clear();
    world.executedCandidates.clear();
    // A case that stops early leaves scripts unused. Without this reset the next case would run on
    // the densities of the previous one.
    world.executionScripts.clear();
    // Removes the previous case's published report and any leftover folder, so the checks below
    // see only what this run wrote.
    fs::remove_all(world.project.url / "Reconstruction");
    host.thermal = c.thermal;
    world.imageCount = c.images;
    std::vector<ReconstructionAutomaticCandidate> list;
    for (int i = 0; i < c.candidates; ++i) {
      list.push_back(candidate("c" + std::to_string(i)));
      world.executionScripts.push_back({.health = world.soundHealth(c.density)});
      world.decisionOutcomes["c" + std::to_string(i)] = c.outcome;
    }
    const auto result = run(list, c.images, c.budget);
    EXPECT_EQ(world.executedCandidates.size(), c.executed);
    EXPECT_EQ(result.terminationReason, c.reason);
    EXPECT_EQ(publishedReport(world).terminationReason, c.reason);
    const auto finals = eventsOf("Finalizing reconstruction decision");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]->progress, 0.985);
    // The final event names the candidate that ran last, which is not necessarily the one
    // selected. With two executed, that is c1.
    EXPECT_TRUE(finals[0]->logLine->starts_with("Automatic SfM evaluated c" + std::to_string(c.executed - 1) + ": "));
    // The comparing event is sent only when another candidate follows, so one executed candidate
    // gives none and two give one.
    EXPECT_EQ(eventsOf("Comparing reconstruction paths").size(), c.executed - 1);
    EXPECT_FALSE(hasWorkingFolders(world));
  }
}

TEST_F(CandidateLoopTest, BudgetViolationConcludesAtOnceWithTheFailedRecord) {
  // A budget violation is treated differently from other failures: the loop ends without a "Path
  // rejected" event and the second candidate is never started. The failure is still recorded, so
  // its text appears among the reasons of the final error as the candidate's id, a colon and the
  // description.
  world.executionScripts.push_back(
      {.error = errorOf(ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::pairCount))});
  try {
    run({candidate("first", ReconstructionAutomaticCandidateRole::protectedBaseline), candidate("second")}, 30);
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.reasons(), std::vector<std::string>{"first: Resource budget reached: pairCount"});
  }
  EXPECT_EQ(world.executedCandidates.size(), 1u);
  EXPECT_TRUE(eventsOf("Path rejected").empty());
  EXPECT_FALSE(hasWorkingFolders(world));
}

TEST_F(CandidateLoopTest, FailedCandidateIsRejectedAndTheNextOneRuns) {
  world.executionScripts.push_back({.error = errorOf(ReconstructionRunnerError::commandFailed("mapper"))});
  world.executionScripts.push_back({.health = world.soundHealth(150)});
  run({candidate("broken"), candidate("works")}, 30);

  const auto rejected = eventsOf("Path rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]->progress, 0.12);
  EXPECT_EQ(rejected[0]->logLine, "Automatic SfM rejected broken: " +
                                      ReconstructionRunnerError::commandFailed("mapper").description());
  const auto report = publishedReport(world);
  // The failed candidate stays in the report, with an evaluation that says it has no readable
  // model, and its diagnostics folder is published under the run's id next to the winner's result.
  ASSERT_EQ(report.candidates.size(), 2u);
  EXPECT_FALSE(report.candidates[0].evaluation.hasReadableSparseModel);
  EXPECT_EQ(report.selectedCandidateID, "works");
  EXPECT_TRUE(fs::exists(world.glomap() / "diagnostics" / report.runID / "candidates" / "broken"));
}

TEST_F(CandidateLoopTest, TryingEventsAndPerCandidateRecorders) {
  std::vector<ReconstructionAutomaticCandidate> list;
  for (int i = 0; i < 6; ++i) {
    list.push_back(candidate("c" + std::to_string(i)));
    world.executionScripts.push_back({.error = errorOf(std::runtime_error("no"))});
  }
  // The default script succeeds. If all six failed, the conclusion would throw and the test would
  // end before its checks.
  world.executionScripts[5] = {};
  run(list, 30);
  std::vector<double> progress;
  for (const auto* event : eventsOf("Trying reconstruction path")) progress.push_back(event->progress);
  // Progress starts at 0.08 and grows by 0.02 per candidate up to 0.16. The sixth would reach 0.18
  // and is held at the limit.
  EXPECT_EQ(progress, (std::vector<double>{0.08, 0.10, 0.12, 0.14, 0.16, 0.16}));
  EXPECT_EQ(world.executedCandidates.front(), "allPairs:warn") << "automatic candidates only warn at the gate";
  ASSERT_EQ(world.recordersSeen.size(), 6u) << "each execution is handed a recorder";
  // A set drops duplicates, so a size of 6 means that no two executions shared a telemetry
  // recorder.
  EXPECT_EQ(std::set(world.recordersSeen.begin(), world.recordersSeen.end()).size(), 6u);
}

TEST_F(CandidateLoopTest, CancellationRemovesEveryWorkingFolder) {
  world.executionScripts.push_back({.health = world.soundHealth(150)});
  // The hook cancels the token while the second candidate is executing, and the script then fails
  // as a cancelled tool would. This must end the run and not count as a rejected candidate. The
  // first candidate has already finished by then, so its folder has to be removed too, and its
  // result must not be published.
  world.executionScripts.push_back({.error = errorOf(CancellationError()), .during = [this] { world.cancel.cancel(); }});
  EXPECT_THROW(run({candidate("a"), candidate("b"), candidate("c")}, 30), CancellationError);
  EXPECT_FALSE(hasWorkingFolders(world));
  EXPECT_FALSE(fs::exists(world.glomap()));
}

TEST_F(CandidateLoopTest, MissingToolEndsTheRun) {
  world.services.bundledToolURL = [](const std::string& name) -> fs::path {
    throw ReconstructionRunnerError::missingBundledTool(name);
  };
  EXPECT_THROW(run({candidate("a")}, 30), ReconstructionRunnerError);
  // The tool is looked up before the first candidate is announced, so no event precedes the error.
  EXPECT_TRUE(world.events.empty());
}

TEST_F(CandidateLoopTest, ConclusionPublishesTheProtectedBaselineOverABetterCandidate) {
  // The baseline gets the weaker outcome, while the other keeps the fake's default, which the
  // manual run below reports as normal. At density 150 and 30 images, one usable result does not
  // stop the loop, so both are executed and the selection has a real choice. The protected role
  // must win over the better outcome.
  world.decisionOutcomes["baseline"] = ReconstructionOutcome::usablePartial;
  world.executionScripts.push_back({.health = world.soundHealth(150)});
  world.executionScripts.push_back({.health = world.soundHealth(150)});
  const auto result =
      run({candidate("baseline", ReconstructionAutomaticCandidateRole::protectedBaseline), candidate("better")}, 30);
  EXPECT_EQ(result.selectedCandidateID, "baseline");
  EXPECT_EQ(result.outcome, ReconstructionOutcome::usablePartial);
  EXPECT_TRUE(fs::exists(world.glomap() / "images" / "img1.jpg")) << "the baseline's artifacts were copied";
}

// ---------------------------------------------------------------------------------------------
// Manual run and the entry

TEST(ManualRun, OneSpeculativeCandidateNamedAfterTheMode) {
  for (const auto& [mode, id, title] : std::vector<std::tuple<ReconstructionMatchingMode, std::string, std::string>>{
           {ReconstructionMatchingMode::sequence, "manual-sequence", "Sequence"},
           {ReconstructionMatchingMode::allPairs, "manual-allPairs", "All Pairs"},
           {ReconstructionMatchingMode::adaptiveSparse, "manual-adaptiveSparse", "Adaptive"}}) {
    FakeWorld world(id);
    ReconstructionRunOptions options;
    // The automatic strategy refuses an ablation and sets its own acceptance policy. A manual run
    // must pass both on, so each is set to a value that the automatic path would not let through.
    options.pairGraphAblationMode = ReconstructionPairGraphAblationMode::boundedGapRepair;
    options.acceptancePolicy = ReconstructionAcceptancePolicy::fail;
    ReconstructionRunOptions seen;
    world.services.executeCandidate = [&, execute = world.services.executeCandidate](auto&&... args) {
      seen = std::get<5>(std::forward_as_tuple(args...));
      return execute(args...);
    };
    const auto result = runReconstruction(world.project, options, mode, world.handler(), world.services);
    EXPECT_EQ(result.selectedCandidateID, id);
    EXPECT_FALSE(result.allowsAutomaticTraining);
    EXPECT_EQ(seen, options) << "the user's options reach the execution unchanged";
    // The whole list is compared, so an added, missing or reordered event in the closing steps
    // fails here.
    EXPECT_EQ(world.details(),
              (std::vector<std::string>{"Leveling scene", "Scene leveled", "Reconstruction complete"}));
    EXPECT_EQ(world.events.back().logLine, "Reconstruction selected " + id + " with outcome normal");
    const auto report = publishedReport(world);
    // A mode picked by the user is recorded as a non-automatic choice, even though the candidate
    // met the quality target. This goes with the result not allowing automatic training.
    EXPECT_EQ(report.selectionAuthority, ReconstructionSelectionAuthority::explicitNonAutomatic);
    EXPECT_EQ(report.terminationReason, ReconstructionTerminationReason::qualityTargetReached);
  }
}

TEST(ManualRun, FailuresLeaveNoWorkingFolder) {
  FakeWorld world;
  world.executionScripts.push_back({.error = errorOf(CancellationError()), .during = [&] { world.cancel.cancel(); }});
  EXPECT_THROW(runReconstruction(world.project, {}, ReconstructionMatchingMode::sequence, world.handler(),
                                 world.services, world.cancel.token()),
               CancellationError);
  EXPECT_FALSE(hasWorkingFolders(world));

  FakeWorld second("final");
  // A decision without an outcome means that the execution succeeded but its model was not
  // accepted. With no other candidate to select, the run must throw and still clean up.
  second.decisionOutcomes["manual-allPairs"] = std::nullopt;
  EXPECT_THROW(
      runReconstruction(second.project, {}, ReconstructionMatchingMode::allPairs, second.handler(), second.services),
      ReconstructionRunnerError);
  EXPECT_FALSE(hasWorkingFolders(second));
}

TEST(RunEntry, AutomaticRunOfAnUnorderedFolderUsesTheExhaustiveBaselineUnderTheBudget) {
  FakeWorld world;
  const auto folder = world.root / "photos";
  fs::create_directories(folder);
  // 7 and 12 share no factor, so the twelve names are distinct, and they are created out of
  // numeric order: 0, 7, 2, 9 and so on. The files hold just the loop index and not image data.
  // The test relies on the folder being classed as unordered.
  for (int i = 0; i < 12; ++i) std::ofstream(folder / ("shot-" + std::to_string((i * 7) % 12) + "x.jpg")) << i;
  world.project.sources.push_back(CaptureSource::make(CaptureSourceKind::imageFolder, "photos", folder.string()));
  world.imageCount = 12;
  bool budgetBound = false;
  // Only the scope is named, since it holds the budget; the other arguments pass through
  // unchanged. A non-null budget shows that the run entry turned the option into a controller and
  // bound it to the candidate's context.
  world.services.executeCandidate = [&, execute = world.services.executeCandidate](const ReconstructionRunScope& scope,
                                                                                   auto&&... rest) {
    budgetBound = scope.context.budget != nullptr;
    return execute(scope, rest...);
  };
  ReconstructionRunOptions options;
  options.resourceBudgetEnabled = true;
  const auto result =
      runReconstruction(world.project, options, ReconstructionMatchingMode::automatic, world.handler(), world.services);
  EXPECT_EQ(result.selectedCandidateID, "protected-quality-exhaustive-incremental-v1");
  EXPECT_TRUE(result.allowsAutomaticTraining);
  EXPECT_TRUE(budgetBound);
  EXPECT_EQ(world.events.front().detail, "Choosing reconstruction strategy");
  EXPECT_FALSE(hasWorkingFolders(world));
}

}  // namespace
}  // namespace ot
