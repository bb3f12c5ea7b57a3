#pragma once
// What decoding the video has found damaged, and what it has not judged: the damage tracker's
// verdict on each frame (see VideoDamageTracker), a run of packets that gave no picture (a
// stretch of bad data, moved past by seeking), the stretches skipped over while no verdict was
// trusted, and the stretches whose packets the demuxer passed over without a word (see
// PacketGapWatch). The decoding loop tells it what the decoder did; the requests ask it.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/media/video/demux_gaps.h"
#include "app/media/video/video_damage.h"
#include "app/media/video/video_decoder_limits.h"
#include "app/media/video/video_packet_source.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace ot {

class VideoDamageVerdict {
 public:
  explicit VideoDamageVerdict(const VideoPacketSource& source) : source(source) {}
  VideoDamageVerdict(const VideoDamageVerdict&) = delete;
  VideoDamageVerdict& operator=(const VideoDamageVerdict&) = delete;

  // Where the decoder met damaged data, and which frames decoded now it judges.
  VideoDamageTracker& tracker() { return damage; }
  const VideoDamageTracker& tracker() const { return damage; }

  // Decoding starts over: at the stream's start (every frame judged from there), after a seek,
  // or past bad data skipped over.
  void restart(bool atStreamStart, bool afterBadData);

  // Errors the decoder logged (see DecoderErrorLog) mark their packets' frames damaged, of the
  // packets up to `packetNumber`, the last one sent; one whose packet cannot be told, any of
  // those the decoder holds.
  void noteLoggedErrors(std::uint64_t packetNumber);

  // A packet went into the decoder, or failed there, with no picture out of it yet; a picture
  // came out. Packets in a row that gave no picture (failed, or swallowed) are a stretch of bad
  // data once there are more than kMostBadPacketsInARow.
  void noteNoPictureYet() { ++badPacketsInARow; }
  void notePictureCameOut() { badPacketsInARow = 0; }
  bool inBadStretch() const { return badPacketsInARow > kMostBadPacketsInARow; }

  // The packets from `from` up to the keyframe at `to`, which decoding starts from, were passed
  // over. At the stream's start, and after a seek of a container that seeks by its index of
  // keyframes, they are frames the file holds that no decoder can start from (a keyframe zeroed or
  // overwritten, the pictures it leads lost): at the start they are damaged; after a seek they
  // were not judged, and a frame asked for there is decoded from further back, where in-order
  // decoding meets them. A transport stream's seek lands anywhere, before a keyframe as well.
  void notePassedOver(std::int64_t from, std::int64_t to);

  // Decoding goes on past data skipped over from `from` up to the keyframe at `to`: what was
  // skipped is damaged, and not judged where no verdict was trusted.
  void noteSkippedOver(std::int64_t from, std::int64_t to);
  // A stretch of bad data from `from` was moved past, up to the keyframe that decodes after it
  // (none: the damage runs to the end).
  void noteBadDataSkipped(std::int64_t from, std::optional<std::int64_t> keyframe);
  // Whether the time `target` lies in a stretch skipped over while no verdict was trusted: in-order
  // decoding might have decoded its frame. A seek forgets such stretches.
  bool skippedUnjudged(std::int64_t target) const {
    return unjudgedSkip && target >= unjudgedSkip->first && target < unjudgedSkip->second;
  }
  void forgetUnjudgedSkip() { unjudgedSkip.reset(); }

  // Whether the video packet just read follows a stretch of the file whose packets were lost
  // (see PacketGapWatch), one that decoding has not gone on past yet. `frameTicks` and
  // `framesHeldBack` as PacketGapWatch::follows takes them.
  bool followsLostPackets(const AVPacket* packet, std::int64_t frameTicks, int framesHeldBack);
  // That stretch, from the latest time shown before it up to the keyframe at `resumeAt` that
  // decoding goes on at; it is forgotten here.
  std::pair<std::int64_t, std::int64_t> takeLostStretchUpTo(std::int64_t resumeAt);
  // The reading goes on from elsewhere (a seek): no stretch is open.
  void forgetReadPosition();

 private:
  const VideoPacketSource& source;
  VideoDamageTracker damage;
  int badPacketsInARow = 0;
  // Bad data skipped over while no verdict was trusted (see VideoDecodeLoop::skipPastBadData): a frame asked for
  // in there was not judged, since in-order decoding might have decoded it.
  std::optional<std::pair<std::int64_t, std::int64_t>> unjudgedSkip;
  // Where the demuxer passed over part of the file (see PacketGapWatch): the latest time shown
  // before packets were lost, until decoding goes on at a keyframe after them.
  PacketGapWatch gaps;
  std::optional<std::int64_t> lostAfter;
};

}  // namespace ot
