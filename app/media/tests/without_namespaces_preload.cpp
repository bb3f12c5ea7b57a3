// Preloaded (LD_PRELOAD) into the picture readers a test runs as where the system refuses a user
// namespace (a switch turned off, a container's filter): every unshare fails as it does there.
#include <sched.h>

#include <cerrno>

extern "C" int unshare(int) {
  errno = EPERM;
  return -1;
}
