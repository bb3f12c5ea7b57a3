#include "app/common/background_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/common/cancellation.h"
#include "app/common/worker_pools.h"

namespace ot {
namespace {

using namespace std::chrono_literals;

// The owner goes at once; the thread sees the stop, finishes what it does and ends on its own.
// The process's finish waits for it, and for one nobody stopped, too.
TEST(BackgroundThread, ItsOwnerWaitsForNothingAndTheFinishWaitsForIt) {
  std::atomic<bool> closed{false};
  std::atomic<bool> released{false};
  std::atomic<bool> ownerGone{false};
  {
    BackgroundThread thread([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      // A video's close in its reader, which lasts here until the owner is seen gone: an owner
      // that waited for the thread would wait out the whole bound below and find it closed.
      const auto bound = std::chrono::steady_clock::now() + 60s;
      while (!ownerGone && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
      closed = true;
    });
  }
  EXPECT_FALSE(closed) << "the owner waited for its thread";
  BackgroundThread kept([&](std::stop_token stop) {
    CancellationToken(stop).sleepFor(1h);
    released = true;
  });
  EXPECT_EQ(BackgroundThread::running(), 2);  // the first is still closing
  ownerGone = true;
  finishWorkerPools();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(released) << "stopped by the finish";
  EXPECT_EQ(BackgroundThread::running(), 0);
}

}  // namespace
}  // namespace ot
