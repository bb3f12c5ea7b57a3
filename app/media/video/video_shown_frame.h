#pragma once
// The one rule every frame handed for a time keeps, whatever container it came from and however
// the decoder reached it (in order, after a seek, past damage): the frame handed for time t is
// the frame the stream shows at t. Its own time is the latest of the stream's frames at or before
// t (a frame starting within half a frame after t stands for t too: a time asked for is rounded),
// and no stretch the reader could not read lies between the two; otherwise t lies in a lost
// stretch, which is named. Each container finds its own lost stretches; this rule is the net
// under them all, so that damage no container's check knows of still costs only its own times.
#include <cstdint>
#include <functional>
#include <optional>

namespace ot {

// What decoding found around a time asked for, in the stream's ticks.
struct FramesAroundTime {
  std::int64_t target = 0;
  // The latest frame decoded that starts before the target, and the first one that starts at or
  // after it, as decoding gave them one after the other (none: decoding gave none there).
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
  // Where the video's timeline starts: a time before it asks for the first frame.
  std::int64_t startTicks = 0;
  std::int64_t frameTicks = 1;
  // Two frames one after the other this far apart or more hold a jump of the clock between them,
  // or lost data: only a jump the clock found (see video_clock_jumps.h), whose packets follow each
  // other whole in the file, is time in which the frame before is shown.
  std::int64_t leastJumpTicks = 0;
  // Whether a stretch the reader could not read (found damaged, skipped, lost) begins after the
  // first time and at or before the second.
  std::function<bool(std::int64_t after, std::int64_t upTo)> lossBegins;
  // Whether the clock found a jump between the two times.
  std::function<bool(std::int64_t from, std::int64_t to)> clockJumpsBetween;
};

enum class ShownFrame {
  before,  // the frame decoded before the target is the one shown then
  after,   // the one decoded at or after it is (it starts within half a frame of the time)
  lost,    // the time lies in a lost stretch
};

ShownFrame whichFrameIsShown(const FramesAroundTime& around);

}  // namespace ot
