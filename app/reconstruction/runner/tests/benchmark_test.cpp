#include "app/reconstruction/runner/benchmark.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// For tests in which the command must end before it reconstructs anything. A call throws
// std::logic_error, which the tests do not expect, so it shows up as a failure. The return type is
// spelled out because a lambda that only throws would otherwise return void.
const BenchmarkReconstructionRun kNeverRuns = [](const auto&, const auto&, auto, const auto&) -> ReconstructionResult {
  throw std::logic_error("the run was not expected");
};

// Parses `tail` behind the program name and the mode flag and returns the error text. An empty
// string means that the arguments were accepted, so a row of the error table that wrongly parses
// fails on the comparison.
std::string failureOf(const Arguments& tail) {
  Arguments arguments = {"orvale-tamrik", "--benchmark-reconstruction"};
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  try {
    parseBenchmarkArguments(arguments);
  } catch (const ReconstructionBenchmarkError& error) {
    return error.description();
  }
  return "";
}

// The -h stands where the value of --project-name is due and must still bring up the usage text,
// without an error and without a run.
TEST(BenchmarkCommandLine, UsageHasTwentyThreeLines) {
  std::ostringstream out;
  runReconstructionBenchmark({"orvale-tamrik", "--benchmark-reconstruction", "--project-name", "-h"}, out, kNeverRuns);
  const auto text = out.str();
  EXPECT_EQ(std::ranges::count(text, '\n'), 23);
  std::istringstream lines(text);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  EXPECT_EQ(all.front(), "Usage:");
  EXPECT_EQ(all.back(), "    [--overwrite]");
  // The first and last lines are skipped. The 21 between them must end in a backslash, so that the
  // usage can be pasted into a shell as one command.
  for (std::size_t i = 1; i + 1 < all.size(); ++i) EXPECT_TRUE(all[i].ends_with(" \\")) << all[i];
  EXPECT_EQ(all[21], "    [--project-name \"Benchmark Scene\"] \\");
}

// Rows with a bad option leave out the required folders too, yet expect the option's own message:
// options are judged before missing arguments are. When both folders are absent, the image folder
// is named first. Spelling is exact, so "AllPairs" and "boundedGapRepair" are refused.
TEST(BenchmarkCommandLine, ErrorTable) {
  const std::vector<std::pair<Arguments, std::string>> cases = {
      {{}, "Missing required benchmark argument: --image-folder."},
      {{"--run-output", "/o"}, "Missing required benchmark argument: --image-folder."},
      {{"--image-folder", "/i"}, "Missing required benchmark argument: --run-output."},
      {{"--project-name", "--overwrite"}, "Missing value for benchmark argument: --project-name."},
      {{"--bogus"}, "Unknown benchmark argument: --bogus."},
      {{"--matching-mode", "AllPairs"},
       "Unknown matching mode 'AllPairs'. Use automatic, adaptiveSparse, sequence, or allPairs."},
      {{"--max-image-size", "0"}, "--max-image-size expects a positive integer, got '0'."},
      {{"--max-image-size", "-5"}, "--max-image-size expects a positive integer, got '-5'."},
      {{"--max-image-size", "12px"}, "--max-image-size expects a positive integer, got '12px'."},
      {{"--pair-graph-ablation", "boundedGapRepair"},
       "Unknown pair-graph ablation 'boundedGapRepair'. Use none, bounded-gap-repair, supported-long-range-only, or "
       "weak-tail-exclusion."},
  };
  for (const auto& [tail, text] : cases) EXPECT_EQ(failureOf(tail), text) << (tail.empty() ? "" : tail.front());
  // Tested apart from the table because failureOf adds the mode flag to every list it parses.
  try {
    parseBenchmarkArguments({"orvale-tamrik"});
    FAIL();
  } catch (const ReconstructionBenchmarkError& error) {
    EXPECT_EQ(error.description(), "Missing required benchmark argument: --benchmark-reconstruction.");
  }
}

TEST(BenchmarkCommandLine, OptionsActInOrder) {
  // Supplies both required folders, so each call below can name just the options it is about, and
  // an empty tail shows the defaults.
  const auto parse = [](Arguments tail) {
    Arguments arguments = {"orvale-tamrik", "--benchmark-reconstruction", "--image-folder", "/i", "--run-output", "/o"};
    arguments.insert(arguments.end(), tail.begin(), tail.end());
    return parseBenchmarkArguments(arguments);
  };
  // The later option wins. The quality profile sets {3200, 8192}, so it overwrites the 2000 given
  // before it; in the reverse order, 2000 replaces only the first value and 8192 stays.
  const auto a = parse({"--max-image-size", "2000", "--feature-profile", "quality"});
  EXPECT_EQ(a.runOptions.featureSettings, (ReconstructionFeatureExtractionSettings{3200, 8192}));
  const auto b = parse({"--feature-profile", "quality", "--max-image-size", "2000"});
  EXPECT_EQ(b.runOptions.featureSettings, (ReconstructionFeatureExtractionSettings{2000, 8192}));
  // Two values test the limits of what is accepted: "+7" is read as 7, and "-x" is taken as a
  // project name although it begins with a dash. A word with two dashes is not, as the
  // "--overwrite" row of the error table shows.
  const auto c = parse({"--sequence-overlap", "+7", "--mapper", "incremental", "--camera-grouping",
                        "shared-single-camera", "--feature-compute", "cpu", "--guided-matching", "--disable-resource-budget",
                        "--acceptance-policy", "warn", "--project-name", "-x", "--overwrite"});
  EXPECT_EQ(c.runOptions.sequenceOverlap, 7);
  EXPECT_EQ(c.runOptions.mapperMode, ReconstructionMapperMode::incremental);
  EXPECT_EQ(c.runOptions.cameraGroupingMode, ReconstructionCameraGroupingMode::sharedSingleCamera);
  EXPECT_TRUE(c.runOptions.guidedMatchingEnabled);
  EXPECT_FALSE(c.runOptions.resourceBudgetEnabled);
  EXPECT_EQ(c.projectName, "-x");
  EXPECT_TRUE(c.overwrite);
  const auto defaults = parse({});
  EXPECT_EQ(defaults.matchingMode, ReconstructionMatchingMode::automatic);
  EXPECT_EQ(defaults.projectName, "Benchmark Reconstruction");
  EXPECT_EQ(defaults.runOptions.acceptancePolicy, ReconstructionAcceptancePolicy::disabled);
}

TEST(BenchmarkCommandLine, Paths) {
  // Sets HOME for this test, so the expansion of "~" does not depend on the account that runs it.
  const environment::ScopedOverride home("HOME", "/home/someone");
  EXPECT_EQ(benchmarkPathURL("~/runs/a"), fs::path("/home/someone/runs/a"));
  EXPECT_EQ(benchmarkPathURL("/abs/x"), fs::path("/abs/x"));
  // Paths compare element by element, so this holds only if "rel/.." has been folded away as well
  // as the current folder put in front.
  EXPECT_EQ(benchmarkPathURL("rel/../x"), fs::current_path() / "x");
}

// Gives each run test a folder with three tiny photos in "images" and reads back what the command
// writes to "run". The readers parse the files anew on every call, so they must be called after
// the command has ended.
class BenchmarkRunTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fs::create_directories(folder_ / "images");
    for (int i = 0; i < 3; ++i) testing::writeTinyPhoto(folder_ / "images" / ("p" + std::to_string(i) + ".jpg"));
  }
  // There is no --overwrite here, so a second run with the same arguments is refused once the
  // first has left its output.
  Arguments arguments() const {
    return {"orvale-tamrik", "--benchmark-reconstruction", "--image-folder", (folder_ / "images").string(),
            "--run-output", (folder_ / "run").string(), "--matching-mode", "allPairs"};
  }
  Json summary() const { return parseJson(readFile(folder_ / "run" / "benchmark-run.json")); }
  std::vector<Json> events() const {
    std::vector<Json> lines;
    std::istringstream text(readFile(folder_ / "run" / "events.jsonl"));
    // One JSON value is expected on each line; a record spread over several lines would not parse.
    for (std::string line; std::getline(text, line);) lines.push_back(parseJson(line));
    return lines;
  }
};

TEST_F(BenchmarkRunTest, SuccessWritesEventsAndSummary) {
  std::ostringstream out;
  runReconstructionBenchmark(arguments(), out, [](const OrvaleProject& project, const ReconstructionRunOptions&,
                                                  ReconstructionMatchingMode mode, const ReconstructionEventHandler& on) {
    EXPECT_EQ(mode, ReconstructionMatchingMode::allPairs);
    // The project must already be saved on disk when the reconstruction is called.
    EXPECT_TRUE(fs::exists(project.url / "project.json"));
    on({0.5, "Matching views", "line", std::nullopt});
    const auto sparse = project.url / "Reconstruction" / "GLOMAP" / "sparse";
    // The result carries the model's folder but no counts, so the 3 images and 7 points expected
    // in the summary have to be read from these files.
    testing::writeCountedModel(sparse / "0", 3, 7);
    ReconstructionResult result;
    result.selectedCandidateID = "explicit";
    result.selectedSparseOutputURL = sparse;
    result.outcome = ReconstructionOutcome::usablePartial;
    return result;
  });
  EXPECT_EQ(out.str(), "Benchmark reconstruction complete: " + (folder_ / "run" / "benchmark-run.json").string() + "\n");
  const auto lines = events();
  // The command's own opening event comes first, followed by the one sent through `on`.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["detail"], "Benchmark started");
  EXPECT_EQ(lines[0]["logLine"], "Input image count: 3");
  EXPECT_EQ(lines[1]["logLine"], "line");
  const auto s = summary();
  EXPECT_EQ(s["status"], "succeeded");
  EXPECT_EQ(s["registeredImageCount"], 3);
  EXPECT_EQ(s["sparsePointCount"], 7);
  EXPECT_EQ(s["outcome"], "usablePartial");
  EXPECT_EQ(s["inputImageCount"], 3);
  EXPECT_EQ(s["matchingMode"], "allPairs");
  // A value the run did not supply has its key left out of the summary.
  EXPECT_FALSE(s.contains("protectedBaselineCandidateID"));
  EXPECT_FALSE(s.contains("error"));
}

// Files in the folder that staging left out as damaged or not a picture were never inputs of
// the run: the summary counts only the photos it took.
TEST_F(BenchmarkRunTest, InputsLeftOutByStagingAreNotCounted) {
  writeFileAtomically(folder_ / "images" / "notes.jpg", "not a picture");
  // The explicit length keeps the null byte, at which a plain string literal would be cut short.
  writeFileAtomically(folder_ / "images" / "damaged.tif", std::string("II*\0", 4) + "broken");
  std::ostringstream out;
  runReconstructionBenchmark(arguments(), out, [](const OrvaleProject& project, const ReconstructionRunOptions&,
                                                  ReconstructionMatchingMode, const ReconstructionEventHandler&) {
    // The manifest as the run publishes it: three photos staged, two left out, one the person
    // excluded (which was never in the folder's count).
    ReconstructionInputManifest manifest;
    const auto item = [](std::string name, ReconstructionInputStagingStatus status, bool excluded = false) {
      ReconstructionInputItem record;
      record.id = name;
      record.originalIdentifier = name;
      record.stagingStatus = status;
      record.explicitlyExcluded = excluded;
      // Only a staged item has a name in the staging folder; failed and excluded ones keep the
      // field unset.
      if (status == ReconstructionInputStagingStatus::staged) record.stagedImageName = name;
      return record;
    };
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"})
      manifest.items.push_back(item(name, ReconstructionInputStagingStatus::staged));
    manifest.items.push_back(item("notes.jpg", ReconstructionInputStagingStatus::failed));
    manifest.items.back().stagingFailureReason = "it is damaged or not a picture";
    manifest.items.push_back(item("damaged.tif", ReconstructionInputStagingStatus::failed));
    manifest.items.back().stagingFailureReason = "it could not be copied into the run's folder (No space left on device)";
    manifest.items.push_back(item("old.jpg", ReconstructionInputStagingStatus::notStaged, true));
    const auto output = project.url / "Reconstruction" / "GLOMAP";
    fs::create_directories(output);
    // Written to the project's GLOMAP folder, beside "sparse", where the command is expected to
    // pick it up after the run.
    writeInputManifest(output, manifest);
    testing::writeCountedModel(output / "sparse" / "0", 3, 7);
    ReconstructionResult result;
    result.selectedSparseOutputURL = output / "sparse";
    return result;
  });
  const auto s = summary();
  EXPECT_EQ(s["status"], "succeeded");
  // The folder holds five files, and two failed, which leaves 3. The excluded old.jpg is not in
  // the folder, so subtracting it as well would wrongly give 2.
  EXPECT_EQ(s["inputImageCount"], 3);
  EXPECT_EQ(s["registeredImageCount"], 3);
  // Each photo left out is named with its reason, in the summary and on the output.
  const std::vector<std::string> leftOut = {
      "Left out notes.jpg: it is damaged or not a picture",
      "Left out damaged.tif: it could not be copied into the run's folder (No space left on device)"};
  EXPECT_EQ(s["leftOutInputs"].get<std::vector<std::string>>(), leftOut);
  // The lines for left-out photos follow the manifest's order and come before the closing message.
  EXPECT_EQ(out.str(), leftOut[0] + "\n" + leftOut[1] + "\nBenchmark reconstruction complete: " +
                           (folder_ / "run" / "benchmark-run.json").string() + "\n");
}

// The runner's error must reach the caller with its type unchanged, but only after the failed
// summary has been written.
TEST_F(BenchmarkRunTest, FailureWritesAFailedSummaryAndRaises) {
  std::ostringstream out;
  EXPECT_THROW(runReconstructionBenchmark(arguments(), out,
                                          [](const auto&, const auto&, auto, const ReconstructionEventHandler& on)
                                              -> ReconstructionResult {
                                            on({0.2, "Finding image features", std::nullopt, std::nullopt});
                                            throw ReconstructionRunnerError::commandFailed("feature_extractor");
                                          }),
               ReconstructionRunnerError);
  const auto s = summary();
  EXPECT_EQ(s["status"], "failed");
  EXPECT_EQ(s["error"], "Could not read enough image detail.");
  // The path is reported even though this run created nothing there; the keys that describe a
  // result must be absent.
  EXPECT_EQ(s["reconstructionPath"],
            (folder_ / "run" / "project.orvaletamrik" / "Reconstruction" / "GLOMAP" / "sparse").string());
  for (const char* key : {"registeredImageCount", "sparsePointCount", "health", "outcome", "selectedCandidateID",
                          "decisionReportPath", "promotedOutputPath"})
    EXPECT_FALSE(s.contains(key)) << key;
  // The opening event and the one sent before the throw; the failure adds no event of its own.
  EXPECT_EQ(events().size(), 2u);
  EXPECT_TRUE(out.str().empty());
}

TEST_F(BenchmarkRunTest, NoImagesFailsBeforeTheEventLog) {
  fs::remove_all(folder_ / "images");
  fs::create_directories(folder_ / "images");
  // A video alone does not count as a supported image, so the folder is treated as having none.
  writeFileAtomically(folder_ / "images" / "clip.mov", "x");
  std::ostringstream out;
  try {
    runReconstructionBenchmark(arguments(), out, kNeverRuns);
    FAIL();
  } catch (const ReconstructionBenchmarkError& error) {
    EXPECT_EQ(error.description(), "No supported images were found in: " + (folder_ / "images").string());
  }
  // The summary is written even for this early failure, while the event log has not been created
  // yet.
  EXPECT_EQ(summary()["inputImageCount"], 0);
  EXPECT_FALSE(fs::exists(folder_ / "run" / "events.jsonl"));
  // An existing output without --overwrite is refused and left as it is.
  EXPECT_THROW(runReconstructionBenchmark(arguments(), out, kNeverRuns), ReconstructionBenchmarkError);
  // That first summary is also what makes the output folder count as existing in the second call.
  EXPECT_TRUE(fs::exists(folder_ / "run" / "benchmark-run.json"));
}

// Logging must not stop a run: any exception from a write would fail this test.
TEST_F(BenchmarkRunTest, EventWriterDropsWhatItCannotWrite) {
  const auto file = folder_ / "log" / "events.jsonl";
  writeFileAtomically(folder_ / "old.jsonl", "old\n");
  ReconstructionBenchmarkEventWriter writer(file);
  // The "log" folder did not exist before, so the constructor has to create it along with an empty
  // file.
  EXPECT_EQ(readFile(file), "");
  writer.write({0.1, "a", std::nullopt, std::nullopt});
  fs::remove(file);
  writer.write({0.2, "b", std::nullopt, std::nullopt});
  // A write after the file has gone is dropped without bringing the file back.
  EXPECT_FALSE(fs::exists(file));
  writer.write({0.3, "c", std::nullopt, ReconstructionSubprocessProgress{.id = "x", .title = "t"}});
}

}  // namespace
}  // namespace ot
