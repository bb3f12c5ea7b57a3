#pragma once
// Runs an external program (the structure-from-motion tool, Node.js, the picture readers) as a
// child process: started with posix_spawn from an argument vector, never through a shell; stdout
// and stderr are drained on a reader thread so the child never blocks on a full pipe. Its stdin is
// /dev/null, or a stream the caller writes requests to.
//
// Only the child and its own process group are ever signalled: the child through a pidfd taken
// as it starts (it names that process, never one that gets its number later), the group only
// while the child, not yet reaped, still leads it. One ChildProcess is used by one thread at a
// time; it must outlive every call on it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "app/common/cancellation.h"

namespace ot {

struct ChildProcessOptions {
  // A path, or a bare name looked up in PATH.
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without argv[0]
  std::optional<std::filesystem::path> workingDirectory;
  // Added to (or replacing entries of) the application's environment.
  std::map<std::string, std::string> environment;
  // Whether the child starts with `environment` alone, none of the application's (a child that
  // reads outside bytes needs none of the person's settings, names or tokens).
  bool environmentOnly = false;
  // Called on the reader thread with each complete line (without its line break).
  std::function<void(std::string_view)> onStdoutLine;
  std::function<void(std::string_view)> onStderrLine;
  // Only the last this many bytes of each stream are kept in memory.
  std::size_t maxCapturedBytes = std::size_t{64} << 20;
  // A longer line is handed to onStdoutLine / onStderrLine cut to this length, its rest dropped.
  std::size_t maxLineBytes = static_cast<std::size_t>(-1);
  // Whether the child reads from a stream the caller writes with writeToStdin (else /dev/null).
  bool writableStdin = false;
  // Whether what the child starts in turn is the person's rather than the child's own helpers
  // (the browser a URL opener starts): it is never signalled, neither when the child exits nor
  // when the ChildProcess goes while the child runs, and the child's output is read only until
  // the child exits.
  bool leavesWhatItStarts = false;
  // Whether the child starts with its stdin, stdout and stderr and no other descriptor of this
  // process, those not marked close-on-exec among them (a test runner's log, a library's file):
  // a child that reads outside bytes must hold nothing else to write to or read from.
  bool inheritsOnlyItsStreams = false;
};

struct ChildExitStatus {
  int exitCode = 0;                 // valid when signal is empty
  std::optional<int> signal;        // the signal that ended the child
  std::uint64_t peakResidentBytes = 0;
  bool succeeded() const { return !signal && exitCode == 0; }
  // Whether the program started but could not run: the statuses a shell and the dynamic loader
  // end with for a program they cannot execute (126) or find, or a library it lacks (127).
  bool couldNotRun() const { return !signal && (exitCode == 126 || exitCode == 127); }
};

struct ProcessMemory {
  std::uint64_t residentBytes = 0;
  std::uint64_t peakResidentBytes = 0;
};

// Reads VmRSS and VmHWM of a live process; nullopt when it is gone.
std::optional<ProcessMemory> readProcessMemory(pid_t pid);

class ChildProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // Throws ChildProcessError when the program cannot be started.
  static ChildProcess start(ChildProcessOptions options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();  // terminates a child that still runs (unless it leavesWhatItStarts)

  pid_t pid() const;
  bool isRunning();
  // Blocks until the child has exited and its streams are drained. Helpers the child left
  // running in its process group get half a second to close its output, then are killed.
  ChildExitStatus wait();
  // Like wait, but on cancellation sends SIGTERM to the child's process group at once and
  // SIGKILL after `killAfter` if it is still running.
  ChildExitStatus wait(const CancellationToken& token,
                       std::chrono::milliseconds killAfter = std::chrono::milliseconds(2000));
  // SIGTERM to the child's process group, then SIGKILL after `grace`; then waits.
  ChildExitStatus terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  std::optional<ProcessMemory> memory() const;

  // With writableStdin: writes all of `bytes` to the child's stdin, blocking while the child does
  // not read. False when the child has closed it or ended (never a SIGPIPE to the caller).
  bool writeToStdin(std::string_view bytes);
  enum class StdinWrite { written, closed, timedOut, cancelled };
  // The same, giving up once `deadline` passes, or `token` is cancelled, while the child does not
  // read: a child that never reads holds its caller no longer than that. What the child's end
  // took of the bytes by then stays there.
  // `descriptors` go with the bytes (stdin is a socket), for the child to receive with them.
  StdinWrite writeToStdin(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                          const CancellationToken& token = {}, std::span<const int> descriptors = {});
  // Ends the child's input: it reads end of file once it has read what was written.
  void closeStdin();

  // Captured output (complete after wait).
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ot
