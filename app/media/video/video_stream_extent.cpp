#include "app/media/video/video_stream_clock.h"

#include "app/media/video/container_declared_end.h"

namespace ot {

void VideoStreamClock::read() {
  const AVRational rate = av_guess_frame_rate(source.container(), source.videoStream(), nullptr);
  if (rate.num > 0 && rate.den > 0) frameInterval = av_q2d(av_inv_q(rate));
  readContainerClock();
  length = checkedLength(declaredLength());
  noteIndexedKeyframes();
  findClockJumps();
  sampleStartPackets();
}

void VideoStreamClock::startLater(std::int64_t ticks, bool lostStartToo) {
  origin = startTicks() + ticks;
  if (lostStartToo && lostStartUntil) *lostStartUntil += ticks;
}

std::optional<std::int64_t> VideoStreamClock::framesHeld() const {
  const int listed = avformat_index_get_entries_count(source.videoStream());
  const VideoFrameCountFacts facts{.lengthSeconds = length,
                                   .frameIntervalSeconds = frameInterval,
                                   .listedFrames = source.indexListsEveryFrame() ? std::max(listed, 0) : 0,
                                   .fileBytes = source.dataSize(),
                                   .start = startPackets,
                                   .end = {endPackets, endPacketBytes},
                                   .clockJumpSeconds = totalSeconds(clockJumps)};
  if (!videoFrameCountKnown(facts)) return std::nullopt;
  return videoFramesHeld(facts);
}

VideoStreamClock::DataEnd VideoStreamClock::findDataEnd(double stated) {
  AVPacket* const packet = source.packetRead();
  DataEnd end;
  const double towards = std::isfinite(stated) ? stated : 1.0e9;
  if (!source.seekStream(ticksOf(towards), AVSEEK_FLAG_BACKWARD) && source.seekToFileStart() < 0) return end;
  std::int64_t last = AV_NOPTS_VALUE;
  std::int64_t lastPacketAt = -1;  // where the last frame read is stored
  bool toTheEnd = false;
  for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet)) {
    source.limitReading(source.mostBytesForAPacket());
    const int rc = av_read_frame(source.container(), packet);
    if (rc == AVERROR_EOF) {
      toTheEnd = true;
      break;
    }
    if (rc < 0) {
      end.brokenOff = true;
      break;
    }
    if (packet->stream_index != source.videoStreamIndex() || !source.takeByContainerClock()) continue;
    ++packets;
    // A packet the data breaks off inside is no frame of it.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      end.brokenOff = true;
      continue;
    }
    ++endPackets;
    endPacketBytes += packet->size;
    lastPacketAt = std::max(lastPacketAt, packet->pos);
    const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at != AV_NOPTS_VALUE) last = std::max(last == AV_NOPTS_VALUE ? at : last, at + std::max<std::int64_t>(packet->duration, 0));
    if (packets == kMostEndPackets) last = AV_NOPTS_VALUE;  // too far from the end to tell
  }
  av_packet_unref(packet);
  if (last != AV_NOPTS_VALUE) end.seconds = secondsOf(last);
  // An AVI's demuxer reads on through bytes that hold no chunk to the file's end, and tells
  // nothing of them: its chunks after the last frame tell.
  if (toTheEnd && lastPacketAt >= 0 && source.containerName() == "avi" && aviChunksBreakOffAfter(source.filePath(), lastPacketAt))
    end.brokenOff = true;
  return end;
}

void VideoStreamClock::noteIndexedKeyframes() {
  AVStream* const stream = source.videoStream();
  if (!source.containerName().starts_with("matroska")) return;
  const int listed = avformat_index_get_entries_count(stream);
  for (int i = 0; i < listed; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0) indexedKeyframes.push_back(secondsOf(entry->timestamp));
  }
}

void VideoStreamClock::sampleStartPackets() {
  AVPacket* const packet = source.packetRead();
  if (source.indexListsEveryFrame() || source.seekToFileStart() < 0) return;
  for (int packets = 0; packets < kMostEndPackets; av_packet_unref(packet)) {
    source.limitReading(kMostBytesForAPacket);
    if (av_read_frame(source.container(), packet) < 0) break;
    if (packet->stream_index != source.videoStreamIndex() || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0) continue;
    if (packets++ > 0 && (packet->flags & AV_PKT_FLAG_KEY) != 0) break;
    ++startPackets.packets;
    startPackets.bytes += packet->size;
  }
  av_packet_unref(packet);
}

double VideoStreamClock::checkedLength(double stated) {
  AVStream* const stream = source.videoStream();
  // An MP4's edit list may play its track more than once (a clip looped): the demuxer lists
  // every repeat's frames in the index, which then runs past the track's own stated length.
  if (source.indexListsEveryFrame()) {
    const int listed = avformat_index_get_entries_count(stream);
    const AVIndexEntry* last = listed > 0 ? avformat_index_get_entry(stream, listed - 1) : nullptr;
    if (last != nullptr) {
      const double listedEnd = secondsOf(last->timestamp) + frameInterval;
      if (!std::isfinite(stated) || listedEnd > stated + 2 * frameInterval) stated = listedEnd;
    }
  }
  // Where the index lists frames the data does not hold, the data is read up to there: the
  // frames it does hold tell the time its last one ends.
  const double listedPastTheData = firstListedFramePastTheData();
  const DataEnd end = findDataEnd(std::isfinite(listedPastTheData) && !(stated < listedPastTheData) ? listedPastTheData : stated);
  double dataEnd = std::isfinite(end.seconds) ? end.seconds : listedPastTheData;
  // A stated length the data's last group could not confirm is no length: the file's last bytes
  // tell where its data ends.
  if (!std::isfinite(dataEnd)) dataEnd = dataEndInTheFileTail();
  if (!std::isfinite(dataEnd)) return stated;
  if (!std::isfinite(stated) || stated <= dataEnd + 2 * frameInterval) return std::isfinite(stated) ? stated : dataEnd;
  // The data ends before the stated length. A file cut short (its data breaks off, its outermost
  // element runs past its end, its index lists frames its data does not hold) lost the rest,
  // which is told by the length it states; any other header merely claims more than there is.
  const int listed = avformat_index_get_entries_count(stream);
  const AVIndexEntry* lastListed = listed > 0 ? avformat_index_get_entry(stream, listed - 1) : nullptr;
  if (end.brokenOff || endUnreadable || std::isfinite(listedPastTheData) ||
      endsBeforeItsDeclaredEnd(source.filePath(), source.containerName()) ||
      (lastListed != nullptr && secondsOf(lastListed->timestamp) > dataEnd))
    statedLength = stated;
  return dataEnd;
}

double VideoStreamClock::firstListedFramePastTheData() const {
  AVStream* const stream = source.videoStream();
  if (!source.indexListsEveryFrame() || source.fileSize() <= 0) return std::numeric_limits<double>::quiet_NaN();
  const int listed = avformat_index_get_entries_count(stream);
  for (int i = 0; i < listed; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry != nullptr && entry->pos + entry->size > source.fileSize()) return secondsOf(entry->timestamp);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace ot
