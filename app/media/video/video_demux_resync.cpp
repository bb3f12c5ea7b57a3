#include "app/media/video/video_decoder_impl.h"

#include "app/media/video/asf_data_packets.h"
#include "app/media/video/decoder_error_log.h"
#include "app/media/video/matroska_block_adjacency.h"
#include "app/media/video/transport_stream_sync.h"

namespace ot {

bool VideoDecoder::Impl::readVideoPacket(bool awaitKeyframe) {
  stoppedInside = false;
  limitReading(mostBytesForAPacket());
  for (int retries = 0;;) {
    const int rc = av_read_frame(format.get(), packet.get());
    // A demuxer that looked for its next packet as far as it looks at once (a transport
    // stream's resyncing through garbage) looks on, within what the packet may take to read.
    if (rc == AVERROR(EAGAIN) && !readLimitWasReached() && ++retries < kMostReadsForAPacket) continue;
    // The end of the file's data, data no demuxer can go on from (a file cut inside a block),
    // or more bytes than any packet takes with no packet in them: the good data ends there,
    // unless more of the file follows.
    if (rc == AVERROR_EOF || rc == AVERROR(EIO) || rc == AVERROR_INVALIDDATA || rc == AVERROR_EXIT ||
        rc == AVERROR(EAGAIN)) {
      const std::int64_t at = avio_tell(format->pb);
      stoppedInside = rc != AVERROR_EOF && dataBytes > 0 && at >= 0 && at + kLeastVideoFrameBytes < dataBytes;
      // An ASF demuxer that took damaged bytes for a packet's length may have skipped to the
      // file's end: its packets go on after the last one read.
      if (rc == AVERROR_EOF && asf && lastPacketAt >= 0 && asf->packetAtOrAfter(lastPacketAt) + 2 < asf->packetsHeld())
        stoppedInside = true;
      // A Matroska demuxer that found no cluster after bytes it could not read ends there.
      if (rc == AVERROR_EOF && isMatroska() && lastPacketAt >= 0 &&
          matroskaLostBlockFollows(path, lastPacketAt, matroskaOtherTracks))
        stoppedInside = true;
      return false;
    }
    if (rc < 0) fail(averrorText(rc));
    if (packet->stream_index == streamIndex && !takeByContainerClock()) {
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->stream_index == streamIndex && !(awaitKeyframe && (packet->flags & AV_PKT_FLAG_KEY) == 0)) {
      largestPacket = std::max<std::int64_t>(largestPacket, packet->size);
      return true;
    }
    if (packet->stream_index == streamIndex && !passedOverFrom) passedOverFrom = ptsOf(packet.get());
    // A packet of another stream, or one passed over: the next may take as much to read.
    if (packet->stream_index == streamIndex) limitReading(mostBytesForAPacket());
    av_packet_unref(packet.get());
  }
}

bool VideoDecoder::Impl::goOnPastUnreadable(const CancellationToken& token) {
  const std::string_view container = format->iformat->name;
  if (!(container == "mpegts" || container == "mpeg")) return skipPastBadData(token);
  if (!readOnPastUnreadable()) return skipPastBadData(token);
  // The decoder, drained, takes packets again; the packet after the stretch tells the stretch
  // (see goOnAfterLostPackets).
  avcodec_flush_buffers(decoder.get());
  flushing = drained = false;
  return true;
}

bool VideoDecoder::Impl::readOnPastUnreadable() {
  const std::int64_t stoppedAt = avio_tell(format->pb);
  if (dataBytes <= 0 || stoppedAt < 0 || stoppedAt + kLeastVideoFrameBytes >= dataBytes) return false;
  // Where the demuxer may read on from to find packets at or after a byte: a transport stream's
  // are found by their sync bytes first, and the demuxer reads from the first whole run of them.
  const bool transportStream = std::string_view(format->iformat->name) == "mpegts";
  const auto readableFrom = [&](std::int64_t at) -> std::optional<std::int64_t> {
    if (!transportStream) return at;
    return findTransportStreamPacketsFrom(path, at, kMostBytesForAPacket);
  };
  const auto firstPacketFrom = [&](std::int64_t at) -> std::optional<std::int64_t> {
    const auto from = readableFrom(at);
    if (!from || !seekToByte(*from)) return std::nullopt;
    for (int reads = 0; reads < kMostReadsForAPacket; ++reads) {
      const int rc = av_read_frame(format.get(), packet.get());
      if (rc == AVERROR(EAGAIN) && !readLimitWasReached()) continue;
      if (rc < 0) return std::nullopt;
      const std::int64_t position = packet->pos;
      const bool video = packet->stream_index == streamIndex;
      av_packet_unref(packet.get());
      if (video && position >= at) return position;
    }
    return std::nullopt;
  };
  const auto resumeAt = findReadableDataAfter(stoppedAt, dataBytes, kMostBytesForAPacket, firstPacketFrom);
  const auto readFrom = resumeAt ? readableFrom(*resumeAt) : std::nullopt;
  return readFrom && seekToByte(*readFrom);
}

bool VideoDecoder::Impl::seekToByte(std::int64_t at) {
  limitReading(kMostBytesForAPacket);
  return av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BYTE) >= 0;
}

void VideoDecoder::Impl::forgetReadPosition() {
  stoppedInside = false;
  gaps.restart();
  lostAfter.reset();
  av_packet_unref(resumePacket.get());
  resumeHeld = false;
  passingOver.reset();
}

bool VideoDecoder::Impl::goOnAfterLostPackets() {
  const int heldBack = std::max(stream->codecpar->video_delay, decoder->has_b_frames);
  std::function<bool(std::int64_t, std::int64_t)> adjoin;
  if (isMatroska())
    adjoin = [this](std::int64_t from, std::int64_t to) {
      return matroskaBlocksAdjoin(path, from, to, matroskaOtherTracks);
    };
  if (asf) adjoin = [this](std::int64_t from, std::int64_t to) { return asf->parseBetween(from, to); };
  const auto lost = gaps.follows(packet->pos, packet->size, ptsOf(packet.get()), frameTicks(), heldBack, adjoin);
  if (lost && !lostAfter) lostAfter = lost;
  if (!lostAfter) return true;
  if ((packet->flags & AV_PKT_FLAG_KEY) == 0 || ptsOf(packet.get()) == AV_NOPTS_VALUE) return false;
  passingOver = std::pair(*lostAfter + 1, ptsOf(packet.get()));
  lostAfter.reset();
  av_packet_move_ref(resumePacket.get(), packet.get());
  resumeHeld = true;
  flushing = true;
  avcodec_send_packet(decoder.get(), nullptr);
  return false;
}

void VideoDecoder::Impl::passOver(std::int64_t from, std::int64_t to) {
  const bool trusted = damage.trusted();
  damage.noteSkipped(from, to);
  const auto skipped = trusted ? std::nullopt : std::optional(std::pair(from, to));
  resetDecoding(false, true);
  unjudgedSkip = skipped;
}

std::optional<std::int64_t> VideoDecoder::Impl::decodableKeyframeAt(std::int64_t timestamp, const CancellationToken& token) {
  if (!seekStream(timestamp, 0)) return std::nullopt;
  avcodec_flush_buffers(decoder.get());
  decoder->opaque = nullptr;
  decoder->reordered_opaque = 0;
  bool any = false;
  DecoderErrorLog::shared().take(any);
  std::optional<std::int64_t> keyframe;
  for (int packets = 0; packets < kProbePackets; ++packets) {
    token.throwIfCancelled();
    if (!readVideoPacket(!keyframe)) return std::nullopt;
    if (!keyframe) keyframe = ptsOf(packet.get());
    const bool broken = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (broken || (sent < 0 && sent != AVERROR(EAGAIN))) return std::nullopt;
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), incoming.get());
      DecoderErrorLog::shared().take(any);
      if (any) return std::nullopt;
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) return std::nullopt;
      const bool whole = !isMarked(incoming.get()) && ptsOf(incoming.get()) >= *keyframe;
      av_frame_unref(incoming.get());
      if (whole) return keyframe;
    }
  }
  return std::nullopt;
}

bool VideoDecoder::Impl::skipPastBadData(const CancellationToken& token) {
  const std::int64_t from = lastSentPts != AV_NOPTS_VALUE ? lastSentPts : startTicks();
  const std::int64_t second = secondTicks();
  const double until = std::isfinite(length) ? length + 1.0 : 1.0e9;
  const std::int64_t end = ticksOf(until);
  std::int64_t bad = from;
  std::optional<std::int64_t> goodAt;
  std::optional<std::int64_t> keyframe;
  for (std::int64_t step = second; !keyframe && from + step <= end + step / 2; step *= 2) {
    const std::int64_t at = std::min(from + step, end);
    keyframe = decodableKeyframeAt(at, token);
    if (keyframe) {
      goodAt = at;
    } else {
      bad = at;
    }
    if (at == end) break;
  }
  const std::int64_t frameTicks = std::max<std::int64_t>(ticksOf(frameInterval) - startTicks(), 1);
  for (int narrowing = 0; goodAt && *goodAt - bad > frameTicks && narrowing < 24; ++narrowing) {
    const std::int64_t middle = bad + (*goodAt - bad) / 2;
    if (const auto earlier = decodableKeyframeAt(middle, token)) {
      goodAt = middle;
      keyframe = earlier;
    } else {
      bad = middle;
    }
  }
  const bool trusted = damage.trusted();
  damage.noteSkipped(from, keyframe);
  if (!trusted) unjudgedSkip = std::pair(from, keyframe.value_or(std::numeric_limits<std::int64_t>::max()));
  if (!keyframe) {
    drained = true;
    return false;
  }
  if (!seekStream(*keyframe, 0)) {
    drained = true;
    return false;
  }
  const auto skipped = unjudgedSkip;
  resetDecoding(false, true);
  unjudgedSkip = skipped;
  return true;
}

}  // namespace ot
