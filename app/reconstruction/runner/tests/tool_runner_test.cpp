/*
 * Tests the running of external tool commands, first through small helpers for progress, stages,
 * output lines and number formats, then through whole runs of a scripted fake tool. A test sets
 * the script for a subcommand, then hands a context and a command to runToolCommand, which reports
 * through the handler of log_. Afterwards it compares the collected events, the telemetry snapshot
 * of the context and the error thrown. The script has to be set before the run, and the context
 * has to be kept in a variable where its telemetry is read later.
 */
#include "app/reconstruction/runner/tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/common/logger.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/runner/tests/runner_fixtures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using Stage = ReconstructionProcessStage;

// A locale with English digit grouping, whatever the machine's locales are.
struct EnglishGrouping : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // Grouping strings hold group sizes as byte values, so this is the byte 3 and not the character
  // '3', which would mean groups of 51. The last size repeats, which turns 1234567 into 1,234,567.
  std::string do_grouping() const override { return "\3"; }
};
// The locale owns the facet and deletes it with its last copy, so the bare new needs no matching
// delete.
const std::locale kEnglish(std::locale::classic(), new EnglishGrouping);

TEST(ToolRunnerHelpers, ProgressSpans) {
  // The fraction is spread over the span: 0.14 + 0.02 * (0.34 - 0.14) = 0.144. The tolerance
  // absorbs floating-point rounding.
  EXPECT_NEAR(mapToolProgress(0.02, 0.14, 0.34), 0.144, 1e-12);
  EXPECT_EQ(mapToolProgress(1, 0.14, 0.34), 0.34);
  EXPECT_EQ(mapToolProgress(0.5, std::nullopt, 0.10), 0.05);  // span from 0
  // A reversed span yields its end, so the value never passes 0.3.
  EXPECT_EQ(mapToolProgress(0.02, 0.5, 0.3), 0.3);          // start above end
}

// A known command outranks the title: "mapper" stays in solving although its title speaks of
// quality. The title decides for the command "other", and a title without a match falls back to
// working.
TEST(ToolRunnerHelpers, StageTable) {
  const std::vector<std::tuple<const char*, const char*, Stage>> cases = {
      {"feature_extractor", "x", Stage::features},     {"matches_importer", "x", Stage::matching},
      {"exhaustive_matcher", "x", Stage::matching},    {"view_graph_calibrator", "x", Stage::graph},
      {"mapper", "Checking quality", Stage::solving},  {"model_converter", "Checking quality", Stage::quality},
      {"other", "Repairing pairs", Stage::repair},     {"other", "Broader search", Stage::rescue},
      {"other", "Planning pairs", Stage::pairs},       {"other", "Preparing photos", Stage::photos},
      {"other", "Finishing", Stage::finishing},        {"other", "Thinking", Stage::working},
  };
  for (const auto& [command, title, stage] : cases) EXPECT_EQ(toolProcessStage(command, title), stage) << title;
}

TEST(ToolRunnerHelpers, ProgressLineTable) {
  // The middle value is an expected total that replaces the one in the line, so 3 of 10 with 20
  // expected gives 3/20 = 0.15. A count above the total keeps its number but has its fraction
  // capped at 1. Two counts in one bracket, a zero total, a missing part and a number too large
  // for 64 bits all give no progress.
  const std::vector<std::tuple<std::string, std::optional<std::int64_t>, std::optional<ToolProgress>>> cases = {
      {"Processed file [12/345]", std::nullopt, ToolProgress{12, 345, 12.0 / 345}},
      {"x [ 3 / 10 ] y", std::nullopt, ToolProgress{3, 10, 0.3}},
      {"x [ 3 / 10 ] y", 20, ToolProgress{3, 20, 0.15}},
      {"x [+7/10]", std::nullopt, ToolProgress{7, 10, 0.7}},
      {"x [12/10]", std::nullopt, ToolProgress{12, 10, 1}},
      {"[1/10, 2/10]", std::nullopt, std::nullopt},
      {"[5/0]", std::nullopt, std::nullopt},
      {"[5]", std::nullopt, std::nullopt},
      {"[/5]", std::nullopt, std::nullopt},
      {"no brackets 3/4", std::nullopt, std::nullopt},
      {"[a/4]", std::nullopt, std::nullopt},
      {"[99999999999999999999/4]", std::nullopt, std::nullopt},
  };
  for (const auto& [line, expected, result] : cases) EXPECT_EQ(parseToolProgressLine(line, expected), result) << line;
}

TEST(ToolRunnerHelpers, HeartbeatDetails) {
  EXPECT_EQ(toolHeartbeatDetail(1234, 5000, 0.2, kEnglish), "1,234 of 5,000");
  EXPECT_EQ(toolHeartbeatDetail(1200, 2400, 0.5, kEnglish), "1,200 of 2,400");
  // Counts are shown only with a completed number and a total above zero. Otherwise the wording
  // follows the fraction: 0.95 gives "Still working", 0.5 gives "Working".
  EXPECT_EQ(toolHeartbeatDetail(3, 0, 0.95, kEnglish), "Still working");
  EXPECT_EQ(toolHeartbeatDetail(std::nullopt, 10, 0.5, kEnglish), "Working");
  EXPECT_EQ(formatLocaleInteger(-1234567, kEnglish), "-1,234,567");
  EXPECT_EQ(formatLocaleInteger(999, kEnglish), "999");
  // The classic locale has no digit grouping, so the digits stay together.
  EXPECT_EQ(formatLocaleInteger(1234567, std::locale::classic()), "1234567");
}

TEST(ToolRunnerHelpers, OutputLineBreaks) {
  // Empty lines are dropped, so the blank line between "a" and "b" leaves no element.
  EXPECT_EQ(splitToolOutputLines("a\r\n\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  // Vertical tab, form feed and the UTF-8 forms of U+0085, U+2028 and U+2029 also end a line. The
  // literal is cut before "d" and "e" because a hex escape swallows every hex digit that follows
  // it.
  EXPECT_EQ(splitToolOutputLines("a\vb\fc\xC2\x85" "d\xE2\x80\xA8" "e\xE2\x80\xA9"),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(databasePathArgument({"x", "--database_path", "/w/database.db"}), fs::path("/w/database.db"));
  // A flag in last place has no value, so there is no path to return.
  EXPECT_FALSE(databasePathArgument({"x", "--database_path"}));
}

// Contexts made here point at host_, so none may outlive the test object.
class ToolRunnerTest : public testing::FakeToolTest {
 protected:
  // The span from 0.34 to 0.58 is 0.24 wide, and the progress values expected below are computed
  // from it.
  ToolCommand command(std::vector<std::string> arguments) {
    return {.executableURL = tool(), .arguments = std::move(arguments), .title = "Matching views",
            .progressStart = 0.34, .progressEnd = 0.58};
  }
  // Each call creates a new telemetry recorder. Runs whose stages are to be read together must
  // therefore share one context.
  ReconstructionRunContext context() {
    return {std::make_shared<ReconstructionRunTelemetryRecorder>(), nullptr, &host_};
  }
  testing::FakeHost host_;
  testing::EventLog log_;
};

TEST_F(ToolRunnerTest, SuccessDeliversEveryLineInOrderBeforeTheFinalEvent) {
  // The script mixes both output streams and ends with text that has no line break, which must
  // still arrive as a line. The pause of 0.6 seconds gives a heartbeat time to fire, and the check
  // for a fraction of 0.08 depends on it.
  script("exhaustive_matcher", "Matching block [1/4]\n@err warning on stderr\n@sleep 0.6\nMatching block [4/4]\n"
                               "@raw last line without a break");
  const auto ctx = context();
  runToolCommand(ctx, command({"exhaustive_matcher", "--database_path", (folder_ / "missing.db").string()}),
                 log_.handler());
  EXPECT_FALSE(log_.foreignThread);
  // This must be an ASSERT, since front() and back() are undefined on an empty vector.
  ASSERT_GE(log_.events.size(), 5u);
  const auto& first = log_.events.front();
  EXPECT_FALSE(first.logLine);
  // The opening event already counts as 2 percent of the span: 0.34 + 0.02 * 0.24 = 0.3448.
  EXPECT_NEAR(first.progress, 0.34 + 0.02 * 0.24, 1e-12);
  EXPECT_EQ(first.subprocess->fraction, 0.02);
  EXPECT_EQ(first.subprocess->detail, "Working");
  EXPECT_EQ(first.subprocess->stage, Stage::matching);
  EXPECT_EQ(first.subprocess->id, "exhaustive_matcher");
  EXPECT_EQ(log_.logLines(), (std::vector<std::string>{"Matching block [1/4]", "warning on stderr",
                                                       "Matching block [4/4]", "last line without a break"}));
  const auto& last = log_.events.back();
  EXPECT_FALSE(last.logLine);
  EXPECT_EQ(last.progress, 0.58);
  EXPECT_EQ(last.subprocess->fraction, 1);
  EXPECT_EQ(last.subprocess->detail, "Still working");
  for (const auto& e : log_.events) EXPECT_EQ(e.detail, "Matching views");
  // The search projects each event to its logLine. The bracket [1/4] in that line must have set
  // one completed unit and the fraction 0.25.
  const auto progressLine = std::ranges::find(log_.events, std::optional<std::string>("Matching block [1/4]"),
                                              &ReconstructionEvent::logLine);
  EXPECT_EQ(progressLine->subprocess->completedUnitCount, 1);
  EXPECT_EQ(progressLine->subprocess->fraction, 0.25);
  // A heartbeat came while the tool slept.
  EXPECT_TRUE(std::ranges::any_of(log_.events, [](const auto& e) { return !e.logLine && e.subprocess->fraction == 0.08; }));

  const auto stages = ctx.telemetry->snapshot().stages;
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_TRUE(stages[0].succeeded);
  EXPECT_EQ(stages[0].command, "exhaustive_matcher");
  EXPECT_EQ(stages[0].stage, "matching");
  EXPECT_FALSE(stages[0].databaseBefore);  // the database does not exist
  EXPECT_TRUE(stages[0].peakMemoryBytes);
  EXPECT_TRUE(fs::exists(folder_ / ".colmap-logs"));
}

TEST_F(ToolRunnerTest, DatabaseSnapshotsBeforeAndAfter) {
  script("exhaustive_matcher", "@database\n");
  const auto database = folder_ / "database.db";
  const auto ctx = context();
  runToolCommand(ctx, command({"exhaustive_matcher", "--database_path", database.string()}), log_.handler());
  // The second run uses the same context and file, so its "before" snapshot finds the database
  // that the first run left behind.
  runToolCommand(ctx, command({"exhaustive_matcher", "--database_path", database.string()}), log_.handler());
  const auto stages = ctx.telemetry->snapshot().stages;
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_FALSE(stages[0].databaseBefore);
  ASSERT_TRUE(stages[0].databaseAfter);
  EXPECT_EQ(stages[0].databaseAfter->imageCount, 3);
  EXPECT_EQ(stages[0].databaseAfter->verifiedPairCount, 1);
  ASSERT_TRUE(stages[1].databaseBefore);
  EXPECT_EQ(countVerifiedTwoViewGeometries(database), 1);
  // A missing database gives no value, which callers can tell apart from a count of zero.
  EXPECT_FALSE(countVerifiedTwoViewGeometries(folder_ / "missing.db"));
}

TEST_F(ToolRunnerTest, NonZeroExitIsTheStepsFailureWithoutAFinalEvent) {
  script("mapper", "building\n@exit 3\n");
  const auto ctx = context();
  try {
    runToolCommand(ctx, command({"mapper"}), log_.handler());
    // FAIL returns from the test, so the checks after the catch block run only when the error was
    // thrown.
    FAIL() << "no error";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::commandFailed);
    EXPECT_EQ(error.text(), "mapper");
    EXPECT_EQ(error.description(), "Could not build the scene.");
  }
  // The fraction 1 marks a finished step, so a failed one must not end with it.
  EXPECT_NE(log_.events.back().subprocess->fraction, 1);
  EXPECT_EQ(log_.logLines(), (std::vector<std::string>{"building"}));
  EXPECT_FALSE(ctx.telemetry->snapshot().stages.at(0).succeeded);
}

// How a failed command ended decides what the person reads: a crash, a full disk or a lack of
// memory is told as such, and only a plain failure status keeps the step's own sentence.
TEST_F(ToolRunnerTest, AFailedCommandTellsACrashAFullDiskAndALackOfMemoryApart) {
  using Kind = ReconstructionToolEnding::Kind;
  // The database lies in a hidden working folder, but the disk-full sentence is expected to name
  // its parent, "Reconstruction".
  const auto working = folder_ / "Scene.orvaletamrik" / "Reconstruction" / ".GLOMAP-working-1";
  fs::create_directories(working);
  struct Case {
    std::string script;
    Kind kind;
    std::optional<int> signal;
    std::string said;
  };
  // What the tool printed outranks how it ended. ABRT alone is a crash, ABRT after bad_alloc is a
  // lack of memory, and ABRT after "No space left on device" is a full disk. KILL without any
  // output counts as a lack of memory.
  const std::vector<Case> cases = {
      {"Extracting\n@exit 1\n", Kind::exitStatus, std::nullopt, "Could not read enough image detail."},
      {"Extracting\n@signal SEGV\n", Kind::crashed, SIGSEGV,
       "The reconstruction tool stopped unexpectedly while reading image detail."},
      {"@signal ABRT\n", Kind::crashed, SIGABRT,
       "The reconstruction tool stopped unexpectedly while reading image detail."},
      {"@signal KILL\n", Kind::outOfMemory, SIGKILL, "The computer ran out of memory while reading image detail."},
      {"@err terminate called after throwing an instance of 'std::bad_alloc'\n@signal ABRT\n", Kind::outOfMemory,
       SIGABRT, "The computer ran out of memory while reading image detail."},
      {"@err F1227 database.cc:123] SQLite error: database or disk is full\n@exit 1\n", Kind::diskFull,
       std::nullopt, "Out of disk space in " + (folder_ / "Scene.orvaletamrik" / "Reconstruction").string() + "."},
      {"@err write failed: No space left on device\n@signal ABRT\n", Kind::diskFull, SIGABRT,
       "Out of disk space in " + (folder_ / "Scene.orvaletamrik" / "Reconstruction").string() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    script("feature_extractor", c.script);
    const auto ctx = context();
    const LogCapture log;
    try {
      runToolCommand(ctx, command({"feature_extractor", "--database_path", (working / "database.db").string()}),
                     log_.handler());
      // ADD_FAILURE lets the loop go on to the remaining cases, while FAIL would leave the test
      // here.
      ADD_FAILURE() << "no error";
    } catch (const ReconstructionRunnerError& error) {
      EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::commandFailed);
      EXPECT_EQ(error.toolEnding().kind, c.kind);
      EXPECT_EQ(error.toolEnding().signal, c.signal);
      // Only the start of the description is compared, so more text may follow it.
      EXPECT_TRUE(error.description().starts_with(c.said)) << error.description();
      // The signal or status goes to the log.
      const std::string how = c.signal ? "feature_extractor was ended by signal " + std::to_string(*c.signal)
                                       : "feature_extractor ended with exit status 1";
      // The expected text for a case without a signal has status 1 written into it, so a new case
      // with another exit status needs this text changed too.
      EXPECT_TRUE(log.contains(how)) << how;
    }
  }
}

TEST_F(ToolRunnerTest, CancellationStopsTheToolAtOnce) {
  script("mapper", "@sleep 30\n");
  CancellationSource source;
  // The thread is declared after the source and joins in its destructor, so it ends before the
  // source it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto ctx = context();
  EXPECT_THROW(runToolCommand(ctx, command({"mapper"}), log_.handler(), source.token()), CancellationError);
  // The limit of 10 seconds lies far below the tool's sleep of 30, so passing proves that the tool
  // was stopped and did not simply finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(ctx.telemetry->snapshot().stages.at(0).succeeded);
}

TEST_F(ToolRunnerTest, BudgetViolationStopsTheTool) {
  script("mapper", "@sleep 30\n");
  ReconstructionResourceBudget budget;
  // The wall time is set very high so that only the memory limit of one byte, which a running
  // process exceeds at once, can be violated.
  budget.maximumTotalWallTimeSeconds = 1e9;
  budget.maximumChildProcessMemoryBytes = 1;
  auto ctx = context();
  ctx.budget = std::make_shared<ReconstructionResourceBudgetController>(budget);
  try {
    runToolCommand(ctx, command({"mapper"}), log_.handler());
    FAIL() << "no violation";
  } catch (const ReconstructionResourceBudgetViolation& violation) {
    EXPECT_EQ(violation.kind(), ReconstructionResourceBudgetViolation::Kind::memory);
  }
  EXPECT_FALSE(ctx.telemetry->snapshot().stages.at(0).succeeded);
}

TEST_F(ToolRunnerTest, HandlerErrorStopsTheToolAndPassesUnchanged) {
  struct HandlerError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  script("mapper", "first line\n@sleep 30\n");
  const auto ctx = context();
  // The handler lets events without a log line pass and throws at the first line of output, while
  // the tool still has its long sleep ahead.
  const ReconstructionEventHandler throwing = [](const ReconstructionEvent& e) {
    if (e.logLine) throw HandlerError("the view went away");
  };
  const auto started = std::chrono::steady_clock::now();
  // The caller must receive the handler's own exception type, not a runner error wrapped around
  // it.
  EXPECT_THROW(runToolCommand(ctx, command({"mapper"}), throwing), HandlerError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(ctx.telemetry->snapshot().stages.at(0).succeeded);
}

TEST_F(ToolRunnerTest, TimeLimitAndLaunchFailure) {
  script("mapper", "@sleep 30\n");
  auto timed = command({"mapper"});
  timed.timeLimitSeconds = 0.3;
  try {
    runToolCommand(context(), timed, log_.handler());
    FAIL() << "no time-out";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.kind(), ReconstructionRunnerError::Case::commandTimedOut);
    // The sentence gives whole seconds, so the limit of 0.3 reads as 0. It names the subcommand,
    // while the launch failure below names the executable file.
    EXPECT_EQ(error.description(), "mapper took longer than 0 seconds.");
  }
  auto missing = command({"mapper"});
  missing.executableURL = folder_ / "colmap";
  try {
    runToolCommand(context(), missing, log_.handler());
    FAIL() << "launched";
  } catch (const ReconstructionRunnerError& error) {
    EXPECT_EQ(error.description(), "colmap could not start.");
  }
}

TEST_F(ToolRunnerTest, UnitCounterAndExpectedDuration) {
  script("matches_importer", "@sleep 0.7\n");
  auto counted = command({"matches_importer"});
  counted.totalUnitCount = 10;
  int calls = 0;
  // The counter strays out of range on both sides: -4 at first, then 50 against a total of 10. The
  // 50 must be cut to 10, giving the fraction 1 and "10 of 10". The lambda holds calls by
  // reference, so that variable must live through the run.
  counted.completedUnitCounter = [&]() -> std::optional<std::int64_t> { return ++calls > 1 ? 50 : -4; };
  runToolCommand(context(), counted, log_.handler());
  EXPECT_EQ(log_.events.front().subprocess->totalUnitCount, 10);
  EXPECT_TRUE(std::ranges::any_of(log_.events, [](const auto& e) {
    return e.subprocess->completedUnitCount == 10 && e.subprocess->fraction == 1 && e.subprocess->detail == "10 of 10";
  }));
  EXPECT_EQ(log_.events.back().subprocess->completedUnitCount, 10);
}

TEST_F(ToolRunnerTest, ToolWithoutTheCalibratorSkipsItWithOneEvent) {
  const auto ctx = context();
  // A skipped step still moves progress to the end of its span, 0.58, and explains itself in a log
  // line. It starts no process and leaves no telemetry stage.
  runToolCommand(ctx, command({"view_graph_calibrator", "--database_path", "/x.db"}), log_.handler());
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].progress, 0.58);
  EXPECT_NE(log_.events[0].logLine->find("no view-graph calibrator"), std::string::npos);
  EXPECT_TRUE(ctx.telemetry->snapshot().stages.empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(ToolRunnerTest, EventsAndObservationsNameTheCommandThatRan) {
  // The listing has no ratio options, so the mapper standing in for the global one gets only the
  // translated arguments.
  options("mapper", "  --database_path arg\n  --Mapper.num_threads arg (=-1)\n");
  const auto ctx = context();
  runToolCommand(ctx, command({"global_mapper", "--database_path", "/x.db", "--GlobalMapper.num_threads", "2"}),
                 log_.handler());
  EXPECT_EQ(runs().at(0), (std::vector<std::string>{"mapper", "--database_path", "/x.db", "--Mapper.num_threads", "2"}));
  // The name is taken after translation, so events and telemetry say "mapper" although
  // "global_mapper" was asked for.
  EXPECT_EQ(log_.events.front().subprocess->id, "mapper");
  EXPECT_EQ(ctx.telemetry->snapshot().stages.at(0).command, "mapper");
}

}  // namespace
}  // namespace ot
