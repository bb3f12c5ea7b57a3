#include "app/common/child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <utility>

#include "app/common/environment.h"

namespace ot {
namespace {

class StreamCollector {
 public:
  StreamCollector(std::size_t limit, std::function<void(std::string_view)> onLine, std::size_t maxLine)
      : limit_(limit), maxLine_(maxLine), onLine_(std::move(onLine)) {}

  void append(std::string_view chunk) {
    {
      std::lock_guard lock(mutex_);
      captured_.append(chunk);
      if (captured_.size() > limit_) captured_.erase(0, captured_.size() - limit_);
    }
    if (!onLine_) return;
    pending_.append(chunk);
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      std::string_view line(pending_.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!std::exchange(overlong_, false)) onLine_(line);  // else the end of a line already cut
      start = end + 1;
    }
    pending_.erase(0, start);
    // A line longer than any the caller takes is handed on cut, and the rest of it dropped: a
    // child that writes without line breaks costs no more memory than that.
    if (pending_.size() > maxLine_) {
      if (!overlong_) onLine_(std::string_view(pending_).substr(0, maxLine_));
      overlong_ = true;
      pending_.clear();
    }
  }

  void finish() {
    if (onLine_ && !pending_.empty() && !overlong_) onLine_(pending_);
    pending_.clear();
  }

  std::string text() const {
    std::lock_guard lock(mutex_);
    return captured_;
  }

 private:
  std::size_t limit_;
  std::size_t maxLine_;
  std::function<void(std::string_view)> onLine_;
  mutable std::mutex mutex_;
  std::string captured_;
  std::string pending_;    // reader thread only
  bool overlong_ = false;  // the line in pending_ was handed on cut already
};

// Reads both pipes until both are closed, or until `stopFd` becomes readable: then what the pipes
// hold already is read and the rest given up (a helper the tool left behind may keep them open).
void drain(int outFd, int errFd, int stopFd, StreamCollector& out, StreamCollector& err) {
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  StreamCollector* collectors[2] = {&out, &err};
  int open = 2;
  bool stopping = false;
  char buffer[1 << 16];
  while (open > 0) {
    // Once stopping, the pipes are only read while they have data (poll without waiting).
    const int ready = ::poll(fds, stopping ? 2 : 3, stopping ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;  // stopping, and nothing more to read now
    if (!stopping && fds[2].revents != 0) {
      stopping = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const auto got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        collectors[i]->append(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  out.finish();
  err.finish();
}

// glibc 2.36 declares its pidfd wrappers without C linkage (<sys/pidfd.h> lacks extern "C"), so
// C++ cannot link them: the system calls are made directly.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int sendSignal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// How long the tool's own helpers may keep its output open after it exits before they are
// ended: a tool that leaves a helper running must not hold its caller with it.
constexpr auto kHelperGrace = std::chrono::milliseconds(500);

}  // namespace

std::optional<ProcessMemory> readProcessMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessMemory memory;
  bool found = false;
  std::string line;
  while (std::getline(status, line)) {
    const auto readKilobytes = [&](std::string_view key, std::uint64_t& out) {
      if (line.rfind(key, 0) != 0) return;
      out = std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
      found = true;
    };
    readKilobytes("VmRSS:", memory.residentBytes);
    readKilobytes("VmHWM:", memory.peakResidentBytes);
  }
  if (!found) return std::nullopt;  // a zombie has no memory lines
  return memory;
}

struct ChildProcess::State {
  pid_t pid = -1;
  // Names the child and no other process, whatever pid numbers the system hands out again: every
  // signal to the child goes through it.
  int pidfd = -1;
  std::optional<ChildExitStatus> exitStatus;
  std::unique_ptr<StreamCollector> out;
  std::unique_ptr<StreamCollector> err;
  int stopFd = -1;  // an eventfd that tells the reader to give up pipes that stay open
  int stdinFd = -1;  // the caller's end of the child's stdin, with writableStdin
  bool leavesWhatItStarts = false;
  std::future<void> readerDone;
  std::thread reader;

  ~State() {
    if (stopFd >= 0) ::close(stopFd);
    if (stdinFd >= 0) ::close(stdinFd);
    if (pidfd >= 0) ::close(pidfd);
  }

  // Sends `signal` to the child, and with `group` to the rest of the process group it was
  // started in first. The group is signalled only while its pidfd shows the child not reaped:
  // until then even its zombie holds the number, so the group of that id is the one the child
  // was started in, and no process made since can lead one of that id. (Helpers stay in it even
  // when the child itself has moved to another group.) Never a pid of 1 or less: kill(-1) would
  // reach every process the user owns.
  void signal(int signal, bool group) const {
    if (pid <= 1 || pidfd < 0) return;
    if (group && sendSignal(pidfd, 0) == 0) ::kill(-pid, signal);
    sendSignal(pidfd, signal);
  }

  // Whether the child has exited. It is not reaped: as a zombie it keeps its pid and process
  // group id from being reused, so signals to the group cannot reach a stranger.
  bool hasExited(bool block) const {
    siginfo_t info{};
    info.si_pid = 0;
    int result;
    do {
      result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid != 0;
  }

  // Tells the reader to give up pipes that stay open, and waits for it.
  void stopReading() {
    const std::uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
    if (reader.joinable()) reader.join();
  }

  // After the child has exited: waits a short grace for whatever it left in its process group
  // to close the pipes, then ends the group and stops reading; then reaps the child.
  ChildExitStatus finish(bool killGroupNow) {
    if (exitStatus) return *exitStatus;
    if (killGroupNow) signal(SIGKILL, /*group=*/true);
    const auto grace = leavesWhatItStarts ? std::chrono::milliseconds(0) : kHelperGrace;
    if (readerDone.valid() && readerDone.wait_for(grace) != std::future_status::ready) {
      if (!leavesWhatItStarts) signal(SIGKILL, /*group=*/true);
      stopReading();
    }
    if (reader.joinable()) reader.join();
    // Reaped through the pidfd too: should something else of the process have reaped the child
    // already, its pid may be another child's by now, and waiting on that number would wait for
    // (and take the status of) that one. The system call itself hands back the child's usage.
    siginfo_t info{};
    rusage usage{};
    long result;
    do {
      result = ::syscall(SYS_waitid, P_PIDFD, pidfd, &info, WEXITED, &usage);
    } while (result < 0 && errno == EINTR);
    ::close(pidfd);
    pidfd = -1;
    ChildExitStatus exit;
    if (result == 0 && info.si_pid != 0) {
      if (info.si_code == CLD_EXITED) exit.exitCode = info.si_status;
      else exit.signal = info.si_status;
      exit.peakResidentBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    } else {
      exit.exitCode = -1;  // reaped elsewhere: how it ended is not known
    }
    exitStatus = exit;
    if (stdinFd >= 0) ::close(stdinFd);
    stdinFd = -1;
    return exit;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_ || state_->exitStatus) return;
  // A child that starts what is the person's runs on: only this side of its pipes ends.
  if (state_->leavesWhatItStarts) state_->stopReading();
  else terminate(std::chrono::milliseconds(500));
}

ChildProcess ChildProcess::start(ChildProcessOptions options) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw ChildProcessError(std::strerror(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw ChildProcessError(std::strerror(errno));
  }

  // The child's stdin is one end of a socket pair rather than a pipe: the caller writes with
  // MSG_NOSIGNAL, so a child that has ended costs a failed write, never a SIGPIPE to the process.
  int inSockets[2] = {-1, -1};
  if (options.writableStdin && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inSockets) != 0) {
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    throw ChildProcessError(std::strerror(errno));
  }
  if (options.writableStdin) ::shutdown(inSockets[1], SHUT_RD);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.writableStdin) posix_spawn_file_actions_adddup2(&actions, inSockets[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  // In the child, after its streams are in place (close_range where the kernel has it).
  if (options.inheritsOnlyItsStreams) posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // Its own process group, so terminating reaches whatever the tool starts in turn.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvStrings;
  argvStrings.push_back(options.executable.string());
  argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto environment = options.environmentOnly ? std::map<std::string, std::string>() : environment::snapshot();
  for (const auto& [key, value] : options.environment) environment[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool searchPath = options.executable.string().find('/') == std::string::npos;
  const int error = searchPath
      ? ::posix_spawnp(&pid, argvStrings[0].c_str(), &actions, &attributes, argv.data(), envp.data())
      : ::posix_spawn(&pid, argvStrings[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (inSockets[0] >= 0) ::close(inSockets[0]);
  if (error != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (inSockets[1] >= 0) ::close(inSockets[1]);
    throw ChildProcessError("cannot start " + options.executable.string() + ": " +
                            std::strerror(error));
  }

  // The child is not reaped before this, so the pid is still its own.
  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    const int cause = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (const int fd : {outPipe[0], errPipe[0], inSockets[1]})
      if (fd >= 0) ::close(fd);
    throw ChildProcessError("cannot watch " + options.executable.string() + ": " + std::strerror(cause));
  }
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = pidfd;
  state->stopFd = ::eventfd(0, EFD_CLOEXEC);
  state->stdinFd = inSockets[1];
  state->leavesWhatItStarts = options.leavesWhatItStarts;
  for (const int fd : {outPipe[0], errPipe[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::promise<void> readerFinished;
  state->readerDone = readerFinished.get_future();
  state->out = std::make_unique<StreamCollector>(options.maxCapturedBytes, std::move(options.onStdoutLine),
                                                 options.maxLineBytes);
  state->err = std::make_unique<StreamCollector>(options.maxCapturedBytes, std::move(options.onStderrLine),
                                                 options.maxLineBytes);
  state->reader = std::thread([outFd = outPipe[0], errFd = errPipe[0], stopFd = state->stopFd,
                               out = state->out.get(), err = state->err.get(),
                               finished = std::move(readerFinished)]() mutable {
    drain(outFd, errFd, stopFd, *out, *err);
    finished.set_value();
  });
  return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::isRunning() {
  if (state_->exitStatus) return false;
  return !state_->hasExited(/*block=*/false);
}

ChildExitStatus ChildProcess::wait() {
  if (state_->exitStatus) return *state_->exitStatus;
  state_->hasExited(/*block=*/true);
  return state_->finish(/*killGroupNow=*/false);
}

ChildExitStatus ChildProcess::wait(const CancellationToken& token, std::chrono::milliseconds killAfter) {
  if (state_->exitStatus) return *state_->exitStatus;
  // Cancellation signals the child at once; one that ignores SIGTERM is killed after killAfter.
  std::atomic<std::int64_t> cancelledAt{-1};
  std::optional<CancellationCallback> onCancel(std::in_place, token, [state = state_.get(), &cancelledAt] {
    cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
    state->signal(SIGTERM, /*group=*/true);
  });
  bool killed = false;
  while (!state_->hasExited(/*block=*/false)) {
    const auto since = cancelledAt.load();
    if (!killed && since >= 0 &&
        std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(since) >= killAfter) {
      state_->signal(SIGKILL, /*group=*/true);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A cancellation signalling on another thread is waited for here: once the child is reaped,
  // its pid is no longer its own.
  onCancel.reset();
  return state_->finish(/*killGroupNow=*/token.isCancelled());
}

ChildExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (state_->exitStatus) return *state_->exitStatus;
  state_->signal(SIGTERM, /*group=*/true);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline && !state_->hasExited(/*block=*/false))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  state_->signal(SIGKILL, /*group=*/true);
  state_->hasExited(/*block=*/true);
  return state_->finish(/*killGroupNow=*/true);
}

std::optional<ProcessMemory> ChildProcess::memory() const {
  if (state_->exitStatus) return std::nullopt;
  return readProcessMemory(state_->pid);
}

bool ChildProcess::writeToStdin(std::string_view bytes) {
  return writeToStdin(bytes, std::chrono::steady_clock::time_point::max()) == StdinWrite::written;
}

ChildProcess::StdinWrite ChildProcess::writeToStdin(std::string_view bytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const CancellationToken& token, std::span<const int> descriptors) {
  // How often a write the child does not take looks at the token.
  constexpr auto kCancelPoll = std::chrono::milliseconds(20);
  if (state_->stdinFd < 0) return StdinWrite::closed;
  // The descriptors go with the first of the bytes that is sent.
  std::vector<char> control;
  if (!descriptors.empty()) {
    control.resize(CMSG_SPACE(descriptors.size_bytes()));
  }
  while (!bytes.empty()) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!control.empty()) {
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* part = CMSG_FIRSTHDR(&message);
      part->cmsg_level = SOL_SOCKET;
      part->cmsg_type = SCM_RIGHTS;
      part->cmsg_len = CMSG_LEN(descriptors.size_bytes());
      std::memcpy(CMSG_DATA(part), descriptors.data(), descriptors.size_bytes());
    }
    const auto sent = ::sendmsg(state_->stdinFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      if (sent > 0) control.clear();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return StdinWrite::closed;
    // The child's end is full: wait for room, the deadline or the token, whichever comes first.
    for (;;) {
      if (token.isCancelled()) return StdinWrite::cancelled;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return StdinWrite::timedOut;
      const auto slice = std::chrono::ceil<std::chrono::milliseconds>(std::min<std::chrono::steady_clock::duration>(
          deadline - now, kCancelPoll));
      pollfd room{.fd = state_->stdinFd, .events = POLLOUT, .revents = 0};
      const int ready = ::poll(&room, 1, static_cast<int>(slice.count()));
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;  // room, or an error the send names
    }
  }
  return StdinWrite::written;
}

void ChildProcess::closeStdin() {
  if (state_->stdinFd >= 0) ::close(state_->stdinFd);
  state_->stdinFd = -1;
}

std::string ChildProcess::standardOutput() const { return state_->out->text(); }
std::string ChildProcess::standardError() const { return state_->err->text(); }

}  // namespace ot
