/*
 * Checks how long training pauses to hold a duty cycle, and which view is shown as the preview.
 * Both are tables over plain functions; the preview choice also needs a training control handle,
 * which the test creates and destroys itself.
 */
#include "engine/ffi/pacing.h"

#include <gtest/gtest.h>
#include <vector>

namespace vrenna::ffi {
namespace {

using namespace std::chrono;

duration<double> seconds_of(double s) { return duration<double>(s); }

TEST(Pacing, DelayTable) {
  struct Case {
    double busy, elapsed, duty;
    std::optional<double> delay;
  };
  // The delay is busy / duty - elapsed. For 10 s busy at 0.5 the target is 20 s: at 19.9 s it
  // waits 0.1 s, at 15 s the 5 s are capped to 2, and the 2 ms left at 19.998 s are too short to
  // wait for.
  for (const auto& c : {Case{10, 19.998, 0.5, std::nullopt}, Case{10, 15, 0.5, 2.0}, Case{10, 19.9, 0.5, 0.1},
                        Case{0, 0, 0.5, std::nullopt}, Case{100, 249, 0.4, 1.0}, Case{1, 0, 0.0, std::nullopt},
                        Case{10, 30, 0.5, std::nullopt}}) {
    const auto delay = pacing_delay(duration_cast<nanoseconds>(seconds_of(c.busy)),
                                    duration_cast<nanoseconds>(seconds_of(c.elapsed)), c.duty);
    ASSERT_EQ(delay.has_value(), c.delay.has_value()) << c.busy << " " << c.elapsed;
    if (delay) {
      EXPECT_NEAR(duration<double>(*delay).count(), *c.delay, 1e-6);
    }
  }
}

TEST(Pacing, DutyFromPercent) {
  EXPECT_EQ(pacing_duty(std::nullopt), std::nullopt);
  EXPECT_EQ(pacing_duty(0u), std::nullopt);
  EXPECT_EQ(pacing_duty(100u), std::nullopt);
  EXPECT_DOUBLE_EQ(*pacing_duty(1u), 0.01);
  EXPECT_DOUBLE_EQ(*pacing_duty(99u), 0.99);
}

TEST(Pacing, ViewNamesAreNormalised) {
  EXPECT_EQ(normalize_view_name("images\\sub\\A.PNG "), "images/sub/A.PNG ");
  EXPECT_EQ(normalize_view_name("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Pacing, PreviewViewChoice) {
  const std::vector<std::string> names{"other/b.png", "images/a.png", "a.png", "c.png"};
  auto* control = orvale_vrenna_training_control_create();
  EXPECT_EQ(select_preview_view(names, 3, nullptr), 3u);
  EXPECT_EQ(select_preview_view(names, 3, control), 3u);  // no name set
  struct Case {
    const char* request;
    std::size_t expected;
  };
  // The first name that equals the request or ends in a slash and the request wins, so "a.png"
  // gives 1 although entry 2 matches exactly. Case counts, and "x/a.png" falls back to 3.
  for (const auto& c : {Case{"images/a.png", 1}, Case{"a.png", 1}, Case{"images\\a.png", 1}, Case{"b.png", 0},
                        Case{"A.png", 3}, Case{"x/a.png", 3}, Case{"c.png", 3}}) {
    orvale_vrenna_training_control_set_preview_image_name(control, c.request);
    EXPECT_EQ(select_preview_view(names, 3, control), c.expected) << c.request;
  }
  orvale_vrenna_training_control_destroy(control);
}

}  // namespace
}  // namespace vrenna::ffi
