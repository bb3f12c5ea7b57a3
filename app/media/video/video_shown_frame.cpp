#include "app/media/video/video_shown_frame.h"

#include <algorithm>

namespace ot {

ShownFrame whichFrameIsShown(const FramesAroundTime& around) {
  const std::int64_t target = std::max(around.target, around.startTicks);
  const std::int64_t half = around.frameTicks / 2;
  const auto& [before, after] = std::pair(around.before, around.after);
  // The nearest of the two, where the later starts within half a frame of the time (the earlier
  // on a tie); else the frame before, which the stream shows until the next.
  const bool takeAfter = after && *after - target <= half && (!before || *after - target < target - *before);
  // Decoding gave no frame before a time more than half a frame before its first: the data holds
  // none there, its start is lost.
  if (!takeAfter && !before) return ShownFrame::lost;
  const std::int64_t handed = takeAfter ? *after : *before;
  if (around.lossBegins && around.lossBegins(std::min(handed, target), std::max(handed, target)))
    return ShownFrame::lost;
  // A gap as long as a jump of the clock between the frame before and the one after, which the
  // clock did not find to be one: the frames shown in it were in data the reader could not read.
  if (!takeAfter && after && around.leastJumpTicks > 0 && *after - *before >= around.leastJumpTicks &&
      target - *before >= around.frameTicks && !(around.clockJumpsBetween && around.clockJumpsBetween(*before, *after)))
    return ShownFrame::lost;
  return takeAfter ? ShownFrame::after : ShownFrame::before;
}

}  // namespace ot
