/*
 * Checks how LoadingPool schedules work: a bounded number at once, the more urgent first, arrival
 * order within a priority, and no start for work that is cancelled or still queued at finish().
 * Several tests occupy the only worker of a one-worker pool, fill the queue behind it and then let
 * it go, so the outcome depends on the queue and not on timing. waitUntil() polls for states that
 * the workers reach in their own time.
 */
#include "app/common/loading_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace ot {
namespace {

// The condition runs on the test thread, so it must read atomics or take a lock. On timeout the
// assertion leaves this helper only, and the calling test continues.
void waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(LoadingPool, RunsAtMostItsWorkersAtOnce) {
  std::atomic<int> running{0}, peak{0}, finished{0};
  {
    LoadingPool pool(4);
    for (int index = 0; index < 200; ++index) {
      pool.submit(LoadPriority::userInitiated, {}, [&] {
        const int now = ++running;
        for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        ++finished;
      });
    }
    waitUntil([&] { return finished == 200; });
    // Equality shows that all four workers were really used together, not merely that the limit
    // held.
    EXPECT_EQ(pool.peakRunningCount(), 4u);
  }
  // Only an upper bound: `running` rises after a worker has taken the load and falls before the
  // load ends, so this count can miss an overlap that the pool's own count sees.
  EXPECT_LE(peak.load(), 4);
}

TEST(LoadingPool, TakesTheMostUrgentFirstAndKeepsArrivalOrderWithinAPriority) {
  LoadingPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit(LoadPriority::userInitiated, {}, [released] { released.wait(); });
  // Once the blocker is running, the five loads below must all queue and compete with one another
  // instead of meeting an idle worker.
  waitUntil([&] { return pool.runningCount() == 1; });
  std::mutex mutex;
  std::vector<std::string> order;
  // The inner function keeps its own copy of `name`, because the argument is gone by the time a
  // worker calls it.
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  pool.submit(LoadPriority::background, {}, record("background"));
  pool.submit(LoadPriority::utility, {}, record("utility 1"));
  pool.submit(LoadPriority::userInitiated, {}, record("user 1"));
  pool.submit(LoadPriority::utility, {}, record("utility 2"));
  pool.submit(LoadPriority::userInitiated, {}, record("user 2"));
  release.set_value();
  waitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 5;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"user 1", "user 2", "utility 1", "utility 2", "background"}));
}

TEST(LoadingPool, DropsQueuedWorkWhoseTokenWasCancelled) {
  LoadingPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.submit(LoadPriority::userInitiated, {}, [released] { released.wait(); });
  waitUntil([&] { return pool.runningCount() == 1; });
  std::atomic<int> ran{0};
  std::vector<CancellationSource> sources(100);
  for (CancellationSource& source : sources) pool.submit(LoadPriority::userInitiated, source.token(), [&] { ++ran; });
  // Every load but the last is overtaken before a worker is free.
  for (std::size_t index = 0; index + 1 < sources.size(); ++index) sources[index].cancel();
  CancellationSource late;
  late.cancel();
  // Cancelled before it is even submitted. Adding 1000 makes a wrong start easy to tell: ran would
  // be 1001, not 1.
  pool.submit(LoadPriority::userInitiated, late.token(), [&] { ran += 1000; });
  release.set_value();
  waitUntil([&] { return ran.load() >= 1 && pool.queuedCount() == 0 && pool.runningCount() == 0; });
  // Leaves a moment for a load that should have been dropped to show itself in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), 1);
}

TEST(LoadingPool, FinishDropsTheQueueWaitsForTheRunningAndTakesNoMore) {
  LoadingPool pool(1);
  std::atomic<bool> firstDone{false};
  std::atomic<int> later{0};
  pool.submit(LoadPriority::userInitiated, {}, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    firstDone = true;
  });
  // finish() has to meet a running load here; one still queued would be dropped and firstDone
  // would stay false.
  waitUntil([&] { return pool.runningCount() == 1; });
  for (int index = 0; index < 10; ++index) pool.submit(LoadPriority::userInitiated, {}, [&] { ++later; });
  pool.finish();
  EXPECT_TRUE(firstDone.load());
  // After finish() a submit is ignored without an error, so `later` stays 0 and nothing is queued.
  pool.submit(LoadPriority::userInitiated, {}, [&] { ++later; });
  EXPECT_EQ(later.load(), 0);
  EXPECT_EQ(pool.queuedCount(), 0u);
}

TEST(LoadingPool, TheSharedPoolHasAFewWorkers) {
  const std::size_t workers = LoadingPool::shared().workerCount();
  EXPECT_GE(workers, 2u);
  EXPECT_LE(workers, 4u);
}

}  // namespace
}  // namespace ot
