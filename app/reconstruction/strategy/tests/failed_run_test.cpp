// Whole automatic runs through the fake structure-from-motion tool that end without a scene:
// each tells the person its own cause, and the log keeps the technical account.
#include <gtest/gtest.h>

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"
#include "app/reconstruction/strategy/default_services.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class FailedRun : public testing::FakeToolTest {
 protected:
  void SetUp() override {
    FakeToolTest::SetUp();
    const auto photos = folder_ / "photos";
    fs::create_directories(photos);
    // Unordered names: the exhaustive path, one feature extraction per candidate.
    for (int i = 0; i < 8; ++i) testing::writeTinyPhoto(photos / ("shot-" + std::to_string((i * 5) % 8) + "x.jpg"));
    project_.url = folder_ / "Walk.orvaletamrik";
    fs::create_directories(project_.url);
    project_.sources.push_back(CaptureSource::make(CaptureSourceKind::imageFolder, "photos", photos.string()));
    services_.bundledToolURL = [this](const std::string&) { return tool(); };
  }

  // The failure the run ends with, as the person reads it.
  std::string failure() {
    try {
      runReconstruction(project_, {}, ReconstructionMatchingMode::automatic, [](const ReconstructionEvent&) {},
                        services_);
    } catch (const ReconstructionRunnerError& error) {
      return error.description();
    } catch (const std::exception& error) {
      return std::string("unexpected error: ") + error.what();
    }
    return "no failure";
  }

  OrvaleProject project_;
  ReconstructionStrategyServices services_ = makeReconstructionStrategyServices();
  std::optional<LogCapture> log_{std::in_place};
};

TEST_F(FailedRun, EachCauseIsToldInThePersonsWords) {
  const std::string reconstruction = (project_.url / "Reconstruction").string();
  struct Case {
    std::string name;
    std::string extractor, mapper;
    std::string said;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"the photos hold no scene", "@database\n", "@exit 1\n",
       "Too few photos, or too little overlap between them, to build one scene.", "mapper ended with exit status 1"},
      {"the extractor crashes", "@database\n@signal SEGV\n", "",
       "The reconstruction tool stopped unexpectedly while reading image detail.",
       "feature_extractor was ended by signal 11"},
      {"the disk fills", "@database\n@err F1227 sqlite3: database or disk is full\n@exit 1\n", "",
       "Out of disk space in " + reconstruction + ".", "no space left in"},
      // The installed tool reports its failed database writes and ends with a success status.
      {"the disk fills and the tool carries on",
       "@database\n@err SQLite error [./src/base/database.cc, line 989]: database or disk is full\n", "",
       "Out of disk space in " + reconstruction + ".", "no space left in"},
      {"a write of the tool fails for space", "@database\n@err write failed: No space left on device\n", "",
       "Out of disk space in " + reconstruction + ".", "no space left in"},
      {"the system kills the mapper", "@database\n", "@signal KILL\n",
       "The computer ran out of memory while building the scene.", "mapper was ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script("feature_extractor", c.extractor);
    script("mapper", c.mapper);
    log_.reset();
    log_.emplace();
    const auto said = failure();
    EXPECT_TRUE(said.starts_with(c.said)) << said;
    // The person reads no candidate, solver or command name; the log has them.
    for (const char* word : {"protected-", "solve", "feature_extractor", "signal"})
      EXPECT_EQ(said.find(word), std::string::npos) << word << " in: " << said;
    EXPECT_TRUE(log_->contains(c.logged)) << c.logged;
    EXPECT_TRUE(log_->contains("Automatic reconstruction could not find a usable solve."));
  }
}

// A tool that cannot be started is told as such, not as one that stopped while running: one
// that is not there, and one that starts but cannot run, ending at once with the status a shell
// or the dynamic loader gives (126 or 127), which read "stopped unexpectedly" before.
TEST_F(FailedRun, AToolThatCannotBeStartedIsToldSo) {
  const auto writeTool = [&](const std::string& name, const std::string& body) {
    const auto tool = folder_ / name / "colmap";
    fs::create_directories(tool.parent_path());
    writeFileAtomically(tool, "#!/bin/sh\n" + body);
    fs::permissions(tool, fs::perms(0755));
    return tool;
  };
  writeFileAtomically(folder_ / "not-executable", "#!/bin/sh\n");
  const std::pair<const char*, fs::path> tools[] = {
      {"missing", folder_ / "Tools" / "colmap"},
      {"a library missing", writeTool("library", "echo \"colmap: error while loading shared libraries: libceres.so.3: "
                                                 "cannot open shared object file: No such file or directory\" >&2\nexit 127\n")},
      {"its program missing", writeTool("wrapper", "exec \"" + (folder_ / "no-such-program").string() + "\" \"$@\"\n")},
      {"its program not executable", writeTool("mode", "exec \"" + (folder_ / "not-executable").string() + "\" \"$@\"\n")},
  };
  for (const auto& [name, tool] : tools) {
    SCOPED_TRACE(name);
    services_.bundledToolURL = [&](const std::string&) { return tool; };
    const auto said = failure();
    EXPECT_TRUE(said.starts_with("The reconstruction tool could not be started.")) << said;
    EXPECT_EQ(said.find("stopped unexpectedly"), std::string::npos) << said;
  }
}

// The run's time budget running out in a candidate stops the search: the person reads the limit,
// not the photos, and the log keeps the candidate's record.
TEST_F(FailedRun, TheTimeLimitIsToldAsTheLimit) {
  script("feature_extractor", "@database\n");
  script("mapper", "@exit 1\n");
  int executed = 0;
  services_.executeCandidate = [&, execute = services_.executeCandidate](auto&&... arguments) {
    if (++executed == 1) throw ReconstructionResourceBudgetViolation(ReconstructionResourceBudgetViolation::Kind::time);
    return execute(arguments...);
  };
  const auto said = failure();
  EXPECT_TRUE(said.starts_with("Stopped by the time limit before a usable scene was found.")) << said;
  EXPECT_TRUE(log_->contains("Resource budget reached: time"));
}

}  // namespace
}  // namespace ot
