// The rule for which frame is handed for a time, alone: the frames around the time as decoding
// gave them, the stretches named lost and the clock's jumps, in ticks of 1/30 s frames of 100.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/media/video/video_shown_frame.h"

namespace ot {
namespace {

struct Around {
  std::string name;
  std::int64_t target = 0;
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
  std::optional<std::int64_t> lossAt;  // a lost stretch begins here
  bool clockJump = false;              // the clock found a jump between the two frames
  ShownFrame expected = ShownFrame::before;
};

void PrintTo(const Around& c, std::ostream* out) { *out << c.name; }

class WhichFrameIsShown : public ::testing::TestWithParam<Around> {};

TEST_P(WhichFrameIsShown, IsTheFrameTheStreamShowsThenOrNone) {
  const Around& c = GetParam();
  const FramesAroundTime around{
      .target = c.target,
      .before = c.before,
      .after = c.after,
      .startTicks = 0,
      .frameTicks = 100,
      .leastJumpTicks = 6000,  // 2 s
      .lossBegins = [&c](std::int64_t after, std::int64_t upTo) { return c.lossAt && *c.lossAt > after && *c.lossAt <= upTo; },
      .clockJumpsBetween = [&c](std::int64_t, std::int64_t) { return c.clockJump; }};
  EXPECT_EQ(whichFrameIsShown(around), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WhichFrameIsShown,
    ::testing::Values(
        Around{"at_a_frame", 500, 400, 500, {}, false, ShownFrame::after},
        Around{"just_after_a_frame", 530, 500, 600, {}, false, ShownFrame::before},
        Around{"within_half_a_frame_before_the_next", 560, 500, 600, {}, false, ShownFrame::after},
        Around{"a_tie_takes_the_earlier", 550, 500, 600, {}, false, ShownFrame::before},
        Around{"past_the_last_frame", 900, 800, {}, {}, false, ShownFrame::before},
        Around{"before_the_first_frame_decoded", 100, {}, 400, {}, false, ShownFrame::lost},
        Around{"the_timeline_start_asks_for_the_first_frame", -50, {}, 0, {}, false, ShownFrame::after},
        // A frame from after a gap more than half a frame later stands for no time in the gap:
        // the frame before it is shown then.
        Around{"in_a_gap_nearer_the_frame_after", 1900, 1000, 2000, {}, false, ShownFrame::before},
        Around{"a_lost_stretch_between", 1900, 1000, 2000, 1100, false, ShownFrame::lost},
        Around{"a_lost_stretch_after_the_time", 1050, 1000, 2000, 1500, false, ShownFrame::before},
        Around{"a_gap_as_long_as_a_jump_not_found", 3000, 1000, 8000, {}, false, ShownFrame::lost},
        Around{"a_jump_the_clock_found", 3000, 1000, 8000, {}, true, ShownFrame::before},
        Around{"the_frame_before_a_long_gap_at_its_own_time", 1030, 1000, 8000, {}, false, ShownFrame::before}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ot
