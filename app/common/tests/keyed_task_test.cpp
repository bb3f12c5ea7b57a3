#include "app/common/keyed_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace ot {
namespace {

// The owner's thread in miniature: posted callbacks wait here until the test drains them.
class PostQueue {
 public:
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
      ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return queue_.size() >= count; }));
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
  EXPECT_EQ(delivered, (std::vector<int>{7, 9}));
}

TEST(KeyedTask, ANewKeyCancelsTheOldRunAndDropsItsResult) {
  PostQueue queue;
  KeyedTask task(queue.post());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> sawCancel{false};
  std::promise<void> checked;
  std::vector<std::string> delivered;
  task.run("a",
           [&](const CancellationToken& token) {
             released.wait();
             sawCancel = token.isCancelled();
             checked.set_value();
             return std::string("stale");  // a loader that ignores its token still loses
           },
           [&](std::string value) { delivered.push_back(value); });
  const auto first = task.generation();
  task.run("b", [](const CancellationToken&) { return std::string("fresh"); },
           [&](std::string value) { delivered.push_back(value); });
  EXPECT_GT(task.generation(), first);
  release.set_value();
  queue.drainAfter(1);
  EXPECT_EQ(delivered, std::vector<std::string>{"fresh"});
  EXPECT_EQ(task.key(), "b");
  checked.get_future().wait();
  EXPECT_TRUE(sawCancel.load());
}

TEST(KeyedTask, AResultPostedBeforeAResetIsDropped) {
  PostQueue queue;
  KeyedTask task(queue.post());
  int delivered = 0;
  task.run("a", [](const CancellationToken&) { return 1; }, [&](int) { ++delivered; });
  // Wait until the worker has posted, then reset before the owner runs the callback.
  while (queue.size() == 0) std::this_thread::yield();
  task.reset();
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

  task.run("b", [](const CancellationToken&) -> int { throw CancellationError(); },
           [](int) { FAIL(); }, [](std::exception_ptr) { FAIL(); });
  task.run("c", [](const CancellationToken&) {}, [] {});
  queue.drainAfter(1);
  EXPECT_FALSE(task.isRunning());
}

TEST(KeyedTask, DestructionCancelsAndWaitsForTheWorker) {
  PostQueue queue;
  std::atomic<bool> finished{false};
  {
    KeyedTask task(queue.post());
    task.run("a",
             [&](const CancellationToken& token) {
               while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
               finished = true;
               return 0;
             },
             [](int) { FAIL(); });
  }
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace ot
