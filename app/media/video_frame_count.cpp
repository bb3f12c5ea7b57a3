#include "app/media/video_frame_count.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

// Fewer keyframes than this tell no steady spacing.
constexpr std::size_t kFewestKeyframes = 8;
// A gap between keyframes this many times their usual one is a jump in the time stamps (a clock
// set, a recording resumed), not pictures: it counts as one usual gap.
constexpr double kLongestKeyframeGap = 10;

// The time the keyframes' groups span, each gap no longer than kLongestKeyframeGap usual ones;
// nothing when they are too few.
std::optional<double> keyframeSpan(const std::vector<double>& keyframes, double length) {
  if (keyframes.size() < kFewestKeyframes) return std::nullopt;
  std::vector<double> gaps;
  gaps.reserve(keyframes.size());
  for (std::size_t i = 0; i < keyframes.size(); ++i) {
    const double next = i + 1 < keyframes.size() ? keyframes[i + 1] : length;
    gaps.push_back(std::max(next - keyframes[i], 0.0));
  }
  std::vector<double> sorted = gaps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double usual = sorted[sorted.size() / 2];
  // An index of what was read so far (the data's first seconds) tells nothing of the rest: only
  // one that runs to the video's end is a list of its groups.
  if (!(usual > 0) || gaps.back() > kLongestKeyframeGap * usual) return std::nullopt;
  double span = std::max(keyframes.front(), 0.0);
  for (const double gap : gaps) span += gap > kLongestKeyframeGap * usual ? usual : gap;
  return span;
}

}  // namespace

bool videoFrameCountKnown(const VideoFrameCountFacts& facts) {
  return std::isfinite(facts.lengthSeconds) && facts.lengthSeconds > 0 && std::isfinite(facts.frameIntervalSeconds) &&
         facts.frameIntervalSeconds > 0;
}

std::int64_t videoFramesHeld(const VideoFrameCountFacts& facts) {
  std::int64_t held = atLeastOne(facts.lengthSeconds / facts.frameIntervalSeconds);
  // A stated length that could not be checked against the data (its end too far past the last
  // keyframe to read through) is no bound on the frames: an index that lists every frame is, and
  // so is the file's size, since every frame's data takes some bytes of it.
  if (facts.listedFrames > 0) held = std::min(held, facts.listedFrames);
  if (facts.fileBytes > 0) held = std::min(held, std::max<std::int64_t>(facts.fileBytes / kLeastVideoFrameBytes, 1));
  // An index of keyframes, or none: the frames at the data's ends tell what a frame takes, and the
  // file holds no more than twice as many as its size gives at that, whatever its time stamps
  // say (a jump of days would make a million frames of a minute's). The end that takes less per
  // frame is the one that bounds: a video that is still for ten minutes and busy for its last five
  // seconds holds its still frames too, a hundred to a busy one.
  if (facts.listedFrames <= 0) {
    if (const auto span = keyframeSpan(facts.keyframeSeconds, facts.lengthSeconds))
      held = std::min(held, atLeastOne(*span / facts.frameIntervalSeconds));
  }
  if (facts.listedFrames <= 0 && facts.fileBytes > 0) {
    const double perFrame = std::min(bytesPerFrame(facts.start), bytesPerFrame(facts.end));
    if (std::isfinite(perFrame))
      held = std::min(held, atLeastOne(2.0 * static_cast<double>(facts.fileBytes) / perFrame));
  }
  return held;
}

}  // namespace ot
