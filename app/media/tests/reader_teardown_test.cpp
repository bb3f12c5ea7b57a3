// A process that ends while its picture readers are busy, whatever way it ends, leaves no reader
// behind and signals no process it did not start. Each case runs the scenario program in a PID
// namespace of its own (a stray kill(-1) there reaches nothing outside it) under strace, which
// records every process started and every signal sent; the namespace's first process, a shell,
// stays to see whether any reader outlives the scenario. (A scenario that does not end within a
// minute, or readers that outlive it by half a minute, fail the case; the namespace's end then
// kills whatever is left in it.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/child_process.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

const fs::path kScenario = fs::path(OT_BUILD_DIR) / "tests" / "ot_reader_teardown_scenario";

// Runs inside the namespace as its first process: the scenario under strace, killed when the mode
// says so once it is busy; then up to half a minute for its readers to end by themselves. Their
// names end up in left; strace's log is complete only once every traced process has ended.
constexpr const char* kNamespaceScript = R"sh(
scenario=$1 mode=$2 dir=$3
alive() { [ -r /proc/$1/stat ] && ! grep -q '^[0-9]* ([^)]*) [ZX]' /proc/$1/stat 2>/dev/null; }
readers() { grep -l '^[0-9]* (orvale-tamrik-p) [^ZX]' /proc/[0-9]*/stat 2>/dev/null; }
strace -f -qq --seccomp-bpf -o "$dir/trace" \
  -e trace=clone,clone3,fork,vfork,kill,tkill,tgkill,pidfd_open,pidfd_send_signal,rt_sigqueueinfo,rt_tgsigqueueinfo \
  "$scenario" "$mode" "$dir" >"$dir/out" 2>"$dir/err" &
tracer=$!
until [ -s "$dir/pid" ] || ! alive $tracer; do sleep 0.02; done
pid=$(cat "$dir/pid" 2>/dev/null)
if [ "$mode" = wait-for-kill ]; then
  until grep -qx busy "$dir/out" || ! alive "$pid"; do sleep 0.02; done
  kill -KILL "$pid"
fi
i=0
while [ -n "$pid" ] && alive "$pid"; do
  [ $i -lt 3000 ] || { echo "the scenario did not end within a minute"; exit 1; }
  sleep 0.02; i=$((i+1))
done
i=0
while [ -n "$(readers)" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done
readers >"$dir/left"
[ -s "$dir/left" ] || wait $tracer
echo ended
)sh";

struct Trace {
  std::set<long> started;         // processes (not threads) any traced process started
  std::vector<std::string> stray;  // signals to anything else
  std::vector<std::string> signals;
};

// strace's log, its calls split across lines by other threads joined again.
Trace readTrace(const fs::path& file) {
  std::ifstream in(file);
  std::map<std::string, std::string> unfinished;  // by thread id
  std::vector<std::pair<std::string, std::string>> calls;  // thread id, call
  const std::regex line(R"(^(\d+) +(.*)$)");
  const std::regex resumed(R"(^<\.\.\. \w+ resumed>(.*)$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::string tid = m[1];
    std::string call = m[2];
    if (std::smatch r; std::regex_match(call, r, resumed)) call = unfinished[tid] + std::string(r[1]);
    if (const auto at = call.find(" <unfinished ...>"); at != std::string::npos) {
      unfinished[tid] = call.substr(0, at);
      continue;
    }
    calls.emplace_back(tid, call);
  }
  Trace trace;
  const std::regex cloned(R"(^(clone3?|v?fork)\((.*)\) += (\d+)$)");
  for (const auto& [tid, call] : calls) {
    std::smatch m;
    if (std::regex_match(call, m, cloned) && std::string(m[2]).find("CLONE_THREAD") == std::string::npos)
      trace.started.insert(std::stol(m[3]));
  }
  std::map<long, long> pidfds;  // descriptor -> process, as opened
  const std::regex opened(R"(^pidfd_open\((\d+), .*\) += (\d+)$)");
  const std::regex killed(R"(^(kill|tkill|tgkill|rt_sigqueueinfo|rt_tgsigqueueinfo)\((-?\d+), .*$)");
  const std::regex viaPidfd(R"(^pidfd_send_signal\((\d+), .*$)");
  for (const auto& [tid, call] : calls) {
    std::smatch m;
    if (std::regex_match(call, m, opened)) pidfds[std::stol(m[2])] = std::stol(m[1]);
    long target = 0;
    if (std::regex_match(call, m, killed)) {
      target = std::labs(std::stol(m[2]));
    } else if (std::regex_match(call, m, viaPidfd)) {
      const auto it = pidfds.find(std::stol(m[1]));
      target = it == pidfds.end() ? 0 : it->second;
    } else {
      continue;
    }
    trace.signals.push_back(tid + " " + call);
    if (target <= 1 || !trace.started.contains(target)) trace.stray.push_back(tid + " " + call);
  }
  return trace;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReaderTeardown, EndsNoOtherProcessAndLeavesNoReaderWhateverWayTheProcessEnds) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const auto scratch = testing::scratchFolder();
  for (const std::string mode : {"exit-from-worker", "too-wide-jpeg", "return-from-main", "wait-for-kill"}) {
    SCOPED_TRACE(mode);
    const auto dir = scratch / mode;
    fs::create_directories(dir);
    // Root makes the namespace itself; anyone else in a user namespace of their own.
    std::vector<std::string> arguments;
    if (::geteuid() != 0) arguments.push_back("--map-root-user");
    for (const char* argument : {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", kNamespaceScript, "sh"})
      arguments.push_back(argument);
    for (const auto& argument : {kScenario.string(), mode, dir.string()}) arguments.push_back(argument);
    auto run = ChildProcess::start({.executable = "unshare", .arguments = arguments});
    const auto status = run.wait();
    if (!status.succeeded() && run.standardError().find("unshare failed") != std::string::npos)
      GTEST_SKIP() << "no PID namespace can be made here: " << run.standardError();
    ASSERT_NE(run.standardOutput().find("ended"), std::string::npos) << run.standardOutput() << run.standardError();
    ASSERT_NE(contents(dir / "out").find("busy"), std::string::npos) << contents(dir / "err");

    EXPECT_EQ(contents(dir / "left"), "") << "readers left running";
    const auto trace = readTrace(dir / "trace");
    EXPECT_GE(trace.started.size(), 2u) << "the scenario started no readers";
    for (const auto& call : trace.stray) ADD_FAILURE() << "a signal to a process it did not start: " << call;
    // The readers end by themselves as their input closes: nothing needs signalling.
    for (const auto& call : trace.signals) ADD_FAILURE() << "a signal as the process ended: " << call;
    if (mode == "too-wide-jpeg") {
      EXPECT_NE(contents(dir / "out").find("refused: The JPEG file"), std::string::npos) << contents(dir / "out");
    }
  }
}

}  // namespace
}  // namespace ot
