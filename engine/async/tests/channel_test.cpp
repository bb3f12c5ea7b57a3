/*
 * Exercises channels between threads and between tasks: order per sender, a bounded channel
 * holding senders back, and each side learning that the other is gone. Threads use the blocking
 * calls, while tasks sharing one thread use the async ones. The sleeps give a sender time to
 * block, but the checks hold even if it starts late.
 */
#include "engine/async/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vrenna::async {
namespace {

TEST(ChannelTest, UnboundedKeepsOrderAcrossSendersAndClosesWithTheLast) {
  auto [tx, rx] = unbounded_channel<int>();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t, tx]() mutable {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
      });
  }
  { auto drop = std::move(tx); }
  // Values decode as sender and index: 2007 is index 7 of sender 2. With every sender gone, the
  // loop drains the 4000 queued values and then ends on nullopt.
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    int t = *v / 1000, i = *v % 1000;
    EXPECT_GT(i, last[t]) << "one sender's values arrive in order";
    last[t] = i;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, BoundedSendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3)) << "full";
  std::atomic<bool> sent{false};
  std::jthread sender([&, tx = tx]() mutable {
    tx.send(3);
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent) << "a full bounded channel holds the sender back";
  EXPECT_EQ(rx.recv(), 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(ChannelTest, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_TRUE(tx.send(1));
  std::jthread waiting([tx = tx]() mutable { EXPECT_FALSE(tx.send(2)) << "blocked send is released"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto drop = std::move(rx); }
  waiting.join();
  EXPECT_FALSE(tx.send(3));
  EXPECT_FALSE(tx.try_send(4));
}

TEST(ChannelTest, TasksSendAndReceiveWithoutBlockingTheirThread) {
  // Producer and consumer are tasks of one runtime on one thread: a blocking send into the full
  // channel would never return; the async forms let the consumer run.
  auto [tx, rx] = bounded_channel<int>(1);
  LocalRuntime runtime;
  JoinHandle<bool> producer = runtime.spawn([](Sender<int> s) -> Task<bool> {
    for (int i = 0; i < 50; ++i)
      if (!co_await s.send_async(i)) co_return false;
    co_return true;
  }(std::move(tx)));
  int sum = runtime.block_on([](Receiver<int> r) -> Task<int> {
    int total = 0;
    while (auto v = co_await r.recv_async()) total += *v;
    co_return total;
  }(std::move(rx)));
  // 0 + 1 + ... + 49 = 1225. The consumer's loop ends once the producer's finished frame, and the
  // Sender in it, is destroyed, so the producer has finished by then.
  EXPECT_EQ(sum, 1225);
  EXPECT_TRUE(producer.is_finished());
}

}  // namespace
}  // namespace vrenna::async
