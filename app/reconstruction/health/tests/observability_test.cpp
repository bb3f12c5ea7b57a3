/*
 * Checks the observability side of a reconstruction run: recording stages and planned pairs,
 * analysing the graph of verified image pairs, summarising time, memory and database size, and
 * storing the result as a JSON report. Small builders at the top make stages and a sample report,
 * using the real analyzer functions for its graph and resources. The file tests write that report
 * to a temporary folder, read it back and damage it. The recorder and graph tests feed in small
 * inputs whose results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/common/atomic_file.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/health/telemetry_recorder.h"
#include "app/reconstruction/health/tests/small_stack.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Analyzer = ReconstructionPairGraphAnalyzer;
using Surface = ReconstructionFailureSurface;

Timestamp at(const char* text) { return *parseIsoDate(text); }

// Every stage gets the same start time and succeeded = true, so tests vary just the command, stage
// name, duration, snapshots and thermal states. Code that depends on start times must set them
// afterwards, as the write test does.
ReconstructionStageObservation stage(std::string command, std::string stageName, double seconds,
                                     std::optional<ReconstructionDatabaseSnapshot> before = std::nullopt,
                                     std::optional<ReconstructionDatabaseSnapshot> after = std::nullopt,
                                     std::string thermalStart = "nominal", std::string thermalEnd = "nominal") {
  ReconstructionStageObservation observation;
  observation.command = std::move(command);
  observation.detail = "Matching photos";
  observation.stage = std::move(stageName);
  observation.startedAt = at("2026-12-17T12:00:00Z");
  observation.durationSeconds = seconds;
  observation.databaseBefore = std::move(before);
  observation.databaseAfter = std::move(after);
  observation.thermalStateAtStart = std::move(thermalStart);
  observation.thermalStateAtEnd = std::move(thermalEnd);
  observation.succeeded = true;
  return observation;
}

ReconstructionObservabilityReport sampleReport() {
  ReconstructionObservabilityReport report;
  report.generatedAt = at("2026-12-17T12:30:00Z");
  report.imageCount = 3;
  // The arguments are the names, their positions in the photo order, the matched rows and the
  // verified rows. The matched list is empty and the single verified row joins a/1.jpg and b with
  // 50 inliers, leaving c on its own.
  report.graph = Analyzer::summarizeVerifiedGraph({"a/1.jpg", "b", "c"}, {{"a/1.jpg", 0}, {"b", 1}, {"c", 2}}, {},
                                                  {{"a/1.jpg", "b", 50}});
  report.stages = {stage("feature_extractor", "features", 1.25), stage("stage_input_images", "photos", 0.5)};
  // Memory and database values are set on the first stage alone. The second leaves them empty, so
  // the report contains a stage with these members and one without.
  report.stages[0].peakMemoryBytes = 1 << 20;
  report.stages[0].databaseAfter = ReconstructionDatabaseSnapshot{4096, 3, std::nullopt, std::nullopt};
  // Needs the finished stage list, because it reads a copy of report.stages at this point. Start
  // and end are the same moment, so the total wall time is 0 in this report.
  report.resources = Analyzer::summarizeObservabilityResources({report.generatedAt, {}, report.stages, {}}, 5000,
                                                               report.generatedAt);
  report.localization = {Surface::graphConnectivity, {"verified graph is split or relies on fragile articulation points"}};
  return report;
}

class ObservabilityFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the path distinct, so tests running at the same time
    // in separate processes do not delete each other's files.
    folder_ = fs::temp_directory_path() / ("ot-observability-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run with the same process id. The folder is not created here,
    // so the first write also shows that missing parent folders are made.
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(ObservabilityFiles, OptionalMembersAreLeftOut) {
  const Json json = sampleReport();
  EXPECT_FALSE(json.contains("candidateID"));
  EXPECT_FALSE(json.contains("pairYieldRatio"));
  // A default track summary has nothing to store, yet the member itself stays as an empty object.
  // The same holds for an empty database snapshot and an empty reason count map below.
  EXPECT_EQ(json["tracks"], Json::object());
  const auto& internal = json["stages"][1];
  EXPECT_FALSE(internal.contains("peakMemoryBytes") || internal.contains("databaseBefore") ||
               internal.contains("databaseAfter"));
  EXPECT_EQ(json["stages"][0]["databaseAfter"], (Json{{"imageCount", 3}, {"sizeBytes", 4096}}));
  EXPECT_EQ(Json(ReconstructionDatabaseSnapshot{}), Json::object());
  // The last of the four gap buckets has no upper limit, so its maximum is left out rather than
  // stored as some large number.
  EXPECT_FALSE(json["graph"]["temporalEdgeDistribution"][3].contains("maximumOrderGap"));
  EXPECT_EQ(json["plannedPairCountByReason"], Json::object());

  auto named = sampleReport();
  named.candidateID = "candidate-2";
  named.pairYieldRatio = 0.5;
  const Json withID = named;
  EXPECT_EQ(withID["candidateID"], "candidate-2");
  EXPECT_EQ(withID["pairYieldRatio"], 0.5);
}

TEST_F(ObservabilityFiles, WritesReadsBackAndCutsFractionsOfSeconds) {
  auto report = sampleReport();
  // With 700 ms, cutting and rounding give different results: rounding would store 12:00:01.
  // Together with the 200 ms below, both must read back as 12:00:00.
  report.stages[0].startedAt = at("2026-12-17T12:00:00Z") + std::chrono::milliseconds(700);
  report.stages[1].startedAt = at("2026-12-17T12:00:00Z") + std::chrono::milliseconds(200);
  // The writer takes the observability folder itself, whereas observabilityReportURL takes the run
  // folder and adds that part. Passing the same folder to both would look in the wrong place.
  writeObservabilityReport(report, folder_ / "run" / "observability");
  const auto path = observabilityReportURL(folder_ / "run");
  EXPECT_EQ(path, folder_ / "run" / "observability" / "reconstruction-observability.json");
  const auto text = readFile(path);
  EXPECT_NE(text.find(R"("imageName": "a\/1.jpg")"), std::string::npos);
  const auto decoded = decodeObservabilityReportFile(text);
  EXPECT_EQ(decoded.stages[0].startedAt, at("2026-12-17T12:00:00Z"));
  EXPECT_EQ(decoded.stages[0].startedAt, decoded.stages[1].startedAt);
  auto later = report.stages[0];
  // Moves the start from 700 ms to 900 ms, still inside the same second. The two observations
  // differ in memory but become equal after a trip through JSON, so a decoded report cannot be
  // compared directly with one holding fractions.
  later.startedAt += std::chrono::milliseconds(200);
  EXPECT_NE(later, report.stages[0]);
  EXPECT_EQ(Json(later).get<ReconstructionStageObservation>(), Json(report.stages[0]).get<ReconstructionStageObservation>());
  auto expected = report;
  // Removes the fractions from the expected copy, the one difference the file format is allowed to
  // introduce. Everything else must match exactly.
  for (auto& s : expected.stages) s.startedAt = at("2026-12-17T12:00:00Z");
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(decoded.tracks, ReconstructionTrackSupportSummary{});

  // A second write replaces the file; an unencodable one leaves it as it was.
  report.imageCount = 4;
  writeObservabilityReport(report, folder_ / "run" / "observability");
  const auto second = readFile(path);
  EXPECT_EQ(decodeObservabilityReportFile(second).imageCount, 4);
  // Infinity cannot be encoded, so the write throws. The file must still hold the text of the
  // second write, which requires encoding to finish before anything on disk is replaced.
  report.resources.totalWallTimeSeconds = std::numeric_limits<double>::infinity();
  EXPECT_THROW(writeObservabilityReport(report, folder_ / "run" / "observability"), JsonError);
  EXPECT_EQ(readFile(path), second);
}

TEST_F(ObservabilityFiles, DecodingIsStrict) {
  const Json good = sampleReport();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool decodes;
  };
  // Known members are strict in case, type and value, while unknown ones are ignored. The key
  // candidateId counts as unknown, so the file decodes and candidateID stays empty, which is what
  // the loop checks. An unescaped slash is equally valid JSON and is accepted.
  const std::vector<Case> cases = {
      {"surface in other case", [](Json& j) { j["localization"]["likelySurface"] = "graphconnectivity"; }, false},
      {"unknown surface", [](Json& j) { j["localization"]["likelySurface"] = "gpu"; }, false},
      {"no stages", [](Json& j) { j.erase("stages"); }, false},
      {"candidate id with other capitals", [](Json& j) { j["candidateId"] = "x"; }, true},
      {"extra member", [](Json& j) { j["future"] = 1; }, true},
      {"string count", [](Json& j) { j["imageCount"] = "3"; }, false},
      {"non-integer reason count", [](Json& j) { j["plannedPairCountByReason"]["TEMPORAL"] = 1.5; }, false},
      {"slash unescaped", [](Json& j) { j["graph"]["images"][0]["imageName"] = "x/y"; }, true},
  };
  for (const auto& c : cases) {
    Json changed = good;
    c.change(changed);
    if (c.decodes) {
      const auto report = decodeObservabilityReportFile(encodeJson(changed));
      EXPECT_FALSE(report.candidateID) << c.name;
    } else {
      EXPECT_THROW(decodeObservabilityReportFile(encodeJson(changed)), JsonError) << c.name;
    }
  }
  // Casts 0 to 7 to the enum, so it relies on the surfaces being numbered without gaps from 0. A
  // ninth surface would not be covered until the limit is raised.
  for (int i = 0; i < 8; ++i) {
    const auto surface = static_cast<Surface>(i);
    EXPECT_EQ(failureSurfaceFromText(failureSurfaceText(surface)), surface);
  }
}

TEST(TelemetryRecorder, CalibratorLines) {
  struct Case {
    std::string line;
    std::string command;
    ReconstructionCalibrationSummary expected;
  };
  // Takes the five counters in the order of the summary's members. The leading 0 stays fixed
  // because reading output lines leaves that member alone.
  const auto calib = [](std::int64_t up, std::int64_t rej, std::int64_t inv, std::int64_t ex, std::int64_t re) {
    return ReconstructionCalibrationSummary{0, up, rej, inv, ex, re};
  };
  // Numbers are read as runs of digits in the message after the bracket, so the time stamp does
  // not count. In "-3 / 2.5" the sign is passed over and the first two runs are 3 and 2. A run too
  // large for 64 bits is skipped, which leaves 7 and 8. "rejected" wins over "Upgraded" when both
  // occur, and lines from another command change nothing.
  const std::vector<Case> cases = {
      {"I1217 12:00:00.123 calibrator.cc:88] Upgraded 3 / 17 pairs", "view_graph_calibrator", calib(3, 0, 0, 17, 0)},
      {"I1217 12:00:00.123 calibrator.cc:88] Upgraded 3 / 17 pairs", "global_mapper", calib(0, 0, 0, 0, 0)},
      {"Upgraded 4 of 9", "view_graph_calibrator", calib(4, 0, 0, 9, 0)},
      {"]Upgraded 5 12", "view_graph_calibrator", calib(5, 0, 0, 12, 0)},
      {"x] Upgraded 1 cameras rejected", "view_graph_calibrator", calib(0, 1, 0, 0, 0)},
      {"x] 2 cameras rejected", "view_graph_calibrator", calib(0, 2, 0, 0, 0)},
      {"x] Invalid / total number of two-view geometry: 6 / 40", "view_graph_calibrator", calib(0, 0, 6, 40, 0)},
      {"x] Re-estimating relative poses for 11 pairs", "view_graph_calibrator", calib(0, 0, 0, 0, 11)},
      {"x] Upgraded 1234567890123456789012345 7 8", "view_graph_calibrator", calib(7, 0, 0, 8, 0)},
      {"x] Upgraded -3 / 2.5", "view_graph_calibrator", calib(3, 0, 0, 2, 0)},
      {"x] nothing to see 1 2", "view_graph_calibrator", calib(0, 0, 0, 0, 0)},
      {"", "view_graph_calibrator", calib(0, 0, 0, 0, 0)},
      {"]]]", "view_graph_calibrator", calib(0, 0, 0, 0, 0)},
      {"a] b] Upgraded 2 3", "view_graph_calibrator", calib(2, 0, 0, 3, 0)},
  };
  for (const auto& c : cases) {
    // Counts add up within a recorder, so each line gets a new one. Sharing it would mix earlier
    // lines into later expectations.
    ReconstructionRunTelemetryRecorder recorder;
    recorder.recordCalibratorOutput(c.line, c.command);
    EXPECT_EQ(recorder.snapshot().calibration, c.expected) << c.line;
  }
  // The text is cut at the first bracket, so a second one stays in the message. When nothing
  // follows the bracket, the part before it is used instead of an empty message.
  EXPECT_EQ(calibratorMessage("abc]"), "abc");
  EXPECT_EQ(calibratorMessage("a]]b"), "]b");

  ReconstructionRunTelemetryRecorder recorder;
  recorder.recordCalibratorOutput("x] Upgraded 3 17", "view_graph_calibrator");
  recorder.recordCalibratorOutput("x] Upgraded 2 9", "view_graph_calibrator");
  // Upgraded counts are added, 3 + 2 = 5, but the second number stays 17 rather than growing to
  // 26.
  EXPECT_EQ(recorder.snapshot().calibration, calib(5, 0, 0, 17, 0));
}

enum class FakeKind { temporal, visualLoop };
// Placed in the same namespace as FakeKind so that a template handling the pairs can find it
// through argument-dependent lookup. The returned views point to string literals and stay valid.
std::string_view rawValue(FakeKind kind) { return kind == FakeKind::temporal ? "TEMPORAL" : "VISUAL_LOOP"; }
struct FakePair {
  std::string sourceName, targetName;
  FakeKind kind;
};
// Stands in for a matching plan: recordPlannedPairs accepts a type like this with a pairs list
// whose entries have sourceName, targetName and kind, so the recorder can be tested without
// building a real plan.
struct FakePlan {
  std::vector<FakePair> pairs;
};

TEST(TelemetryRecorder, RecordsStagesAndPairs) {
  auto recorder = std::make_shared<ReconstructionRunTelemetryRecorder>();
  recorder->recordStage(stage("view_graph_calibrator", "graph", 1));
  recorder->recordStage(stage("view_graph_calibrator", "graph", 1));
  recorder->recordStage(stage("global_mapper", "solving", 1));
  // The repeated a-b pair is kept, giving three entries. Duplicates are dropped later, when
  // plannedPairReasonIndex groups the pairs. The empty list recorded next adds nothing and does
  // not clear the earlier ones.
  recorder->recordPlannedPairs(FakePlan{{{"a", "b", FakeKind::temporal}, {"a", "b", FakeKind::temporal},
                                         {"b", "c", FakeKind::visualLoop}}});
  recorder->recordPlannedPairs(std::vector<ReconstructionPlannedPairEvidence>{});
  const auto snapshot = recorder->snapshot();
  // Just the two view_graph_calibrator stages count as calibration runs; the global_mapper stage
  // is stored but not counted.
  EXPECT_EQ(snapshot.calibration.runCount, 2);
  EXPECT_EQ(snapshot.stages.size(), 3u);
  ASSERT_EQ(snapshot.plannedPairs.size(), 3u);
  EXPECT_EQ(snapshot.plannedPairs[2], (ReconstructionPlannedPairEvidence{"b", "c", "VISUAL_LOOP"}));
  EXPECT_EQ(snapshot.startedAt, recorder->startedAt());
  recorder->recordStage(stage("mapper", "solving", 1));
  EXPECT_EQ(snapshot.stages.size(), 3u);  // a snapshot is a copy
}

TEST(PairGraph, SummaryWithoutVerifiedRows) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::unordered_map<std::string, std::int64_t> positions;
  for (std::size_t i = 0; i < names.size(); ++i) positions[names[i]] = static_cast<std::int64_t>(i);
  // The a-c pair was matched but not verified. It raises the matched degree of a to 1 yet joins
  // nothing, so four components of one image remain and a-b, b-c and c-d are all missing, one
  // unbroken span of 3.
  const auto summary = Analyzer::summarizeVerifiedGraph(names, positions, {{"a", "c", 30}}, {});
  EXPECT_EQ(summary.componentCount, 4);
  EXPECT_EQ(summary.largestComponentImageCount, 1);
  EXPECT_EQ(summary.bridgeCount, 0);
  EXPECT_EQ(summary.missingAdjacentPairCount, 3);
  EXPECT_EQ(summary.longestMissingAdjacentSpan, 3);
  for (const auto& bucket : summary.temporalEdgeDistribution) EXPECT_EQ(bucket.verifiedPairCount, 0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(summary.images[k].componentIndex, std::int64_t(k));
  EXPECT_EQ(summary.images[0].matchedDegree, 1);
  EXPECT_EQ(summary.images[0].verifiedDegree, 0);

  // No images means no components, but the four gap buckets are still there, so readers can index
  // them without checking the size.
  const auto empty = Analyzer::summarizeVerifiedGraph({}, {}, {}, {});
  EXPECT_EQ(empty.componentCount, 0);
  EXPECT_EQ(empty.temporalEdgeDistribution.size(), 4u);
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("img" + std::to_string(i));
  return names;
}

// Uses the index in the list as the photo order. The analyzer's order gap is the difference of two
// such positions: img0 and img10 are 10 apart.
std::unordered_map<std::string, std::int64_t> positionsOf(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::int64_t> positions;
  for (std::size_t i = 0; i < names.size(); ++i) positions[names[i]] = static_cast<std::int64_t>(i);
  return positions;
}

TEST(PairGraph, ChainTriangleAndGaps) {
  auto names = numbered(4);
  // In a chain each edge is the sole link between its two sides, so all three are bridges and the
  // two inner images are articulation points. The first bucket sums 50 + 60 + 70 = 180 inliers,
  // and img1 touches the first two edges, 50 + 60 = 110.
  const auto chain = Analyzer::summarizeVerifiedGraph(
      names, positionsOf(names), {}, {{"img0", "img1", 50}, {"img1", "img2", 60}, {"img2", "img3", 70}});
  EXPECT_EQ(chain.componentCount, 1);
  EXPECT_EQ(chain.bridgeCount, 3);
  EXPECT_EQ(chain.articulationImageNames, (std::vector<std::string>{"img1", "img2"}));
  EXPECT_EQ(chain.missingAdjacentPairCount, 0);
  EXPECT_EQ(chain.temporalEdgeDistribution[0].verifiedPairCount, 3);
  EXPECT_EQ(chain.temporalEdgeDistribution[0].verifiedInlierCount, 180);
  EXPECT_EQ(chain.bridgeEdges[0].inlierCount, 50);  // equal gaps: fewest inliers first
  EXPECT_EQ(chain.images[1].verifiedInlierCount, 110);
  EXPECT_TRUE(chain.images[1].isArticulation);

  names = numbered(3);
  // The third edge closes a cycle, so removing any one edge leaves the images connected and there
  // are no bridges. Two edges have gap 1 and img0-img2 has gap 2, which belongs to the next
  // bucket.
  const auto triangle = Analyzer::summarizeVerifiedGraph(
      names, positionsOf(names), {}, {{"img0", "img1", 50}, {"img1", "img2", 50}, {"img0", "img2", 50}});
  EXPECT_EQ(triangle.bridgeCount, 0);
  EXPECT_TRUE(triangle.articulationImageNames.empty());
  EXPECT_EQ(triangle.temporalEdgeDistribution[0].verifiedPairCount, 2);
  EXPECT_EQ(triangle.temporalEdgeDistribution[1].verifiedPairCount, 1);

  // Gap 10 is local and supported enough; gap 11 without shared neighbours is unsupported.
  names = numbered(40);
  // The edges at gaps 11, 20 and 21 are the three unsupported ones, and 21 heads the list. The
  // bucket limit lies elsewhere: 20 still falls into the third bucket and 21 into the last. The
  // ghost name has no position, so its row must not add to the degree of img1 either.
  const auto gaps = Analyzer::summarizeVerifiedGraph(
      names, positionsOf(names), {},
      {{"img0", "img10", 5}, {"img0", "img11", 7}, {"img0", "img20", 9}, {"img0", "img21", 3}, {"ghost", "img1", 99}});
  EXPECT_EQ(gaps.unsupportedNonlocalPairCount, 3);
  EXPECT_EQ(gaps.unsupportedNonlocalEdges[0].orderGap, 21);
  EXPECT_EQ(gaps.temporalEdgeDistribution[2].verifiedPairCount, 3);  // gaps 10, 11 and 20
  EXPECT_EQ(gaps.temporalEdgeDistribution[3].verifiedPairCount, 1);  // gap 21
  EXPECT_EQ(gaps.images[1].verifiedDegree, 0);                        // the ghost row is ignored
}

TEST(PairGraph, BridgeListIsCutAt64AndLongChainsAreSafe) {
  auto names = numbered(71);
  std::vector<Analyzer::PairRows> rows;
  // Inliers fall from 100 to 31 along the chain, so the weakest bridge comes last in the input.
  // Finding 31 at the front shows that sorting happens before the list is cut; otherwise it would
  // be among the six rows dropped. The count still reports all 70.
  for (int i = 0; i < 70; ++i) rows.push_back({names[i], names[i + 1], 100 - i});
  const auto summary = Analyzer::summarizeVerifiedGraph(names, positionsOf(names), {}, rows);
  EXPECT_EQ(summary.bridgeCount, 70);
  ASSERT_EQ(summary.bridgeEdges.size(), 64u);
  EXPECT_EQ(summary.bridgeEdges.front().inlierCount, 31);  // same gap: the fewest inliers first

  names = numbered(20000);
  rows.clear();
  for (int i = 0; i + 1 < 20000; ++i) rows.push_back({names[i], names[i + 1], 50});
  ReconstructionVerifiedGraphSummary long_chain;
  const auto positions = positionsOf(names);
  // A search that recursed once per image would go 20000 calls deep and overflow the small stack,
  // so the analysis must keep its own stack on the heap. Names, rows and positions are built
  // beforehand, leaving only the analysis inside the limited stack.
  testing::runWithSmallStack([&] { long_chain = Analyzer::summarizeVerifiedGraph(names, positions, {}, rows); });
  EXPECT_EQ(long_chain.bridgeCount, 19999);
  EXPECT_EQ(long_chain.articulationImageNames.size(), 19998u);
}

TEST(PairGraph, PlannedPairsForMatchers) {
  const auto names = numbered(5);
  // Five images give four neighbouring pairs, then the wider steps: three pairs at distance 2 and
  // one at distance 4, eight in total. Entry 7 being img0-img4 shows that the pairs are ordered by
  // distance, and distance 3 is not planned.
  const auto sequence = plannedPairsForMatcher(names, "sequence", 10);
  ASSERT_EQ(sequence.size(), 8u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sequence[i].reason, "TEMPORAL");
  EXPECT_EQ(sequence[4], (ReconstructionPlannedPairEvidence{"img0", "img2", "TEMPORAL_QUADRATIC"}));
  EXPECT_EQ(sequence[7], (ReconstructionPlannedPairEvidence{"img0", "img4", "TEMPORAL_QUADRATIC"}));
  // With 0 the neighbouring pairs remain and the wider steps disappear. The all-pairs matcher does
  // not depend on this number: 5 * 4 / 2 = 10.
  EXPECT_EQ(plannedPairsForMatcher(names, "sequence", 0).size(), 4u);
  EXPECT_EQ(plannedPairsForMatcher(names, "allPairs", 0).size(), 10u);
  // A matcher name that is not recognised exactly, capitals included, gives an empty plan instead
  // of an error. One image cannot form a pair, so its plan is empty too.
  EXPECT_TRUE(plannedPairsForMatcher(names, "automatic", 3).empty());
  EXPECT_TRUE(plannedPairsForMatcher(names, "Sequence", 3).empty());
  EXPECT_TRUE(plannedPairsForMatcher({"one"}, "allPairs", 3).empty());
}

TEST(PairGraph, ReasonCounting) {
  // a-b and b-a are the same pair, and its reasons form a set: the second TEMPORAL is absorbed and
  // STRIDE is added. Four rows become two pairs.
  const auto index = Analyzer::plannedPairReasonIndex(
      {{"a", "b", "TEMPORAL"}, {"b", "a", "STRIDE"}, {"a", "b", "TEMPORAL"}, {"c", "d", "VISUAL_LOOP"}});
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(Analyzer::countReasonOccurrences(index),
            (std::map<std::string, std::int64_t>{{"STRIDE", 1}, {"TEMPORAL", 1}, {"VISUAL_LOOP", 1}}));
  // A pair counts once under each of its reasons, so a-b adds to both STRIDE and TEMPORAL. The
  // counts therefore sum to 3 for two pairs and must not be read as a number of pairs. x-y has no
  // plan and goes under UNPLANNED.
  const auto counts = Analyzer::countPairsByReason({{"b", "a", 10}, {"x", "y", 5}}, index);
  EXPECT_EQ(counts.unplanned, 1);
  EXPECT_EQ(counts.byReason, (std::map<std::string, std::int64_t>{{"STRIDE", 1}, {"TEMPORAL", 1}, {"UNPLANNED", 1}}));
  // The names are sorted before joining, so direction does not matter. The literal is split
  // because b is a hex digit and would otherwise be read as part of the \x1f escape.
  EXPECT_EQ(Analyzer::pairKey("b", "a"), std::string("a\x1f" "b"));

  // Names from the preferred list come first, in its order and once each; zz is dropped because it
  // is not among the images. The remaining image c follows.
  EXPECT_EQ(Analyzer::orderedGraphImageNames({{1, "c"}, {2, "a"}, {3, "b"}}, {"b", "zz", "a", "b"}),
            (std::vector<std::string>{"b", "a", "c"}));
}

TEST(PairGraph, ResourceSummary) {
  ReconstructionTelemetrySnapshot snapshot;
  snapshot.startedAt = at("2026-12-17T12:00:00Z");
  snapshot.stages = {
      stage("feature_extractor", "features", 2, std::nullopt, ReconstructionDatabaseSnapshot{5000, {}, {}, {}}, "fair",
            "serious"),
      stage("exhaustive_matcher", "matching", 3, ReconstructionDatabaseSnapshot{5000, {}, {}, {}}, std::nullopt,
            "nominal", "nominal"),
      stage("mapper", "solving", 4, std::nullopt, ReconstructionDatabaseSnapshot{9000, {}, {}, {}}, "weird", "weird"),
      stage("stage_input_images", "features", 1),
  };
  snapshot.stages[1].peakMemoryBytes = 300;
  snapshot.stages[2].peakMemoryBytes = 700;
  // The total is the 60 seconds between start and end, not the 10 seconds of stage time. The first
  // stage has a database size after it but none before, so the initial size is 0 and growth is
  // 9000 - 0, even though a later stage began at 5000. The unknown thermal text does not outrank
  // "serious".
  const auto summary = Analyzer::summarizeObservabilityResources(snapshot, 123, at("2026-12-17T12:01:00Z"));
  EXPECT_EQ(summary.totalWallTimeSeconds, 60);
  EXPECT_EQ(summary.stageWallTimeSeconds,
            (std::map<std::string, double>{{"features", 3}, {"matching", 3}, {"solving", 4}}));
  EXPECT_EQ(summary.peakMemoryBytes, 700);
  EXPECT_EQ(summary.initialDatabaseSizeBytes, 0);
  EXPECT_EQ(summary.finalDatabaseSizeBytes, 9000);
  EXPECT_EQ(summary.databaseGrowthBytes, 9000);
  EXPECT_EQ(summary.maximumThermalState, "serious");

  ReconstructionTelemetrySnapshot bare;
  // The start lies four minutes after the end passed below, so the total is held at 0 instead of
  // becoming negative.
  bare.startedAt = at("2026-12-17T12:05:00Z");
  bare.stages = {stage("x", "working", 1, std::nullopt, std::nullopt, "weird", "weird")};
  const auto fallback = Analyzer::summarizeObservabilityResources(bare, 123, at("2026-12-17T12:01:00Z"));
  EXPECT_EQ(fallback.totalWallTimeSeconds, 0);
  // No stage recorded a database snapshot, so the final size comes from the argument. The initial
  // size and the growth stay empty, which keeps "not measured" apart from a real 0.
  EXPECT_EQ(fallback.finalDatabaseSizeBytes, 123);
  EXPECT_FALSE(fallback.initialDatabaseSizeBytes);
  EXPECT_FALSE(fallback.databaseGrowthBytes);
  EXPECT_EQ(fallback.maximumThermalState, "unknown");
}

}  // namespace
}  // namespace ot
