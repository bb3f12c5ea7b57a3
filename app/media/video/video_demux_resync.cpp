// Reading the video's next packet, and reading on past what cannot be read.
#include "app/media/video/video_packet_source.h"

#include <algorithm>

#include "app/media/media_error.h"
#include "app/media/video/asf_data_packets.h"
#include "app/media/video/demux_gaps.h"
#include "app/media/video/matroska_block_adjacency.h"
#include "app/media/video/transport_stream_sync.h"
#include "app/media/video/video_frame_count.h"
#include "app/media/video/video_timestamps.h"

namespace ot {

bool VideoPacketSource::readVideoPacket(bool awaitKeyframe, std::optional<std::int64_t>& passedOverFrom) {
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
      // A fragmented MP4's demuxer that could not read a fragment's header ends there, though
      // the fragments listed after it are whole.
      if (rc == AVERROR_EOF && lastPacketAt >= 0 &&
          std::ranges::any_of(listedFragments, [&](const Mp4ListedFragment& f) { return f.headerAt > lastPacketAt; }))
        stoppedInside = true;
      // A Matroska demuxer that found no cluster after bytes it could not read ends there.
      if (rc == AVERROR_EOF && isMatroska() && lastPacketAt >= 0 &&
          matroskaLostBlockFollows(path, lastPacketAt, matroskaTracksBeside_))
        stoppedInside = true;
      return false;
    }
    if (rc < 0) throw MediaError(averrorText(rc));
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

bool VideoPacketSource::readOnPastUnreadable() {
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

bool VideoPacketSource::seekToByte(std::int64_t at) {
  limitReading(kMostBytesForAPacket);
  lastAsfFrameMs = std::numeric_limits<std::int64_t>::min();
  return av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BYTE) >= 0;
}

}  // namespace ot
