// Pause, cancel and the pacing wait, with a sleeper that records instead of sleeping where the
// sequence matters, and real threads where another thread flips the control.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/ffi/run_control.h"
#include "engine/ffi/training_control.h"

namespace vrenna::ffi {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::string> details;
  static void callback(const orvale_vrenna_event* event, void* user) {
    static_cast<Recorder*>(user)->details.emplace_back(event->detail ? event->detail : "");
  }
  EventSink sink() { return {callback, this}; }
};

TEST(WaitWhilePaused, NullControlNeverWaits) {
  Recorder rec;
  EXPECT_FALSE(wait_while_paused(nullptr, rec.sink(), [](auto) { FAIL(); }));
  EXPECT_TRUE(rec.details.empty());
}

TEST(WaitWhilePaused, AnnouncesAPauseOnceAndRechecksEvery120ms) {
  orvale_vrenna_training_control control;
  control.paused = 1;
  Recorder rec;
  std::vector<std::chrono::nanoseconds> sleeps;
  const bool cancelled = wait_while_paused(&control, rec.sink(), [&](std::chrono::nanoseconds d) {
    sleeps.push_back(d);
    if (sleeps.size() == 5) control.paused = 0;  // resumed after five re-checks
  });
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(rec.details, (std::vector<std::string>{"Training paused."}));
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(5, 120ms));
}

TEST(WaitWhilePaused, CancelWhilePausedEndsWithoutFurtherEvents) {
  orvale_vrenna_training_control control;
  control.paused = 1;
  Recorder rec;
  // Another thread cancels once the wait is under way (a fixed delay could fire before it starts
  // on a busy machine, and a cancel before the wait is a different case).
  std::jthread canceller;
  EXPECT_TRUE(wait_while_paused(&control, rec.sink(), [&](std::chrono::nanoseconds d) {
    if (!canceller.joinable()) canceller = std::jthread([&] { orvale_vrenna_training_control_cancel(&control); });
    std::this_thread::sleep_for(d);
  }));
  EXPECT_EQ(rec.details, (std::vector<std::string>{"Training paused."}));
}

TEST(WaitWhilePaused, CancelledWithoutPauseReturnsAtOnce) {
  orvale_vrenna_training_control control;
  control.cancelled = 1;
  Recorder rec;
  EXPECT_TRUE(wait_while_paused(&control, rec.sink(), [](auto) { FAIL(); }));
  EXPECT_TRUE(rec.details.empty());
}

TEST(PacingWait, SleepsInSlicesOfAtMost120ms) {
  Recorder rec;
  std::vector<std::chrono::nanoseconds> sleeps;
  // Long enough that the first slice is a whole one even when a busy machine holds the thread
  // back for a good part of a second before it starts.
  const bool cancelled = pacing_wait(1s, nullptr, rec.sink(), [&](std::chrono::nanoseconds d) {
    sleeps.push_back(d);
    std::this_thread::sleep_for(d);
  });
  EXPECT_FALSE(cancelled);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front(), 120ms);
  for (auto d : sleeps) EXPECT_LE(d, 120ms);
}

TEST(PacingWait, CancelDuringTheWaitIsReported) {
  orvale_vrenna_training_control control;
  Recorder rec;
  int slices = 0;
  const bool cancelled = pacing_wait(2s, &control, rec.sink(), [&](std::chrono::nanoseconds) {
    if (++slices == 2) control.cancelled = 1;
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(slices, 2);
}

}  // namespace
}  // namespace vrenna::ffi
