#include "app/media/video/video_frame_count.h"

#include <gtest/gtest.h>

#include <limits>

namespace ot {
namespace {

// Each bound on its own: the length at the frame rate, an index of every frame, the file's size,
// and what the frames at the data's ends take.
TEST(VideoFrameCount, EachBoundOnItsOwn) {
  struct Case {
    const char* what;
    VideoFrameCountFacts facts;
    std::int64_t held;
  };
  const Case cases[] = {
      {"the length at the rate", {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30}, 18150},
      {"an index of every frame", {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30, .listedFrames = 600}, 600},
      {"the file's size", {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30, .fileBytes = 800}, 100},
      // 20 s of frames of 500 bytes with a jump of 30 days: twice what the file holds at that.
      {"a time stamp jump",
       {.lengthSeconds = 30 * 86400.0, .frameIntervalSeconds = 1.0 / 30, .fileBytes = 300000,
        .start = {250, 125000}, .end = {30, 15000}},
       1200},
      // Ten minutes still (frames of 40 bytes), five seconds busy (20 kB each) at its end: the
      // still start bounds, and every frame counts. The end alone made 306 of 18,150.
      {"a still video with a busy end",
       {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30, .fileBytes = 18000 * 40 + 150 * 20000,
        .start = {250, 250 * 40}, .end = {150, 150 * 20000}},
       18150},
      {"the same busy at its start",
       {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30, .fileBytes = 18000 * 40 + 150 * 20000,
        .start = {150, 150 * 20000}, .end = {250, 250 * 40}},
       18150},
      {"too few packets to tell",
       {.lengthSeconds = 605, .frameIntervalSeconds = 1.0 / 30, .fileBytes = 1 << 20, .start = {3, 3 << 19}}, 18150},
      {"a length past any count", {.lengthSeconds = 1e300, .frameIntervalSeconds = 1.0 / 30}, 9000000000000000000},
      // Ten seconds of frames, then a jump of 30 days, then ten more: the frames of 20 s.
      {"a jump in the clock", {.lengthSeconds = 30 * 86400.0 + 10, .frameIntervalSeconds = 0.5,
                               .clockJumpSeconds = 30 * 86400.0 - 10},
       40},
      {"a jump past the length", {.lengthSeconds = 100, .frameIntervalSeconds = 0.5, .clockJumpSeconds = 1e9}, 200},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(videoFrameCountKnown(c.facts)) << c.what;
    EXPECT_EQ(videoFramesHeld(c.facts), c.held) << c.what;
  }
  EXPECT_FALSE(videoFrameCountKnown({.lengthSeconds = 0, .frameIntervalSeconds = 0.04}));
  EXPECT_FALSE(videoFrameCountKnown({.lengthSeconds = 10, .frameIntervalSeconds = 0}));
  EXPECT_FALSE(videoFrameCountKnown({.lengthSeconds = std::numeric_limits<double>::quiet_NaN(), .frameIntervalSeconds = 0.04}));
}

}  // namespace
}  // namespace ot
