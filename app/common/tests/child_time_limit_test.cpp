#include "app/common/child_time_limit.h"

#include <gtest/gtest.h>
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
// Threads of this process begin and end all the while it is looked at.
TEST(ThreadScheduling, AProcessWhoseThreadsComeAndGoIsReadWithoutAnError) {
  std::atomic<bool> stop{false};
  std::jthread churn([&] {
    while (!stop) {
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
  stop = true;
  EXPECT_GT(looks, 0);
}

// A child that has ended, or was never there, leaves the limit as it was: plain time.
TEST(ChildTimeLimit, AChildThatIsGoneHasThePlainLimit) {
  auto child = ChildProcess::start({.executable = "/bin/true"});
  const pid_t pid = child.pid();
  ChildTimeLimit limit(pid, 50ms);
  const auto plain = std::chrono::steady_clock::now() + 50ms;
  (void)child.wait();
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(limit.passed());
  EXPECT_LE(limit.deadline(), plain);
}

}  // namespace
}  // namespace ot
