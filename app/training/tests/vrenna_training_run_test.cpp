/*
 * Checks the step that hands one training run to the engine: how options become the engine's
 * record, how a collapse of the splat count is detected, and how runTrainBlocking turns events and
 * result codes into a path or an error. The fixture writes a script for the stub engine, runs it,
 * and collects events under a lock because they may arrive while another thread is reading them.
 * What the stub received is read back from stub-seen.txt. Several tests also compare the process
 * environment before and after, since a run changes it for the engine and must put it back.
 */
#include "app/training/vrenna_training_run.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "app/common/environment.h"
#include "app/training/tests/training_test_support.h"

namespace ot {
namespace {

namespace rc = VrennaRuntimeConfiguration;
using training_test::engineVariables;
using training_test::FakeHostInfo;
using training_test::readText;
using training_test::stubEngine;
using training_test::TempFolder;
using training_test::writeText;
using Kind = VrennaTrainingEventKind;

TEST(TrainingOptionsRecord, FieldsAsTheRunWritesThem) {
  // Passes no control and a fixed export path, because only the conversion of numbers and flags is
  // under test.
  const auto record = [](const VrennaTrainingOptions& o, std::int64_t start = 0) {
    return makeEngineOptions(o, start, nullptr, "/exports");
  };
  auto r = record({});
  EXPECT_EQ(r.total_train_iters, 0u);
  EXPECT_EQ(r.export_every, 250u);
  EXPECT_EQ(r.preview_max_points, 4000u);
  EXPECT_EQ(r.preview_every, 250u);
  EXPECT_EQ(r.photometric_isp, 0u);
  // The interval stays 0 while the feature is off; once it is on, an interval of 0 is raised to 1,
  // as the next record shows.
  EXPECT_EQ(r.photometric_isp_every, 0u);
  EXPECT_STREQ(r.export_path, "/exports");

  // Every number here lies outside what the engine's 32-bit fields or minimums accept. A plain
  // cast of 2^40 or 2^33 would wrap to 0, so both must stop at 4294967295. The -5 becomes 0, the
  // export interval 0 becomes 1 and the preview interval 5 becomes 10. Cool mode also cuts the
  // preview from 4000 points to 1000.
  r = record({.powerMode = VrennaTrainingPowerMode::cool,
              .photometricISPEnabled = true,
              .photometricISPLocalGridEnabled = true,
              .structureAwareRefineEnabled = true,
              .photometricISPEvery = 0,
              .totalTrainSteps = -5,
              .maxResolution = std::int64_t{1} << 40,
              .exportEvery = 0,
              .previewEverySteps = 5},
             std::int64_t{1} << 33);
  EXPECT_EQ(r.total_train_iters, 0u);
  EXPECT_EQ(r.start_iter, 4294967295u);  // clamped, never wrapped
  EXPECT_EQ(r.max_resolution, 4294967295u);
  EXPECT_EQ(r.export_every, 1u);
  EXPECT_EQ(r.preview_max_points, 1000u);
  EXPECT_EQ(r.preview_every, 10u);
  EXPECT_EQ(r.photometric_isp, 1u);
  EXPECT_EQ(r.photometric_isp_every, 1u);
  EXPECT_EQ(r.photometric_isp_local_grid, 1u);
  EXPECT_EQ(r.structure_aware_refine, 1u);
  EXPECT_EQ(r.refine_every, 0u);
  EXPECT_EQ(r.eval_split_every, 0u);
  EXPECT_EQ(r.profile_every, 0u);

  // The same limits from the other side: an interval of 2^35 is cut to the largest value and a
  // start of -3 is raised to 0, while an ordinary 30000 passes through unchanged.
  r = record({.photometricISPEnabled = true, .photometricISPEvery = std::int64_t{1} << 35, .totalTrainSteps = 30000},
             -3);
  EXPECT_EQ(r.photometric_isp_every, 4294967295u);
  EXPECT_EQ(r.start_iter, 0u);
  EXPECT_EQ(r.total_train_iters, 30000u);
}

// The monitor trips after three samples in a row at or below a tenth of the highest count so far.
// With a peak of 150,000 the limit is 15,000, so three samples of 15,000 trip it. A peak of 99,999
// is too small to arm it, however far the count falls.
TEST(SplatContinuityMonitor, Samples) {
  struct Case {
    std::vector<std::int64_t> counts;
    std::optional<VrennaSplatContinuityFailure> failure;
  };
  const Case cases[] = {
      {{150000, 15000, 15000, 15000}, VrennaSplatContinuityFailure{150000, 15000}},
      {{150000, 15000, 15001, 15000}, std::nullopt},  // 15,001 is above a tenth and resets the run
      {{99999, 1, 1, 1, 1}, std::nullopt},
      {{150000, 15000, 0, -1, 15000, 15000}, VrennaSplatContinuityFailure{150000, 15000}},  // 0 and -1 are no samples
      {{150000, 15000, 15000, 200000, 15000, 15000}, std::nullopt},                         // a new peak resets
      {{200000, 1, 1, 1, 1, 1, 1}, VrennaSplatContinuityFailure{200000, 1}},                // reported once
  };
  for (const auto& c : cases) {
    VrennaSplatContinuityMonitor monitor;
    // record gives a value only on the sample that trips the monitor, while storedFailure keeps it
    // afterwards. Counting the trips shows that further low samples don't report it again.
    int trips = 0;
    for (auto count : c.counts) trips += monitor.record(count).has_value();
    EXPECT_EQ(monitor.storedFailure(), c.failure);
    EXPECT_EQ(trips, c.failure ? 1 : 0);
  }
}

class TrainingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : engineVariables()) environment::unset(name);
    UErrorCode status = U_ZERO_ERROR;
    // Messages group digits by the default locale; fixing it keeps texts such as "150,000" the
    // same on every machine.
    uloc_setDefault("en_US", &status);
    std::filesystem::create_directories(exports());
    control_ = bindTrainingEngine(stubEngine("full"), host());
  }
  // The host only points at info_, so it must not outlive the fixture.
  rc::Host host() const { return {.info = &info_, .profileFile = folder_ / "runtime-profile.json"}; }
  std::filesystem::path dataset() const { return folder_ / "dataset"; }
  std::filesystem::path exports() const { return folder_ / "exports"; }
  void script(const std::string& text) const { writeText(dataset() / "stub-script.txt", text); }
  std::string seen() const { return readText(dataset() / "stub-seen.txt"); }

  // Runs and records the events; rethrows the run's error.
  std::optional<std::filesystem::path> run(const VrennaTrainingOptions& options = {}, std::int64_t start = 0) {
    return runTrainBlocking(dataset(), exports(), start, control_, options,
                            [this](const VrennaTrainingEvent& e) {
                              std::lock_guard lock(mutex_);
                              events_.push_back(e);
                            },
                            host());
  }
  // Returns a copy taken under the lock, so a test thread can poll while the run is still adding
  // events.
  std::vector<VrennaTrainingEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Returns the kind of error and leaves its text in lastError_, so call it before reading that
  // field. Errors of other types pass through and fail the test.
  VrennaTrainingRunnerErrorCase failure(const VrennaTrainingOptions& options = {}) {
    try {
      run(options);
    } catch (const VrennaTrainingRunnerError& error) {
      lastError_ = error.description();
      return error.kind();
    }
    ADD_FAILURE() << "the run succeeded";
    // Only there to return something: the test has already been marked as failed, and no test
    // expects this kind.
    return VrennaTrainingRunnerErrorCase::engineLoadFailed;
  }

  FakeHostInfo info_{16, 10};
  TempFolder folder_;
  std::shared_ptr<VrennaTrainingControl> control_;
  std::mutex mutex_;
  std::vector<VrennaTrainingEvent> events_;
  std::string lastError_;
};

TEST_F(TrainingRunTest, CompletedRunReturnsTheNewestExportAfterEveryEvent) {
  script("event 0 0 0 0 Training started.\n"
         "export export_100.ply 100\n"
         "event 2 150 300 5000\n"
         "export export_300.ply 300\n"
         "event 6 300 300 0 Training complete.\n"
         "result 0\n");
  const auto output = run({.totalTrainSteps = 300, .exportEvery = 100});
  // The path is that of the highest step, 300, and not the first export reported.
  EXPECT_EQ(output, exports() / "export_300.ply");
  const auto e = events();
  // The two export lines raise checkpoint events of their own, which with the three event lines
  // makes five.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].kind, Kind::started);
  EXPECT_EQ(e[1].kind, Kind::checkpointSaved);
  EXPECT_EQ(e[1].detail, (exports() / "export_100.ply").string());
  EXPECT_EQ(e[4].kind, Kind::completed);
  // Taken from the stub's own output, so it proves that the values crossed into the engine and
  // were not just set in the record.
  EXPECT_NE(seen().find("opt total=300 start=0 refine=0 resolution=0 export_every=100 preview_points=4000 "
                        "preview_every=250 isp=0 control=1 export=" + exports().string() + " eval=0"),
            std::string::npos)
      << seen();
}

TEST_F(TrainingRunTest, CompletedRunWithoutExports) {
  script("result 0\n");
  // Finishing without an export is no error; the caller gets an empty path and has to handle it.
  EXPECT_EQ(run(), std::nullopt);
}

TEST_F(TrainingRunTest, EngineOutcomes) {
  struct Case {
    std::string name;
    std::string script;
    VrennaTrainingRunnerErrorCase kind;
    std::string description;
  };
  // Result 2 means cancelled, and both 1 and 7 count as plain failures. A preflight payload counts
  // as failing when its status is "failed" or when it carries a reason, even beside "ok". Its
  // message ends with the suggested preset if there is one, and otherwise with general advice.
  // Splat counts reach the monitor from kinds 2, 3 and 4 but not from 0, 5 or 8, so the last case
  // has just one low sample and stays a cancellation.
  const Case cases[] = {
      {"failure", "event 7 0 0 0 Out of memory\nresult 1\n", VrennaTrainingRunnerErrorCase::trainingFailed,
       "Training stopped before finishing."},
      {"odd result", "result 7\n", VrennaTrainingRunnerErrorCase::trainingFailed, "Training stopped before finishing."},
      {"cancelled", "event 10 0 0 0 Training stopped.\nresult 2\n", VrennaTrainingRunnerErrorCase::cancelled,
       "Training stopped."},
      {"failed preflight",
       R"(event 14 0 0 0 {"status":"failed","failure_reason":"Needs 30 GB.","memory_saver_suggestions":[{"label":"s","max_splats":1200000,"sh_degree":2}]})"
       "\nevent 7 0 0 0 Memory preflight failed\nresult 1\n",
       VrennaTrainingRunnerErrorCase::memoryPreflightFailed, "Needs 30 GB. Try 1,200,000 splats, SH2."},
      // A failed preflight wins over a cancellation result and over a collapse; a later failing
      // payload replaces an earlier message.
      {"preflight over cancel and collapse",
       R"(event 14 0 0 0 {"status":"failed"})"
       "\nevent 2 1 10 150000\nevent 2 2 10 15000\nevent 2 3 10 15000\nevent 2 4 10 15000\n"
       R"(event 14 0 0 0 {"status":"ok","failure_reason":"Second."})"
       "\nresult 2\n",
       VrennaTrainingRunnerErrorCase::memoryPreflightFailed, "Second. Choose a lower max splat count."},
      {"warning preflight stores nothing", R"(event 14 0 0 0 {"status":"warning"})" "\nresult 2\n",
       VrennaTrainingRunnerErrorCase::cancelled, "Training stopped."},
      {"collapse",
       "event 2 1 10 150000\nevent 3 2 10 15000\nevent 4 3 10 15000\nevent 2 4 10 15000\nwait_cancel\n"
       "event 10 5 10 0 Training stopped.\nresult 2\n",
       VrennaTrainingRunnerErrorCase::splatPopulationCollapsed,
       "Training stopped because the splat population collapsed from 150,000 to 15,000. This usually indicates GPU "
       "memory exhaustion; the last healthy export was kept. Try a lower memory preset."},
      // Counts of other kinds never reach the monitor.
      {"counts of other kinds", "event 2 1 10 150000\nevent 0 0 0 15000\nevent 5 2 10 15000\nevent 8 3 10 15000\n"
                                "event 2 4 10 15000\nresult 2\n",
       VrennaTrainingRunnerErrorCase::cancelled, "Training stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    EXPECT_EQ(failure(), c.kind);
    EXPECT_EQ(lastError_, c.description);
  }
}

TEST_F(TrainingRunTest, CollapseCancelsThroughTheControlOnce) {
  // Without the client's cancel the stub would wait 10 s; the run ends at once.
  script("event 2 1 10 150000\nevent 2 2 10 15000\nevent 2 3 10 15000\nevent 2 4 10 15000\nwait_cancel\nresult 2\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(), VrennaTrainingRunnerErrorCase::splatPopulationCollapsed);
  // The limit lies well below the stub's 10 s wait, so a run that merely timed out can't pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TrainingRunTest, UserCancelFromAnotherThread) {
  script("event 0 0 0 0 Training started.\nwait_cancel\nevent 10 0 0 0 Training stopped.\nresult 2\n");
  // Waits for the first event so that the cancel lands while the engine is running. The thread
  // joins when the test's scope ends, before the fixture is destroyed.
  std::jthread user([this] {
    while (events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control_->cancel();
  });
  EXPECT_EQ(failure(), VrennaTrainingRunnerErrorCase::cancelled);
}

TEST_F(TrainingRunTest, EnvironmentDuringAndAfterEveryOutcome) {
  // Two values a user might have set. The run replaces the first, so the engine sees 16 instead of
  // 48, but it respects the second: degree 1 stays although the preset asks for 2.
  environment::set("ORVALE_VRENNA_COMPUTE_TASKS_MAX", "48");
  environment::set("ORVALE_VRENNA_SH_DEGREE", "1");
  // Taken after the two settings above, so restoring means bringing those values back, not just
  // clearing the variables.
  const auto before = engineVariables();
  // The preset and maxSplats disagree on purpose: the engine must see the preset's 500000 and not
  // 800000.
  const VrennaTrainingOptions options{
      .powerMode = VrennaTrainingPowerMode::cool,
      .refinementStrategy = VrennaTrainingRefinementStrategy::densePopulation,
      .memoryPreset = VrennaTrainingMemoryPreset{.label = "low", .maxSplats = 500000, .shDegree = 2},
      .totalTrainSteps = 30000,
      .maxSplats = 800000,
  };
  // Covers each way out of the run: success, failure, cancellation and a failed preflight. The
  // environment has to be restored on the throwing paths too.
  for (const char* ending : {"result 0\n", "result 1\n", "result 2\n",
                             "event 14 0 0 0 {\"status\":\"failed\"}\nresult 1\n"}) {
    SCOPED_TRACE(ending);
    script(ending);
    // Three of the four endings throw. Which error comes out is tested elsewhere; here only the
    // environment matters.
    try {
      run(options);
    } catch (const VrennaTrainingRunnerError&) {
    }
    const auto during = seen();
    for (const char* expected :
         {"env ORVALE_VRENNA_COMPUTE_TASKS_MAX=16\n", "env ORVALE_VRENNA_BOUNDED_RENDER=0\n",
          "env ORVALE_VRENNA_PACE_DUTY_PERCENT=40\n", "env ORVALE_VRENNA_DENSITY_MAX_SPLATS=500000\n",
          "env ORVALE_VRENNA_SH_DEGREE=1\n", "env ORVALE_VRENNA_STRUCTURE_AWARE_REFINE=1\n",
          "env ORVALE_VRENNA_DENSITY_GROWTH_STOP_FRACTION=0.166667\n"})
      EXPECT_NE(during.find(expected), std::string::npos) << expected << during;
    EXPECT_EQ(engineVariables(), before);
  }
}

TEST_F(TrainingRunTest, MissingTrainingCallLeavesTheEnvironmentAlone) {
  // Drops the first engine's control before the second is bound; assigning directly would keep the
  // first alive during the binding.
  control_.reset();
  control_ = bindTrainingEngine(stubEngine("omit_orvale_vrenna_train_blocking"), host());
  const auto before = engineVariables();
  script("result 0\n");
  // Cool mode would change variables if the run got that far, so an unchanged environment shows
  // that the symbol is looked up first.
  EXPECT_EQ(failure({.powerMode = VrennaTrainingPowerMode::cool}), VrennaTrainingRunnerErrorCase::missingSymbol);
  EXPECT_EQ(lastError_, "Vrenna is not compatible with this build.");
  EXPECT_EQ(engineVariables(), before);
  EXPECT_FALSE(std::filesystem::exists(dataset() / "stub-seen.txt"));
}

TEST_F(TrainingRunTest, EventsReachASlowHandlerInOrderBeforeTheRunReturns) {
  std::string text;
  for (int step = 1; step <= 40; ++step) text += "event 2 " + std::to_string(step) + " 40 1000\n";
  text += "result 0\n";
  script(text);
  std::vector<std::int64_t> steps;
  std::atomic<bool> returned{false};
  bool lateCall = false;
  runTrainBlocking(dataset(), exports(), 0, control_, {},
                   [&](const VrennaTrainingEvent& e) {
                     // Makes the handler slower than the stub, so events pile up and the run has
                     // to wait for them before it returns.
                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     lateCall = lateCall || returned.load();
                     // Needs no lock as long as handler calls come one at a time and end before
                     // the run returns, which is the very promise under test.
                     steps.push_back(e.step);
                   },
                   host());
  // Set straight after the return, so a handler call that came later would see true and set
  // lateCall.
  returned = true;
  EXPECT_FALSE(lateCall);
  ASSERT_EQ(steps.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(steps[i], i + 1);
}

}  // namespace
}  // namespace ot
