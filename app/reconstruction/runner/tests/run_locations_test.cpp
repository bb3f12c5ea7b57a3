/*
 * Tests the helpers that describe a run's input, locate its output and tools, and clear old items.
 * The summary and output path are compared as exact text, while the tool lookup and the removal
 * work on real files in a temporary folder.
 */
#include "app/reconstruction/runner/run_locations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/common/atomic_file.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

TEST(RunLocations, InputSummaries) {
  ReconstructionRunInput input{.imageCount = 40, .imageFolderSourceCount = 1, .imageDirectoryCount = 1,
                               .orderedNameRatio = 0.9};
  EXPECT_EQ(describeReconstructionInput(input),
            "sequence-like, 40 images, 0 video sources, 0 generated frames, 1 image directories, ordered-name ratio 0.90");
  input.imageCount = 23;
  // Two thirds is 0.6667, so the expected 0.67 also pins rounding to two decimals.
  input.orderedNameRatio = 2.0 / 3;
  EXPECT_EQ(describeReconstructionInput(input),
            "unordered/mixed, 23 images, 0 video sources, 0 generated frames, 1 image directories, ordered-name ratio 0.67");
  OrvaleProject project;
  project.url = "/p/Scene.orvaletamrik";
  EXPECT_EQ(finalSparseOutputURL(project), fs::path("/p/Scene.orvaletamrik/Reconstruction/GLOMAP/sparse"));
}

class RunLocationsTest : public testing::TempFolderTest {};

TEST_F(RunLocationsTest, ToolMustBeExecutable) {
  // Written without the execute bit, which the first lookup relies on. The same file is found
  // after the chmod, so the refusal came from its mode alone.
  writeFileAtomically(folder_ / "colmap", "#!/bin/sh\n");
  try {
    bundledToolURL("colmap", folder_);
    FAIL() << "accepted a file without the executable permission";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::missingBundledTool);
    EXPECT_EQ(error.description(), "Reconstruction tools are missing from this build.");
  }
  ::chmod((folder_ / "colmap").c_str(), 0755);
  EXPECT_EQ(bundledToolURL("colmap", folder_), folder_ / "colmap");
  EXPECT_THROW(bundledToolURL("glomap", folder_), ReconstructionRunnerError);
}

TEST_F(RunLocationsTest, RemoveItemsGoesOnPastMissingItems) {
  fs::create_directories(folder_ / "a" / "deep");
  writeFileAtomically(folder_ / "b.txt", "x");
  // The missing item stands between two real ones, so a removal that stopped at it would leave
  // b.txt behind.
  removeItems({folder_ / "a", folder_ / "missing", folder_ / "b.txt"});
  EXPECT_FALSE(fs::exists(folder_ / "a"));
  EXPECT_FALSE(fs::exists(folder_ / "b.txt"));
  removeItems({});
}

}  // namespace
}  // namespace ot
