#pragma once
// A time limit on what a child process does that does not count the time the child could have run
// but waited for a processor. A machine busy with other work (a build, a second training, the
// person's own programs) slows every child down; a limit on wall time alone would take a child it
// only kept waiting for a hung one, and blame its file for the machine's load. Those waits lengthen
// the limit up to a cap on wall time and never past it: a child that starts more runnable threads
// than it has processors keeps each of them waiting, and would otherwise lengthen its own limit for
// as long as it liked.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>

namespace ot {

// What the system tells of one thread's scheduling.
struct ThreadScheduling {
  std::chrono::nanoseconds ran{0};     // on a processor, since the thread began
  std::chrono::nanoseconds waited{0};  // ready to run but waiting for a processor, in waits now over
  bool runnable = false;               // running, or ready to and waiting
};

// Every thread of a live process by thread id; nullopt when it is gone or the system does not tell.
std::optional<std::map<pid_t, ThreadScheduling>> threadScheduling(pid_t pid);

class ChildTimeLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs from now; `cap` (never below `limit`) is the most wall time it may come to.
  ChildTimeLimit(pid_t child, std::chrono::milliseconds limit, std::chrono::milliseconds cap);

  // When the limit ends as far as is known now: the limit from its start, and beyond it the
  // longest time one of the child's threads has since waited for a processor, up to the cap.
  // Before the plain limit is up nothing is read; after, the child's threads are looked at on
  // every call.
  Clock::time_point deadline();
  bool passed() { return Clock::now() >= deadline(); }

 private:
  struct ThreadWait {
    std::chrono::nanoseconds waitedAtStart{0};
    ThreadScheduling last;
    // The system counts a wait only once it is over; a wait still going on is seen as a thread
    // that stays ready to run between two looks without having run. That time is counted here
    // until the thread runs and the system's count takes it in.
    Clock::duration waitGoingOn{0};
  };
  Clock::duration longestWaitSinceStart(Clock::time_point now);

  pid_t child_;
  Clock::time_point start_;
  std::chrono::milliseconds limit_;
  Clock::time_point cappedAt_;
  Clock::time_point deadline_;
  Clock::time_point lastLook_;
  std::map<pid_t, ThreadWait> threads_;
};

}  // namespace ot
