// Preloaded (LD_PRELOAD) into the programs a test starts while it wants their starts held: each
// stops itself before its own code runs, and goes on only when the test sends SIGCONT. Whatever
// waits for such a program to be ready waits until its time limit ends it.
#include <signal.h>

namespace {

__attribute__((constructor)) void stopBeforeMain() { ::raise(SIGSTOP); }

}  // namespace
