#pragma once
// Where a video's clock jumps: a stretch of its timeline that holds no frame, though frames come
// before and after it (a recording paused and resumed, a camera's clock set on the way, streams
// joined). Its frames are spread over the time on either side, not over the clock: sampling by
// the clock asks the frame held across the jump again and again. Pure arithmetic over frame
// times, so the decoder's facts and the extraction's spreading are tested alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/media/video/video_frames.h"

namespace ot {

// A frame held this long, and twenty frames' time at least, is a jump in the clock rather than
// a still scene: encoders send a still scene's frames on at their rate, and a variable rate
// holds a frame for a second or so.
inline constexpr double kLeastClockJumpSeconds = 2.0;
inline constexpr double kLeastClockJumpFrames = 20;
double leastClockJump(double frameIntervalSeconds);

// The most jumps a video's facts name: the longest, should there be more.
inline constexpr std::size_t kMostClockJumps = 16;

// The jumps between frame times (seconds, any order): each from the end of the frame before it
// (its time and one frame's interval) to the time of the frame after it. In order of time.
std::vector<VideoTimeSpan> clockJumpsBetween(std::vector<double> frameSeconds, double frameIntervalSeconds);

// A video packet read from the file (demuxed, not decoded): where its data starts, what it
// takes, when it is shown, and whether the demuxer found data lost before or inside it.
struct SampledPacket {
  std::int64_t byte = 0;
  std::int64_t bytes = 0;
  double seconds = 0;
  bool damaged = false;
};

// The jumps among a run of packets read in the file's order: gaps in their times where the
// packets on either side of the gap follow each other in the file and the one after it is whole.
// Where a demuxer passed over bytes it could not read (zeroed, overwritten) to the next packet it
// finds, the time their frames took is lost data, not a jump.
std::vector<VideoTimeSpan> clockJumpsInRun(const std::vector<SampledPacket>& run, double frameIntervalSeconds);

// The jumps of a video whose index lists only its keyframes (seconds, in order): a gap between
// two keyframes far longer than their usual one may hold a jump, or only a long group of still
// frames, so the longest such gaps (kMostClockJumps of them) are looked into: `packetsBetween`
// gives the video's packets from the keyframe before the gap up to the one after it, that one
// included, read in one run of the file (not decoded), and the jumps among them are the gap's.
// A gap whose packets cannot be read holds no jump: nothing is named that the data does not show.
std::vector<VideoTimeSpan> clockJumpsAmongKeyframes(
    const std::vector<double>& keyframeSeconds, double frameIntervalSeconds,
    const std::function<std::vector<SampledPacket>(double fromSeconds, double toSeconds)>& packetsBetween);

// How long the jumps last together.
double totalSeconds(const std::vector<VideoTimeSpan>& jumps);

// Keeps the kMostClockJumps longest, in order of time.
void keepLongestClockJumps(std::vector<VideoTimeSpan>& jumps);

// A video's timeline without its jumps: the time its frames span, and where on the clock a time
// into that span falls.
class HeldTimeline {
 public:
  // The jumps are cut to [0, durationSeconds]; overlapping ones are joined; jumps that would leave
  // no time for frames are left out.
  HeldTimeline(double durationSeconds, std::vector<VideoTimeSpan> jumps);
  double heldSeconds() const { return held_; }
  const std::vector<VideoTimeSpan>& jumps() const { return jumps_; }
  // The clock's time `heldSeconds` into the frames' span. A time where a jump starts is the
  // jump's start, or with `afterJump` its end (where the frames after it begin).
  double clockSeconds(double heldSeconds, bool afterJump = false) const;

 private:
  double held_ = 0;
  std::vector<VideoTimeSpan> jumps_;
};

}  // namespace ot
