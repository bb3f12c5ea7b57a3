#pragma once
// How many frames a video's data holds, from what opening it read: its length at its frame rate
// without the time its clock jumps over (see video_clock_jumps.h), bounded by an index that lists
// every frame, by the file's size and, where the index lists only keyframes or nothing, by what the
// frames read at the data's two ends take. Pure arithmetic, so each bound is tested on its own.
#include <cstdint>

namespace ot {

// The bytes and count of a run of the video's packets read (demuxed, not decoded).
struct VideoPacketSample {
  std::int64_t packets = 0;
  std::int64_t bytes = 0;
};

struct VideoFrameCountFacts {
  double lengthSeconds = 0;
  double frameIntervalSeconds = 0;
  // How many frames the container's index lists, when it lists every frame (an MP4's, an AVI's).
  std::int64_t listedFrames = 0;
  std::int64_t fileBytes = 0;
  VideoPacketSample start;  // from the data's first packet on
  VideoPacketSample end;    // from its last keyframe on
  // The time the video's clock jumps over without a frame (found in its data, not guessed).
  double clockJumpSeconds = 0;
};

// The fewest bytes a frame takes in a file: its packet's header in the container and a byte of
// coded picture at least.
inline constexpr std::int64_t kLeastVideoFrameBytes = 8;

// At least 1; nothing when the length or the frame interval is not a positive number.
bool videoFrameCountKnown(const VideoFrameCountFacts& facts);
std::int64_t videoFramesHeld(const VideoFrameCountFacts& facts);

}  // namespace ot
