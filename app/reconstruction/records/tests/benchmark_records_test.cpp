/*
 * Checks the helpers around a command line benchmark run: reading option values, wording errors,
 * checking the folders before a run, encoding one event line and writing the run summary. Errors
 * are compared by kind, which errorOf takes from the thrown exception. The folder tests share a
 * fixture that gives each test its own directory with a one-file photo folder. They need that
 * because validateBenchmarkConfiguration changes the disk: it creates the output folder and, with
 * overwrite, empties the one of an earlier run, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/reconstruction/records/benchmark_records.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

using Case = ReconstructionBenchmarkError::Case;

// Turns a thrown benchmark error into its kind, so that a test can compare it in one line. An
// exception of another type is not caught here and goes on to the test framework. If nothing is
// thrown the test is marked as failed, and noImages is returned only because some value must be.
Case errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ReconstructionBenchmarkError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no benchmark error";
  return Case::noImages;
}

TEST(BenchmarkOptionValue, Rules) {
  const std::vector<std::string> args{"--image-folder", "--run-output", "/out", "--max-image-size", "-", "--mapper"};
  std::size_t index = 0;
  // The entry after --image-folder starts with two dashes, so it counts as the next option and not
  // as a value. A failed read must leave index where it was.
  EXPECT_EQ(errorOf([&] { benchmarkOptionValue("--image-folder", args, index); }), Case::missingValue);
  EXPECT_EQ(index, 0u);
  index = 1;
  EXPECT_EQ(benchmarkOptionValue("--run-output", args, index), "/out");
  // A successful read steps over the option and its value, 1 + 2 = 3, so index already rests on
  // --max-image-size for the next call.
  EXPECT_EQ(index, 3u);
  // A lone dash is accepted as a value although it begins like an option.
  EXPECT_EQ(benchmarkOptionValue("--max-image-size", args, index), "-");
  // --mapper is the last of the six entries, so no value can follow it.
  index = 5;
  EXPECT_EQ(errorOf([&] { benchmarkOptionValue("--mapper", args, index); }), Case::missingValue);
}

TEST(BenchmarkError, Descriptions) {
  // For this kind the first text is the option and the second the rejected input. The other kinds
  // checked here need one text, a path, an option name or the bad value.
  EXPECT_EQ(ReconstructionBenchmarkError(Case::invalidPositiveInteger, "--max-image-size", "abc").description(),
            "--max-image-size expects a positive integer, got 'abc'.");
  EXPECT_EQ(ReconstructionBenchmarkError(Case::outputExists, "/x/run").description(),
            "Benchmark output already exists: /x/run. Pass --overwrite to replace it.");
  EXPECT_EQ(ReconstructionBenchmarkError(Case::noImages, "/x").description(), "No supported images were found in: /x");
  EXPECT_EQ(ReconstructionBenchmarkError(Case::invalidCameraGrouping, "one").description(),
            "Unknown camera grouping 'one'. Use automatic or shared-single-camera.");
  EXPECT_EQ(ReconstructionBenchmarkError(Case::missingRequired, "--run-output").description(),
            "Missing required benchmark argument: --run-output.");
}

class BenchmarkFolders : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests apart when several processes share one temporary
    // directory.
    root_ = fs::path(testing::TempDir()) / ("bench-" + std::to_string(::getpid()) + "-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A process that had the same id may have left files here. remove_all accepts a path that does
    // not exist.
    fs::remove_all(root_);
    fs::create_directories(root_ / "photos");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // check looks at it.
    std::ofstream(root_ / "photos/a.jpg") << "jpeg";
  }
  ReconstructionBenchmarkConfiguration config(const fs::path& images, const fs::path& output, bool overwrite) {
    return {.imageFolderURL = images, .runOutputURL = output, .overwrite = overwrite};
  }
  fs::path root_;
};

// Clearing such an output folder would delete the photos, so it is refused when it equals the
// image folder or contains it, and overwrite makes no difference.
TEST_F(BenchmarkFolders, OutputMayNotHoldTheImages) {
  for (const bool overwrite : {false, true}) {
    EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_ / "photos", overwrite)); }),
              Case::unsafeOutputPath);
    EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_, overwrite)); }),
              Case::unsafeOutputPath);
    // The folder x does not exist, but x/.. reduces to root_, the parent of the photos. Comparing
    // the paths as written would miss this.
    EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_ / "x/..", overwrite)); }),
              Case::unsafeOutputPath);
    EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", "/", overwrite)); }),
              Case::unsafeOutputPath);
  }
  // The refusals must come before anything is removed.
  EXPECT_TRUE(fs::exists(root_ / "photos/a.jpg"));
  // A run output inside the image folder is allowed.
  validateBenchmarkConfiguration(config(root_ / "photos", root_ / "photos/run", false));
  EXPECT_TRUE(fs::is_directory(root_ / "photos/run"));
}

TEST_F(BenchmarkFolders, ExistingOutputNeedsOverwrite) {
  // A missing folder and a plain file are both refused as image folder, and out does not exist
  // yet, so the image folder is the only cause.
  EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "nope", root_ / "out", false)); }),
            Case::invalidImageFolder);
  EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos/a.jpg", root_ / "out", false)); }),
            Case::invalidImageFolder);
  fs::create_directories(root_ / "out");
  // This is the file name under which writeBenchmarkRunSummary stores its result, so the folder
  // looks like an earlier run.
  std::ofstream(root_ / "out/benchmark-run.json") << "{}";
  std::ofstream(root_ / "out/events.jsonl") << "{}";
  EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_ / "out", false)); }),
            Case::outputExists);
  validateBenchmarkConfiguration(config(root_ / "photos", root_ / "out", true));
  EXPECT_TRUE(fs::is_directory(root_ / "out"));
  // The folder itself is there for the new run, but both old files are gone.
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

TEST_F(BenchmarkFolders, OverwriteRefusesFoldersThatAreNoEarlierRun) {
  fs::create_directories(root_ / "documents");
  std::ofstream(root_ / "documents/thesis.tex") << "precious";
  // The folder holds a file but no benchmark-run.json, so overwrite alone does not permit emptying
  // it.
  EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_ / "documents", true)); }),
            Case::unsafeOverwrite);
  EXPECT_TRUE(fs::exists(root_ / "documents/thesis.tex"));

  fs::create_directories(root_ / "home");
  std::ofstream(root_ / "home/benchmark-run.json") << "{}";
  // HOME ends in a slash while the output path below does not, so the comparison must not depend
  // on it. The home folder is refused even though it holds a run record.
  environment::ScopedOverride home("HOME", (root_ / "home/").string());
  EXPECT_EQ(errorOf([&] { validateBenchmarkConfiguration(config(root_ / "photos", root_ / "home", true)); }),
            Case::unsafeOverwrite);
  EXPECT_TRUE(fs::exists(root_ / "home/benchmark-run.json"));

  // An empty folder has nothing to lose, so it is accepted without a run record.
  fs::create_directories(root_ / "empty");
  validateBenchmarkConfiguration(config(root_ / "photos", root_ / "empty", true));
  EXPECT_TRUE(fs::is_directory(root_ / "empty"));
}

TEST(BenchmarkEventLine, Format) {
  const auto time = *parseIsoDate("2026-03-01T09:30:00Z");
  // The whole line is compared as text, which fixes the alphabetical key order and shows that
  // unset fields are left out.
  EXPECT_EQ(encodeBenchmarkEventLine({.progress = 0.5, .detail = "Working"}, time),
            R"({"detail":"Working","progress":0.5,"timestamp":"2026-03-01T09:30:00Z"})");
  // Of the optional subprocess fields, totalUnitCount is set while completedUnitCount and the
  // estimated duration are not, so one event covers both a written and an omitted key.
  ReconstructionEvent event{.progress = 0.94,
                            .detail = "Reconstruction rejected",
                            .logLine = "Acceptance gate: x",
                            .subprocess = ReconstructionSubprocessProgress{.id = "acceptance-gate",
                                                                           .stage = ReconstructionProcessStage::issue,
                                                                           .title = "Acceptance gate",
                                                                           .detail = "x",
                                                                           .fraction = 1,
                                                                           .totalUnitCount = 4,
                                                                           .startedAt = time,
                                                                           .updatedAt = time}};
  const auto json = parseJson(encodeBenchmarkEventLine(event, time));
  EXPECT_EQ(json["subprocess"]["stage"], "issue");
  EXPECT_EQ(json["subprocess"]["totalUnitCount"], 4);
  EXPECT_FALSE(json["subprocess"].contains("completedUnitCount"));
  EXPECT_FALSE(json["subprocess"].contains("estimatedDurationSeconds"));
}

TEST(BenchmarkSummary, FailedRunLeavesOptionalKeysOut) {
  const auto folder = fs::path(testing::TempDir()) / ("bench-summary-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ReconstructionBenchmarkRunSummary summary{.status = ReconstructionBenchmarkRunSummary::Status::failed,
                                            .reconstructionPath = "/p/Reconstruction/GLOMAP/sparse",
                                            .error = "Add photos or extract video frames first."};
  writeBenchmarkRunSummary(summary, folder);
  const auto json = parseJson(readFile(folder / "benchmark-run.json"));
  EXPECT_EQ(json["status"], "failed");
  // The test sets neither the version nor the run options, so both come from defaults and are
  // written for a failed run too.
  EXPECT_EQ(json["schemaVersion"], 4);
  EXPECT_EQ(json["runOptions"].size(), 13u);
  // Results that a failed run never reached must be absent as keys, not written as null.
  for (const char* key : {"registeredImageCount", "sparsePointCount", "health", "outcome", "decisionReportPath"})
    EXPECT_FALSE(json.contains(key)) << key;
}

}  // namespace
}  // namespace ot
