#include "app/media/video/video_decoder_impl.h"

#include "app/media/video/container_declared_end.h"
#include "app/media/video/decoder_error_log.h"

namespace ot {

VideoDecoder::Impl::DataEnd VideoDecoder::Impl::findDataEnd(double stated) {
  DataEnd end;
  const double towards = std::isfinite(stated) ? stated : 1.0e9;
  if (!seekStream(ticksOf(towards), AVSEEK_FLAG_BACKWARD) && seekToFileStart() < 0) return end;
  std::int64_t last = AV_NOPTS_VALUE;
  for (int packets = 0; packets < kMostEndPackets; av_packet_unref(source.packetRead())) {
    source.limitReading(source.mostBytesForAPacket());
    const int rc = av_read_frame(source.container(), source.packetRead());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      end.brokenOff = true;
      break;
    }
    if (source.packetRead()->stream_index != source.videoStreamIndex() || !source.takeByContainerClock()) continue;
    ++packets;
    // A packet the data breaks off inside is no frame of it.
    if ((source.packetRead()->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      end.brokenOff = true;
      continue;
    }
    ++endPackets;
    endPacketBytes += source.packetRead()->size;
    const std::int64_t at = source.packetRead()->pts != AV_NOPTS_VALUE ? source.packetRead()->pts : source.packetRead()->dts;
    if (at != AV_NOPTS_VALUE) last = std::max(last == AV_NOPTS_VALUE ? at : last, at + std::max<std::int64_t>(source.packetRead()->duration, 0));
    if (packets == kMostEndPackets) last = AV_NOPTS_VALUE;  // too far from the end to tell
  }
  av_packet_unref(source.packetRead());
  if (last != AV_NOPTS_VALUE) end.seconds = secondsOf(last);
  resetDecoding();
  return end;
}

void VideoDecoder::Impl::noteIndexedKeyframes() {
  if (!source.containerName().starts_with("matroska")) return;
  const int listed = avformat_index_get_entries_count(source.videoStream());
  for (int i = 0; i < listed; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(source.videoStream(), i);
    if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0) indexedKeyframes.push_back(secondsOf(entry->timestamp));
  }
}

void VideoDecoder::Impl::sampleStartPackets() {
  if (source.indexListsEveryFrame() || seekToFileStart() < 0) return;
  for (int packets = 0; packets < kMostEndPackets; av_packet_unref(source.packetRead())) {
    source.limitReading(kMostBytesForAPacket);
    if (av_read_frame(source.container(), source.packetRead()) < 0) break;
    if (source.packetRead()->stream_index != source.videoStreamIndex() || (source.packetRead()->flags & AV_PKT_FLAG_CORRUPT) != 0) continue;
    if (packets++ > 0 && (source.packetRead()->flags & AV_PKT_FLAG_KEY) != 0) break;
    ++startPackets.packets;
    startPackets.bytes += source.packetRead()->size;
  }
  av_packet_unref(source.packetRead());
  resetDecoding();
}

void VideoDecoder::Impl::findOrigin() {
  // Of the containers read, AVI stores no presentation times, and an ASF file's writer may store
  // its frames' decode times in their place (its demuxer gives them as such); the others' first
  // frame is shown at the stream's start, and their opening decodes nothing more for it.
  if (const std::string_view name = source.containerName(); name != "avi" && name != "asf") return;
  seekTo(startTicks() - secondTicks(), true);
  try {
    if (decodeNext({}) && current->pts == AV_NOPTS_VALUE && current->best_effort_timestamp != AV_NOPTS_VALUE) {
      const std::int64_t streamStart = startTicks();
      const std::int64_t frame = frameTicks();
      const std::int64_t guessed = current->best_effort_timestamp;
      // The stream's first frame: no later than the frames the decoder holds back (and one more
      // for one that holds one more than it says), decoded whole.
      const std::int64_t heldBack = std::max(source.videoStream()->codecpar->video_delay, decoder->has_b_frames);
      const bool streamsFirst = guessed - streamStart <= (heldBack + 1) * frame && !damage.holdsTime(guessed) &&
                                !isMarked(current.get());
      // An ASF file's own start is where its lost start was timed from (see readAsfClock): its
      // frames run late by what the stream reorders, as reading its first frames found it, not by
      // what its decoder says it may hold back (a Windows Media decoder says one frame, and
      // reorders none).
      const bool ownStart = source.asfPackets() && lostStartUntil;
      const std::int64_t late = streamsFirst ? guessed - streamStart
                                : ownStart   ? std::max(source.videoStream()->codecpar->video_delay, 0) * frame
                                             : framesHeldBack() * frame;
      if (late > 0) origin = streamStart + late;
      // Its first frame kept was timed by its stored time, the decode time, as the frames are.
      if (ownStart && late > 0) *lostStartUntil += late;
    }
  } catch (const MediaError&) {
    // A first frame that cannot be decoded leaves the stream's own start; requests tell why.
  }
  seekTo(startTicks() - secondTicks(), true);
}

double VideoDecoder::Impl::checkedLength(double stated) {
  // An MP4's edit list may play its track more than once (a clip looped): the demuxer lists
  // every repeat's frames in the index, which then runs past the track's own stated length.
  if (source.indexListsEveryFrame()) {
    const int listed = avformat_index_get_entries_count(source.videoStream());
    const AVIndexEntry* last = listed > 0 ? avformat_index_get_entry(source.videoStream(), listed - 1) : nullptr;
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
  const int listed = avformat_index_get_entries_count(source.videoStream());
  const AVIndexEntry* lastListed = listed > 0 ? avformat_index_get_entry(source.videoStream(), listed - 1) : nullptr;
  if (end.brokenOff || endUnreadable || std::isfinite(listedPastTheData) ||
      endsBeforeItsDeclaredEnd(source.filePath(), source.containerName()) ||
      (lastListed != nullptr && secondsOf(lastListed->timestamp) > dataEnd))
    statedLength = stated;
  return dataEnd;
}

double VideoDecoder::Impl::firstListedFramePastTheData() const {
  if (!source.indexListsEveryFrame() || source.fileSize() <= 0) return std::numeric_limits<double>::quiet_NaN();
  const int listed = avformat_index_get_entries_count(source.videoStream());
  for (int i = 0; i < listed; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(source.videoStream(), i);
    if (entry != nullptr && entry->pos + entry->size > source.fileSize()) return secondsOf(entry->timestamp);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace ot
