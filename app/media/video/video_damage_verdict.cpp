/*
 * Turns what the decoding loop reports into time ranges for the damage tracker, and keeps beside
 * them the one range no trusted verdict covers. Whether the tracker is trusted when a skip is
 * reported decides if that range is set. Lost packets take two steps: followsLostPackets opens a
 * stretch, and takeLostStretchUpTo closes it or forgetReadPosition drops it.
 */
#include "app/media/video/video_damage_verdict.h"

#include <limits>
#include <vector>

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/decoder_error_log.h"
#include "app/media/video/matroska_block_adjacency.h"
#include "app/media/video/mp4_boxes.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_timestamps.h"

namespace ot {

void VideoDamageVerdict::restart(bool atStreamStart, bool afterBadData) {
  damage.restart(atStreamStart, afterBadData);
  // Starting over past bad data (at the next clean point, say) is no picture: an hour of garbage
  // with a keyframe every 2 s in its index started over at each, its count never reached a bad
  // stretch's, and every request there decoded the hour to its end.
  if (!afterBadData) badPacketsInARow = 0;
}

void VideoDamageVerdict::noteLoggedErrors(std::uint64_t packetNumber) {
  bool any = false;
  const std::vector<DecoderErrorLog::Logged> packets = DecoderErrorLog::shared().take(any);
  if (!any) return;
  bool told = false;
  for (const auto& [number, ownDataOnly] : packets) {
    // With packet 40 the last one sent, entries numbered 0 or 41 are passed by; if no other entry
    // is left, the error is noted without a packet.
    if (number == 0 || number > packetNumber) continue;
    damage.noteDamagedPacket(number, ownDataOnly);
    told = true;
  }
  if (!told) damage.noteError();
}

void VideoDamageVerdict::notePassedOver(std::int64_t from, std::int64_t to) {
  // AV_NOPTS_VALUE is the lowest 64-bit value, so an unknown `from` would pass the order test
  // alone.
  if (from == AV_NOPTS_VALUE || to == AV_NOPTS_VALUE || from >= to) return;
  if (damage.trusted()) {
    damage.noteSkipped(from, to);
  } else if (!unjudgedSkip && (source.indexListsEveryFrame() || source.containerName().starts_with("matroska"))) {
    unjudgedSkip = std::pair(from, to);
  }
}

void VideoDamageVerdict::noteSkippedOver(std::int64_t from, std::int64_t to) {
  const bool trusted = damage.trusted();
  damage.noteSkipped(from, to);
  // A trusted verdict clears an older range here, whereas noteBadDataSkipped leaves it standing.
  unjudgedSkip = trusted ? std::nullopt : std::optional(std::pair(from, to));
}

void VideoDamageVerdict::noteBadDataSkipped(std::int64_t from, std::optional<std::int64_t> keyframe) {
  const bool trusted = damage.trusted();
  damage.noteSkipped(from, keyframe);
  // With no keyframe the range is open-ended, so skippedUnjudged holds for later targets too.
  if (!trusted) unjudgedSkip = std::pair(from, keyframe.value_or(std::numeric_limits<std::int64_t>::max()));
}

bool VideoDamageVerdict::followsLostPackets(const AVPacket* packet, std::int64_t frameTicks, int framesHeldBack) {
  std::function<bool(std::int64_t, std::int64_t)> adjoin;
  if (source.isMatroska())
    adjoin = [this](std::int64_t from, std::int64_t to) {
      return matroskaBlocksAdjoin(source.filePath(), from, to, source.matroskaTracksBeside());
    };
  if (source.containerName() == "mpegts")
    adjoin = [this](std::int64_t from, std::int64_t to) {
      // A check that gives no answer counts as adjoining.
      return transportStreamPacketsAdjoin(source.filePath(), from, to, source.videoStream()->id, kMostBytesForAPacket)
          .value_or(true);
    };
  if (source.passesOverLostFragments())
    adjoin = [this](std::int64_t from, std::int64_t to) { return mp4FragmentsAdjoin(source.filePath(), from, to); };
  if (AsfDataPackets* asf = source.asfPackets()) adjoin = [asf](std::int64_t from, std::int64_t to) { return asf->parseBetween(from, to); };
  const auto lost = gaps.follows(packet->pos, packet->size, ptsOf(packet), frameTicks, framesHeldBack, adjoin);
  // The first loss stays until it is taken or forgotten, so later packets get true as well, even
  // with no new gap before them.
  if (lost && !lostAfter) lostAfter = lost;
  return lostAfter.has_value();
}

std::pair<std::int64_t, std::int64_t> VideoDamageVerdict::takeLostStretchUpTo(std::int64_t resumeAt) {
  // Needs an open stretch, since an empty optional must not be dereferenced. The frame at
  // lostAfter was read whole: 900 and a keyframe at 1500 give 901 to 1500.
  const auto stretch = std::pair(*lostAfter + 1, resumeAt);
  lostAfter.reset();
  return stretch;
}

void VideoDamageVerdict::noteLostPacketsRunToTheEnd() {
  if (lostAfter) damage.noteSkipped(*lostAfter + 1, std::nullopt);
}

void VideoDamageVerdict::forgetReadPosition() {
  // Both go together: a leftover lostAfter would make the first packet after a seek count as
  // following a loss.
  gaps.restart();
  lostAfter.reset();
}

}  // namespace ot
