#pragma once
// Runs work in a child process killed (SIGKILL) before a chosen step that changes a folder's
// names, as a person's kill or a power cut lands between the steps of an install, or with that
// step failing: the child is stopped under ptrace at each system call and the steps are counted
// as they come.
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace ot::testing_support {

// Whether the system call at which a traced child stops changes a folder's names: the steps of
// an install, between which a kill may land.
inline bool changesNames(pid_t child) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return false;
  static const long steps[] = {
#ifdef SYS_rename
      SYS_rename, SYS_mkdir, SYS_unlink, SYS_rmdir, SYS_link,
#endif
      SYS_renameat, SYS_renameat2, SYS_mkdirat, SYS_unlinkat, SYS_linkat};
  return std::find(std::begin(steps), std::end(steps), static_cast<long>(info.entry.nr)) != std::end(steps);
}

// A child that runs `work` (exit 0 where it returns, 2 where it throws), traced by this process and
// stopped before its first call.
inline pid_t startTracedChild(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    try {
      work();
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
      ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    throw std::runtime_error("this machine lets the test trace no child");
  }
  return child;
}

// Runs `work` in a child stopped under ptrace at each system call and kills it before its
// `killAt`-th step that changes names. Whether it ran to its end without being killed.
inline bool runKilledBeforeStep(int killAt, const std::function<void()>& work) {
  const pid_t child = startTracedChild(work);
  int status = 0;
  int steps = 0;
  long signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) throw std::runtime_error("the traced child was lost");
    signal = 0;
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("the traced child was lost");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the child's own, handed on
    } else if (changesNames(child) && steps++ == killAt) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the export failed in the child");
  return true;
}

// How a child whose step failed (runFailingStep) ended.
struct FailedStepRun {
  bool reachedTheStep = false;  // false: it ran to its end before its `failAt`-th step
  int exitCode = 0;             // 0 where its work returned, 2 where it threw
};

// Runs `work` in a child traced as runKilledBeforeStep does, and fails its `failAt`-th step that
// changes names with `error` (ENOSPC, EROFS) instead of killing it, as a disk that fills up or
// turns read only fails one call: the call is not made, and returns the error. The child runs on
// to its end. Only on x86-64, where the call's number and result are its registers'.
inline FailedStepRun runFailingStep(int failAt, int error, const std::function<void()>& work) {
#if defined(__x86_64__)
  const pid_t child = startTracedChild(work);
  int status = 0;
  FailedStepRun run;
  int steps = 0;
  long signal = 0;
  bool failing = false;  // at the failed call's exit next
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) throw std::runtime_error("the traced child was lost");
    signal = 0;
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("the traced child was lost");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the child's own, handed on
      continue;
    }
    user_regs_struct registers{};
    if (failing) {
      ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
      registers.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
      ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
      failing = false;
    } else if (!run.reachedTheStep && changesNames(child) && steps++ == failAt) {
      // No call is made for number -1; its exit stop comes next.
      ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
      registers.orig_rax = static_cast<unsigned long long>(-1);
      ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
      run.reachedTheStep = failing = true;
    }
  }
  if (!WIFEXITED(status)) throw std::runtime_error("the traced child was killed");
  run.exitCode = WEXITSTATUS(status);
  return run;
#else
  (void)failAt, (void)error, (void)work;
  throw std::runtime_error("failing a child's call is done on x86-64 only");
#endif
}

}  // namespace ot::testing_support
