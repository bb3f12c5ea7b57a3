#pragma once
// Where a video stream's decoded frames are damaged, by presentation time, and which frames
// decoded since the decoder last started over carry a verdict at all.
//
// The decoder marks a frame whose own data is broken (AV_FRAME_FLAG_CORRUPT, its decode-error
// flags) or logs an error for its packet, but it does not mark the frames predicted from it, nor
// a packet it could make no picture of. So from a damaged packet on, in decode order, every frame
// up to the next keyframe counts as damaged: the B-frames decoded after it and shown before it
// too, and a keyframe's leading frames, which are predicted from before it. A frame decoded
// before the damaged packet is predicted from none after it, so it keeps its own verdict though
// it is shown inside that stretch (a P-frame decoded before the B-frames shown ahead of it). A
// packet no picture is predicted from (see mayBeReferenced) whose own slice data is what was
// damaged costs its own frame alone.
//
// A frame's verdict is known only once every packet decoded before it has come out: the decoder
// marks a damaged picture as it gives it, in the order pictures are shown, and a B-frame shown
// before a damaged reference comes out before it. A packet whose frame never comes out (zeroed,
// overwritten) gave no picture: a time it was to be shown at has no frame of its own.
//
// A decoder that starts at a seek point that is no clean start (an H.264 recovery point of
// intra refresh or an open GOP) decodes its first frames from references it never had: they say
// nothing of the file. Only frames decoded from a clean start are judged: the stream's start, a
// keyframe every frame shown from it on is decoded from whole (an IDR, an HEVC CRA picture, an
// MPEG-4 I-frame), or else the second keyframe after the seek, by which every reference has been
// decoded. What is told before then is passed
// over; a caller that needs a verdict there starts further back.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ot {

class VideoDamageTracker {
 public:
  // How many packets the decoder may hold when it tells an error (a threaded decoder tells it a
  // few packets late: it may belong to any of them).
  void setPacketsInFlight(int packets);
  // The ticks from one frame to the next: a time asked for within half of it of a frame that
  // keeps its verdict in a damaged stretch is that frame's.
  void setFrameTicks(std::int64_t ticks);
  // The container stores no presentation times (an AVI, whose packets carry their decode times):
  // each packet is shown at the time its frame comes out with, and damage is followed by the
  // packets decoded through it, each frame named at its own time as it comes out.
  void setTimedByFrames(bool timedByFrames) { timedByFrames_ = timedByFrames; }

  // Decoding starts over, at the stream's start (every frame judged) or at a seek point. After
  // skipping over bad data, the frames up to where the decoder is trusted again are damaged, and
  // timed by frames, the times since the last frame that came out, where a damaged packet gave
  // none.
  void restart(bool atStreamStart, bool afterBadData = false);

  // A packet goes into the decoder: its number (increasing), the time it is shown at, whether it
  // is a keyframe and whether decoding can start from it whole. `timed`: it is a picture shown at
  // a time the container stores (an AVI's frames are given times the decoder guesses, which name
  // no packet: see setTimedByFrames). `referenced`: a picture decoded later may be predicted
  // from it.
  void notePacket(std::uint64_t number, std::int64_t pts, bool keyframe, bool cleanStart, bool timed = true,
                  bool referenced = true);
  // A frame shown at `pts` came out of the decoder, made of the packet `packet` (0: not told, the
  // packet sent to be shown at `pts`): its packet is decoded, and a packet before it to be shown
  // earlier whose frame has not come out never gives one. Timed by frames, the packet is shown
  // at `pts` from now on.
  void noteFrame(std::int64_t pts, std::uint64_t packet = 0);
  // Whether the frame shown at `pts`, out of the decoder, awaits the frames of packets decoded
  // before it and shown after it: any of them may be its reference, and tells its damage only
  // as it comes out.
  bool awaitsEarlierPackets(std::int64_t pts) const;
  // Whether, for a frame asked for at `target`, the file holds a frame nearer it than the one
  // shown at `handed`, at least `apart` from it, whose packet gave no picture: the time asked for
  // lost its frame, and the one handed stands for another time.
  bool lostFrameNearer(std::int64_t target, std::int64_t handed, std::int64_t apart) const;
  // Whether a packet to be shown at `target` or later went into the decoder since it was trusted
  // and gave no frame, once the decoder is drained: the data held the frame there, damaged.
  bool gaveNoFrameFrom(std::int64_t target) const;
  // The packet `number` is damaged: an error was logged for it, or it could not be sent.
  // `ownDataOnly`: what was told of it is of its own slice data only (see DecoderErrorLog).
  void noteDamagedPacket(std::uint64_t number, bool ownDataOnly = false);
  // The decoder marked the frame shown at `pts`, made of the packet `packet` (0: not told)
  // (`ownDataOnly`: for its own data only).
  void noteDamagedFrame(std::int64_t pts, bool ownDataOnly = false, std::uint64_t packet = 0);
  // An error that names no packet: any of those in the decoder may be its.
  void noteError();
  // Data from `from` up to `to` was skipped over as undecodable (`to`: nothing, to the end).
  void noteSkipped(std::int64_t from, std::optional<std::int64_t> to);

  // Whether a frame shown at `pts`, decoded now, carries a verdict.
  bool judges(std::int64_t pts) const { return trustedFrom_ && pts >= *trustedFrom_; }
  bool trusted() const { return trustedFrom_.has_value(); }
  // Whether the frame shown at `pts` is damaged, as far as decoding has found.
  bool holdsTime(std::int64_t pts) const;
  // Whether the frame shown at `pts` lies in a stretch found damaged whole (up to a keyframe
  // after it, or skipped over): so it stays, whatever is decoded next.
  bool foundDamagedAt(std::int64_t pts) const;
  // Whether a stretch found damaged, skipped or lost begins after `after` and at or before
  // `upTo`: the frames shown between the two times were not all read.
  bool lossBeginsBetween(std::int64_t after, std::int64_t upTo) const;
  // Whether a stretch is open: a frame without a time is damaged only then.
  bool isOpen() const { return open_.has_value() || damagedPacketsFrom_.has_value(); }

 private:
  struct Sent {
    std::uint64_t number = 0;
    std::int64_t pts = 0;
    bool keyframe = false;
    bool clean = false;  // a keyframe every frame shown from it on is decoded from
    bool out = false;    // its frame came out
    bool timed = true;
    bool lost = false;  // its frame will never come out
    bool referenced = true;
    // Its time is its frame's, known once the frame came out: the container stores none.
    bool timedByItsFrame = false;
    // Its frame came out while a packet decoded before it had not: it is shown before that one,
    // as a picture between references is.
    bool shownBeforeEarlier = false;
    // Its own data is damaged, and no picture is predicted from it: what that costs is known once
    // its frame comes out, shown before a packet decoded ahead of it or not.
    bool ownDamagePending = false;
    // Timed by frames: its frame is damaged, named so as it comes out.
    bool damaged = false;
  };
  // A stretch of frames found damaged, by the times they are shown, and the frames shown in it
  // that keep their own verdict: decoded before the packet it starts at.
  struct Stretch {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<std::int64_t> spared;
  };
  // Damage from the packet at `position` of sent_ on: up to the next keyframe sent after it, or
  // open until one comes. With `ownDataOnly`, a packet no picture is predicted from costs itself;
  // with `spareEarlier`, the frames decoded before it keep their own verdict.
  void damageFrom(std::size_t position, bool ownDataOnly = false, bool spareEarlier = true);
  // Damage from the packet at `position` of sent_ on, timed by frames: the packets decoded from
  // it up to the next keyframe and that keyframe's leading pictures, each frame named damaged at
  // its own time as it comes out.
  void damagePacketsFrom(std::size_t position);
  // Timed by frames, the frame of the packet at `position` of sent_ came out: a damaged packet
  // decoded before it that gave no frame names no time of its own, and the times between the
  // frame before and this one, which no frame came out for, are damaged.
  void closeTimesWithoutFrame(std::size_t position);
  // ... the times from the latest frame that came out up to `to`, where a damaged packet decoded
  // before the packet at `decodedBefore` of sent_ never gave its frame.
  void closeTimesWithoutFrameUpTo(std::int64_t to, std::size_t decodedBefore);
  // The frame of the packet at `position` of sent_ came out damaged.
  void closeFrameOf(std::size_t position);
  // The packet at `position` of sent_, by its number (0: the one last sent to be shown at `pts`).
  std::optional<std::size_t> find(std::uint64_t number, std::int64_t pts, bool notOutOnly) const;
  // Closes the stretch from `from` up to `to`, which starts at the packet `firstNumber` (0: at
  // none, every frame shown in it damaged).
  void close(std::int64_t from, std::int64_t to, std::uint64_t firstNumber = 0);
  // Whether the time `pts` is within half a frame of one of the frames `spared`.
  bool spares(const std::vector<std::int64_t>& spared, std::int64_t pts) const;
  // The frames shown from `from` up to `to` whose packets were decoded before the packet `number`:
  // none of them is predicted from it.
  std::vector<std::int64_t> framesDecodedBefore(std::uint64_t number, std::int64_t from, std::int64_t to) const;
  // Opens a stretch from `from`, starting at the packet `number` (0: at none).
  void open(std::int64_t from, std::uint64_t number);

  std::size_t inFlight_ = 1;
  bool timedByFrames_ = false;
  std::int64_t frameTicks_ = 1;
  std::deque<Sent> sent_;  // the last packets sent, in decode order
  std::optional<std::int64_t> open_;
  // Timed by frames: the packets sent from here on are damaged, up to the next keyframe; and
  // that keyframe, whose leading pictures (out before it) are damaged too.
  std::optional<std::uint64_t> damagedPacketsFrom_;
  std::optional<std::uint64_t> damagedLeadingBefore_;
  std::uint64_t openFromNumber_ = 0;  // the packet the open stretch starts at (0: none told)
  std::vector<Stretch> closed_;
  std::optional<std::int64_t> trustedFrom_;
  std::uint64_t trustedFromNumber_ = 0;  // the packet decoding is trusted from
  int keyframesSinceRestart_ = 0;
  // Skipped bad data ends here: frames up to where decoding is trusted again are damaged; timed
  // by frames, up to where the frame of the packet decoding is trusted from is shown.
  std::optional<std::int64_t> damagedUntilTrusted_;
  std::optional<std::uint64_t> damagedUntilFrameOf_;
  // Timed by frames: the latest time a frame came out at since decoding started over.
  std::optional<std::int64_t> latestFrameOut_;
};

}  // namespace ot
