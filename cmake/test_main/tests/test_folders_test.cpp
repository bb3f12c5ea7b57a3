// The folders a test program finds when it runs: those of the tree it was built in, wherever that
// tree lies, and a clear stop where it lies in none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/child_process.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

fs::path ownProgram() { return fs::read_symlink("/proc/self/exe"); }

// Runs a copy of the probe (test_folders_probe_main.cpp) placed at `copy`; returns how it ended
// and what it printed.
ChildExitStatus runCopy(const fs::path& copy, std::string& output) {
  fs::create_directories(copy.parent_path());
  fs::copy_file(OT_BUILD_DIR / "tests/ot_test_folders_probe", copy, fs::copy_options::overwrite_existing);
  auto child = ChildProcess::start({.executable = copy});
  const auto status = child.wait();
  output = child.standardOutput() + child.standardError();
  return status;
}

TEST(TestFolders, AreThoseOfTheTreeThisProgramWasBuiltIn) {
  EXPECT_TRUE(fs::is_regular_file(OT_SOURCE_DIR / "cmake/test_main/test_folders.h")) << OT_SOURCE_DIR;
  EXPECT_TRUE(fs::is_regular_file(OT_BUILD_DIR / "CMakeCache.txt")) << OT_BUILD_DIR;
  const fs::path program = ownProgram();
  EXPECT_EQ(fs::relative(program, OT_BUILD_DIR).begin()->string(), "tests") << program;
  // Child processes that read the environment instead see the same folders.
  EXPECT_EQ(fs::path(std::getenv("OT_SOURCE_DIR")), OT_SOURCE_DIR);
  EXPECT_EQ(fs::path(std::getenv("OT_BUILD_DIR")), OT_BUILD_DIR);
}

// A tree in another folder (a second clone) and a program below its tests folder (an install
// tree of a test's own): the folders are those the nearest note names.
TEST(TestFolders, FollowTheProgramToTheTreeItLiesIn) {
  const fs::path tree = fs::path(::testing::TempDir()) / "moved-tree";
  fs::remove_all(tree);
  fs::create_directories(tree);
  std::ofstream(tree / "ot-source-folder.txt") << "/somewhere/else/sources\n";
  for (const fs::path& copy : {tree / "tests/ot_test_folders_probe", tree / "tests/own-install/tests/probe"}) {
    std::string output;
    const auto status = runCopy(copy, output);
    EXPECT_TRUE(status.succeeded()) << output;
    EXPECT_NE(output.find("source=/somewhere/else/sources\n"), std::string::npos) << output;
    EXPECT_NE(output.find("build=" + tree.string() + "\n"), std::string::npos) << output;
  }
  fs::remove_all(tree);
}

TEST(TestFolders, AProgramInNoTreeStopsAndSaysWhy) {
  const fs::path loose = fs::path(::testing::TempDir()) / "no-tree";
  fs::remove_all(loose);
  std::string output;
  const auto status = runCopy(loose / "program", output);
  EXPECT_EQ(status.exitCode, 2) << output;
  EXPECT_NE(output.find("cannot find its build tree: no folder above " + (loose / "program").string() +
                        " holds ot-source-folder.txt"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("build="), std::string::npos) << output;
  fs::remove_all(loose);
}

}  // namespace
}  // namespace ot
