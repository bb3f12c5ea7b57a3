#include "app/common/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace ot {
namespace {

ChildProcessOptions shell(std::string script) {
  // The tests use /bin/sh as the program under test; the application never runs a shell.
  return ChildProcessOptions{.executable = "/bin/sh", .arguments = {"-c", std::move(script)}};
}

TEST(ChildProcess, CapturesMoreThanAPipeBufferOnBothStreams) {
  auto child = ChildProcess::start(
      shell("head -c 1000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"));
  const auto status = child.wait();
  EXPECT_TRUE(status.succeeded());
  EXPECT_EQ(child.standardOutput().size(), 1000000u);
  EXPECT_EQ(child.standardError().size(), 300000u);
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
    std::optional<int> signal;
  };
  for (const Case& c : {Case{"exit 0", 0, {}}, Case{"exit 3", 3, {}},
                        Case{"kill -9 $$", 0, SIGKILL}, Case{"kill -SEGV $$", 0, SIGSEGV}}) {
    auto child = ChildProcess::start(shell(c.script));
    const auto status = child.wait();
    EXPECT_EQ(status.signal, c.signal) << c.script;
    if (!c.signal) {
      EXPECT_EQ(status.exitCode, c.code) << c.script;
    }
  }
}

TEST(ChildProcess, DeliversLinesAndPassesArgumentsVerbatim) {
  std::vector<std::string> lines;
  auto options = ChildProcessOptions{.executable = "printf",
                                     .arguments = {"%s\\n%s\\r\\nlast", "a b; rm -rf /", "$HOME"}};
  options.onStdoutLine = [&](std::string_view line) { lines.emplace_back(line); };
  auto child = ChildProcess::start(std::move(options));
  EXPECT_TRUE(child.wait().succeeded());
  EXPECT_EQ(lines, (std::vector<std::string>{"a b; rm -rf /", "$HOME", "last"}));
}

// A child that writes without line breaks (a reader gone wrong) is handed its line cut short, and
// the rest of that line dropped: the lines after it come whole.
TEST(ChildProcess, CutsALineLongerThanItsLimitAndDropsItsRest) {
  std::vector<std::string> lines;
  auto options = ChildProcessOptions{.executable = "sh",
                                     .arguments = {"-c", "printf 'short\\n'; head -c 300000 /dev/zero | tr '\\0' x; "
                                                         "printf '\\nafter\\n'; head -c 5000 /dev/zero | tr '\\0' y"}};
  options.maxLineBytes = 1000;
  options.onStdoutLine = [&](std::string_view line) { lines.emplace_back(line); };
  auto child = ChildProcess::start(std::move(options));
  EXPECT_TRUE(child.wait().succeeded());
  EXPECT_EQ(lines, (std::vector<std::string>{"short", std::string(1000, 'x'), "after", std::string(1000, 'y')}));
}

// A descriptor the application left open across the programs it starts (not close-on-exec, as
// a test runner's log or a library's file may be) reaches a child, unless the child is one that
// starts with its streams alone: then it holds stdin, stdout and stderr and nothing else.
TEST(ChildProcess, AChildThatInheritsOnlyItsStreamsHoldsNoOtherDescriptor) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // Listed by ls while the shell only waits for it: in a pipeline ls could list the pipes the
  // shell had made for the commands after it and not yet closed, which a busy machine lets it see.
  const std::string script = "ls /proc/$$/fd";
  for (const bool onlyStreams : {false, true}) {
    SCOPED_TRACE(onlyStreams);
    auto options = shell(script);
    options.writableStdin = true;
    options.inheritsOnlyItsStreams = onlyStreams;
    auto child = ChildProcess::start(std::move(options));
    child.closeStdin();
    EXPECT_TRUE(child.wait().succeeded());
    std::istringstream listed(child.standardOutput());
    std::vector<int> descriptors{std::istream_iterator<int>(listed), std::istream_iterator<int>()};
    std::sort(descriptors.begin(), descriptors.end());
    std::string held;
    for (const int descriptor : descriptors) held += std::to_string(descriptor) + " ";
    EXPECT_EQ(held.find(" " + std::to_string(leaked) + " ") != std::string::npos, !onlyStreams) << held;
    if (onlyStreams) {
      EXPECT_EQ(held, "0 1 2 ");
    }
  }
  ::close(leaked);
}

TEST(ChildProcess, EnvironmentAndWorkingDirectory) {
  auto options = shell("echo \"$OT_TEST_VALUE\"; pwd");
  options.environment["OT_TEST_VALUE"] = "42";
  options.workingDirectory = "/tmp";
  auto child = ChildProcess::start(std::move(options));
  child.wait();
  EXPECT_EQ(child.standardOutput(), "42\n/tmp\n");
}

TEST(ChildProcess, CancelEndsASleepingChildPromptly) {
  CancellationSource source;
  auto child = ChildProcess::start(shell("sleep 60"));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto status = child.wait(source.token());
  canceller.join();
  EXPECT_TRUE(status.signal.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(ChildProcess, AHelperLeftRunningDoesNotHoldTheWait) {
  // The shell exits at once, but the sleep it started keeps both pipes open for 8 seconds.
  for (const char* script : {"sleep 8 & echo done", "setsid sleep 8 & echo done"}) {
    auto child = ChildProcess::start(shell(script));
    const auto started = std::chrono::steady_clock::now();
    const auto status = child.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << script;
    EXPECT_TRUE(status.succeeded()) << script;
    EXPECT_EQ(child.standardOutput(), "done\n") << script;
  }
}

// A URL opener's browser is the person's: neither the opener's exit nor the ChildProcess going
// while the opener still runs ends what it started, and neither waits for it.
TEST(ChildProcess, WhatAChildStartsForThePersonOutlivesItsWaitAndItsEnd) {
  // Running, not a zombie of one that was killed (this process may be the one that reaps it).
  const auto alive = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return stat >> pidField >> name >> state && state != "Z";
  };
  for (const bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "waited for" : "gone while running");
    std::atomic<pid_t> started{-1};
    ChildProcessOptions options = shell(waited ? "sleep 30 & echo $!" : "sleep 30 & echo $!; sleep 30");
    options.leavesWhatItStarts = true;
    options.onStdoutLine = [&](std::string_view line) { started = std::stoi(std::string(line)); };
    {
      auto child = ChildProcess::start(options);
      const auto begun = std::chrono::steady_clock::now();
      while (started < 0 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_GT(started.load(), 1);
      if (waited) {
        EXPECT_TRUE(child.wait().succeeded());
      }
    }
    EXPECT_TRUE(alive(started)) << "what the child started was ended with it";
    ::kill(started, SIGKILL);
  }
}

TEST(ChildProcess, CancelKillsAChildThatIgnoresSigterm) {
  CancellationSource source;
  auto child = ChildProcess::start(shell("trap '' TERM; echo ready; while :; do sleep 1; done"));
  while (child.standardOutput().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source.cancel();
  const auto started = std::chrono::steady_clock::now();
  const auto status = child.wait(source.token(), std::chrono::milliseconds(200));
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(ChildProcess, TerminateReachesAChildThatIgnoresSigterm) {
  auto child = ChildProcess::start(shell("trap '' TERM; echo ready; sleep 60 & wait"));
  while (child.standardOutput().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto status = child.terminate(std::chrono::milliseconds(100));
  EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ChildProcess, MemoryOfARunningChild) {
  // Long enough to be surely running when it is measured, however busy the machine; ended below.
  auto child = ChildProcess::start(shell("sleep 60"));
  const auto memory = child.memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->residentBytes, 0u);
  EXPECT_GE(memory->peakResidentBytes, memory->residentBytes);
  EXPECT_GT(child.terminate().peakResidentBytes, 0u);
}

TEST(ChildProcess, WritableStdinCarriesRequestsAndEnds) {
  auto options = shell("while read line; do echo \"got $line\"; done; echo end");
  options.writableStdin = true;
  auto child = ChildProcess::start(std::move(options));
  EXPECT_TRUE(child.writeToStdin("one\ntwo\n"));
  child.closeStdin();
  EXPECT_TRUE(child.wait().succeeded());
  EXPECT_EQ(child.standardOutput(), "got one\ngot two\nend\n");
  EXPECT_FALSE(child.writeToStdin("late\n"));
}

TEST(ChildProcess, WritingToAnEndedChildFailsWithoutASignal) {
  auto options = shell("exit 0");
  options.writableStdin = true;
  auto child = ChildProcess::start(std::move(options));
  while (child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The child's end is closed: the write fails (a SIGPIPE would end this test program).
  EXPECT_FALSE(child.writeToStdin(std::string(1 << 20, 'x')));
  EXPECT_TRUE(child.wait().succeeded());
}

// A child that never reads its input holds a writer with a deadline no longer than that, and one
// with a token no longer than the token's cancellation: what it was sent fills the stream's
// buffer, and the write gives up instead of waiting for ever.
TEST(ChildProcess, AWriteToAChildThatNeverReadsGivesUpAtItsDeadlineOrCancellation) {
  auto options = shell("sleep 60");
  options.writableStdin = true;
  auto child = ChildProcess::start(std::move(options));
  const std::string more(std::size_t{64} << 20, 'x');  // far more than any socket buffer holds
  EXPECT_EQ(child.writeToStdin(more, std::chrono::steady_clock::now()), ChildProcess::StdinWrite::timedOut);
  CancellationSource cancel;
  std::jthread canceller([&] { cancel.cancel(); });
  EXPECT_EQ(child.writeToStdin(more, std::chrono::steady_clock::time_point::max(), cancel.token()),
            ChildProcess::StdinWrite::cancelled);
  canceller.join();
  child.terminate(std::chrono::milliseconds(0));
  EXPECT_EQ(child.writeToStdin("x", std::chrono::steady_clock::time_point::max()), ChildProcess::StdinWrite::closed);
}

TEST(ChildProcess, StdinIsEmptyUnlessAskedFor) {
  auto child = ChildProcess::start(shell("cat; echo done"));
  EXPECT_TRUE(child.wait().succeeded());
  EXPECT_EQ(child.standardOutput(), "done\n");
  EXPECT_FALSE(child.writeToStdin("x"));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  EXPECT_THROW(ChildProcess::start({.executable = "/nonexistent/tool"}), ChildProcessError);
  EXPECT_THROW(ChildProcess::start({.executable = "ot-no-such-program"}), ChildProcessError);
}

// Something else in the process reaped the child (a library's SIGCHLD handler, a wait for any
// child), and a new process took its number and leads a group of that id. Ending the child then
// signals nothing, waits for nothing but the child: the stranger lives on. The case runs again
// inside a PID namespace of its own, where it can have the number handed out again on purpose.
TEST(ChildProcess, NeverSignalsOrWaitsForAProcessThatTookTheNumberOfItsReapedChild) {
  constexpr const char* kInside = "OT_CHILD_PROCESS_TEST_IN_PID_NAMESPACE";
  if (std::getenv(kInside) == nullptr) {
    std::vector<std::string> arguments;
    if (::geteuid() != 0) arguments.push_back("--map-root-user");
    for (const char* argument : {"--pid", "--fork", "--mount-proc"}) arguments.push_back(argument);
    arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    arguments.push_back("--gtest_filter=ChildProcess.NeverSignalsOrWaitsForAProcessThatTookTheNumberOfItsReapedChild");
    auto inside = ChildProcess::start({.executable = "unshare", .arguments = arguments, .environment = {{kInside, "1"}}});
    const auto status = inside.wait();
    if (!status.succeeded() && inside.standardError().find("unshare failed") != std::string::npos)
      GTEST_SKIP() << "no PID namespace can be made here: " << inside.standardError();
    EXPECT_TRUE(status.succeeded()) << inside.standardOutput() << inside.standardError();
    EXPECT_NE(inside.standardOutput().find("[  PASSED  ] 1 test"), std::string::npos) << inside.standardOutput();
    return;
  }
  auto child = ChildProcess::start(shell("exec sleep 60"));
  const pid_t number = child.pid();
  ASSERT_EQ(::kill(number, SIGKILL), 0);
  ASSERT_EQ(::waitpid(number, nullptr, 0), number);
  std::ofstream("/proc/sys/kernel/ns_last_pid") << number - 1;
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  ASSERT_EQ(stranger, number) << "the number was not handed out again";
  ::setpgid(stranger, stranger);
  ASSERT_EQ(::getpgid(stranger), number);

  const auto status = child.terminate(std::chrono::milliseconds(100));
  EXPECT_FALSE(status.signal);
  EXPECT_EQ(status.exitCode, -1);  // reaped elsewhere: how it ended is not known
  EXPECT_EQ(::waitpid(stranger, nullptr, WNOHANG), 0) << "the process that took the number was ended";
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
}

}  // namespace
}  // namespace ot
