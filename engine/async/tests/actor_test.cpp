/*
 * Checks actors from the outside: a test starts a named actor thread, queues functions that make a
 * Task there, and reads the result through the returned handle. Functions pass what their
 * coroutine needs as parameters, because captures stay in the closure and the coroutine may
 * outlive it. Failure cases compare exact messages through message_of. The last test covers thread
 * names alone.
 */
#include "engine/async/actor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/thread_name.h"

namespace vrenna::async {
namespace {

// Returns the text of what f throws. The prefix for exceptions other than core::FatalError makes
// an equality check fail when the right text comes in the wrong type.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::FatalError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no exception";
}

TEST(ActorTest, ATaskYieldingFortyTwoGivesFortyTwo) {
  Actor actor = spawn_actor_thread("answer");
  auto handle = actor.run([] { return []() -> Task<int> { co_return 42; }(); });
  EXPECT_EQ(handle.get(), 42);
}

TEST(ActorTest, TasksRunOnTheNamedActorThread) {
  Actor actor = spawn_actor_thread("colmap-loader");
  auto caller = std::this_thread::get_id();
  auto handle = actor.run([caller] {
    return [](std::thread::id c) -> Task<std::string> {
      EXPECT_NE(std::this_thread::get_id(), c);
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      co_return std::string(name);
    }(caller);
  });
  EXPECT_EQ(handle.get(), "colmap-loader");
}

TEST(ActorTest, FunctionsRunInQueueOrderAndTasksInterleave) {
  Actor actor = spawn_actor_thread("order");
  std::mutex mutex;
  std::vector<std::string> log;
  auto note = [&](std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  };
  // Hold the actor thread inside a job's function until A and B are both queued.
  std::latch queued(1);
  actor.run([&] {
    queued.wait();
    return []() -> Task<void> { co_return; }();
  });
  auto make = [&](std::string name) {
    return [&, name] {
      note(name + " function");
      // The body first runs after both functions have returned, so n and note are copied into the
      // coroutine frame rather than captured.
      return [](std::string n, std::function<void(std::string)> note) -> Task<void> {
        note(n + "1");
        co_await yield_now();
        note(n + "2");
      }(name, note);
    };
  };
  auto a = actor.run(make("A"));
  auto b = actor.run(make("B"));
  queued.count_down();
  a.get();
  b.get();
  // Both functions run before either task starts. A1 then yields behind B's task and B1 yields
  // behind A's, so the second halves come out as A2, B2.
  EXPECT_EQ(log, (std::vector<std::string>{"A function", "B function", "A1", "B1", "A2", "B2"}));
}

TEST(ActorTest, ATaskFailureCarriesItsOwnMessageAndTheActorGoesOn) {
  Actor actor = spawn_actor_thread("failing");
  auto bad = actor.run([] {
    return []() -> Task<int> {
      co_await yield_now();
      throw core::FatalError("Image 'a.jpg' references camera ID 7 which doesn't exist in camera data");
    }();
  });
  EXPECT_EQ(message_of([&] { bad.get(); }),
            "Image 'a.jpg' references camera ID 7 which doesn't exist in camera data");
  auto good = actor.run([] { return []() -> Task<int> { co_return 7; }(); });
  EXPECT_EQ(good.get(), 7);
  // The unreachable co_return makes this lambda a coroutine, so the throw happens inside the task.
  // Without it the function itself would throw, which ends the actor thread as in
  // RunOnAnEndedActorReportsTheDroppedActor.
  auto cancelled = actor.run([] { return []() -> Task<void> { throw Cancelled(); co_return; }(); });
  EXPECT_EQ(message_of([&] { cancelled.get(); }), "vrenna-async: actor task was cancelled");
}

TEST(ActorTest, ADroppedHandleDoesNotStopItsTask) {
  Actor actor = spawn_actor_thread("detached");
  std::atomic<bool> done{false};
  std::latch finished(1);
  {
    auto dropped = actor.run([&] {
      return [](std::atomic<bool>& d, std::latch& f) -> Task<int> {
        for (int i = 0; i < 3; ++i) co_await yield_now();
        // Set before the count down, so the test thread sees it once wait returns.
        d = true;
        f.count_down();
        co_return 1;
      }(done, finished);
    });
  }
  finished.wait();
  EXPECT_TRUE(done);
}

TEST(ActorTest, DroppingTheActorDropsWaitingTasks) {
  // tx stays alive to the end of the test, so the receive waits instead of ending on a closed
  // channel and giving -1.
  auto [tx, rx] = unbounded_channel<int>();
  std::optional<ActorHandle<int>> handle;
  {
    Actor actor = spawn_actor_thread("short-lived");
    handle.emplace(actor.run([r = std::make_shared<Receiver<int>>(std::move(rx))] {
      return [](std::shared_ptr<Receiver<int>> r) -> Task<int> {
        auto v = co_await r->recv_async();  // nothing is ever sent
        co_return v.value_or(-1);
      }(r);
    }));
  }
  EXPECT_EQ(message_of([&] { handle->get(); }), "vrenna-async: actor dropped before task completed");
  (void)tx;
}

TEST(ActorTest, RunOnAnEndedActorReportsTheDroppedActor) {
  Actor actor = spawn_actor_thread("ended");
  // A function that throws before making its task ends the actor thread.
  auto killer = actor.run([]() -> Task<int> { throw core::FatalError("broken job"); });
  EXPECT_EQ(message_of([&] { killer.get(); }), "vrenna-async: actor dropped before task completed");
  // Queued after the failure, this job gets no thread to run it; run still returns a handle, and
  // get reports the loss.
  auto late = actor.run([] { return []() -> Task<int> { co_return 1; }(); });
  EXPECT_EQ(message_of([&] { late.get(); }), "vrenna-async: actor dropped before task completed");
}

TEST(ActorTest, HandlesCanBeAwaitedFromAnotherRuntime) {
  Actor first = spawn_actor_thread("first");
  Actor second = spawn_actor_thread("second");
  auto inner = first.run([] { return []() -> Task<int> { co_return 20; }(); });
  auto outer = second.run([h = std::make_shared<ActorHandle<int>>(std::move(inner))] {
    // The second actor's task awaits the first actor's handle across threads: 1 + 20 = 21.
    return [](std::shared_ptr<ActorHandle<int>> h) -> Task<int> { co_return 1 + co_await h->join(); }(h);
  });
  EXPECT_EQ(outer.get(), 21);
  EXPECT_EQ(block_on([](ActorHandle<int> h) -> Task<int> { co_return co_await h.join(); }(
                first.run([] { return []() -> Task<int> { co_return 5; }(); }))),
            5);
}

TEST(ActorTest, CallsCanWaitForEveryActorThreadToEnd) {
  {
    Actor a = spawn_actor_thread("waited-a");
    Actor b = spawn_actor_thread("waited-b");
    EXPECT_GE(live_actor_threads(), 2u);
    EXPECT_EQ(a.run([] { return []() -> Task<int> { co_return 3; }(); }).get(), 3);
    (void)b;
  }
  // Both actors have been dropped here. The wait comes before the count so that threads still
  // ending are not counted.
  wait_for_actor_threads();
  EXPECT_EQ(live_actor_threads(), 0u);
}

TEST(ThreadNameTest, NamesAreCutToWhatLinuxKeeps) {
  std::string seen;
  // The name has 22 bytes: "dataloader-" takes 11 of the 15 that are kept, which leaves "1234".
  // The join orders the write to seen before the read below.
  named_jthread("dataloader-12345678901", [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "dataloader-1234");
}

}  // namespace
}  // namespace vrenna::async
