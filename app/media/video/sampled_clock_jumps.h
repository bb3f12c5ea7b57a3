#pragma once
// Where the clock of a stream that has no index jumps (a transport stream's: nothing lists its
// frames, and reading them all costs the whole file), from its packets' own times read at a few
// places spread over its bytes. A stream's time moves with its bytes, at a rate that changes with
// what it shows; a jump moves the time on without bytes. So where time moves far faster than
// bytes between two places, the stretch is narrowed down by reading the packet time half-way, and
// once small, its packets are read in one run: a gap in their times with no bytes between is a
// jump. A still scene moves time fast too, evenly: halving it finds no half far faster than the
// other, and the look ends there. Bytes that cannot be read (zeroed, overwritten) take their
// place in the file as the frames they replaced did, and break a run: they are no jump. Pure
// search over the reads it is given, so that it is tested alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_frames.h"

namespace ot {

struct StreamClockReads {
  // The first video packet with a time whose data starts at or after `byte`, read within a
  // bounded stretch; nothing when none can be read there.
  std::function<std::optional<SampledPacket>(std::int64_t byte)> firstPacketFrom;
  // The video packets whose data starts from `fromByte` up to `toByte` (both included), in the
  // file's order, read in one run: the run stops at the first read that fails or packet damaged.
  std::function<std::vector<SampledPacket>(std::int64_t fromByte, std::int64_t toByte)> packetsBetween;
};

// Stretches this many bytes or fewer are read whole.
inline constexpr std::int64_t kClockRunBytes = std::int64_t{1} << 20;
// The places first read, at most, spread evenly over the stream's bytes.
inline constexpr int kClockSamplePlaces = 32;
// A jump this long is found in a stream of up to kClockJumpFoundUpTo seconds: a longer stream is
// read at more places, so that the stretch between two lasts no longer than half of it. Shorter
// jumps, down to the least one, are found where the first places lie that close. A stream longer
// still is read at no more places than one that long (10 hours took 14,900 reads and seeks, a
// couple of minutes on a disk): the jumps it finds are as long against its length, 50 s in 10 hours.
inline constexpr double kClockJumpFoundAtAnyLength = 5.0;
inline constexpr double kClockJumpFoundUpTo = 3600.0;

// The jumps of the stream whose video packets lie from `fromByte` up to `toByte`, whose data ends
// at `endSeconds` (NaN when not known), in order of time; the longest kMostClockJumps of them.
std::vector<VideoTimeSpan> clockJumpsBySampling(std::int64_t fromByte, std::int64_t toByte, double endSeconds,
                                                double frameIntervalSeconds, const StreamClockReads& reads);

}  // namespace ot
