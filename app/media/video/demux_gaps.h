#pragma once
// Where a demuxer passed over part of a file's data, or could read no further into it, in the
// middle of the file: a stretch of zeroed bytes (a pre-allocated download that never filled it),
// another file's data, a bad sector. The demuxers of containers that frame their data
// themselves (Matroska's clusters, a transport stream's packets) resync on their own after a
// small stretch and give the next packet they find as if nothing were missing; a larger one
// they read through until what a read may take is used up, or they give up. Either way the
// video's frames there are lost, and the frames after the stretch are still in the file.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace ot {

// Tells the demuxer's silent resync from the packets it gives: a packet of the video after one
// shown much earlier, with far more bytes between them than the packets around take, follows a
// stretch of the file whose packets were lost. A jump in time alone (a recording resumed, a
// frame shown for long) leaves the packets next to each other in the file; a stretch of bytes
// alone (another stream's data) leaves the video's time going on.
class PacketGapWatch {
 public:
  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();  // as FFmpeg's
  // The reading goes on from elsewhere (a seek): the next packet has nothing to follow.
  void restart();
  // A packet of the video stored at `position` (its `size` bytes), shown at `pts` (kNoTime:
  // untimed), in units of `frameTicks` a frame; `framesHeldBack` frames may come before it in
  // time (B-frames). Gives the latest time shown before the packets lost when it follows such a
  // stretch. Where the time jumps over few bytes, `adjoin` (when given) tells from the file's
  // own structure whether the packet stored at its first position and the one at its second
  // follow each other whole (a demuxer that resyncs at its next cluster passes over part of one
  // without a sign).
  std::optional<std::int64_t> follows(std::int64_t position, std::int64_t size, std::int64_t pts,
                                      std::int64_t frameTicks, int framesHeldBack,
                                      const std::function<bool(std::int64_t, std::int64_t)>& adjoin = {});

 private:
  std::optional<std::int64_t> position_;  // where the last packet is stored in the file
  std::optional<std::int64_t> end_;       // where the last packet's data ends in the file
  std::optional<std::int64_t> latest_;    // the latest time shown so far
  std::int64_t largest_ = 0;
};

// Finds where a file's data can be read again after bytes from `unreadable` on that the demuxer
// could not read packets of: `readsFrom(at)` reads from byte `at` (`step` bytes at most) and
// gives where the first packet of the video it found there is stored. Looks ahead twice as far
// each time (the last look over the file's end), then narrows down towards the stretch's end,
// within a bounded number of reads whatever the file holds; what it passes over after the
// stretch is a 256th of the stretch at most. Gives the byte to read on from (reading from it
// again finds the same packet), or nothing when no packet is found up to `fileEnd`.
std::optional<std::int64_t> findReadableDataAfter(std::int64_t unreadable, std::int64_t fileEnd, std::int64_t step,
                                                  const std::function<std::optional<std::int64_t>(std::int64_t)>& readsFrom);

}  // namespace ot
