// Preloaded (LD_PRELOAD) into the programs a test starts while it wants their starts held: each
// stops itself before its own code runs, and goes on only when the test sends SIGCONT. Whatever
// waits for such a program to be ready waits until its time limit ends it. A program that runs
// itself again (a picture reader does, to confine itself) is held once: the mark it leaves in its
// environment says it was.
#include <signal.h>
#include <stdlib.h>

namespace {

constexpr char kHeldMark[] = "OT_TEST_HELD_AT_START";

__attribute__((constructor)) void stopBeforeMain() {
  if (::getenv(kHeldMark)) return;
  ::setenv(kHeldMark, "1", 1);
  ::raise(SIGSTOP);
}

}  // namespace
