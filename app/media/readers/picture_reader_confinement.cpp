#include "app/media/readers/picture_reader_confinement.h"

#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ot {

namespace {

struct FilterReleaser {
  void operator()(void* filter) const { seccomp_release(filter); }
};

}  // namespace

std::optional<std::string> confinePictureReader() {
  // Everything not named below is allowed: a decoder's own calls are too many, and differ by
  // library version, to list what it may do.
  const std::unique_ptr<void, FilterReleaser> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return "the system call filter could not be made";
  const auto refused = SCMP_ACT_ERRNO(EPERM);
  const auto self = static_cast<scmp_datum_t>(::getpid());
  int rc = 0;
  const auto add = [&](int action, int call, unsigned count, const scmp_arg_cmp* comparisons) {
    if (rc == 0) rc = seccomp_rule_add_array(filter.get(), static_cast<std::uint32_t>(action), call, count, comparisons);
  };
  const auto refuse = [&](int call) { add(refused, call, 0, nullptr); };
  // New processes: a clone is allowed only as a thread of this process. clone3 passes its flags in
  // memory the filter cannot read, so it is "not there", and the C library falls back to clone.
  for (const int call : {SCMP_SYS(fork), SCMP_SYS(vfork)}) refuse(call);
  const scmp_arg_cmp notAThread{.arg = 0, .op = SCMP_CMP_MASKED_EQ, .datum_a = CLONE_THREAD, .datum_b = 0};
  add(refused, SCMP_SYS(clone), 1, &notAThread);
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0, nullptr);
  // Programs, sockets, and reaching into other processes.
  for (const int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(socketpair),
                         SCMP_SYS(ptrace), SCMP_SYS(process_vm_writev), SCMP_SYS(process_vm_readv),
                         SCMP_SYS(pidfd_send_signal), SCMP_SYS(tkill)})
    refuse(call);
  // Signals to this process only (a decoder's abort, a thread's raise); a process id of 0 or
  // below names a group or everyone.
  const scmp_arg_cmp notItself{.arg = 0, .op = SCMP_CMP_NE, .datum_a = self, .datum_b = 0};
  for (const int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
    add(refused, call, 1, &notItself);
  if (rc != 0) return std::string("the system call filter could not be made: ") + std::strerror(-rc);
  // Loading also forbids the process new privileges (a set-user-id program could not give them).
  if (const int loaded = seccomp_load(filter.get()); loaded != 0)
    return std::string("the system call filter could not be installed: ") + std::strerror(-loaded);
  return std::nullopt;
}

}  // namespace ot
