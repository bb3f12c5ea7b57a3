// A process that ends while its picture readers are busy, whatever way it ends, leaves no reader
// behind, no pixel file in the memory file system and signals no process it did not start; it
// ends as its mode says, never by a crash as its statics go (see teardown_trace.h for how that
// is watched).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/media/tests/media_test_support.h"
#include "app/media/tests/teardown_trace.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

const fs::path kScenario = fs::path(OT_BUILD_DIR) / "tests" / "ot_reader_teardown_scenario";

TEST(ReaderTeardown, EndsNoOtherProcessAndLeavesNoReaderWhateverWayTheProcessEnds) {
  const auto scratch = testing::scratchFolder();
  for (const std::string mode : {"exit-from-worker", "too-wide-jpeg", "return-from-main", "wait-for-kill"}) {
    SCOPED_TRACE(mode);
    const auto dir = scratch / mode;
    fs::create_directories(dir);
    const auto run = testing::runInPidNamespace(dir, {}, {kScenario.string(), mode, dir.string()}, mode == "wait-for-kill");
    if (run.cannotRun) GTEST_SKIP() << *run.cannotRun;
    ASSERT_TRUE(run.ended) << run.shell;
    ASSERT_NE(run.out.find("busy"), std::string::npos) << run.err;

    EXPECT_EQ(run.left, "") << "readers left running";
    // Killed: the status a shell gives for SIGKILL; else the exit the scenario chose.
    EXPECT_EQ(run.exitStatus, mode == "wait-for-kill" ? 128 + 9 : 0) << run.err;
    EXPECT_EQ(run.pixelFilesLeft, "") << "pixel files left in the memory file system";
    EXPECT_GE(run.trace.started.size(), 2u) << "the scenario started no readers";
    for (const auto& call : run.trace.stray) ADD_FAILURE() << "a signal to a process it did not start: " << call;
    // The readers end by themselves as their input closes: nothing needs signalling.
    for (const auto& call : run.trace.signalsSent) ADD_FAILURE() << "a signal as the process ended: " << call;
    if (mode == "too-wide-jpeg") {
      EXPECT_NE(run.out.find("refused: The JPEG file"), std::string::npos) << run.out;
    }
  }
}

}  // namespace
}  // namespace ot
