#include "app/common/child_time_limit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ot {

namespace {

// The state letter of /proc/<pid>/task/<tid>/stat, which follows the command name in parentheses
// (a name that may itself hold spaces and parentheses).
std::optional<char> threadState(const std::filesystem::path& thread) {
  std::ifstream file(thread / "stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return std::nullopt;
  return stat[nameEnd + 2];
}

}  // namespace

std::optional<std::map<pid_t, ThreadScheduling>> threadScheduling(pid_t pid) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator threads(fs::path("/proc") / std::to_string(pid) / "task", error);
  if (error) return std::nullopt;
  std::map<pid_t, ThreadScheduling> scheduling;
  for (const auto& thread : threads) {
    // "<time on a processor> <time waiting for one> <times it ran>", in nanoseconds.
    std::ifstream stat(thread.path() / "schedstat");
    unsigned long long ran = 0, waited = 0;
    if (!(stat >> ran >> waited)) continue;  // a thread that ended meanwhile
    const auto state = threadState(thread.path());
    if (!state) continue;
    const auto id = static_cast<pid_t>(std::stol(thread.path().filename().string()));
    scheduling[id] = {std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ran)),
                      std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(waited)), *state == 'R'};
  }
  if (scheduling.empty()) return std::nullopt;
  return scheduling;
}

ChildTimeLimit::ChildTimeLimit(pid_t child, std::chrono::milliseconds limit)
    : child_(child), start_(Clock::now()), limit_(limit), deadline_(start_ + limit), lastLook_(start_) {
  if (const auto threads = threadScheduling(child_))
    for (const auto& [id, scheduling] : *threads) threads_[id] = {scheduling.waited, scheduling, {}};
}

ChildTimeLimit::Clock::duration ChildTimeLimit::longestWaitSinceStart(Clock::time_point now) {
  const auto threads = threadScheduling(child_);
  if (!threads) return deadline_ - start_ - limit_;  // gone: what was known stays
  Clock::duration longest{0};
  for (const auto& [id, now_] : *threads) {
    // A thread begun since the limit started waited only since.
    auto [known, isNew] = threads_.try_emplace(id, ThreadWait{{}, ThreadScheduling{{}, {}, false}, {}});
    ThreadWait& thread = known->second;
    if (now_.ran != thread.last.ran || now_.waited != thread.last.waited)
      thread.waitGoingOn = {};
    else if (now_.runnable && thread.last.runnable && !isNew)
      thread.waitGoingOn += now - lastLook_;
    thread.last = now_;
    longest = std::max(longest, std::chrono::duration_cast<Clock::duration>(now_.waited - thread.waitedAtStart) +
                                    thread.waitGoingOn);
  }
  lastLook_ = now;
  return longest;
}

ChildTimeLimit::Clock::time_point ChildTimeLimit::deadline() {
  const auto now = Clock::now();
  if (now < deadline_) return deadline_;
  deadline_ = std::max(deadline_, start_ + limit_ + longestWaitSinceStart(now));
  return deadline_;
}

}  // namespace ot
