#include "app/media/video/video_frame_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ot {

namespace {

// A sample this small tells too little of what a frame takes.
constexpr std::int64_t kFewestSampledPackets = 8;

double bytesPerFrame(const VideoPacketSample& sample) {
  if (sample.packets < kFewestSampledPackets || sample.bytes <= 0) return std::numeric_limits<double>::infinity();
  return static_cast<double>(sample.bytes) / static_cast<double>(sample.packets);
}

std::int64_t atLeastOne(double count) {
  if (!(count > 1)) return 1;
  return static_cast<std::int64_t>(std::llround(std::min(count, 9.0e18)));
}

}  // namespace

bool videoFrameCountKnown(const VideoFrameCountFacts& facts) {
  return std::isfinite(facts.lengthSeconds) && facts.lengthSeconds > 0 && std::isfinite(facts.frameIntervalSeconds) &&
         facts.frameIntervalSeconds > 0;
}

std::int64_t videoFramesHeld(const VideoFrameCountFacts& facts) {
  // The time a jump in the clock passes over holds no frame; a jump longer than the length is the
  // facts' fault, and leaves the length.
  double framesTime = facts.lengthSeconds;
  if (std::isfinite(facts.clockJumpSeconds) && facts.clockJumpSeconds > 0 && facts.clockJumpSeconds < framesTime)
    framesTime -= facts.clockJumpSeconds;
  std::int64_t held = atLeastOne(framesTime / facts.frameIntervalSeconds);
  // A stated length that could not be checked against the data (its end too far past the last
  // keyframe to read through) is no bound on the frames: an index that lists every frame is, and
  // so is the file's size, since every frame's data takes some bytes of it.
  if (facts.listedFrames > 0) held = std::min(held, facts.listedFrames);
  if (facts.fileBytes > 0) held = std::min(held, std::max<std::int64_t>(facts.fileBytes / kLeastVideoFrameBytes, 1));
  // An index of keyframes, or none: the frames at the data's ends tell what a frame takes, and the
  // file holds no more than twice as many as its size gives at that, whatever its time stamps
  // say. The end that takes less per frame is the one that bounds: a video that is still for ten
  // minutes and busy for its last five seconds holds its still frames too, a hundred to a busy one.
  if (facts.listedFrames <= 0 && facts.fileBytes > 0) {
    const double perFrame = std::min(bytesPerFrame(facts.start), bytesPerFrame(facts.end));
    if (std::isfinite(perFrame))
      held = std::min(held, atLeastOne(2.0 * static_cast<double>(facts.fileBytes) / perFrame));
  }
  return held;
}

}  // namespace ot
