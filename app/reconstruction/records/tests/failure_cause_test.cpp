// What a person reads when a run ends without a scene, told from the error that ended it.
#include "app/reconstruction/records/failure_cause.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <new>

#include <sqlite3.h>

#include "app/common/file_error.h"
#include "app/reconstruction/health/sqlite_database.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Cause = ReconstructionFailureCause;
using Ending = ReconstructionToolEnding;
using Violation = ReconstructionResourceBudgetViolation;

// Each row passes an error through Cause::of and compares only the start of the description, so a
// row may give just the first words of a longer sentence.
TEST(FailureCause, EachErrorIsToldByItsCause) {
  // The working folder has a hidden name, so the disk messages are expected to name its parent,
  // Reconstruction.
  const fs::path working = "/home/ana/Walk.orvaletamrik/Reconstruction/.GLOMAP-working-1";
  // The error is kept as a function that makes an exception pointer, which lets rows with
  // unrelated exception types share one table.
  struct Case {
    std::string name;
    std::function<std::exception_ptr()> error;
    std::string said;
  };
  // make_exception_ptr stores a copy of the type it is given. The auto parameter keeps that type
  // exact, where a base class parameter would cut off the derived part and change the cause found.
  const auto thrown = [](auto error) { return [error] { return std::make_exception_ptr(error); }; };
  // The same command reads differently by how it ended. A mapper failure without an ending means
  // that no scene was found and blames the photos, while a crashed mapper is a stopped tool. The
  // command name picks the closing words, such as matching the photos for exhaustive_matcher. A
  // plain exit code 1 of the matcher also counts as a stopped tool. An error of no known kind
  // falls back to the photos.
  const std::vector<Case> cases = {
      {"the solver found no scene", thrown(ReconstructionRunnerError::commandFailed("mapper")),
       "Too few photos, or too little overlap between them, to build one scene."},
      {"an empty model", thrown(ReconstructionRunnerError::emptySparseModel()), "Too few photos"},
      {"the extractor crashed",
       thrown(ReconstructionRunnerError::commandFailed("feature_extractor", {.kind = Ending::Kind::crashed, .signal = SIGSEGV})),
       "The reconstruction tool stopped unexpectedly while reading image detail."},
      {"the matcher failed", thrown(ReconstructionRunnerError::commandFailed("exhaustive_matcher", {.exitCode = 1})),
       "The reconstruction tool stopped unexpectedly while matching the photos."},
      {"the mapper crashed",
       thrown(ReconstructionRunnerError::commandFailed("mapper", {.kind = Ending::Kind::crashed, .signal = SIGBUS})),
       "The reconstruction tool stopped unexpectedly while building the scene."},
      {"the tool did not start", thrown(ReconstructionRunnerError::commandLaunchFailed("colmap")),
       "The reconstruction tool could not be started."},
      {"the tool's disk filled",
       thrown(ReconstructionRunnerError::commandFailed("feature_extractor",
                                                       {.kind = Ending::Kind::diskFull, .exitCode = 1, .folder = working})),
       "Out of disk space in /home/ana/Walk.orvaletamrik/Reconstruction. Free some space there"},
      {"a copy filled the disk",
       thrown(fs::filesystem_error("copy", "/photos/a.jpg", working / "images" / "a.jpg",
                                   std::make_error_code(std::errc::no_space_on_device))),
       "Out of disk space in /home/ana/Walk.orvaletamrik/Reconstruction."},
      {"a written file filled the disk",
       thrown(FileError(ENOSPC, FileAction::save, "/data/Walk.orvaletamrik/Reconstruction/GLOMAP/report.json", "write")),
       "Out of disk space in /data/Walk.orvaletamrik/Reconstruction/GLOMAP."},
      {"a database write filled the disk", thrown(SqliteError(SQLITE_FULL, "database or disk is full")),
       "Out of disk space. Free some space and try again."},
      {"the system killed the tool",
       thrown(ReconstructionRunnerError::commandFailed("mapper", {.kind = Ending::Kind::outOfMemory, .signal = SIGKILL})),
       "The computer ran out of memory while building the scene."},
      {"an allocation failed", thrown(std::bad_alloc()), "The computer ran out of memory. Close other applications"},
      {"a step's time limit", thrown(ReconstructionRunnerError::commandTimedOut("view_graph_calibrator", 120.4)),
       "Stopped by the time limit: calibrating the view graph took longer than 120 seconds."},
      {"the run's time budget", thrown(Violation(Violation::Kind::time)),
       "Stopped by the time limit before a usable scene was found."},
      {"the memory budget", thrown(Violation(Violation::Kind::memory)),
       "Stopped by the memory limit before a usable scene was found."},
      {"the heat budget", thrown(Violation(Violation::Kind::thermal)), "Stopped because the computer got too hot"},
      {"the pair budget", thrown(Violation(Violation::Kind::pairCount)), "Stopped by the limit on photo pairs"},
      {"anything else", thrown(std::runtime_error("bad header")), "Too few photos"},
  };
  // The disk rows differ in where the folder comes from. The copy error has two paths, and the
  // folder follows the destination, not /photos. The file error gives the folder of report.json.
  // The database error has no path, so its message names no folder. The time limit of 120.4
  // seconds is told as 120.
  for (const auto& c : cases) {
    const auto said = Cause::of(c.error()).description();
    EXPECT_TRUE(said.starts_with(c.said)) << c.name << ": " << said;
  }
}

// Of several candidates' failures the person hears the one they must act on first.
TEST(FailureCause, TheMostTellingCauseIsTold) {
  // From weakest to strongest the causes rank photos, stopped tool, time limit, memory, disk. The
  // checks below compare neighbours in this order and place the winner first, in the middle or
  // last, so its position in the list must not matter.
  const Cause photos = Cause::photos();
  const Cause stopped{.kind = Cause::Kind::toolStopped, .step = "feature_extractor"};
  const Cause time{.kind = Cause::Kind::timeLimit};
  const Cause memory{.kind = Cause::Kind::outOfMemory};
  const Cause disk{.kind = Cause::Kind::diskFull, .folder = "/p"};
  // Without any cause to choose from, the answer is the photos.
  EXPECT_EQ(Cause::mostTelling({}), photos);
  // One stopped tool outweighs two failures blamed on the photos, so causes are ranked and not
  // counted.
  EXPECT_EQ(Cause::mostTelling({photos, stopped, photos}), stopped);
  EXPECT_EQ(Cause::mostTelling({stopped, time}), time);
  EXPECT_EQ(Cause::mostTelling({time, memory, stopped}), memory);
  EXPECT_EQ(Cause::mostTelling({memory, disk, photos}), disk);
  EXPECT_EQ(Cause::ofTermination(ReconstructionTerminationReason::timeBudgetExhausted), time);
  // Running out of candidates says nothing about why they failed, so this reason yields no cause
  // at all.
  EXPECT_FALSE(Cause::ofTermination(ReconstructionTerminationReason::boundedPortfolioExhausted));
}

TEST(FailureCause, TheNamedFolderIsOneThePersonCanFind) {
  // The path is cut before its first hidden part. sparse-a has a visible name but lies below the
  // hidden folder, so it goes as well.
  EXPECT_EQ(visibleFolder("/home/ana/Walk.orvaletamrik/Reconstruction/.GLOMAP-working-1/sparse-a"),
            "/home/ana/Walk.orvaletamrik/Reconstruction");
  // Nothing is hidden here, so only the closing slash is dropped.
  EXPECT_EQ(visibleFolder("/home/ana/Walk.orvaletamrik/Reconstruction/GLOMAP/"), "/home/ana/Walk.orvaletamrik/Reconstruction/GLOMAP");
  // The two dots are resolved and not taken for a hidden name, so ana disappears and bo remains.
  EXPECT_EQ(visibleFolder("/home/ana/../bo/Scans"), "/home/bo/Scans");
}

// A run without a usable solve reads its cause; the technical text keeps every reason.
TEST(FailureCause, ANoUsableSolveErrorReadsItsCause) {
  // The error carries the reasons of the candidates as text and the cause as a separate value. The
  // description is made from the cause, the technical text from the reasons.
  const auto error = ReconstructionRunnerError::automaticReconstructionFailed(
      {"a: Resource budget reached: time"}, {.kind = Cause::Kind::timeLimit});
  EXPECT_TRUE(error.description().starts_with("Stopped by the time limit")) << error.description();
  EXPECT_EQ(error.technicalDescription(),
            "Automatic reconstruction could not find a usable solve. a: Resource budget reached: time");
  // The cause handed to the error comes back unchanged and is not worked out anew, so it survives
  // being wrapped.
  EXPECT_EQ(Cause::of(error), (Cause{.kind = Cause::Kind::timeLimit}));
}

}  // namespace
}  // namespace ot
