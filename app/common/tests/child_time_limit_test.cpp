#include "app/common/child_time_limit.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/common/child_process.h"

namespace ot {
namespace {

using namespace std::chrono_literals;

// Fault: a thread that ended while its scheduling was read made the read throw ("No such
// process"), which failed the picture read that looked at its reader's threads.
// Threads of this process begin and end all the while it is looked at. The churn stops as the
// test leaves, whichever way it leaves (a failed assertion returns at once): a flag set at its end
// was never set then, and the test hung instead of failing.
TEST(ThreadScheduling, AProcessWhoseThreadsComeAndGoIsReadWithoutAnError) {
  std::jthread churn([](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::vector<std::jthread> brief;
      for (int i = 0; i < 8; ++i) brief.emplace_back([] {});
    }
  });
  const auto until = std::chrono::steady_clock::now() + 1s;
  int looks = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::optional<std::map<pid_t, ThreadScheduling>> threads;
    ASSERT_NO_THROW(threads = threadScheduling(::getpid()));
    ASSERT_TRUE(threads);
    EXPECT_TRUE(threads->contains(::getpid())) << "the main thread is one of them";
    ++looks;
  }
  EXPECT_GT(looks, 0);
}

// A child that has ended, or was never there, leaves the limit as it was: plain time.
TEST(ChildTimeLimit, AChildThatIsGoneHasThePlainLimit) {
  auto child = ChildProcess::start({.executable = "/bin/true"});
  const pid_t pid = child.pid();
  ChildTimeLimit limit(pid, 50ms, 1s);
  const auto plain = std::chrono::steady_clock::now() + 50ms;
  (void)child.wait();
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(limit.passed());
  EXPECT_LE(limit.deadline(), plain);
}

// A child with more runnable threads than processors keeps each of them waiting, which would
// lengthen its limit for as long as it ran: the limit stops at its cap in wall time.
TEST(ChildTimeLimit, ThreadsKeptWaitingForAProcessorLengthenTheLimitNoFurtherThanItsCap) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  constexpr int kSpinners = 8;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    for (int i = 0; i < kSpinners; ++i)
      std::thread([] {
        static std::atomic<bool> spinning{true};
        while (spinning.load(std::memory_order_relaxed)) {
        }
      }).detach();
    for (;;) ::pause();
  }
  struct EndChild {
    pid_t pid;
    ~EndChild() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } endChild{child};
  // Every spinner is there before the limit starts.
  for (;;) {
    const auto threads = threadScheduling(child);
    if (threads && threads->size() > kSpinners) break;
    std::this_thread::sleep_for(5ms);
  }
  constexpr auto kCap = 400ms;
  ChildTimeLimit limit(child, 100ms, kCap);
  const auto capped = std::chrono::steady_clock::now() + kCap;
  // Bounded only so that a limit that runs on fails the test rather than hanging it.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!limit.passed() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(limit.passed()) << "the limit was still running a minute on";
  EXPECT_LE(limit.deadline(), capped)
      << std::chrono::duration_cast<std::chrono::milliseconds>(limit.deadline() - capped).count()
      << " ms past the cap";
}

}  // namespace
}  // namespace ot
