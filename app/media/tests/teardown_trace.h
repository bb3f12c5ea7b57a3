#pragma once
// Runs a program that ends with picture readers busy in a PID namespace of its own (a stray
// kill(-1) there reaches nothing outside it) under strace, which records every process started
// and every signal sent; the namespace's first process, a shell, stays to see whether any reader
// outlives the program. For the teardown tests of the media and of the window.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/child_process.h"

namespace ot::testing {

// Runs inside the namespace as its first process: a memory file system of its own is mounted on
// /dev/shm (the readers' pixels go there, and what is left of them is looked at, never the
// machine's); then the command (its wrapper, strace, the program) with its output in FOLDER/out
// and FOLDER/err, killed when the mode says so once it is busy; then up to half a minute for its
// readers to end by themselves. Their /proc entries end up in FOLDER/left, the command's exit
// status in FOLDER/status, the files left in the readers' pixel folders in FOLDER/pixels and the
// folders themselves in FOLDER/folders; strace's
// log is complete only once every traced process has ended. A program that does not end within a
// minute, or readers that outlive it, fail the run; the namespace's end then kills whatever is
// left in it, and takes its /dev/shm with it.
inline constexpr const char* kTeardownNamespaceScript = R"sh(
dir=$1 mode=$2
shift 2
mount -t tmpfs -o size=1g,mode=1777 ot-teardown-shm /dev/shm || { echo "no memory file system of its own"; exit 3; }
alive() { [ -r /proc/$1/stat ] && ! grep -q '^[0-9]* ([^)]*) [ZX]' /proc/$1/stat 2>/dev/null; }
readers() { grep -l '^[0-9]* (orvale-tamrik-p) [^ZX]' /proc/[0-9]*/stat 2>/dev/null; }
"$@" >"$dir/out" 2>"$dir/err" &
command=$!
until [ -s "$dir/pid" ] || ! alive $command; do sleep 0.02; done
pid=$(cat "$dir/pid" 2>/dev/null)
if [ "$mode" = kill-when-busy ]; then
  until grep -qx busy "$dir/out" || ! alive "$pid"; do sleep 0.02; done
  kill -KILL "$pid"
fi
i=0
while [ -n "$pid" ] && alive "$pid"; do
  [ $i -lt 3000 ] || { echo "the program did not end within a minute"; exit 1; }
  sleep 0.02; i=$((i+1))
done
i=0
while [ -n "$(readers)" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done
readers >"$dir/left"
if [ ! -s "$dir/left" ]; then
  wait $command
  echo $? >"$dir/status"
fi
find /dev/shm -path '*/orvale-tamrik-pictures-*' -type f ! -name .running >"$dir/pixels"
find /dev/shm -maxdepth 1 -name 'orvale-tamrik-pictures-*' >"$dir/folders"
echo ended
)sh";

struct Trace {
  std::set<long> started;         // processes (not threads) any traced process started
  std::vector<std::string> stray;  // signals to anything else
  std::vector<std::string> signalsSent;
};

// strace's log, its calls split across lines by other threads joined again.
inline Trace readTrace(const std::filesystem::path& file) {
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
    trace.signalsSent.push_back(tid + " " + call);
    if (target <= 1 || !trace.started.contains(target)) trace.stray.push_back(tid + " " + call);
  }
  return trace;
}

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a run of `command` (strace is put before its program) left: its output, the readers
// still running after it ended, the trace. `killWhenBusy`: killed with SIGKILL once it printed
// "busy". The program writes its pid to FOLDER/pid first.
struct TeardownRun {
  std::optional<std::string> cannotRun;  // no PID namespace here, or no strace
  bool ended = false;                    // the program ended, and the namespace's shell with it
  std::string shell;                     // what the shell said
  std::string out, err, left;
  // How the command ended: its exit code, or 128 and the signal that ended it (as a shell says).
  std::optional<int> exitStatus;
  std::string pixelFilesLeft;  // in the readers' pixel folders, one a line
  std::string pixelFoldersLeft;  // the folders themselves, one a line
  Trace trace;
};

inline TeardownRun runInPidNamespace(const std::filesystem::path& folder, std::vector<std::string> wrapper,
                                     std::vector<std::string> program, bool killWhenBusy,
                                     std::map<std::string, std::string> environment = {}) {
  TeardownRun run;
  if (::access("/usr/bin/strace", X_OK) != 0) {
    run.cannotRun = "strace is not installed (scripts/setup installs it)";
    return run;
  }
  // Root makes the namespace itself; anyone else in a user namespace of their own.
  std::vector<std::string> arguments;
  if (::geteuid() != 0) arguments.push_back("--map-root-user");
  for (const char* argument : {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", kTeardownNamespaceScript, "sh"})
    arguments.push_back(argument);
  arguments.push_back(folder.string());
  arguments.push_back(killWhenBusy ? "kill-when-busy" : "let-end");
  arguments.insert(arguments.end(), wrapper.begin(), wrapper.end());
  for (const char* argument : {"strace", "-f", "-qq", "--seccomp-bpf", "-e",
                               "trace=clone,clone3,fork,vfork,kill,tkill,tgkill,pidfd_open,pidfd_send_signal,"
                               "rt_sigqueueinfo,rt_tgsigqueueinfo",
                               "-o"})
    arguments.push_back(argument);
  arguments.push_back((folder / "trace").string());
  arguments.insert(arguments.end(), program.begin(), program.end());
  auto shell = ChildProcess::start({.executable = "unshare", .arguments = arguments, .environment = environment});
  const auto status = shell.wait();
  run.shell = shell.standardOutput() + shell.standardError();
  if (!status.succeeded() && run.shell.find("unshare failed") != std::string::npos) {
    run.cannotRun = "no PID namespace can be made here: " + run.shell;
    return run;
  }
  if (!status.succeeded() && run.shell.find("no memory file system of its own") != std::string::npos) {
    run.cannotRun = "no memory file system can be mounted in the namespace: " + run.shell;
    return run;
  }
  run.ended = shell.standardOutput().find("ended") != std::string::npos;
  run.out = contents(folder / "out");
  run.err = contents(folder / "err");
  run.left = contents(folder / "left");
  run.pixelFilesLeft = contents(folder / "pixels");
  run.pixelFoldersLeft = contents(folder / "folders");
  if (const std::string exited = contents(folder / "status"); !exited.empty()) run.exitStatus = std::stoi(exited);
  run.trace = readTrace(folder / "trace");
  return run;
}

}  // namespace ot::testing
