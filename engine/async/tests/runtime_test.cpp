/*
 * Runs tasks on LocalRuntime and checks nesting, the turn-taking of yield_now, exceptions,
 * teardown and wakes from another thread. Capturing lambdas are kept alive while their tasks run,
 * either as named locals or as temporaries of the block_on expression. The spawned task that
 * outlives its lambda takes parameters instead.
 */
#include "engine/async/runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/channel.h"

namespace vrenna::async {
namespace {

Task<int> add_after_yield(int a, int b) {
  co_await yield_now();
  co_return a + b;
}

TEST(RuntimeTest, BlockOnRunsNestedTasks) {
  auto outer = []() -> Task<int> {
    int x = co_await add_after_yield(40, 1);
    co_return x + co_await add_after_yield(0, 1);
  };
  EXPECT_EQ(block_on(outer()), 42);
}

TEST(RuntimeTest, YieldNowLetsAnotherReadyTaskRunFirst) {
  std::vector<std::string> log;
  LocalRuntime runtime;
  auto a = [&]() -> Task<void> {
    log.push_back("A before");
    co_await yield_now();
    log.push_back("A after");
  };
  auto b = [&]() -> Task<void> {
    log.push_back("B");
    co_return;
  };
  // The queue is A, B, then the block_on root. A's yield puts it behind the root, so B runs next;
  // the root then waits on ha until A ends and wakes it.
  JoinHandle<void> ha = runtime.spawn(a());
  JoinHandle<void> hb = runtime.spawn(b());
  runtime.block_on([&]() -> Task<void> {
    co_await ha;
    co_await hb;
  }());
  EXPECT_EQ(log, (std::vector<std::string>{"A before", "B", "A after"}));

  // Alone, yield_now completes on its second poll.
  int polls = 0;
  runtime.block_on([&]() -> Task<void> {
    ++polls;
    co_await yield_now();
    ++polls;
  }());
  EXPECT_EQ(polls, 2);
}

TEST(RuntimeTest, ExceptionsReachTheAwaiter) {
  auto failing = []() -> Task<int> {
    co_await yield_now();
    throw std::runtime_error("no such camera");
  };
  EXPECT_THROW(block_on(failing()), std::runtime_error);
  LocalRuntime runtime;
  // Here the exception is kept in the join state and rethrown by the co_await inside another task;
  // above, block_on itself rethrows it.
  JoinHandle<int> h = runtime.spawn(failing());
  std::string message;
  runtime.block_on([&]() -> Task<void> {
    try {
      co_await h;
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  }());
  EXPECT_EQ(message, "no such camera");
}

TEST(RuntimeTest, DroppingTheRuntimeDestroysUnfinishedTasks) {
  struct Guard {
    int* destroyed;
    ~Guard() { ++*destroyed; }
  };
  int destroyed = 0;
  bool finished = false;
  auto [tx, rx] = unbounded_channel<int>();
  {
    LocalRuntime runtime;
    // Captures live in the lambda object, which is gone when the task runs: pass parameters.
    runtime.spawn([](Receiver<int> r, int* destroyed, bool* finished) -> Task<void> {
      Guard guard{destroyed};
      co_await r.recv_async();  // never answered while the runtime lives
      *finished = true;
    }(std::move(rx), &destroyed, &finished));
    // The spawned task was queued first, so it reaches its receive before this task finishes; its
    // guard now exists and is still alive.
    runtime.block_on([]() -> Task<void> { co_await yield_now(); }());
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  tx.send(1);  // a wake for a dropped runtime is ignored
  EXPECT_FALSE(finished);
}

TEST(RuntimeTest, OtherThreadsWakeTasks) {
  auto [tx, rx] = bounded_channel<int>(1);
  std::jthread producer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 100; ++i) tx.send(i);
  });
  int total = block_on([](Receiver<int> r) -> Task<int> {
    int sum = 0;
    while (auto v = co_await r.recv_async()) sum += *v;
    co_return sum;
  }(std::move(rx)));
  // 1 + 2 + ... + 100 = 5050. The receive loop ends when the producer thread ends and its closure
  // drops the last sender.
  EXPECT_EQ(total, 5050);
}

}  // namespace
}  // namespace vrenna::async
