/*
 * Exercises the training-control record through its exported functions, and reaches into the
 * record for the lock, which the tests inspect, break and race for. A small owner creates a fresh
 * record per test, or per round of the race, so no name, flag or lock carries over.
 */
#include "engine/ffi/training_control.h"

#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

namespace vrenna::ffi {
namespace {

// Owns one record for a scope. It must not be copied, as both copies would destroy the same
// record.
struct Control {
  orvale_vrenna_training_control* raw = orvale_vrenna_training_control_create();
  ~Control() { orvale_vrenna_training_control_destroy(raw); }
};

TEST(TrainingControl, PreviewNameIsTrimmedDecodedOrCleared) {
  Control control;
  EXPECT_EQ(preview_image_name(control.raw), std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string> stored;
  };
  // The cases share one record, so their order matters: the blank name has to clear "images/a.png"
  // and the null has to clear the decoded name.
  for (const auto& c : {Case{"  images/a.png\n", "images/a.png"}, Case{"   ", std::nullopt},
                        Case{"x\xFFy.png", "x\xEF\xBF\xBDy.png"}, Case{nullptr, std::nullopt},
                        Case{"b.png", "b.png"}}) {
    orvale_vrenna_training_control_set_preview_image_name(control.raw, c.name);
    EXPECT_EQ(preview_image_name(control.raw), c.stored) << (c.name ? c.name : "(null)");
  }
}

TEST(TrainingControl, NoLockUntilFirstUse) {
  Control control;
  orvale_vrenna_training_control_set_paused(control.raw, true);
  orvale_vrenna_training_control_cancel(control.raw);
  // Reads the pointer itself, because calling lock() would create what must still be absent. The
  // pause is gone because cancel also clears it.
  EXPECT_EQ(control.raw->preview_name_lock.load(), nullptr);
  EXPECT_FALSE(orvale_vrenna_training_control_is_paused(control.raw));
  EXPECT_TRUE(orvale_vrenna_training_control_is_cancelled(control.raw));
}

TEST(TrainingControl, BrokenLockIgnoresUpdates) {
  Control control;
  orvale_vrenna_training_control_set_preview_image_name(control.raw, "kept.png");
  control.raw->lock().broken = true;
  orvale_vrenna_training_control_set_preview_image_name(control.raw, "ignored.png");
  // Mended before the read, since a broken lock makes preview_image_name return nullopt whatever
  // is stored.
  control.raw->lock().broken = false;
  EXPECT_EQ(preview_image_name(control.raw), "kept.png");
}

TEST(TrainingControl, FirstUsersRacingCreateOneLock) {
  for (int round = 0; round < 50; ++round) {
    Control control;
    // The count must equal the number of threads, or they would wait here for good.
    std::latch start(8);
    std::vector<orvale_vrenna_training_control::PreviewNameLock*> seen(8);
    std::vector<std::optional<std::string>> read(8);
    {
      // The inner scope joins the threads, so the checks below read settled results.
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
          start.arrive_and_wait();  // all first users at once
          if (t % 2) orvale_vrenna_training_control_set_preview_image_name(control.raw, "v.png");
          else read[t] = preview_image_name(control.raw);
          seen[t] = &control.raw->lock();
        });
    }
    const auto* created = control.raw->preview_name_lock.load();
    ASSERT_NE(created, nullptr);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t], created) << "round " << round << ", thread " << t;
    // A reader may run before or after the first write, so both answers are right. The message
    // dereferences read[t] only on failure, when it holds a value.
    for (int t = 0; t < 8; t += 2)
      EXPECT_TRUE(!read[t] || *read[t] == "v.png") << "round " << round << " read " << *read[t];
    EXPECT_EQ(preview_image_name(control.raw), "v.png");
  }
}

}  // namespace
}  // namespace vrenna::ffi
