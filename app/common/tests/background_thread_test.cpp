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
  const auto start = std::chrono::steady_clock::now();
  {
    BackgroundThread thread([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(200ms);  // a video's close in its reader
      closed = true;
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_FALSE(closed);
  BackgroundThread kept([&](std::stop_token stop) {
    CancellationToken(stop).sleepFor(1h);
    released = true;
  });
  EXPECT_EQ(BackgroundThread::running(), 2);
  finishWorkerPools();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(released) << "stopped by the finish";
  EXPECT_EQ(BackgroundThread::running(), 0);
}

}  // namespace
}  // namespace ot
