/*
 * Works out how long a child may run when time its threads spent waiting for a processor is not
 * held against it. The constructor records each thread's counters as a baseline. Once the plain
 * limit is up, deadline() reads them again from /proc and moves the end out by the longest wait of
 * a single thread, up to the cap. Later looks build on the previous one through threads_ and
 * lastLook_, so each look updates both.
 */
#include "app/common/child_time_limit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/common/proc_file.h"

namespace ot {

namespace {

std::optional<ThreadScheduling> readThreadScheduling(const std::filesystem::path& thread) {
  // "<time on a processor> <time waiting for one> <times it ran>", in nanoseconds.
  const auto schedstat = readProcFile(thread / "schedstat");
  // The state letter follows the command name in parentheses, a name that may itself hold spaces
  // and parentheses.
  const auto stat = readProcFile(thread / "stat");
  if (!schedstat || !stat) return std::nullopt;
  unsigned long long ran = 0, waited = 0;
  if (std::sscanf(schedstat->c_str(), "%llu %llu", &ran, &waited) != 2) return std::nullopt;
  // Searching from the end gets past a name holding parentheses: in "7 (a) b) R 1" the last ')' is
  // followed by a space and then the letter, hence the offset of 2.
  const auto nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat->size()) return std::nullopt;
  return ThreadScheduling{std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ran)),
                          std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waited)),
                          (*stat)[nameEnd + 2] == 'R'};
}

}  // namespace

std::optional<std::map<pid_t, ThreadScheduling>> threadScheduling(pid_t pid) {
  namespace fs = std::filesystem;
  std::map<pid_t, ThreadScheduling> scheduling;
  std::error_code error;
  for (fs::directory_iterator thread(fs::path("/proc") / std::to_string(pid) / "task", error), end;
       !error && thread != end; thread.increment(error)) {
    const auto read = readThreadScheduling(thread->path());
    if (!read) continue;  // a thread that ended meanwhile
    const std::string name = thread->path().filename().string();
    scheduling[static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10))] = *read;
  }
  if (scheduling.empty()) return std::nullopt;
  return scheduling;
}

ChildTimeLimit::ChildTimeLimit(pid_t child, std::chrono::milliseconds limit, std::chrono::milliseconds cap)
    : child_(child),
      start_(Clock::now()),
      limit_(limit),
      cappedAt_(start_ + std::max(limit, cap)),
      deadline_(start_ + limit),
      lastLook_(start_) {
  if (const auto threads = threadScheduling(child_))
    for (const auto& [id, scheduling] : *threads) threads_[id] = {scheduling.waited, scheduling, {}};
}

ChildTimeLimit::Clock::duration ChildTimeLimit::longestWaitSinceStart(Clock::time_point now) {
  const auto threads = threadScheduling(child_);
  // Put back into deadline()'s sum, this gives exactly the present deadline_, so a vanished child
  // neither gains nor loses time.
  if (!threads) return deadline_ - start_ - limit_;  // gone: what was known stays
  Clock::duration longest{0};
  for (const auto& [id, seen] : *threads) {
    // A thread begun since the limit started waited only since.
    auto [known, isNew] = threads_.try_emplace(id, ThreadWait{{}, ThreadScheduling{{}, {}, false}, {}});
    ThreadWait& thread = known->second;
    // A changed counter means the thread ran or a wait ended, so the time estimated here is
    // dropped lest it be counted twice.
    if (seen.ran != thread.last.ran || seen.waited != thread.last.waited)
      thread.waitGoingOn = {};
    else if (seen.runnable && thread.last.runnable && !isNew)
      thread.waitGoingOn += now - lastLook_;
    thread.last = seen;
    // Waits of different threads overlap, so the longest is taken, not the sum. With 2 s waited at
    // the start, 5 s now and 1 s still going on, a thread counts 4 s.
    longest = std::max(longest, std::chrono::duration_cast<Clock::duration>(seen.waited - thread.waitedAtStart) +
                                    thread.waitGoingOn);
  }
  lastLook_ = now;
  return longest;
}

ChildTimeLimit::Clock::time_point ChildTimeLimit::deadline() {
  const auto now = Clock::now();
  if (now < deadline_ || deadline_ >= cappedAt_) return deadline_;
  // With a limit of 10 s and a cap of 30 s, a longest wait of 4 s ends it at 14 s and one of 25 s
  // at 30 s. The inner max keeps the deadline from moving back when the thread that waited longest
  // has ended.
  deadline_ = std::min(cappedAt_, std::max(deadline_, start_ + limit_ + longestWaitSinceStart(now)));
  return deadline_;
}

}  // namespace ot
