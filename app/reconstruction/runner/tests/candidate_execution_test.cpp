/*
 * Checks how a reconstruction candidate is run, with a scripted fake in place of the external
 * tool, so no real features are found or solved. Fixtures prepare folders, scripts and a telemetry
 * recorder; a test then reads back the command lines the fake was started with, the events sent to
 * the log, and the files left on disk. The tests follow a candidate through extraction, matching,
 * mapping, acceptance and levelling, then take the incremental retry, the pair-graph changes and
 * the resource record on their own. A command's script must be set before the run that uses it.
 */
#include "app/reconstruction/runner/candidate_execution.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/reconstruction/health/health_analysis.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/health/tests/colmap_model_files.h"
#include "app/reconstruction/records/acceptance_gate.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/candidate_record.h"
#include "app/reconstruction/runner/mapper_fallback.h"
#include "app/reconstruction/runner/pair_graph_ablation_run.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Mode = ReconstructionMatchingMode;

// Holds a three-photo project and a fake tool whose default scripts carry a candidate to a small
// finished model. A test changes the outcome by scripting a command again or by changing the
// options, then calls run().
class CandidateExecutionTest : public testing::FakeToolTest {
 protected:
  // The base SetUp goes first because folder_ and the script mechanism come from it.
  void SetUp() override {
    FakeToolTest::SetUp();
    const auto photos = folder_ / "photos";
    fs::create_directories(photos);
    for (int i = 0; i < 3; ++i) testing::writeTinyPhoto(photos / ("p" + std::to_string(i) + ".jpg"));
    project_.url = folder_ / "Scene.orvaletamrik";
    project_.sources.push_back({CaptureSourceKind::imageFolder, "photos", photos.string(), std::nullopt, {}, {}});
    // The first path is the working folder and the second the final one. The candidate's files are
    // expected under the working folder, so the tests look there and not in the final folder.
    workspace_ = {folder_ / "Scene.orvaletamrik" / "Reconstruction" / ".GLOMAP-working-1",
                  folder_ / "Scene.orvaletamrik" / "Reconstruction" / "GLOMAP"};
    fs::create_directories(workspace_.workingURL);
    // Lines starting with @ are instructions to the fake tool and the others are output for the
    // runner to read. @database leaves the database file that later steps need, which the adaptive
    // test checks for directly.
    script("feature_extractor", "Processed file [1/3]\n@database\n");
    script("exhaustive_matcher", "Matching block [1/1]\n");
    // An empty script still lets the command succeed; it just prints nothing and leaves nothing
    // behind. For the mapper that same emptiness means a run without a model.
    script("sequential_matcher", "");
    script("mapper", "@model 3 5\n");
  }
  // Drives the whole candidate through the fixture's shared context and log. Telemetry and events
  // therefore add up if a test calls this more than once. The default adaptive runner throws, so a
  // test of that mode has to pass its own.
  ReconstructionCandidateExecution run(Mode mode, const ReconstructionRunOptions& options,
                                       const AdaptiveSparseRunner& adaptive = adaptiveSparseUnavailable) {
    return executeCandidate(context_, tool(), workspace_, project_, mode, options, log_.handler(), {}, adaptive);
  }
  // The first argument of each recorded command line is the subcommand, so this gives the tool's
  // steps in the order they were started. Comparing the whole list catches an extra or missing
  // step as well as a wrong order.
  std::vector<std::string> subcommands() const {
    std::vector<std::string> names;
    for (const auto& r : runs()) names.push_back(r.front());
    return names;
  }
  // Matches the whole detail text, not a part of it, so a reworded event makes the positive checks
  // fail but lets the negative ones pass.
  bool hasDetail(const std::string& detail) const {
    return std::ranges::any_of(log_.events, [&](const auto& e) { return e.detail == detail; });
  }

  OrvaleProject project_;
  ReconstructionWorkspace workspace_;
  testing::FakeHost host_;
  // The context keeps a raw pointer to host_, so host_ has to be declared before it and live as
  // long.
  ReconstructionRunContext context_{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &host_};
  testing::EventLog log_;
};

TEST_F(CandidateExecutionTest, AllPairsIncrementalLeavesAResolvedLevelledModel) {
  ReconstructionRunOptions options;
  // The incremental mapper is asked for directly, so no view graph calibration is expected between
  // matching and mapping.
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.featureComputeMode = ReconstructionFeatureComputeMode::cpu;
  const auto record = run(Mode::allPairs, options);
  EXPECT_EQ(subcommands(), (std::vector<std::string>{"feature_extractor", "exhaustive_matcher", "mapper"}));
  const auto& w = workspace_.workingURL;
  EXPECT_EQ(record.sparseOutputURL, w / "sparse");
  EXPECT_EQ(record.databaseURL, w / "database.db");
  EXPECT_TRUE(fs::exists(w / "sparse" / "0" / "images.bin"));
  // These files are written beside the model by the steps after mapping: one records which model
  // component was chosen, the other the levelling. Both being present shows that the run went past
  // the mapper to its end.
  EXPECT_TRUE(fs::exists(w / "sparse" / "model-component-selection.json"));
  EXPECT_TRUE(fs::exists(w / "sparse" / "auto-level.json"));
  EXPECT_TRUE(fs::exists(w / "camera-groups.json"));
  EXPECT_TRUE(fs::exists(w / "input-manifest.json"));
  EXPECT_TRUE(fs::exists(w / "observations"));
  EXPECT_FALSE(record.resourceEvaluation.reusedFeatures);
  EXPECT_TRUE(record.resourceEvaluation.totalWallTimeSeconds);
  // The extraction ran on the CPU with one camera per unreadable image.
  const auto extraction = runs().front();
  EXPECT_NE(std::ranges::find(extraction, "--SiftExtraction.use_gpu"), extraction.end());
  // The command line is a flat list, so a flag's value is the element right after the flag.
  EXPECT_EQ(*(std::ranges::find(extraction, "--ImageReader.single_camera") + 1), "0");
  const auto features = std::ranges::find(log_.events, std::string("Finding image features"), &ReconstructionEvent::detail);
  ASSERT_NE(features, log_.events.end());
  // The progress is compared with a small tolerance because a computed fraction need not equal the
  // decimal literal to the last bit.
  EXPECT_NEAR(features->progress, 0.144, 1e-12);
  EXPECT_TRUE(std::ranges::any_of(log_.events, [](const auto& e) {
    return e.logLine && *e.logLine == "Camera grouping: 3 groups, per-image-cameras-for-mixed-groups; SIFT cpu; "
                                      "guided matching off; sequence overlap 10";
  }));
  EXPECT_TRUE(hasDetail("Leveling scene"));
  EXPECT_TRUE(hasDetail("Checking scene level"));
  const auto stages = context_.telemetry->snapshot().stages;
  // Four stages stand against three subcommands because staging the input images is recorded as a
  // stage although it starts no tool command. The size is asserted first so that indexing up to 3
  // stays in range.
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[0].command, "stage_input_images");
  EXPECT_EQ(stages[3].command, "mapper");
}

// With default options the run takes the global path, which has a calibration step before the
// mapper. The fake tool does not offer that step, so it appears as an event at 0.66 but not among
// the subcommands, and the run goes on. The default acceptance policy also lets the three-image
// model through with one mapper run and no retry.
TEST_F(CandidateExecutionTest, GlobalModeSkipsTheMissingCalibratorAndRunsTheMapper) {
  ReconstructionRunOptions options;
  run(Mode::sequence, options);
  EXPECT_EQ(subcommands(), (std::vector<std::string>{"feature_extractor", "sequential_matcher", "mapper"}));
  const auto skipped = std::ranges::find(log_.events, std::string("Calibrating view graph"), &ReconstructionEvent::detail);
  ASSERT_NE(skipped, log_.events.end());
  EXPECT_EQ(skipped->progress, 0.66);
  // The mapper has to report progress at or beyond the skipped step's 0.66, so skipping does not
  // make the mapping stage start from an earlier point.
  EXPECT_TRUE(std::ranges::any_of(log_.events, [](const auto& e) {
    return e.subprocess && e.subprocess->id == "mapper" && e.progress >= 0.66;
  }));
}

TEST_F(CandidateExecutionTest, EmptyModelEndsTheCandidate) {
  // This replaces the mapper script from SetUp: the command succeeds but writes no model, so
  // success of the process alone is not enough for the candidate.
  script("mapper", "");
  try {
    run(Mode::allPairs, {});
    // Reached only if run() throws nothing. An exception of another type is not caught below and
    // fails the test too.
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::emptySparseModel);
  }
  // The error has to come before levelling, which needs a model to work on.
  EXPECT_FALSE(hasDetail("Leveling scene"));
}

// The retry uses the incremental mapper, so it is offered only after a global solve. Here the
// solve was incremental already: the three commands are extraction, matching and one mapper run,
// and the fail policy then ends the candidate.
TEST_F(CandidateExecutionTest, RejectedIncrementalSolveFailsWithoutFallback) {
  ReconstructionRunOptions options;
  options.mapperMode = ReconstructionMapperMode::incremental;
  options.acceptancePolicy = ReconstructionAcceptancePolicy::fail;
  try {
    run(Mode::allPairs, options);
    FAIL();
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::acceptanceGateFailed);
  }
  EXPECT_EQ(subcommands().size(), 3u);
  EXPECT_TRUE(hasDetail("Reconstruction rejected"));
}

TEST_F(CandidateExecutionTest, RejectedGlobalSolveTriesTheFallbackAndGoesOnUnderWarn) {
  ReconstructionRunOptions options;
  // Calibration is switched off so the list of commands holds just the two mapper runs after
  // matching.
  options.viewGraphCalibrationEnabled = false;
  options.acceptancePolicy = ReconstructionAcceptancePolicy::warn;
  run(Mode::allPairs, options);
  EXPECT_EQ(subcommands(), (std::vector<std::string>{"feature_extractor", "exhaustive_matcher", "mapper", "mapper"}));
  // Index 3 is the fourth command, the retry. It writes to a folder of its own, so the global
  // model is still whole if the retry turns out no better.
  const auto fallback = runs().at(3);
  EXPECT_EQ(*(std::ranges::find(fallback, "--output_path") + 1),
            (workspace_.workingURL / "sparse-incremental-fallback").string());
  EXPECT_TRUE(hasDetail("Trying mapper fallback"));
  EXPECT_TRUE(hasDetail("Mapper fallback rejected"));
  // Both mapper runs use the same script, so the retry is rejected for the same small model. Under
  // the warn policy that ends in a request for review instead of an exception, and the global
  // model is kept.
  EXPECT_TRUE(hasDetail("Reconstruction needs review"));
  EXPECT_FALSE(fs::exists(workspace_.workingURL / "sparse-incremental-fallback"));
  EXPECT_TRUE(fs::exists(workspace_.workingURL / "sparse" / "0" / "images.bin"));
}

TEST_F(CandidateExecutionTest, AdaptiveModeHandsOverAfterFeatures) {
  bool called = false;
  // The adaptive runner takes over once features exist, so matching and mapping are its own
  // business. The callback checks what it is handed: three staged images and a database already on
  // disk.
  const auto record = run(Mode::adaptiveSparse, {},
                          [&](const ReconstructionRunContext&, const fs::path&, const ReconstructionWorkspace&,
                              const fs::path& database, const StagedReconstructionImages& staged,
                              const ReconstructionCameraGroupPlan&, const fs::path& sparse,
                              const ReconstructionRunOptions&, const ReconstructionEventHandler&,
                              const CancellationToken&) {
                            called = true;
                            EXPECT_EQ(staged.images.size(), 3u);
                            EXPECT_TRUE(fs::exists(database));
                            // The path returned here differs on purpose from the one expected in
                            // the record below: the record keeps the standard sparse folder
                            // whatever the runner returns.
                            return ReconstructionAttemptResult{sparse / "elsewhere", std::nullopt};
                          });
  EXPECT_TRUE(called);
  EXPECT_EQ(subcommands(), (std::vector<std::string>{"feature_extractor"}));
  EXPECT_EQ(record.sparseOutputURL, workspace_.workingURL / "sparse");
  EXPECT_FALSE(hasDetail("Leveling scene"));
  // Without a runner passed in, the default one throws, so this mode cannot quietly finish without
  // a model.
  EXPECT_THROW(run(Mode::adaptiveSparse, {}), std::runtime_error);
}

// The incremental retry behind a rejected global solve: each outcome leaves the sparse output
// with one whole model and no fallback folder behind.
class MapperFallbackTest : public testing::FakeToolTest {
 protected:
  void SetUp() override {
    FakeToolTest::SetUp();
    // Ten frames along a line, each sharing 150 points with every run of three and four
    // neighbours: a model the acceptance gate takes.
    COLMAPHealthModel model;
    model.cameras[1] = {1, 1, 640, 480, {500, 500, 320, 240}};
    // Images are added in id order, so image id N sits at index N - 1. The shared lambda below
    // relies on that to find them.
    for (std::int64_t id = 1; id <= 10; ++id)
      model.images.push_back(testing::imageAt(id, "frame_" + std::to_string(id), {0.1 * double(id), 0, 0}));
    // Captured by reference and counted on across calls, so no two groups reuse a point id. The
    // loops below make 15 groups of 150, which is 2250 points.
    std::int64_t nextPoint = 1;
    const auto shared = [&](const std::vector<std::int64_t>& ids) {
      for (int i = 0; i < 150; ++i) {
        const auto pointID = nextPoint++;
        model.points[pointID] = {pointID, {0.0 + i % 7, 0.0 + i % 5, 10}, 0.4, ids};
        for (const auto id : ids) {
          auto& image = model.images[static_cast<std::size_t>(id - 1)];
          const auto k = static_cast<double>(image.observations.size());
          // The pixel position follows from the observation's index, not from projecting the
          // point, and spreads the observations over the 640 by 480 image. The x values repeat
          // after 640 steps and the y values after 480, so a position recurs only after 1920. The
          // busiest images hold 7 groups, or 1050 observations, so none has two at the same place.
          image.observations.push_back({std::fmod(k * 97.0, 640.0), std::fmod(k * 61.0, 480.0), pointID});
        }
      }
    };
    // Groups of three start at images 1 to 8 and groups of four at 1 to 7, so the last group of
    // each kind ends at image 10. An end image is in one of each and has 300 observations; image 4
    // is in three and four and has 1050.
    for (std::int64_t a = 1; a <= 8; ++a) shared({a, a + 1, a + 2});
    for (std::int64_t a = 1; a <= 7; ++a) shared({a, a + 1, a + 2, a + 3});
    healthy_ = folder_ / "healthy";
    testing::writeColmapModel(healthy_, model);
    workspace_ = folder_ / "w";
    sparse_ = workspace_ / "sparse";
    testing::writeColmapModel(sparse_ / "0", {});  // the rejected global model: no images
  }
  // Calls the retry alone, as if a global solve had just been rejected. A report comes back only
  // when the retry's model has been taken; an empty result means the caller keeps its global model
  // and report.
  std::optional<ReconstructionHealthReport> run(const fs::path& sparse) {
    return runIncrementalMapperFallback(context_, tool(), workspace_, workspace_ / "database.db", {folder_ / "images"},
                                        sparse, std::nullopt, 10, std::nullopt, log_.handler());
  }
  // Gives 0 for a readable model without images, as the global one is, and -1 when no counts can
  // be read. A lost model is thus not mistaken for the untouched global one.
  std::int64_t registeredIn(const fs::path& sparse) const {
    const auto counts = readSparseModelCounts(sparse);
    return counts ? counts->imageCount : -1;
  }
  // The fallback's own outcome event ("Mapper fallback selected", "... skipped", "... rejected").
  std::vector<std::string> outcomes() const {
    std::vector<std::string> found;
    for (const auto& e : log_.events)
      if (e.detail.starts_with("Mapper fallback ")) found.push_back(e.detail);
    return found;
  }

  fs::path healthy_, workspace_, sparse_;
  testing::FakeHost host_;
  ReconstructionRunContext context_{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &host_};
  testing::EventLog log_;
};

TEST_F(MapperFallbackTest, AnAcceptedRetryTakesTheGlobalModelsPlace) {
  // Checks the fixture before the code under test: the gate returns its list of failures, so an
  // empty list means accepted. If the gate's limits change, the test stops here and not at a
  // puzzling fallback result.
  ASSERT_EQ(evaluateAcceptanceGate(computeReconstructionHealth(healthy_), 10), std::vector<std::string>{});
  script("mapper", "@copy " + healthy_.string() + "\n");
  const auto report = run(sparse_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->global.registeredImageCount, 10);
  // The count goes from 0 to 10 in the original sparse folder, which shows that the retry's model
  // was moved into place and not just reported.
  EXPECT_EQ(registeredIn(sparse_), 10);
  EXPECT_EQ(outcomes(), std::vector<std::string>{"Mapper fallback selected"});
  EXPECT_FALSE(fs::exists(workspace_ / "sparse-incremental-fallback"));
  const auto fallback = runs().at(0);
  EXPECT_EQ(*(std::ranges::find(fallback, "--output_path") + 1), (workspace_ / "sparse-incremental-fallback").string());
}

// The cases share one workspace and run in turn, so each must leave the global model as it found
// it or the next starts from a different state.
TEST_F(MapperFallbackTest, ARetryThatCannotBeUsedKeepsTheGlobalModel) {
  struct Case {
    std::string what;
    std::string mapperScript;
    bool blockTheSwap;
    std::vector<std::string> outcomes;
    std::optional<std::string> logStart;
  };
  const std::vector<Case> cases = {
      {"the tool fails", "@err no good initial pair\n@exit 1\n", false, {"Mapper fallback skipped"},
       "Incremental fallback failed: "},
      {"the retry is rejected too", "@model 3 5\n", false, {"Mapper fallback rejected"},
       "Incremental fallback failed acceptance: "},
      {"the retry leaves no model", "", false, {}, std::nullopt},
      {"the swap fails", "@copy " + healthy_.string() + "\n", true, {"Mapper fallback skipped"},
       "Incremental fallback failed: "},
  };
  for (const auto& c : cases) {
    // Without clearing, outcomes() would also return the events of earlier cases.
    log_.events.clear();
    script("mapper", c.mapperScript);
    // A sparse output whose folder is a file cannot take the retry's model.
    const auto sparse = c.blockTheSwap ? workspace_ / "blocked" / "sparse" : sparse_;
    if (c.blockTheSwap) writeFileAtomically(workspace_ / "blocked", "a file");
    const auto report = run(sparse);
    EXPECT_FALSE(report) << c.what << ": the global report stays";
    EXPECT_EQ(outcomes(), c.outcomes) << c.what;
    if (c.logStart) {
      // Reads the last event, so the explanation has to be the final thing the fallback reports.
      // The case without a model expects no outcome event and skips this check.
      const auto& line = log_.events.back().logLine;
      EXPECT_TRUE(line && line->starts_with(*c.logStart)) << c.what << ": " << line.value_or("");
    }
    EXPECT_EQ(registeredIn(sparse_), 0) << c.what << ": the global model stays in place";
    EXPECT_FALSE(fs::exists(workspace_ / "sparse-incremental-fallback")) << c.what;
  }
}

// The estimate has a base of 55 for no images, and 10 images add 9.5. It is not one straight line:
// 0.95 for each image would give 1575 at 1600 images, not 3600.
TEST(MapperFallback, DurationEstimates) {
  EXPECT_EQ(mapperDurationEstimate(0), 55);
  EXPECT_EQ(mapperDurationEstimate(1600), 3600);
  EXPECT_EQ(mapperDurationEstimate(10), 64.5);
}

TEST_F(CandidateExecutionTest, AblationModesAndCandidateDatabases) {
  const auto staged = StagedReconstructionImages{workspace_.workingURL / "images", {}, {}};
  // The none mode returns before it needs the database: a missing file is no error here, and no
  // ablation record is written.
  const auto none = runPairGraphAblation(context_, ReconstructionPairGraphAblationMode::none, tool(),
                                         workspace_.workingURL, folder_ / "missing.db", staged, {}, log_.handler());
  EXPECT_EQ(none.plan.mode, ReconstructionPairGraphAblationMode::none);
  EXPECT_FALSE(none.imageListURL);
  EXPECT_FALSE(fs::exists(workspace_.workingURL / "pair-graph-ablation.json"));
  // The same missing database is an error for a mode that has to read the graph. The record file
  // must not appear either, so its presence means that an ablation was really planned.
  EXPECT_THROW(runPairGraphAblation(context_, ReconstructionPairGraphAblationMode::weakTailExclusion, tool(),
                                    workspace_.workingURL, folder_ / "missing.db", staged, {}, log_.handler()),
               std::exception);
  EXPECT_FALSE(fs::exists(workspace_.workingURL / "pair-graph-ablation.json"));

  // Runs a candidate only to get a database from the fake tool for the checks that follow.
  run(Mode::allPairs, {});
  const auto database = workspace_.workingURL / "database.db";
  // The candidate id becomes a file name. The space and the slash each turn into a hyphen while
  // the underscore stays, so "run 1/a" and "run-1-a" share one file and "run_1_a" has its own. The
  // call also makes sure the file exists, not just the path.
  const auto a = candidateDatabaseURL(database, folder_, "run 1/a");
  const auto b = candidateDatabaseURL(database, folder_, "run-1-a");
  const auto c = candidateDatabaseURL(database, folder_, "run_1_a");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, folder_ / ".candidate-databases" / "run-1-a.db");
  EXPECT_TRUE(fs::exists(a));

  // The staged list is empty here, so the excluded names come from the database's image table.
  const auto noChange = runPairGraphAblation(context_, ReconstructionPairGraphAblationMode::weakTailExclusion, tool(),
                                             workspace_.workingURL, database, staged, {}, log_.handler());
  EXPECT_TRUE(fs::exists(workspace_.workingURL / "pair-graph-ablation.json"));
  EXPECT_EQ(noChange.plan.sourceCandidateID, "pre-mapper");
  // The tool's three images are the whole tail and each has at most one weak pair.
  EXPECT_EQ(noChange.plan.excludedImageNames, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(noChange.imageListURL, workspace_.workingURL / "phase6-ablation-images.txt");
}

// A verified graph of 40 images in a chain: img20 has no verified pair, the last six hold only
// weak pairs, and one long edge joins the ends with no neighbour in common. Each mode makes its
// one bounded change to that graph.
class PairGraphAblationTest : public testing::FakeToolTest {
 protected:
  static constexpr std::int64_t kPairStride = 2147483647;  // the tool's pair id: id1 * stride + id2
  void SetUp() override {
    FakeToolTest::SetUp();
    database_ = folder_ / "database.db";
    auto db = SqliteDatabase::open(database_, SqliteOpenMode::readWriteCreate);
    db.execute(
        "CREATE TABLE images(image_id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE matches(pair_id INTEGER PRIMARY KEY, rows INTEGER);"
        "CREATE TABLE two_view_geometries(pair_id INTEGER PRIMARY KEY, rows INTEGER, config INTEGER);");
    staged_.directoryURL = folder_ / "images";
    for (int i = 0; i < 40; ++i) {
      // Two digits keep the order of names equal to the order of indexes. Image ids start at 1, so
      // img00 has id 1 and img39 has id 40.
      const auto name = fmt::format("img{:02}.jpg", i);
      db.execute(fmt::format("INSERT INTO images VALUES ({}, '{}')", i + 1, name));
      staged_.images.push_back({staged_.directoryURL / name, name, {.imageName = name}});
    }
    // Adds the pair to both the raw matches and the verified geometries under one id. The smaller
    // image has to come first in the id, and the calls below all pass a < b. For example, edge(0,
    // 39) gets 1 * 2147483647 + 40 = 2147483687.
    const auto edge = [&](int a, int b, int rows) {
      const auto id = static_cast<std::int64_t>(a + 1) * kPairStride + (b + 1);
      db.execute(fmt::format("INSERT INTO matches VALUES ({0}, {1}); INSERT INTO two_view_geometries VALUES ({0}, {1}, 2)",
                             id, rows));
    };
    // Of the 39 neighbouring pairs, 19-20 and 20-21 are left out, which isolates img20 and leaves
    // 37. Pairs from 33-34 on have 40 rows instead of 500. The long edge makes 38 verified pairs.
    for (int i = 0; i + 1 < 40; ++i)
      if (i != 19 && i != 20) edge(i, i + 1, i >= 33 ? 40 : 500);
    edge(0, 39, 60);
    db.close();
  }
  // Opens the database afresh for each count, so it sees what is on disk after the run. The
  // default condition "1" holds for each row, and -1 stands for no result, apart from a true count
  // of 0.
  std::int64_t verifiedRows(const std::string& where = "1") {
    auto db = SqliteDatabase::open(database_, SqliteOpenMode::readOnly);
    return db.queryInt64("SELECT COUNT(*) FROM two_view_geometries WHERE " + where).value_or(-1);
  }
  ReconstructionPairGraphAblationApplication run(ReconstructionPairGraphAblationMode mode) {
    return runPairGraphAblation(context_, mode, tool(), folder_, database_, staged_, {}, log_.handler());
  }
  fs::path database_;
  StagedReconstructionImages staged_;
  testing::FakeHost host_;
  ReconstructionRunContext context_{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &host_};
  testing::EventLog log_;
};

TEST_F(PairGraphAblationTest, TheLongUnsupportedEdgeIsRemovedFromTheDatabase) {
  // The id of the pair img00 and img39, built as the fixture's edge lambda does.
  const auto longEdge = "pair_id = " + std::to_string(1 * kPairStride + 40);
  ASSERT_EQ(verifiedRows(longEdge), 1);
  const auto result = run(ReconstructionPairGraphAblationMode::supportedLongRangeOnly);
  ASSERT_EQ(result.plan.removedVerifiedEdges.size(), 1u);
  EXPECT_EQ(result.plan.removedVerifiedEdges[0].sourceName, "img00.jpg");
  EXPECT_EQ(result.plan.removedVerifiedEdges[0].targetName, "img39.jpg");
  EXPECT_EQ(verifiedRows(longEdge), 0);
  EXPECT_EQ(verifiedRows(), 37);  // the chain's pairs stay
  EXPECT_EQ(log_.logLines().back(),
            "Pair-graph ablation supported-long-range-only removed 1 verified edge(s) in an isolated database");
  EXPECT_TRUE(runs().empty()) << "nothing is matched";
  EXPECT_FALSE(result.imageListURL);
  // The change is made in a separate variant file, yet it is visible at the original path
  // afterwards and the variant is gone.
  EXPECT_FALSE(fs::exists(folder_ / ".phase6-pair-graph-variant.db"));
}

TEST_F(PairGraphAblationTest, ThePairsAroundTheUnmatchedImageAreImported) {
  const auto result = run(ReconstructionPairGraphAblationMode::boundedGapRepair);
  const auto commands = runs();
  ASSERT_EQ(commands.size(), 1u);
  const auto& importer = commands[0];
  EXPECT_EQ(importer.front(), "matches_importer");
  const auto list = folder_ / "phase6-ablation-pairs.txt";
  EXPECT_EQ(*(std::ranges::find(importer, "--match_list_path") + 1), list.string());
  EXPECT_EQ(*(std::ranges::find(importer, "--database_path") + 1), database_.string());
  // The window reaches one image to either side of img20. Besides the two missing neighbour pairs
  // it holds img19 with img21, which can join the chain even if img20 matches nothing.
  EXPECT_EQ(readFile(list), "img19.jpg img20.jpg\nimg19.jpg img21.jpg\nimg20.jpg img21.jpg\n");
  EXPECT_EQ(result.plan.addedPairs.size(), 3u);
  const auto planned = context_.telemetry->snapshot().plannedPairs;
  ASSERT_EQ(planned.size(), 3u);
  EXPECT_EQ(planned[0].reason, "WEAK_REGION_BRIDGE");
  EXPECT_EQ(verifiedRows(), 38);  // importing adds; it never takes a verified pair away
  EXPECT_FALSE(result.imageListURL);
}

TEST_F(PairGraphAblationTest, TheWeakTailIsLeftOutOfTheMapperImageList) {
  const auto result = run(ReconstructionPairGraphAblationMode::weakTailExclusion);
  const std::vector<std::string> tail = {"img34.jpg", "img35.jpg", "img36.jpg", "img37.jpg", "img38.jpg", "img39.jpg"};
  EXPECT_EQ(result.plan.excludedImageNames, tail);
  ASSERT_EQ(result.imageListURL, folder_ / "phase6-ablation-images.txt");
  const auto list = readFile(*result.imageListURL);
  // img33 marks the border of the tail: it has a 40-row pair with img34 but also a 500-row pair
  // with img32, so it stays. img39 is excluded although its long edge has 60 rows.
  EXPECT_NE(list.find("img33.jpg\n"), std::string::npos);
  for (const auto& name : tail) EXPECT_EQ(list.find(name), std::string::npos) << name;
  EXPECT_TRUE(runs().empty());
  // This mode only limits what the mapper is given. The verified pairs stay in the database, and
  // no tool command is started.
  EXPECT_EQ(verifiedRows(), 38);
}

// The record's thermal state is the hottest state the candidate's stages saw, from the
// observability report; without a report it is the machine's state now.
TEST_F(CandidateExecutionTest, TheRecordsThermalStateIsTheHottestSeen) {
  using T = ReconstructionThermalState;
  const auto database = folder_ / "graph.db";
  {
    auto db = SqliteDatabase::open(database, SqliteOpenMode::readWriteCreate);
    db.execute(
        "CREATE TABLE images(image_id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE matches(pair_id INTEGER PRIMARY KEY, rows INTEGER);"
        "CREATE TABLE two_view_geometries(pair_id INTEGER PRIMARY KEY, rows INTEGER, config INTEGER);"
        "INSERT INTO images VALUES (1, 'a.jpg'), (2, 'b.jpg');");
  }
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> stages;  // thermal state at start, at end
    bool withDatabase;
    T expected;
  };
  // The host below is serious in every case, so a wrong fallback to the machine's state would
  // show. With a report but no stages the result is unknown, not serious; without a report the
  // recorded critical stage is ignored and serious is returned.
  const std::vector<Case> cases = {
      {"critical at the end of a stage", {{"nominal", "nominal"}, {"fair", "critical"}}, true, T::critical},
      {"serious at the start, cooler later", {{"serious", "fair"}, {"nominal", "nominal"}}, true, T::serious},
      {"an unrecognised text ranks below every state", {{"fair", "fair"}, {"hot", "hot"}}, true, T::fair},
      {"no stages recorded", {}, true, T::unknown},
      {"no report without a database", {{"critical", "critical"}}, false, T::serious},
  };
  // The 64-bit type is needed because 16 shifted by 30 is 2 to the power 34, more than a 32-bit
  // int can hold.
  const testing::FakeHost seriousHost(4, std::uint64_t{16} << 30, ThermalState::serious);
  for (const auto& c : cases) {
    // A new recorder for each case keeps the stages of earlier cases from raising the maximum.
    ReconstructionRunContext context{std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &seriousHost};
    for (const auto& [start, end] : c.stages)
      context.telemetry->recordStage({.command = "mapper", .stage = "mapping", .thermalStateAtStart = start,
                                      .thermalStateAtEnd = end, .succeeded = true});
    const auto record = makeSharedSequenceCandidateExecution(context, workspace_.workingURL,
                                                             workspace_.workingURL / "sparse", std::nullopt, {},
                                                             c.withDatabase ? database : folder_ / "missing.db",
                                                             std::chrono::system_clock::now());
    EXPECT_EQ(record.resourceEvaluation.thermalState, c.expected) << c.what;
  }
}

// A record built for a shared sequence marks features and matches as reused, unlike a full run,
// which computes its features itself. With no database to measure, size and pair count stay empty
// instead of becoming zero, while the wall time is still filled from the start time passed in.
TEST_F(CandidateExecutionTest, SharedSequenceRecordMarksReuse) {
  const auto record = makeSharedSequenceCandidateExecution(ReconstructionRunContext{}, workspace_.workingURL,
                                                           workspace_.workingURL / "sparse", std::nullopt, {},
                                                           folder_ / "missing.db", std::chrono::system_clock::now());
  EXPECT_TRUE(record.resourceEvaluation.reusedFeatures);
  EXPECT_TRUE(record.resourceEvaluation.reusedMatches);
  EXPECT_FALSE(record.resourceEvaluation.databaseSizeBytes);
  EXPECT_FALSE(record.resourceEvaluation.matchedPairCount);
  EXPECT_TRUE(record.resourceEvaluation.totalWallTimeSeconds);
  EXPECT_TRUE(record.telemetrySnapshot.stages.empty());
}

}  // namespace
}  // namespace ot
