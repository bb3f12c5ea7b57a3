/*
 * Checks that a KeyedTask loads on a pool worker but delivers the outcome only when its owner
 * takes its turn. PostQueue plays the owner: workers push callbacks through post(), and the test
 * thread runs them in drainAfter(), so the plain vectors and counters that result handlers write
 * need no lock. What the loaders write from a worker is an atomic or a promise instead. Promises
 * and small pools hold a loader at a known point, so a test can decide whether a new key, a reset
 * or destruction comes before the start, during the run or after the post.
 */
#include "app/common/keyed_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace ot {
namespace {

// The owner's thread in miniature: posted callbacks wait here until the test drains them.
class PostQueue {
 public:
  // The returned function captures `this`, so the queue has to outlive every worker that may still
  // post to it; the tests declare it before the task and the pool.
  KeyedTask::Post post() {
    return [this](std::function<void()> callback) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(callback));
      changed_.notify_all();
    };
  }
  // Waits until `count` callbacks are queued, then runs everything queued.
  void drainAfter(std::size_t count) {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      // The limit turns a post that never comes into a failure instead of a hang. ASSERT_TRUE
      // returns from this helper only, so the calling test goes on with nothing run.
      ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return queue_.size() >= count; }));
      // Taking the whole queue lets the callbacks run without the mutex, so one that posts again
      // does not deadlock. What is posted from here on waits for the next drain.
      ready.swap(queue_);
    }
    for (auto& callback : ready) callback();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

TEST(KeyedTask, DeliversOnTheOwnersTurnAndKeepsTheKey) {
  PostQueue queue;
  KeyedTask task(queue.post());
  std::vector<int> delivered;
  EXPECT_TRUE(task.run("a", [](const CancellationToken&) { return 7; },
                       [&](int value) { delivered.push_back(value); }));
  // Both checks hold however fast the worker is: its result sits in the queue, and the task counts
  // as running until the callback has run on this thread.
  EXPECT_TRUE(task.isRunning());
  EXPECT_TRUE(delivered.empty());
  queue.drainAfter(1);
  EXPECT_EQ(delivered, std::vector<int>{7});
  EXPECT_FALSE(task.isRunning());
  // The same key again starts nothing; a restart reloads it.
  EXPECT_FALSE(task.run("a", [](const CancellationToken&) { return 8; },
                        [&](int value) { delivered.push_back(value); }));
  task.restart("a", [](const CancellationToken&) { return 9; },
               [&](int value) { delivered.push_back(value); });
  queue.drainAfter(1);
  // The 8 is absent because run() refused the key it already held, while restart() loaded the same
  // key and gave 9.
  EXPECT_EQ(delivered, (std::vector<int>{7, 9}));
}

TEST(KeyedTask, ANewKeyCancelsTheOldRunAndDropsItsResult) {
  PostQueue queue;
  KeyedTask task(queue.post());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> sawCancel{false};
  std::promise<void> checked, started;
  std::vector<std::string> delivered;
  task.run("a",
           [&](const CancellationToken& token) {
             started.set_value();
             released.wait();
             sawCancel = token.isCancelled();
             checked.set_value();
             return std::string("stale");  // a loader that ignores its token still loses
           },
           [&](std::string value) { delivered.push_back(value); });
  started.get_future().wait();  // "a" is running, not queued, when "b" overtakes it
  const auto first = task.generation();
  task.run("b", [](const CancellationToken&) { return std::string("fresh"); },
           [&](std::string value) { delivered.push_back(value); });
  // The generation must move on with the new key; it is how a caller can tell the two runs apart.
  EXPECT_GT(task.generation(), first);
  release.set_value();
  queue.drainAfter(1);
  EXPECT_EQ(delivered, std::vector<std::string>{"fresh"});
  EXPECT_EQ(task.key(), "b");
  // The drain can finish on the result of "b" alone, before "a" has looked at its token, so
  // sawCancel means something only after this wait.
  checked.get_future().wait();
  EXPECT_TRUE(sawCancel.load());
}

TEST(KeyedTask, AnOvertakenRunStillQueuedNeverStarts) {
  PostQueue queue;
  LoadingPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  pool.submit(LoadPriority::userInitiated, {}, [&] {
    busy.set_value();
    released.wait();
  });
  // From here the pool's one worker is blocked, so none of the ten loads below can begin before
  // the release.
  busy.get_future().wait();
  KeyedTask task(queue.post(), LoadPriority::userInitiated, pool);
  std::atomic<int> started{0};
  std::vector<int> delivered;
  // Keys 0 to 8 are each overtaken by the next while still queued. After the release only key 9
  // runs, so started is 1 and delivered holds just 9. The loader copies `key` because it runs
  // after the loop variable is gone.
  for (int key = 0; key < 10; ++key)
    task.run(std::to_string(key), [&, key](const CancellationToken&) { ++started; return key; },
             [&](int value) { delivered.push_back(value); });
  release.set_value();
  queue.drainAfter(1);
  EXPECT_EQ(delivered, std::vector<int>{9});
  EXPECT_EQ(started.load(), 1);
}

TEST(KeyedTask, AResultPostedBeforeAResetIsDropped) {
  PostQueue queue;
  KeyedTask task(queue.post());
  int delivered = 0;
  task.run("a", [](const CancellationToken&) { return 1; }, [&](int) { ++delivered; });
  // Wait until the worker has posted, then reset before the owner runs the callback.
  while (queue.size() == 0) std::this_thread::yield();
  task.reset();
  // The callback is already queued and does run here; the queue cannot take it back, so it has to
  // notice the reset itself and deliver nothing.
  queue.drainAfter(1);
  EXPECT_EQ(delivered, 0);
  EXPECT_FALSE(task.key());
  EXPECT_FALSE(task.isRunning());
  // After a reset the same key loads again.
  EXPECT_TRUE(task.run("a", [](const CancellationToken&) { return 1; }, [&](int) { ++delivered; }));
  queue.drainAfter(1);
  EXPECT_EQ(delivered, 1);
}

TEST(KeyedTask, FailuresReachTheHandlerAndCancellationIsQuiet) {
  PostQueue queue;
  KeyedTask task(queue.post());
  std::string failure;
  // A body that only throws would be deduced to return void; `-> int` makes the loader match the
  // handler that takes an int.
  task.run("a", [](const CancellationToken&) -> int { throw std::runtime_error("disk gone"); },
           [](int) { FAIL(); },
           [&](std::exception_ptr error) {
             try {
               std::rethrow_exception(error);
             } catch (const std::exception& e) {
               failure = e.what();
             }
           });
  queue.drainAfter(1);
  EXPECT_EQ(failure, "disk gone");
  EXPECT_FALSE(task.isRunning());

  // A CancellationError is not a failure: neither the result handler nor the error handler may be
  // called.
  task.run("b", [](const CancellationToken&) -> int { throw CancellationError(); },
           [](int) { FAIL(); }, [](std::exception_ptr) { FAIL(); });
  // A loader that returns nothing pairs with a handler that takes nothing. Its completion gives
  // the drain below a callback to wait for after the cancelled load.
  task.run("c", [](const CancellationToken&) {}, [] {});
  queue.drainAfter(1);
  EXPECT_FALSE(task.isRunning());
}

TEST(KeyedTask, DestructionReturnsAtOnceAndDropsTheResult) {
  // Declared before the pool, so it outlives the worker's last post.
  PostQueue queue;
  LoadingPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> sawCancel{false};
  {
    // The release comes only after this scope, so a destructor that waited for its worker would
    // hang the test. The loader refers to variables declared outside the scope because it outlives
    // the task.
    KeyedTask task(queue.post(), LoadPriority::userInitiated, pool);
    task.run("a",
             [&](const CancellationToken& token) {
               started.set_value();
               released.wait();  // a decode that cannot be interrupted
               sawCancel = token.isCancelled();
               return 0;
             },
             [](int) { FAIL(); });
    // The loader must be running, not queued, when the task goes away; a queued one would never
    // start and sawCancel would stay false.
    started.get_future().wait();
    // Leaving the scope must not wait for the worker, which is still blocked.
  }
  release.set_value();
  while (pool.runningCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(sawCancel.load());
  // Stricter than dropping a callback on the owner's turn: for a destroyed task nothing is posted
  // at all.
  EXPECT_EQ(queue.size(), 0u);
}

TEST(KeyedTask, ManyOwnersShareThePoolsFewWorkers) {
  PostQueue queue;
  LoadingPool pool(3);
  std::atomic<int> running{0}, peak{0};
  std::vector<std::unique_ptr<KeyedTask>> tasks;
  int delivered = 0;
  for (int index = 0; index < 40; ++index) {
    tasks.push_back(std::make_unique<KeyedTask>(queue.post(), LoadPriority::userInitiated, pool));
    tasks.back()->run(std::to_string(index),
                      [&](const CancellationToken&) {
                        const int now = ++running;
                        // Raises peak to `now` without overwriting a higher value from another
                        // worker. A failed exchange reloads `seen`, so with now = 2 and peak
                        // already at 3 the loop ends without a write.
                        for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        --running;
                        return 1;
                      },
                      [&](int value) { delivered += value; });
  }
  // The 40 tasks are separate owners, so no key overtakes another and all 40 results must arrive,
  // though at most 3 loaders run together.
  queue.drainAfter(40);
  EXPECT_EQ(delivered, 40);
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(pool.peakRunningCount(), 3u);
}

}  // namespace
}  // namespace ot
